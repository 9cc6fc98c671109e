#include "base/appshell.h"
#include "link/dsprecord.h"
#include "link/comlink.h"
#include "link/tasync.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/fakepanel.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
        TTimer &t1 = link.Timer1;
        // The ping on opening (for the supervision's watchdog) and the
        // controller's answers to pings.
        int pinged = 0;
        connect(&link, &ComControllerLink::controllerPinged, this, [&] { ++pinged; });
        QList<int> pingAnswers;
        connect(&link.resp(), &TResp::pingAnswered, this, [&](uint16_t a) { pingAnswers << a; });

        QVERIFY(!link.OpenComControllerPort(9));
        QVERIFY(!link.port());
        QCOMPARE(pinged, 0);

        PtyPair pty;
        QVERIFY(pty.linkAs(prefix(), 10));
        QVERIFY(link.OpenComControllerPort(10));
        QVERIFY(link.port() && link.port()->IsOpen());
        QCOMPARE(pinged, 1);
        QCOMPARE(drain(pty.masterFd(), 7), hex("C0 08 02 00 00 0A C0"));

        // The simulator answers the next ping; the pump reports the answer.
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        SimController sim(pty.masterFd(), opt);
        sim.start();
        link.dizi().PingDevice(0);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requests().isEmpty(), 5000);
        QCOMPARE(sim.requests().first(), hex("08 02 00 00"));
        QTRY_VERIFY_WITH_TIMEOUT((t1.fire(), pingAnswers.contains(0)), 5000);

        // A stream of measurement records reaches the application-data signal intact.
        QList<QByteArray> received;
        connect(&link.resp(), &TResp::appDataReceived, this, [&](uint16_t a, const uint8_t *d, int n) {
            QCOMPARE(a, uint16_t(0x1001));
            received << QByteArray(reinterpret_cast<const char *>(d), n);
        });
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

    // The port is the program's alone while it is open (TIOCEXCL): another
    // program cannot open the same line and read half the stream.
    void portIsOpenedExclusively()
    {
        PtyPair pty;
        const QByteArray path = QFile::encodeName(pty.slavePath());
        auto exclusive = [&path] {
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return -1;
            int on = -1;
            const int r = ::ioctl(fd, TIOCGEXCL, &on);
            ::close(fd);
            return r == 0 ? on : -1;
        };
        QCOMPARE(exclusive(), 0);
        {
            TAsync a(pty.slavePath(), 307200, 'n', 8, 1);
            QVERIFY(a.IsOpen());
            QCOMPARE(exclusive(), 1);
            if (::geteuid() != 0) {
                // Only the superuser may open an exclusive line.
                TAsync second(pty.slavePath(), 307200, 'n', 8, 1);
                QVERIFY(!second.IsOpen());
            }
        }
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
        constexpr int kTotal = TAsync::kBufferSize + 904;
        QByteArray block(kTotal, 'x');
        block[0] = 'A';
        block[TAsync::kBufferSize] = 'B';
        // More than the buffer holds: the rest waits in the driver (the
        // writes go on while the reader thread takes what fits).
        int written = 0;
        QDeadlineTimer writing(5000);
        while (written < kTotal && !writing.hasExpired()) {
            const ssize_t n = ::write(pty.masterFd(), block.constData() + written, static_cast<size_t>(kTotal - written));
            if (n > 0)
                written += static_cast<int>(n);
            else
                QTest::qWait(1);
        }
        QCOMPARE(written, kTotal);
        // No notify target set: the bytes still collect for the pump.
        QTRY_COMPARE_WITH_TIMEOUT(a.Count(), TAsync::kBufferSize, 5000);
        uint8_t first = 0;
        QCOMPARE(a.Read(&first, 1), 1);
        QCOMPARE(first, uint8_t('A'));
        QByteArray rest;
        QDeadlineTimer deadline(5000);
        while (rest.size() < kTotal - 1 && !deadline.hasExpired()) {
            uint8_t buf[512];
            const int n = a.Read(buf, sizeof buf);
            rest.append(reinterpret_cast<char *>(buf), n);
            if (n == 0)
                QTest::qWait(1);
        }
        QCOMPARE(rest.size(), kTotal - 1);
        QCOMPARE(rest.at(TAsync::kBufferSize - 1), 'B');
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
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
        TTimer &t1 = link.Timer1;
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

    // A flood on the line: each drain stops when its time is spent and
    // returns to the event loop, and a continuation posted behind the waiting
    // events takes the rest; every frame arrives, in order, with no timer.
    // (The test spends no time: its budget is nothing, so each drain takes
    // exactly one check's worth of bytes.)
    void floodIsDrainedInBoundedTicks()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
        TTimer &t1 = link.Timer1;
        PtyPair pty;
        QVERIFY(pty.linkAs(prefix(), 13));
        QVERIFY(link.OpenComControllerPort(13));
        drain(pty.masterFd(), 7); // the ping

        // The bytes taken from the port are counted on their way to the frame link.
        int taken = 0;
        link.frameLink().FrameLinkSetByteIO(
            link.channel(), [&](uint8_t b) { link.port()->Write(&b, 1); },
            [&](uint8_t &b) {
                uint8_t got = 0;
                if (link.port()->Read(&got, 1) == 1) {
                    b = got;
                    ++taken;
                }
            });
        QList<uint32_t> times;
        connect(&link.resp(), &TResp::appDataReceived, this, [&](uint16_t, const uint8_t *d, int n) {
            if (n >= 5)
                times << (d[1] | d[2] << 8 | d[3] << 16 | static_cast<uint32_t>(d[4]) << 24);
        });

        // 4000 measurement records, written by another thread as fast as
        // the line takes them.
        constexpr int kRecords = 4000;
        QByteArray wire;
        FrameLink encoder;
        int ch = -1;
        encoder.FrameLinkOpen(&ch);
        encoder.FrameLinkSetByteIO(ch, [&](uint8_t b) { wire.append(static_cast<char>(b)); }, {});
        for (int i = 0; i < kRecords; ++i) {
            QByteArray body = QByteArray::fromHex("090F1001"); // APP_DATA of 0x1001
            body += encodeDspRecord(1700000000u + static_cast<uint32_t>(i), 60.0, 60.0, 80.0, 0, 0, 0);
            SendFrame(encoder, ch, reinterpret_cast<const uint8_t *>(body.constData()), static_cast<int>(body.size()));
        }
        std::atomic<bool> stop {false};
        std::thread writer([&] {
            int done = 0;
            while (done < wire.size() && !stop) {
                const ssize_t n = ::write(pty.masterFd(), wire.constData() + done,
                                          static_cast<size_t>(wire.size() - done));
                if (n > 0) {
                    done += static_cast<int>(n);
                } else {
                    pollfd p {pty.masterFd(), POLLOUT, 0};
                    ::poll(&p, 1, 50);
                }
            }
        });

        // The receive buffer fills while nobody takes from it (no events
        // are handled, so no arrival notification takes a byte either).
        QDeadlineTimer full(5000);
        while (link.port()->Count() < TAsync::kBufferSize && !full.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QCOMPARE(link.port()->Count(), TAsync::kBufferSize);
        QCOMPARE(taken, 0);
        link.setDrainBudgetNs(0);
        t1.setEnabled(false);
        link.Timer1Timer();
        QCOMPARE(taken, ComControllerLink::kDrainCheckBytes);

        QDeadlineTimer deadline(30000);
        while (times.size() < kRecords && !deadline.hasExpired()) {
            const int before = taken;
            QCoreApplication::sendPostedEvents(&link);
            if (taken == before)
                QTest::qWait(1); // the writer thread is behind
        }
        stop = true;
        writer.join();
        QCOMPARE(taken, int(wire.size()));
        QCOMPARE(times.size(), kRecords);
        for (int i = 0; i < kRecords; ++i)
            QCOMPARE(times[i], 1700000000u + static_cast<uint32_t>(i));
        link.closePort();
    }

    // A line that hangs up is closed by the pump once everything that came
    // before the hang-up has been taken, and the loss is reported.
    void hungUpLineIsClosed()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
        TTimer &t1 = link.Timer1;
        QList<int> lost;
        connect(&link, &ComControllerLink::portLost, this, [&](int port) { lost << port; });
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(pty->linkAs(prefix(), 14));
        QVERIFY(link.OpenComControllerPort(14));
        QCOMPARE(link.portNumber(), 14);
        QCOMPARE(link.framesSinceOpen(), 0);
        drain(pty->masterFd(), 7);

        int records = 0;
        connect(&link.resp(), &TResp::appDataReceived, this, [&](uint16_t, const uint8_t *, int) { ++records; });
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        {
            SimController sim(pty->masterFd(), opt);
            sim.sendRecord(0x1001, 1700000000u, 60.0, 60.0, 80.0);
            sim.detach();
        }
        // The record is in the port's buffer, then the line hangs up. No
        // events are handled meanwhile, so the record waits for the pump.
        auto waitFor = [](auto done) {
            QDeadlineTimer deadline(5000);
            while (!done() && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        QVERIFY(waitFor([&] { return link.port()->Count() >= 20; /* one whole frame */ }));
        pty->closeMaster();
        QVERIFY(waitFor([&] { return link.port()->lineLost(); }));
        t1.fire();
        QCOMPARE(records, 1); // taken before the port went
        QCOMPARE(link.framesSinceOpen(), 1);
        QVERIFY(!link.port());
        QCOMPARE(link.portNumber(), -1);
        QCOMPARE(lost, QList<int>{14});
        QVERIFY(te.readFile("KVRLog.txt").contains("Com Controller port " + prefix().toUtf8() + "14 lost"));
        t1.fire();
        QCOMPARE(lost.size(), 1);
    }

    void openCloseLeaksNothing()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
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
