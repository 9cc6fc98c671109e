#include "base/appshell.h"
#include "base/clock.h"
#include "base/datetimetext.h"
#include "outputs/tcpdataserver.h"
#include "support/fakedevicestatus.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

#include <cstdio>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvora;

namespace {
// A plain client socket connected to the server's port (the kernel completes
// the connection before the server accepts it).
int connectRaw(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with SO_LINGER 0: the server sees a reset instead of an orderly end.
void resetRaw(int fd)
{
    linger l {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// One turn of the event loop, deferred deletions included (no exec() runs
// in these tests).
void spin()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A client that has closed shows itself when lines cannot reach it (its
// end of the connection may only have been shut for sending): lines go out
// until the server has `expected` clients left.
bool linesUntilClients(TcpDataServer &server, int expected)
{
    QDeadlineTimer d(5000);
    while (server.clientCount() != expected && !d.hasExpired()) {
        server.SendToAll("NOCONN;-;CC\r\n");
        for (int i = 0; i < 10; ++i)
            spin();
        QThread::msleep(1);
    }
    return server.clientCount() == expected;
}

// Everything a raw client has received within the time, without blocking.
QByteArray receiveRaw(int fd, const QByteArray &until, int ms = 5000)
{
    QByteArray got;
    char buf[4096];
    QDeadlineTimer d(ms);
    while (!got.contains(until) && !d.hasExpired()) {
        spin();
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<int>(n));
    }
    return got;
}

// A client that never reads, with a small receive buffer.
int connectStalled(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestTcpServer : public QObject
{
    Q_OBJECT

    static QByteArray readLine(QTcpSocket &s)
    {
        QDeadlineTimer d(5000);
        while (!s.canReadLine() && !d.hasExpired()) {
            QCoreApplication::processEvents();
            s.waitForReadyRead(10);
        }
        return s.readLine();
    }

private Q_SLOTS:
    void cleanup() { Clock::useSystemClock(); }

    void linesToClients()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1.2.3.4", devices);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        QVERIFY(te.readFile("KVRLog.txt").contains("TCP server created"));
        QVERIFY(te.readFile("KVRLog.txt").contains("TCP server listening"));

        // Without clients every send is a no-op.
        server.SendDataLine(false, 60, 80, 1, QDateTime::currentDateTime());

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE(server.clientCount(), 1);
        QCOMPARE(readLine(client), QByteArray("Kelvora 1.2.3.4\r\n"));

        const QDateTime t(QDate(2026, 3, 14), QTime(9, 26, 53));
        const QByteArray stamp = dateTimeText(t).toLatin1();
        server.SendDataLine(false, 30.2f, 95.04f, 0x0013A20012345678LL, t);
        QCOMPARE(readLine(client), "DATA;" + stamp + ";00:13:a2:00:12:34:56:78;45.0;95.0\r\n");
        server.SendDataLine(true, 61.25f, 80.0f, 1, t);
        server.setTransmitHistoryData(true);
        server.SendDataLine(true, 61.26f, 80.0f, 1, t);
        QCOMPARE(readLine(client), "HDATA;" + stamp + ";00:00:00:00:00:00:00:01;61.3;80.0\r\n");

        // The 5-second lines.
        Clock::setNow(t);
        devices.connected = false;
        devices.addresses = {1, 2};
        QList<qint64> last{0, t.toMSecsSinceEpoch() - 3000};
        devices.lastData = [&](int p) { return last[p]; };
        server.TcpServerTimerTimer();
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";CC\r\n");
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";AS;00:00:00:00:00:00:00:01;\r\n");
        devices.connected = true;
        last[1] = t.toMSecsSinceEpoch() - 65000;
        server.TcpServerTimerTimer();
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";AS;00:00:00:00:00:00:00:01;\r\n");
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";AS;00:00:00:00:00:00:00:02;\r\n");

        // What a client sends is ignored; its going away removes it.
        client.write("HELLO\r\n");
        client.disconnectFromHost();
        QVERIFY(linesUntilClients(server, 0));
    }

