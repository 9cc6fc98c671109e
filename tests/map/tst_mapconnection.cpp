/*
 * Runs MapConnection against real loopback sockets and checks its states, its delivered and
 * malformed lines, and its timers. A small QTcpServer wrapper plays the peer, and one test uses
 * TcpDataServer itself. Results that depend on the network are awaited with QTRY macros while the
 * event loop runs; the retry, greeting and connect timeouts are set off by hand, so no test sits
 * through a real delay. Signal spies record the parsed lines, which the tests then compare in
 * order.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "map/mapconnection.h"
#include "outputs/tcpdataserver.h"
#include "support/fakedevicestatus.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace kelvora;
using namespace kelvora::map;

using State = MapConnection::State;

// A stand-in for Kelvora's data server that the test can close, reopen and
// make say anything.
class FakeServer : public QObject
{
    Q_OBJECT
public:
    // Written to a client as soon as it is accepted, so set it before the client connects. An
    // empty value makes the server accept and stay silent.
    QByteArray greeting = "Kelvora 9.8.7.6\r\n";
    QList<QTcpSocket *> clients;

    // Port 0 lets the system pick a free port, which port() then reports. A fixed port is for
    // coming back where an earlier server stood.
    bool listen(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                clients << s;
                connect(s, &QTcpSocket::disconnected, this, [this, s] { clients.removeAll(s); s->deleteLater(); });
                if (!greeting.isEmpty())
                    s->write(greeting);
            }
        });
        return true;
    }
    quint16 port() const { return m_server.serverPort(); }
    void send(const QByteArray &bytes)
    {
        for (QTcpSocket *s : std::as_const(clients))
            s->write(bytes);
    }
    // Closes the listening socket and every connection, as Kelvora's exit does.
    void shutDown()
    {
        m_server.close();
        m_server.disconnect(this);
        // The list is emptied and each socket's handler cut before closing, so the disconnected
        // lambda cannot change the list or run for these sockets.
        const QList<QTcpSocket *> all = clients;
        clients.clear();
        for (QTcpSocket *s : all) {
            s->disconnect(this);
            s->disconnectFromHost();
            s->deleteLater();
        }
    }

private:
    QTcpServer m_server;
};

class TestMapConnection : public QObject
{
    Q_OBJECT

    static QList<MapLine> lines(const QSignalSpy &spy)
    {
        QList<MapLine> out;
        for (const QList<QVariant> &args : spy)
            out << args.at(0).value<MapLine>();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<MapLine>(); }
    // Runs after each test, failed ones included, so a clock frozen by one test does not reach the
    // next.
    void cleanup() { Clock::useSystemClock(); }

    void connectsReadsAndReconnectsWithBackOff()
    {
        test::TestEnv te;
        FakeServer server;
        QVERIFY(server.listen());
        // Kept because a closed QTcpServer reports port 0, and the later server must reopen
        // exactly this one.
        const quint16 port = server.port();

        MapConnection c;
        QSignalSpy spy(&c, &MapConnection::lineReceived);
        c.setServer(QStringLiteral("127.0.0.1"), port);
        c.start();
        QTRY_COMPARE(c.state(), State::Connected);
        QCOMPARE(c.peerVersion(), QStringLiteral("9.8.7.6"));

        server.send("DATA;14/03/2026 09:26:53;00:13:a2:00:12:34:56:78;72.3;95.1\r\n"
                    "NOCONN;14/03/2026 09:26:53;CC\r\n"
                    "garbage\r\n"
                    "NOCONN;14/03/2026 09:26:53;AS;00:13:a2:00:12:34:56:78;\r\n");
        // Lines are handled in order, so once the third good one is in, the "garbage" before it
        // has already been counted.
        QTRY_COMPARE(spy.size(), 3);
        QCOMPARE(lines(spy)[0].kind, MapLine::Data);
        QCOMPARE(lines(spy)[0].laeq, 72.3);
        QCOMPARE(lines(spy)[1].kind, MapLine::NoConnController);
        QCOMPARE(lines(spy)[2].kind, MapLine::NoConnSampler);
        QCOMPARE(c.malformedLines(), quint64(1));

        // Kelvora goes away, leaving half a line behind.
        Clock::setNow(QDateTime(QDate(2026, 3, 14), QTime(10, 0)));
        server.send("DATA;14/03/2026 09:26:54;00:13:a2");
        QTest::qWait(0);
        server.shutDown();
        QTRY_COMPARE(c.state(), State::Waiting);
        QCOMPARE(c.retryDelayMSecs(), 1000);
        QCOMPARE(c.retryDueMSecs(), Clock::nowMSecs() + 1000);
        QCOMPARE(c.malformedLines(), quint64(2)); // the cut line, not delivered
        QCOMPARE(spy.size(), 3);

        // Each failed try in a row waits twice as long, up to the limit. The
        // retry timer is driven from here: nothing happens before it is due.
        TTimer::advanceManual(999);
        QCOMPARE(c.state(), State::Waiting);
        const QList<int> delays{2000, 4000, 8000, 10000, 10000};
        int waited = 1000;
        for (int expected : delays) {
            // The first round has 1 ms left, as 999 of the 1000 were spent above. Later rounds
            // advance the whole previous delay: after 2000 the refusal sets 4000, after 4000 it
            // sets 8000, and after 8000 the limit of 10000 holds.
            TTimer::advanceManual(waited - (waited == 1000 ? 999 : 0));
            // Either state is right here, because the refusal may or may not have been reported by
            // the time advanceManual() returns.
            QVERIFY(c.state() == State::Connecting || c.state() == State::Waiting);
            QTRY_COMPARE(c.state(), State::Waiting); // refused: nothing listens
            QCOMPARE(c.retryDelayMSecs(), expected);
            waited = expected;
        }

        // Kelvora is back on the same port: the next try connects and the
        // back-off starts from the beginning again.
        FakeServer again;
        QVERIFY(again.listen(port));
        QVERIFY(c.retryTimer().fire());
        QTRY_COMPARE(c.state(), State::Connected);
        // This is what the next failure would wait; the successful connect has put it back from
        // 10000 to 1000.
        QCOMPARE(c.nextRetryDelayMSecs(), 1000);
        QVERIFY(!c.retryTimer().enabled());
        again.send("DATA;x;00:00:00:00:00:00:00:01;50.0;60.0\r\n");
        QTRY_COMPARE(spy.size(), 4);

        again.shutDown();
        QTRY_COMPARE(c.state(), State::Waiting);
        QCOMPARE(c.retryDelayMSecs(), 1000);
    }

    void refusesAPeerThatIsNotKelvora_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::newRow("another protocol") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n");
        // The line itself is well formed; it is refused because no greeting came before it.
        QTest::newRow("data before greeting") << QByteArray("DATA;x;00:00:00:00:00:00:00:01;50.0;60.0\r\n");
        // With no line end in 204800 bytes, the connection has to give up on unfinished input
        // rather than wait for a whole line.
        QTest::newRow("a flood without line ends") << QByteArray(200 * 1024, 'x');
    }
    void refusesAPeerThatIsNotKelvora()
    {
        QFETCH(QByteArray, greeting);
        test::TestEnv te;
        FakeServer server;
        server.greeting = greeting;
        QVERIFY(server.listen());
        MapConnection c;
        QSignalSpy spy(&c, &MapConnection::lineReceived);
        QSignalSpy log(&c, &MapConnection::logLine);
        c.setServer(QStringLiteral("127.0.0.1"), server.port());
        c.start();
        QTRY_COMPARE(c.state(), State::Waiting);
        QVERIFY(c.lastError().contains(QStringLiteral("not a Kelvora data server")));
        QCOMPARE(spy.size(), 0);
        QVERIFY(!log.isEmpty());
    }

    void silentPeerAndUnansweredConnect()
    {
        test::TestEnv te;
        FakeServer server;
        // A peer that accepts but says nothing leaves the connection in Greeting, the state
        // between the socket connecting and a valid greeting.
        server.greeting.clear();
        QVERIFY(server.listen());
        MapConnection c;
        c.setServer(QStringLiteral("127.0.0.1"), server.port());
        c.start();
        QTRY_COMPARE(c.state(), State::Greeting);
        QVERIFY(c.greetingTimer().enabled());
        QVERIFY(c.greetingTimer().fire());
        QCOMPARE(c.state(), State::Waiting);
        QVERIFY(c.lastError().contains(QStringLiteral("no greeting")));

        // A connect that hangs is given up by its own timer.
        QVERIFY(c.retryTimer().fire());
        // The server is still listening, so these checks follow fire() without running the event
        // loop; a QTRY here could let the connect succeed first.
        QCOMPARE(c.state(), State::Connecting);
        QVERIFY(c.connectTimer().enabled());
        QVERIFY(c.connectTimer().fire());
        QCOMPARE(c.state(), State::Waiting);
        QVERIFY(c.lastError().contains(QStringLiteral("no answer")));

        // A retry is pending at this point. Unlike a failure, stop() must leave no timer running
        // that could start another try.
        c.stop();
        QCOMPARE(c.state(), State::Idle);
        QVERIFY(!c.retryTimer().enabled());
        QVERIFY(!c.connectTimer().enabled());
        QVERIFY(!c.greetingTimer().enabled());
    }

    void floodAndOverlongLines()
    {
        test::TestEnv te;
        FakeServer server;
        QVERIFY(server.listen());
        MapConnection c;
        QSignalSpy spy(&c, &MapConnection::lineReceived);
        c.setServer(QStringLiteral("127.0.0.1"), server.port());
        c.start();
        QTRY_COMPARE(c.state(), State::Connected);

        // A megabyte without a line end, then good lines; then many lines at once.
        server.send(QByteArray(1024 * 1024, 'z'));
        server.send("\r\nNOCONN;t;CC\r\n");
        QByteArray many;
        const int n = 20000;
        for (int i = 0; i < n; ++i)
            many += "DATA;14/03/2026 09:26:53;00:13:a2:00:12:34:56:78;72.3;95.1\r\n";
        server.send(many);
        // One controller line plus 20000 data lines, about 1.2 MB at 60 bytes each, hence the
        // longer timeout of 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), n + 1, 20000);
        QCOMPARE(c.malformedLines(), quint64(1));
        QCOMPARE(lines(spy).first().kind, MapLine::NoConnController);
        QCOMPARE(c.state(), State::Connected);
    }

    void readsKelvorasOwnServer()
    {
        // The lines exactly as Kelvora's data server writes them.
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        devices.connected = false;
        devices.addresses = {0x0013A20012345678LL};
        TcpDataServer kelvora(shell, QStringLiteral("1.0.0.0"), devices);
        QVERIFY(kelvora.Start(0, QHostAddress::LocalHost));

        MapConnection c;
        QSignalSpy spy(&c, &MapConnection::lineReceived);
        c.setServer(QStringLiteral("127.0.0.1"), kelvora.serverPort());
        c.start();
        QTRY_COMPARE(c.state(), State::Connected);
        QCOMPARE(c.peerVersion(), QStringLiteral("1.0.0.0"));
        QTRY_COMPARE(kelvora.clientCount(), 1);

        const QDateTime t(QDate(2026, 3, 14), QTime(9, 26, 53));
        // Levels travel with one decimal, so 72.34 is read back as 72.3 and 95.06 as 95.1.
        kelvora.SendDataLine(false, 72.34f, 95.06f, 0x0013A20012345678LL, t);
        kelvora.setTransmitHistoryData(true);
        kelvora.SendDataLine(true, 50.0f, 70.0f, 0x0013A20012345678LL, t);
        // With the devices not connected, one timer run sends a controller line and then one for
        // the single listed sampler, which makes four lines with the two above.
        kelvora.TcpServerTimerTimer();
        QTRY_COMPARE(spy.size(), 4);
        const QList<MapLine> got = lines(spy);
        QCOMPARE(got[0].kind, MapLine::Data);
        QCOMPARE(got[0].address, qint64(0x0013A20012345678LL));
        QCOMPARE(got[0].laeq, 72.3);
        QCOMPARE(got[0].lcpeak, 95.1);
        QCOMPARE(got[1].kind, MapLine::HistoryData);
        QCOMPARE(got[2].kind, MapLine::NoConnController);
        QCOMPARE(got[3].kind, MapLine::NoConnSampler);
        QCOMPARE(got[3].address, qint64(0x0013A20012345678LL));
        QCOMPARE(c.malformedLines(), quint64(0));
    }
};

QTEST_GUILESS_MAIN(TestMapConnection)
#include "tst_mapconnection.moc"
