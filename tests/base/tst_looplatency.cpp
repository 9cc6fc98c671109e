#include "base/looplatency.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

class TestLoopLatency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Ticks at a fake monotonic time: lateness beyond the 50 ms interval is
    // a stall; each minute reports its longest and starts afresh, while the
    // longest since the start stays.
    void stallsPerMinute()
    {
        LoopLatencyWatchdog w;
        QSignalSpy reports(&w, &LoopLatencyWatchdog::minuteReport);
        QSignalSpy longStalls(&w, &LoopLatencyWatchdog::longStall);
        qint64 t = 0;
        w.tick(t);
        for (int i = 0; i < 100; ++i)
            w.tick(t += 50); // on time
        QCOMPARE(w.longestStallThisMinuteMs(), 0);
        w.tick(t += 50 + 130); // 130 ms late
        w.tick(t += 60);       // 10 ms late
        QCOMPARE(w.longestStallThisMinuteMs(), 130);
        // Only the long one is reported at once.
        QCOMPARE(longStalls.size(), 1);
        QCOMPARE(longStalls.at(0).at(0).toInt(), 130);
        while (reports.isEmpty() && t < 70000)
            w.tick(t += 50);
        QVERIFY(t >= 60000);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).at(0).toInt(), 130);
        QCOMPARE(reports.at(0).at(1).toInt(), 130);

        w.tick(t += 50 + 12);
        const qint64 firstReport = t - 62;
        while (reports.size() < 2 && t < 200000)
            w.tick(t += 50);
        QVERIFY(t - firstReport >= 60000 && t - firstReport < 60100);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.at(1).at(0).toInt(), 12);
        QCOMPARE(reports.at(1).at(1).toInt(), 130);
        QCOMPARE(w.longestStallMs(), 130);

        // A tick that comes early, or a clock that went back, is no stall.
        w.tick(t += 10);
        w.tick(t - 1000);
        QCOMPARE(w.longestStallThisMinuteMs(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLoopLatency)
#include "tst_looplatency.moc"
