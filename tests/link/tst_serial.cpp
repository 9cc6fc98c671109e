#include "base/appshell.h"
#include "link/comlink.h"
#include "link/tasync.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

#include <poll.h>
#include <unistd.h>

using namespace kelvora;

namespace {
QByteArray hex(const char *s)
{
    return QByteArray::fromHex(QByteArray(s).replace(' ', ""));
}

// Reads what has arrived on a descriptor, waiting up to a second for the
// first bytes (the other side writes from its own thread).
QByteArray drain(int fd, int expected)
{
    QByteArray got;
    QDeadlineTimer deadline(5000);
    while (got.size() < expected && !deadline.hasExpired()) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<int>(n));
        }
    }
    return got;
}

int countEntries(const char *dir)
{
    return static_cast<int>(QDir(QString::fromLatin1(dir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
} // namespace

class TestSerial : public QObject
{
    Q_OBJECT

    QTemporaryDir m_links;
    QString prefix() const { return m_links.path() + "/tty"; }

private Q_SLOTS:
    void initTestCase() { qputenv("KELVORA_PORT_PREFIX", prefix().toUtf8()); }

    void portPaths()
    {
        QCOMPARE(ComControllerLink::portPath(3, "/dev/ttyUSB"), prefix() + "3");
        qunsetenv("KELVORA_PORT_PREFIX");
        QCOMPARE(ComControllerLink::portPath(12, "/dev/ttyUSB"), QString("/dev/ttyUSB12"));
        QCOMPARE(ComControllerLink::portPath(0, "/dev/ttyACM"), QString("/dev/ttyACM0"));
        qputenv("KELVORA_PORT_PREFIX", prefix().toUtf8());
    }

    void lineSettingsRules()
    {
        PtyPair pty;
        QVERIFY(pty.isOpen());
        {
            TAsync a(pty.slavePath(), 307200, 'e', 8, 0);
            QVERIFY(a.IsOpen());
            QCOMPARE(a.parity(), 'E');
            QCOMPARE(a.stopBits(), 1);
        }
        {
            TAsync a(pty.slavePath(), 38400, 'x', 8, 2);
            QCOMPARE(a.parity(), 'N');
            QCOMPARE(a.stopBits(), 2);
        }
        {
            TAsync a(pty.slavePath(), 38400, 'm', 8, 1);
            QCOMPARE(a.parity(), 'M');
        }
        TAsync missing(m_links.path() + "/nothing", 307200, 'n', 8, 1);
        QVERIFY(!missing.IsOpen());
        QCOMPARE(missing.Write(reinterpret_cast<const uint8_t *>("x"), 1), 0);
    }

    void openPingAndAnswer()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        TTimer t1("Timer1", 10, true), ping("PingTimeOutTimer", 2000, false);
        ComControllerLink link(shell, t1, ping);

        QVERIFY(!link.OpenComControllerPort(9));
        QVERIFY(!link.port());
        QVERIFY(!ping.enabled());

        PtyPair pty;
        QVERIFY(pty.linkAs(prefix(), 10));
        QVERIFY(link.OpenComControllerPort(10));
        QVERIFY(link.port() && link.port()->IsOpen());
        QVERIFY(ping.enabled());
        QCOMPARE(drain(pty.masterFd(), 7), hex("C0 08 02 00 00 0A C0"));

        // The simulator answers the next ping; the pump stops the watchdog.
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        SimController sim(pty.masterFd(), opt);
        sim.start();
        link.dizi().PingDevice(0);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requests().isEmpty(), 5000);
        QCOMPARE(sim.requests().first(), hex("08 02 00 00"));
        QTRY_VERIFY_WITH_TIMEOUT((t1.fire(), !ping.enabled()), 5000);

        // A stream of measurement records reaches the application-data hook intact.
        QList<QByteArray> received;
        link.resp().onAppData = [&](uint16_t a, const uint8_t *d, int n) {
            QCOMPARE(a, uint16_t(0x1001));
            received << QByteArray(reinterpret_cast<const char *>(d), n);
        };
        QList<QByteArray> sent;
        for (int i = 0; i < 500; ++i) {
            // Levels chosen so that the bytes C0 and C3 occur and get escaped.
            sim.sendRecord(0x1001, 1700000000u + static_cast<uint32_t>(i), 30.0 + (i % 90), 40.0, 19.2 + i % 7,
                           i % 4, i % 3, i % 4);
        }
        QTRY_COMPARE_WITH_TIMEOUT((t1.fire(), received.size()), 500, 10000);
        for (int i = 0; i < 500; ++i) {
            const QByteArray &r = received[i];
            QCOMPARE(r.size(), 13);
            QCOMPARE(static_cast<uint8_t>(r[0]), uint8_t(0xDC));
            const uint32_t t = static_cast<uint8_t>(r[1]) | static_cast<uint8_t>(r[2]) << 8
                               | static_cast<uint8_t>(r[3]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(r[4])) << 24;
            QCOMPARE(t, 1700000000u + static_cast<uint32_t>(i));
        }

        // Closing puts one 0x00 on the line after the last frame.
        sim.setSilent(true);
        link.dizi().PCStopped();
        link.closePort();
        QVERIFY(!link.port());
    }

    void closingWritesAZeroByte()
    {
        PtyPair pty;
        {
            TAsync a(pty.slavePath(), 307200, 'n', 8, 1);
            const uint8_t f[] = {0xC0, 0x05, 0x00, 0x05, 0xC0};
            QCOMPARE(a.Write(f, 5), 5);
        }
        QCOMPARE(drain(pty.masterFd(), 6), hex("C0 05 00 05 C0 00"));
    }

    void fullBufferLeavesBytesInTheDriver()
    {
        PtyPair pty;
        TAsync a(pty.slavePath(), 307200, 'n', 8, 1);
        QByteArray block(9000, 'x');
        block[0] = 'A';
        block[8096] = 'B';
        QCOMPARE(::write(pty.masterFd(), block.constData(), static_cast<size_t>(block.size())), ssize_t(9000));
        // No notify target set: the bytes still collect for the pump.
        QTRY_COMPARE_WITH_TIMEOUT(a.Count(), TAsync::kBufferSize, 5000);
        uint8_t first = 0;
        QCOMPARE(a.Read(&first, 1), 1);
        QCOMPARE(first, uint8_t('A'));
        QByteArray rest;
        QDeadlineTimer deadline(5000);
        while (rest.size() < 8999 && !deadline.hasExpired()) {
            uint8_t buf[512];
            const int n = a.Read(buf, sizeof buf);
            rest.append(reinterpret_cast<char *>(buf), n);
            if (n == 0)
                QTest::qWait(1);
        }
        QCOMPARE(rest.size(), 8999);
        QCOMPARE(rest.at(8095), 'B');
        QVERIFY(a.IsEmpty());
    }

    void purgeAndClear()
    {
        PtyPair pty;
        TAsync a(pty.slavePath(), 307200, 'n', 8, 1);
        QCOMPARE(::write(pty.masterFd(), "abc", 3), ssize_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(a.Count(), 3, 5000);
        a.ClearInput();
        QVERIFY(a.IsEmpty());
        QCOMPARE(::write(pty.masterFd(), "de", 2), ssize_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(a.Count(), 2, 5000);
        a.Purge();
        QCOMPARE(a.Count(), 0);
    }

    void unpluggedLineDoesNotSpin()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        TTimer t1("Timer1", 10, true), ping("PingTimeOutTimer", 2000, false);
        ComControllerLink link(shell, t1, ping);
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(pty->linkAs(prefix(), 11));
        QVERIFY(link.OpenComControllerPort(11));
        pty->closeMaster();
        // The reader notices the lost line and the port can still be closed.
        link.dizi().PingDevice(0);
        t1.fire();
        link.closePort();
        pty.reset();
    }

    void openCloseLeaksNothing()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        TTimer t1("Timer1", 10, true), ping("PingTimeOutTimer", 2000, false);
        ComControllerLink link(shell, t1, ping);
        PtyPair pty;
        QVERIFY(pty.linkAs(prefix(), 12));
        // Warm up once, so lazily created resources do not count.
        QVERIFY(link.OpenComControllerPort(12));
        link.closePort();
        drain(pty.masterFd(), 1);
        const int threads = countEntries("/proc/self/task");
        const int fds = countEntries("/proc/self/fd");
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(link.OpenComControllerPort(12));
            if (i % 100 == 0)
                drain(pty.masterFd(), 1);
        }
        link.closePort();
        QCoreApplication::processEvents();
        QCOMPARE(countEntries("/proc/self/task"), threads);
        QCOMPARE(countEntries("/proc/self/fd"), fds);
    }
};

QTEST_GUILESS_MAIN(TestSerial)
#include "tst_serial.moc"