    // A client that shuts its sending side at once (as `nc -N` or a script
    // piping nothing does) is greeted and served until it closes.
    void halfClosedClientIsServed()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        const int fd = connectRaw(server.serverPort());
        QVERIFY(fd >= 0);
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QTRY_COMPARE(server.clientCount(), 1);
        QCOMPARE(receiveRaw(fd, "\r\n"), QByteArray("Kelvora 1\r\n"));
        const QDateTime t(QDate(2026, 3, 14), QTime(9, 26, 53));
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 20; ++k)
                spin();
            server.SendDataLine(false, 60.0f + static_cast<float>(i), 80.0f, 1, t);
            QVERIFY(receiveRaw(fd, "\r\n").startsWith("DATA;"));
        }
        QCOMPARE(server.clientCount(), 1);
        ::close(fd);
        QVERIFY(linesUntilClients(server, 0));
        QVERIFY(!te.readFile("KVRLog.txt").contains("dropped"));
    }

    // Clients that never read fill the server's place list: each is dropped
    // (and logged) once its oldest waiting line is more than a few seconds
    // old, and a client waiting for a place is served.
    void clientsThatStayBehindAreDropped()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        server.setMaxClients(4);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        Clock::setNow(QDateTime(QDate(2026, 3, 14), QTime(9, 0)));
        std::vector<int> stalled;
        for (int i = 0; i < 4; ++i) {
            stalled.push_back(connectStalled(server.serverPort()));
            QVERIFY(stalled.back() >= 0);
        }
        QTRY_COMPARE(server.clientCount(), 4);
        const int late = connectRaw(server.serverPort());
        QVERIFY(late >= 0);

        // More lines than the kernel holds for them, then a line a second.
        const QByteArray line = "NOCONN;" + QByteArray(1000, 'x') + "\r\n";
        for (int i = 0; i < 1000 && server.backlogBytes() < 4 * 2 * line.size(); ++i) {
            server.SendToAll(line);
            spin();
        }
        QVERIFY(server.backlogBytes() >= 4 * 2 * line.size());
        for (int s = 0; s < TcpDataServer::kMaxBehindMs / 1000; ++s) {
            Clock::advanceMSecs(1000);
            server.SendToAll("NOCONN;-;CC\r\n");
            spin();
        }
        QCOMPARE(server.clientCount(), 4);
        QVERIFY(server.backlogBytes() > 0);
        QVERIFY(server.backlogBytes() <= 4 * (TcpDataServer::kMaxBacklog + line.size()));
        Clock::advanceMSecs(1000);
        server.TcpServerTimerTimer();
        spin();
        QCOMPARE(te.readFile("KVRLog.txt").count("dropped: it stopped reading (more than 10 s behind)"), 4);
        QTRY_COMPARE(server.clientCount(), 1);
        QVERIFY(receiveRaw(late, "\r\n").startsWith("Kelvora 1\r\n"));
        for (int fd : stalled)
            ::close(fd);
        ::close(late);
    }

    // Many clients that stop reading while lines come fast: what waits for
    // them stays bounded, and they are dropped.
    void manyStalledClientsStayBounded()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        const int n = 100;
        server.setMaxClients(n);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        Clock::setNow(QDateTime(QDate(2026, 3, 14), QTime(9, 0)));
        std::vector<int> stalled;
        for (int i = 0; i < n; ++i) {
            stalled.push_back(connectStalled(server.serverPort()));
            QVERIFY(stalled.back() >= 0);
            spin(); // accepted as they come: the listen queue is short
        }
        QTRY_COMPARE(server.clientCount(), n);
        const QByteArray line = "NOCONN;" + QByteArray(1000, 'x') + "\r\n";
        qint64 most = 0;
        for (int i = 0; i < 400 && server.clientCount() > 0; ++i) {
            server.SendToAll(line);
            most = qMax(most, server.backlogBytes());
            spin();
        }
        QCOMPARE(server.clientCount(), 0);
        QVERIFY(most <= n * (TcpDataServer::kMaxBacklog + line.size()));
        QCOMPARE(te.readFile("KVRLog.txt").count("dropped: it stopped reading ("), n);
        for (int fd : stalled)
            ::close(fd);
    }

    void stalledClientIsDropped()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));

        // A client that never reads, with a small receive buffer.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.serverPort());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QTRY_COMPARE(server.clientCount(), 1);

        QTcpSocket good;
        good.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE(server.clientCount(), 2);
        QCOMPARE(readLine(good), QByteArray("Kelvora 1\r\n"));

        const QDateTime t = QDateTime::currentDateTime();
        qint64 received = 0;
        int rounds = 0;
        while (server.clientCount() == 2 && rounds < 400) {
            for (int i = 0; i < 500; ++i)
                server.SendDataLine(false, 60, 80, 1, t);
            QCoreApplication::processEvents();
            good.waitForReadyRead(20);
            received += good.readAll().size();
            ++rounds;
        }
        QCOMPARE(server.clientCount(), 1);
        QVERIFY(te.readFile("KVRLog.txt").contains("dropped: it stopped reading"));
        // The good client still receives.
        server.SendDataLine(false, 70, 80, 1, t);
        QDeadlineTimer d(5000);
        QByteArray tail;
        while (!tail.contains(";70.0;") && !d.hasExpired()) {
            QCoreApplication::processEvents();
            good.waitForReadyRead(10);
            tail = tail.right(200) + good.readAll();
        }
        QVERIFY(tail.contains(";70.0;80.0\r\n"));
        ::close(fd);
    }

    // A client that floods the server, which expects nothing from it: what
    // it sends is thrown away as it comes (logged once), both it and the
    // other clients go on receiving their lines.
    void floodingClientIsIgnoredAndServed()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        const quint16 port = server.serverPort();

        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(server.clientCount(), 1);
        QCOMPARE(readLine(reader), QByteArray("Kelvora 1\r\n"));

        const int fd = connectRaw(port);
        QVERIFY(fd >= 0);
        QTRY_COMPARE(server.clientCount(), 2);
        // 16 MB of lines and binary bytes, from a thread of its own.
        const qint64 total = 16LL * 1024 * 1024;
        std::atomic<qint64> sentBytes{0};
        QByteArray its; // what the flooder receives (it reads, as a client does)
        char buf[65536];
        std::thread flooder([&] {
            QByteArray chunk(64 * 1024, 0);
            for (int i = 0; i < chunk.size(); ++i)
                chunk[i] = i % 100 == 99 ? '\n' : char((i * 131) & 0xFF);
            while (sentBytes < total) {
                const ssize_t n = ::send(fd, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sentBytes += n;
                for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
                    its.append(buf, static_cast<int>(r));
            }
        });

        const QDateTime t(QDate(2026, 3, 14), QTime(9, 26, 53));
        QByteArray got;
        int sent = 0;
        QDeadlineTimer deadline(60000);
        while (sentBytes < total && !deadline.hasExpired()) {
            server.SendDataLine(false, 60.0f + static_cast<float>(sent % 10), 80.0f, 1, t);
            ++sent;
            spin();
            reader.waitForReadyRead(1);
            got += reader.readAll();
        }
        flooder.join();
        QCOMPARE(sentBytes.load(), total);
        QCOMPARE(server.clientCount(), 2);
        server.SendDataLine(false, 71.0f, 80.0f, 1, t);
        ++sent;
        while (got.count("DATA;") < sent && !deadline.hasExpired()) {
            spin();
            reader.waitForReadyRead(10);
            got += reader.readAll();
        }
        QCOMPARE(int(got.count("DATA;")), sent);
        QVERIFY(got.endsWith(";71.0;80.0\r\n"));

        // The flooder received its greeting and the lines as well.
        while (!its.contains(";71.0;") && !deadline.hasExpired()) {
            spin();
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                its.append(buf, static_cast<int>(n));
        }
        QVERIFY(its.startsWith("Kelvora 1\r\n"));
        QCOMPARE(int(its.count("DATA;")), sent);
        ::close(fd);
        QVERIFY(linesUntilClients(server, 1));
        QCOMPARE(te.readFile("KVRLog.txt").count("sends data; the server ignores it"), 1);
    }

    // Clients that connect and reset at once, in bursts, while lines are
    // being sent: none may be used after it is gone, and a reading client
    // receives every line.
    void connectAndResetInALoop()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        const quint16 port = server.serverPort();

        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(server.clientCount(), 1);
        QCOMPARE(readLine(reader), QByteArray("Kelvora 1\r\n"));

        const QDateTime t(QDate(2026, 3, 14), QTime(9, 26, 53));
        QByteArray got;
        int sent = 0;
        for (int round = 0; round < 50; ++round) {
            // A burst of resets that the server accepts in one go.
            for (int i = 0; i < 10; ++i) {
                const int fd = connectRaw(port);
                QVERIFY(fd >= 0);
                resetRaw(fd);
            }
            spin();
            server.SendDataLine(false, 60.0f + static_cast<float>(round % 10), 80.0f, 1, t);
            ++sent;
            spin();
            server.TcpServerTimerTimer();
            spin();
            got += reader.readAll();
        }
        QTRY_COMPARE(server.clientCount(), 1);
        QDeadlineTimer deadline(5000);
        while (got.count("DATA;") < sent && !deadline.hasExpired()) {
            spin();
            reader.waitForReadyRead(10);
            got += reader.readAll();
        }
        QCOMPARE(int(got.count("DATA;")), sent);
        QVERIFY(got.contains(";69.0;80.0\r\n"));
    }

    // At the limit the server stops accepting; a client that leaves makes
    // room for one that waits.
    void clientLimit()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        QCOMPARE(server.maxClients(), TcpDataServer::kDefaultMaxClients);
        server.setMaxClients(0); // ignored
        QCOMPARE(server.maxClients(), TcpDataServer::kDefaultMaxClients);
        server.setMaxClients(3);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));

        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QList<QByteArray> received(5);
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        // Clients that have received their greeting.
        auto greeted = [&] {
            int n = 0;
            for (int i = 0; i < 5; ++i) {
                received[i] += clients[i]->readAll();
                n += received[i].startsWith("Kelvora 1\r\n");
            }
            return n;
        };
        QTRY_COMPARE(greeted(), 3);
        for (auto &c : clients)
            QCOMPARE(c->state(), QAbstractSocket::ConnectedState);
        for (int i = 0; i < 50; ++i)
            spin();
        QCOMPARE(server.clientCount(), 3);
        QVERIFY(server.acceptingPaused());
        QCOMPARE(greeted(), 3);
        QVERIFY(te.readFile("KVRLog.txt").contains("TCP server serves 3 clients, its limit"));

        // One of the served clients leaves: a waiting one is served.
        for (int i = 0; i < 5; ++i)
            if (!received[i].isEmpty()) {
                clients[i]->disconnectFromHost();
                break;
            }
        for (QDeadlineTimer d(5000); greeted() < 4 && !d.hasExpired();)
            linesUntilClients(server, 2);
        QCOMPARE(greeted(), 4);
        QTRY_COMPARE(server.clientCount(), 3);
        QVERIFY(server.acceptingPaused());
        // Full again, but the log says so once a minute at most.
        QCOMPARE(int(te.readFile("KVRLog.txt").count("its limit")), 1);

        // A raised limit serves the last one at once.
        server.setMaxClients(10);
        QVERIFY(!server.acceptingPaused());
        QTRY_COMPARE(server.clientCount(), 4);
    }

    // With no descriptor left for a new connection, the server pauses
    // accepting (no busy loop), logs it once, and tries again on its timer.
    void acceptErrorPausesAndRetries()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakeDeviceStatus devices;
        TcpDataServer server(shell, "1", devices);
        QVERIFY(server.Start(0, QHostAddress::LocalHost));
        // Warm up: whatever the first connection creates lazily exists now.
        {
            QTcpSocket first;
            first.connectToHost(QHostAddress::LocalHost, server.serverPort());
            QTRY_COMPARE(server.clientCount(), 1);
            first.disconnectFromHost();
            QVERIFY(linesUntilClients(server, 0));
        }
        const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(waiting >= 0);
        // Without descriptors the event log is written through the one
        // descriptor kept for it; anything that still fails goes to the
        // standard error output, caught here in a file.
        QTemporaryFile errors;
        QVERIFY(errors.open());
        const int savedStderr = ::dup(2);
        QVERIFY(savedStderr >= 0);
        ::fflush(stderr);
        ::dup2(errors.handle(), 2);
        rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit tight = old;
        // The lowest free descriptor number becomes the limit: every new
        // descriptor (the accepted connection) is refused.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);

        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.serverPort());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(waiting, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

        QElapsedTimer wall;
        wall.start();
        while (!server.acceptingPaused() && wall.elapsed() < 5000)
            spin();
        const bool paused = server.acceptingPaused();
        // Let the event loop run: a server that kept retrying the accept
        // would burn the processor all this time.
        rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        ::getrusage(RUSAGE_SELF, &after);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &old), 0);
        ::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        QFile caught(errors.fileName());
        QVERIFY(caught.open(QIODevice::ReadOnly));
        const QByteArray stderrText = caught.readAll();

        QVERIFY(paused);
        const auto usec = [](const rusage &r) {
            return qint64(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
        };
        QVERIFY2(usec(after) - usec(before) < 100000,
                 qPrintable(QString("%1 us of CPU in 300 ms").arg(usec(after) - usec(before))));
        QCOMPARE(server.clientCount(), 0);
        const QByteArray logText = te.readFile("KVRLog.txt");
        QCOMPARE(int(stderrText.count("cannot accept a connection") + logText.count("cannot accept a connection")), 1);
        QVERIFY(server.TcpAcceptRetryTimer.enabled());

        // Descriptors are back: the retry accepts the waiting client.
        QVERIFY(server.TcpAcceptRetryTimer.fire());
        QTRY_COMPARE(server.clientCount(), 1);
        QVERIFY(!server.acceptingPaused());
        QVERIFY(te.readFile("KVRLog.txt").contains("accepts connections again"));
        char buf[64] = {};
        QDeadlineTimer d(5000);
        ssize_t n = 0;
        while (n <= 0 && !d.hasExpired()) {
            spin();
            n = ::recv(waiting, buf, sizeof buf - 1, MSG_DONTWAIT);
        }
        QCOMPARE(QByteArray(buf), QByteArray("Kelvora 1\r\n"));
        ::close(waiting);
    }
};

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
