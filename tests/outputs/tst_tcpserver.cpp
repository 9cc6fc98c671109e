#include "base/appshell.h"
#include "base/clock.h"
#include "base/datetimetext.h"
#include "outputs/tcpdataserver.h"
#include "support/testenv.h"

#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvora;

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
        TcpDataServer server(shell, "1.2.3.4");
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
        bool connected = false;
        server.controllerConnected = [&] { return connected; };
        server.deviceCount = [] { return 2; };
        server.deviceLongAddress = [](int p) { return qint64(p + 1); };
        QList<qint64> last{0, t.toMSecsSinceEpoch() - 3000};
        server.deviceLastDataMSecs = [&](int p) { return last[p]; };
        server.TcpServerTimerTimer();
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";CC\r\n");
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";AS;00:00:00:00:00:00:00:01;\r\n");
        connected = true;
        last[1] = t.toMSecsSinceEpoch() - 65000;
        server.TcpServerTimerTimer();
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";AS;00:00:00:00:00:00:00:01;\r\n");
        QCOMPARE(readLine(client), "NOCONN;" + stamp + ";AS;00:00:00:00:00:00:00:02;\r\n");

        // What a client sends is ignored; its going away removes it.
        client.write("HELLO\r\n");
        client.disconnectFromHost();
        QTRY_COMPARE(server.clientCount(), 0);
    }

    void stalledClientIsDropped()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        TcpDataServer server(shell, "1");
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
};

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
