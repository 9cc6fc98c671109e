/*
 * Runs AppShell and TTimer on time that the tests move by hand. Clock::setNow fixes the time that
 * log stamps carry, and TTimer::advanceManual moves timers on by milliseconds, so no test has to
 * wait. The fixed clock is shared state, which cleanup() resets. Tests of the shell build a
 * TestEnv first, then an AppShell on its environment, and read the log back through the same
 * TestEnv.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "base/datetimetext.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

class TestAppShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function, a failed one too, so a fixed time does not
    // reach the next test.
    void cleanup() { Clock::useSystemClock(); }

    void logLinesAreStampedAndAppended()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        const QDateTime t(QDate(2026, 3, 14), QTime(9, 26, 53));
        Clock::setNow(t);
        shell.WriteLog(QStringLiteral("first"));
        shell.WriteLog(QStringLiteral("second"));
        const QByteArray stamp = dateTimeText(t).toUtf8();
        QCOMPARE(te.readFile("KVRLog.txt"),
                 stamp + ": first\r\n" + stamp + ": second\r\n");
        // The compare above builds its expected stamp with dateTimeText as well, so this shows
        // separately that the stamp holds the time.
        QVERIFY(stamp.contains(QLocale::system().toString(QTime(9, 26, 53), longTimeFormat()).toUtf8()));
    }

    void midnightStampHasNoTime()
    {
        const QDateTime midnight(QDate(2026, 3, 14), QTime(0, 0, 0));
        QCOMPARE(dateTimeText(midnight), QLocale::system().toString(midnight.date(), shortDateFormat()));
        QVERIFY(dateTimeText(midnight.addSecs(1)).size() > dateTimeText(midnight).size());
    }

    void logKeepsAnExistingFileAndSurvivesAMissingFolder()
    {
        test::TestEnv te;
        te.writeFile("KVRLog.txt", "old line\r\n");
        AppShell shell(te.env());
        shell.WriteLog(QStringLiteral("new"));
        QVERIFY(te.readFile("KVRLog.txt").startsWith("old line\r\n"));
        QVERIFY(te.readFile("KVRLog.txt").endsWith(": new\r\n"));

        AppEnvironment gone = te.env();
        gone.dataFolder = te.appData() + QStringLiteral("/no/such/folder/");
        AppShell lost(gone);
        lost.WriteLog(QStringLiteral("to stderr")); // no file: the line goes to stderr, nothing fails
    }

    void statusTextClearsAfterTenSecondsFromTheFirstText()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        shell.setDisplayTextInStatusBar(true);
        QSignalSpy spy(&shell, &AppShell::statusTextChanged);

        shell.ShowStatusText(QStringLiteral("one"));
        QCOMPARE(shell.statusText(), QString("one"));
        QVERIFY(shell.StatusBarTextTimer().enabled());

        // 9000 + 999 + 1 makes 10000 ms counted from "one"; a restart at "two" would keep the text
        // until 19000.
        TTimer::advanceManual(9000);
        shell.ShowStatusText(QStringLiteral("two")); // does not restart the count
        QCOMPARE(shell.statusText(), QString("two"));
        TTimer::advanceManual(999);
        QCOMPARE(shell.statusText(), QString("two"));
        TTimer::advanceManual(1);
        QCOMPARE(shell.statusText(), QString());
        QVERIFY(!shell.StatusBarTextTimer().enabled());
        // One signal each for "one", "two" and the blanking.
        QCOMPARE(spy.count(), 3);

        // After the line went blank a new text gets a full ten seconds.
        shell.ShowStatusText(QStringLiteral("three"));
        TTimer::advanceManual(9999);
        QCOMPARE(shell.statusText(), QString("three"));
        TTimer::advanceManual(1);
        QCOMPARE(shell.statusText(), QString());
    }

    void disabledStatusTextsStillRunTheTimer()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        shell.setDisplayTextInStatusBar(false);
        shell.ShowStatusText(QStringLiteral("hidden"));
        QCOMPARE(shell.statusText(), QString());
        QVERIFY(shell.StatusBarTextTimer().enabled());

        // A direct text shows anyway and starts no timer.
        shell.StatusBarTextTimer().fire();
        // fire() has just ended the run started by "hidden", so a timer found running below could
        // only come from this call.
        shell.setStatusTextDirect(QStringLiteral("Com Controller Time: x"));
        QCOMPARE(shell.statusText(), QString("Com Controller Time: x"));
        QVERIFY(!shell.StatusBarTextTimer().enabled());
    }

    void timerSemantics()
    {
        int ticks = 0;
        TTimer t(QStringLiteral("t"), 1000, false);
        t.setOnTimer([&] { ++ticks; });
        // fire() on a disabled timer returns false and runs no handler, or the first count below
        // would be 2.
        QVERIFY(!t.fire());
        t.setEnabled(true);
        TTimer::advanceManual(600);
        // 600 + 400 ms give the first tick; a restart here would leave 600 ms to go.
        t.setEnabled(true); // no restart
        TTimer::advanceManual(400);
        QCOMPARE(ticks, 1);
        TTimer::advanceManual(600);
        // Even the same interval drops the 600 ms already counted, so 600 more give no tick and
        // the next 400 do.
        t.setInterval(1000); // restarts the count
        TTimer::advanceManual(600);
        QCOMPARE(ticks, 1);
        TTimer::advanceManual(400);
        QCOMPARE(ticks, 2);
        // One long step delivers each tick it covers: 3000 / 1000 = 3, so 2 becomes 5.
        TTimer::advanceManual(3000);
        QCOMPARE(ticks, 5);
    }

    void timerDoesNotFireInsideItsOwnHandler()
    {
        // As the platform's timers: a handler that runs a nested event loop
        // (a modal dialog) does not get its own timer's ticks meanwhile.
        int ticks = 0;
        // Starts as true so that the check below fails if the handler never tried.
        bool nestedFired = true;
        TTimer t(QStringLiteral("t"), 10, true);
        t.setOnTimer([&] {
            ++ticks;
            if (ticks == 1)
                nestedFired = t.fire();
        });
        QVERIFY(t.fire());
        QCOMPARE(ticks, 1);
        QVERIFY(!nestedFired);
        QVERIFY(t.fire()); // and fires again once the handler has returned
        QCOMPARE(ticks, 2);
    }
};

QTEST_GUILESS_MAIN(TestAppShell)
#include "tst_appshell.moc"
