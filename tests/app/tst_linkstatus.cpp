/*
 * Checks the one-line text on the controller link: its wording in each state, when a change is
 * announced, and how a language file replaces the words. The tests feed a LinkStatus the port, the
 * connection, the sampler counts and the number of clients, then read back its text and state.
 * Time is faked, so the "ago" part depends only on what a test adds to the clock, and it shows
 * once the timer has fired. Order matters: a connection counts as lost only if it was there
 * before.
 */
#include "base/clock.h"
#include "link/linkstatus.h"
#include "base/ttranslate.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

namespace {
const QDateTime kStart(QDate(2026, 3, 10), QTime(8, 0));
}

class TestLinkStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too, so time added by one row does not carry into the next.
    void init() { Clock::setNow(kStart); }
    void cleanup() { Clock::useSystemClock(); }

    void textOfEachState_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("connection"); // 0 never answered, 1 connected, 2 lost
        QTest::addColumn<int>("lostFor");    // seconds since the loss
        QTest::addColumn<QString>("portAfter"); // the port at the end ("-": unchanged)
        QTest::addColumn<int>("live");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("clients");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        const QString dev = QStringLiteral("/dev/ttyUSB0");
        using S = LinkStatus::State;
        QTest::newRow("at start") << QString() << 0 << 0 << "-" << 0 << 0 << 0
                                  << "Searching for the controller" << int(S::Searching);
        QTest::newRow("port open, no answer yet")
            << dev << 0 << 0 << "-" << 4 << 4 << 2 << "Controller /dev/ttyUSB0 \u00B7 waiting for an answer"
            << int(S::Waiting);
        QTest::newRow("connected") << dev << 1 << 0 << "-" << 4 << 4 << 2
                                   << "Controller /dev/ttyUSB0 \u00B7 connected \u00B7 4 of 4 samplers live"
                                      " \u00B7 2 TCP clients"
                                   << int(S::Connected);
        // A count of one takes the singular "client", while zero and two take the plural.
        QTest::newRow("one client, one sampler silent")
            << dev << 1 << 0 << "-" << 3 << 4 << 1
            << "Controller /dev/ttyUSB0 \u00B7 connected \u00B7 3 of 4 samplers live \u00B7 1 TCP client"
            << int(S::Connected);
        // With a total of zero the sampler part is left out, but the client part stays even at
        // zero.
        QTest::newRow("no samplers, no clients")
            << dev << 1 << 0 << "-" << 0 << 0 << 0 << "Controller /dev/ttyUSB0 \u00B7 connected \u00B7 0 TCP clients"
            << int(S::Connected);
        // Closing the port does not end the connected state; the text keeps the last port name
        // until the connection itself is reported gone.
        QTest::newRow("port closed while connected (shutdown)")
            << dev << 1 << 0 << "" << 2 << 2 << 0
            << "Controller /dev/ttyUSB0 \u00B7 connected \u00B7 2 of 2 samplers live \u00B7 0 TCP clients"
            << int(S::Connected);
        QTest::newRow("lost 12 s ago") << dev << 2 << 12 << "-" << 0 << 4 << 1 << "Controller lost 00:12 ago"
                                       << int(S::Lost);
        QTest::newRow("lost, port closed") << dev << 2 << 59 << "" << 0 << 4 << 1 << "Controller lost 00:59 ago"
                                           << int(S::Lost);
        // A loss outranks a newly opened port: the text goes on counting and does not fall back to
        // waiting for an answer.
        QTest::newRow("lost, another port tried")
            << dev << 2 << 600 << "/dev/ttyUSB1" << 0 << 4 << 1 << "Controller lost 10:00 ago" << int(S::Lost);
        // 3725 s is 1 h, 2 min and 5 s; from an hour on, the text gains an hours part.
        QTest::newRow("lost over an hour ago") << dev << 2 << 3725 << "-" << 0 << 4 << 0
                                               << "Controller lost 1:02:05 ago" << int(S::Lost);
    }
    void textOfEachState()
    {
        QFETCH(QString, port);
        QFETCH(int, connection);
        QFETCH(int, lostFor);
        QFETCH(QString, portAfter);
        QFETCH(int, live);
        QFETCH(int, total);
        QFETCH(int, clients);
        QFETCH(QString, text);
        QFETCH(int, state);
        test::TestEnv te;
        TTranslate::installShippedLanguages(te.env());
        LinkStatus ls(te.env());
        ls.setPort(port);
        ls.setSamplers(live, total);
        ls.setTcpClients(clients);
        // A lost row passes through both calls, since setConnected(false) without an earlier
        // connection changes nothing.
        if (connection >= 1)
            ls.setConnected(true);
        if (connection == 2)
            ls.setConnected(false);
        // An empty port is a real step, closing it, so leaving the port alone needs a marker of
        // its own.
        if (portAfter != "-")
            ls.setPort(portAfter);
        Clock::advanceMSecs(1000LL * lostFor);
        // Moving the clock does not refresh the text, so the timer is fired by hand. In rows that
        // are not lost this must leave the text as it was.
        ls.agoTimer().fire();
        QCOMPARE(ls.text(), text);
        QCOMPARE(int(ls.state()), state);
    }

    void changesOnlyWhenTheTextChanges()
    {
        test::TestEnv te;
        LinkStatus ls(te.env());
        QSignalSpy spy(&ls, &LinkStatus::textChanged);
        QVERIFY(!ls.agoTimer().enabled());

        // Facts the text does not show yet change nothing.
        ls.setSamplers(0, 4);
        // Kept although not shown yet: the client appears in the text once the controller is
        // connected.
        ls.setTcpClients(1);
        ls.setPort(QString());
        ls.setConnected(false);
        QCOMPARE(spy.count(), 0);

        ls.setPort("/dev/ttyUSB0");
        ls.setPort("/dev/ttyUSB0");
        ls.setConnected(true);
        ls.setConnected(true);
        // One signal for the opened port and one for the connection; the repeated calls add none.
        QCOMPARE(spy.count(), 2);
        ls.setSamplers(4, 4);
        ls.setSamplers(4, 4);
        ls.setTcpClients(1);
        // Only the step from 0 to 4 live samplers counts. The repeat and the client already known
        // leave the text as it is.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.last().at(0).toString(),
                 QString("Controller /dev/ttyUSB0 \u00B7 connected \u00B7 4 of 4 samplers live \u00B7 1 TCP client"));
        QVERIFY(!ls.agoTimer().enabled());

        // Lost: the time since counts once a second, only while lost.
        ls.setConnected(false);
        QCOMPARE(spy.count(), 4);
        QCOMPARE(ls.text(), QString("Controller lost 00:00 ago"));
        QVERIFY(ls.agoTimer().enabled());
        ls.agoTimer().fire(); // same second: nothing new to show
        QCOMPARE(spy.count(), 4);
        // The clock moves before the timer, so that each firing finds a new second: three rounds
        // take the count from 4 to 7.
        for (int s = 1; s <= 3; ++s) {
            Clock::advanceMSecs(1000);
            TTimer::advanceManual(1000);
        }
        QCOMPARE(spy.count(), 7);
        QCOMPARE(ls.text(), QString("Controller lost 00:03 ago"));
        ls.setSamplers(0, 4); // silent samplers while lost: no change
        ls.setPort(QString());
        QCOMPARE(spy.count(), 7);

        // Reconnecting stops the timer and shows what was set during the loss, here 0 of 4
        // samplers live.
        ls.setPort("/dev/ttyUSB0");
        ls.setConnected(true);
        QVERIFY(!ls.agoTimer().enabled());
        QCOMPARE(ls.text(),
                 QString("Controller /dev/ttyUSB0 \u00B7 connected \u00B7 0 of 4 samplers live \u00B7 1 TCP client"));
    }

    void textsComeFromTheLanguageFile()
    {
        test::TestEnv te;
        // An older English file without these keys: the English texts.
        te.writeFile("language/Kelvora_English.ini", "[MainDialog]\r\n|1|=Kelvora\r\n");
        {
            LinkStatus ls(te.env());
            QCOMPARE(ls.text(), QString("Searching for the controller"));
        }
        te.writeFile("Kelvora.ini", "[Language]\r\n|lang|=Deutsch\r\n");
        // %1 stands for the port, the client count or the elapsed time. No sampler text is needed,
        // as the total stays zero below.
        te.writeFile("language/Kelvora_Deutsch.ini",
                     "[MainDialog]\r\n|L1|=Suche den Controller\r\n|L3|=Controller %1 verbunden\r\n"
                     "|L6|=%1 TCP-Clients\r\n|L7|=Controller seit %1 weg\r\n");
        LinkStatus ls(te.env());
        QCOMPARE(ls.text(), QString("Suche den Controller"));
        ls.setPort("COM3");
        ls.setConnected(true);
        QCOMPARE(ls.text(), QString("Controller COM3 verbunden \u00B7 0 TCP-Clients"));
        ls.setConnected(false);
        // 75 s is shown as 01:15, in the same form as in English.
        Clock::advanceMSecs(75000);
        ls.agoTimer().fire();
        QCOMPARE(ls.text(), QString("Controller seit 01:15 weg"));
    }

    void elapsedText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // A negative span, from a clock set back after the loss, is shown as zero.
        QTest::newRow("clock went back") << qint64(-5) << "00:00";
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("under a minute") << qint64(12) << "00:12";
        // The last value without hours; one second more switches to 1:00:00, with the hour not
        // padded.
        QTest::newRow("just under an hour") << qint64(3599) << "59:59";
        QTest::newRow("an hour") << qint64(3600) << "1:00:00";
        // 90061 s is 25 × 3600 + 61, so the hours run past 24 instead of turning into days.
        QTest::newRow("a day and a bit") << qint64(90061) << "25:01:01";
    }
    void elapsedText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(LinkStatus::elapsedText(seconds), text);
    }
};

QTEST_GUILESS_MAIN(TestLinkStatus)
#include "tst_linkstatus.moc"
