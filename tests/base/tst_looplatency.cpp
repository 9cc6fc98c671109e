#include "base/looplatency.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kelvora;

class TestLoopLatency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Turns of the loop at a fake monotonic time: a turn's length is a
    // stall; each minute reports its longest and starts afresh, while the
    // longest since the start stays.
    void stallsPerMinute()
    {
        LoopLatencyWatchdog w;
        QSignalSpy reports(&w, &LoopLatencyWatchdog::minuteReport);
        QSignalSpy longStalls(&w, &LoopLatencyWatchdog::longStall);
        auto turn = [&](qint64 from, qint64 to) {
            w.turnBegan(from);
            w.turnEnded(to);
        };
        for (int i = 0; i < 100; ++i)
            turn(i * 50, i * 50 + 2);
        QCOMPARE(w.longestStallThisMinuteMs(), 2);
        turn(6000, 6130); // 130 ms without waiting
        turn(6200, 6210);
        QCOMPARE(w.longestStallThisMinuteMs(), 130);
        // Only the long one is reported at once.
        QCOMPARE(longStalls.size(), 1);
        QCOMPARE(longStalls.at(0).at(0).toInt(), 130);
        w.report(60000);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).at(0).toInt(), 130);
        QCOMPARE(reports.at(0).at(1).toInt(), 130);

        turn(61000, 61012);
        w.report(120000);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.at(1).at(0).toInt(), 12);
        QCOMPARE(reports.at(1).at(1).toInt(), 130);
        QCOMPARE(w.longestStallMs(), 130);

        // A loop woken again without having waited ends the turn before at
        // the new wake-up; an end without a beginning, or a clock that went
        // back, is no stall.
        w.turnBegan(130000);
        w.turnBegan(130040);
        QCOMPARE(w.longestStallThisMinuteMs(), 40);
        w.turnEnded(130041);
        w.turnEnded(130500);
        turn(140000, 139000);
        QCOMPARE(w.longestStallThisMinuteMs(), 40);
    }

    // On a real event loop: a handler that keeps the loop busy is seen as a
    // stall of at least its length.
    void realLoop()
    {
        LoopLatencyWatchdog w;
        w.start();
        QTimer::singleShot(0, this, [] {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 30) {
            }
        });
        QCoreApplication::processEvents(); // the busy handler
        QCoreApplication::processEvents(); // the next wake-up ends its turn
        QVERIFY2(w.longestStallMs() >= 30, qPrintable(QString::number(w.longestStallMs())));
        w.stop();
    }
};

QTEST_GUILESS_MAIN(TestLoopLatency)
#include "tst_looplatency.moc"
