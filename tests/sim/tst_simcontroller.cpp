/*
 * Drives a SimController on one end of a socket pair and reads the other end back as measurement
 * records. Time stands still at m_t0 until a test moves it with at(), and each measured second is
 * asked for with tick(), so the order and times of the records can be compared exactly. What the
 * simulator writes waits in the socket until LineReader::drain() is called, which lets a test
 * check the simulator's own counters first and the line afterwards.
 */
#include "base/clock.h"
#include "link/dizi.h"
#include "link/framelink.h"
#include "sim/simcontroller.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvora;

namespace {

// The PC's end of the line: the measurement records the simulator sent, as
// (short address, time) in the order they came.
class LineReader
{
public:
    explicit LineReader(int fd) : m_fd(fd)
    {
        m_link.FrameLinkOpen(&m_channel);
        m_link.FrameLinkSetByteIO(
            m_channel, [](uint8_t) {},
            [this](uint8_t &b) {
                if (m_pos < m_rx.size())
                    b = static_cast<uint8_t>(m_rx[m_pos++]);
            });
        m_link.FrameLinkSetFrameHandler(m_channel, [this](uint8_t *bytes, int count) {
            // The length is tested first because the lines below read up to bytes[8]. The check
            // runs over the whole frame, its check byte included, and has to come out as zero.
            if (count < 10 || FrameCheckByte(bytes, count) != 0 || bytes[0] != dizi::APP_DATA || bytes[4] != 0xDC)
                return;
            const uint16_t a = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
            // The time comes low byte first, unlike the address above. The top byte is widened
            // before its shift, so a value from 0x80 up does not turn the time negative.
            const qint64 t = bytes[5] | bytes[6] << 8 | bytes[7] << 16 | static_cast<qint64>(bytes[8]) << 24;
            records.append({a, t});
        });
    }

    void drain()
    {
        char buf[4096];
        for (;;) {
            // An empty non-blocking socket gives -1 and a closed one 0; either ends the loop.
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return;
            m_rx = QByteArray(buf, static_cast<int>(n));
            m_pos = 0;
            while (m_pos < m_rx.size())
                m_link.FrameLinkRxStep(m_channel);
        }
    }

    QList<qint64> timesOf(uint16_t a) const
    {
        QList<qint64> t;
        for (const auto &[addr, time] : records)
            if (addr == a)
                t << time;
        return t;
    }

    QList<std::pair<uint16_t, qint64>> records;

private:
    int m_fd;
    FrameLink m_link;
    int m_channel = 0;
    QByteArray m_rx;
    int m_pos = 0;
};

} // namespace

class TestSimController : public QObject
{
    Q_OBJECT

private:
    // End 0 goes to the simulator, end 1 to the reader.
    int m_fds[2] = {-1, -1};
    qint64 m_t0 = 0;

    // With timers and the start announcement off, a test decides by its own calls when something
    // is sent.
    SimController::Options options() const
    {
        SimController::Options opt;
        opt.samplers = 2;
        opt.indicators = 0;
        opt.realTimers = false;
        opt.announceOnStart = false;
        return opt;
    }

    void at(qint64 secs) { Clock::setNow(QDateTime::fromSecsSinceEpoch(m_t0 + secs)); }

private Q_SLOTS:
    void init()
    {
        // SOCK_NONBLOCK is what lets drain() return: a blocking read would hang after the last
        // record.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds), 0);
        m_t0 = QDateTime(QDate(2026, 3, 10), QTime(10, 0)).toSecsSinceEpoch();
        at(0);
    }

    void cleanup()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
        Clock::useSystemClock();
    }

    // A quiet sampler keeps its seconds; live records go on when it speaks
    // again, and the kept seconds follow as a burst, each second once.
    void quietSamplerSendsItsGapLater()
    {
        SimController sim(m_fds[0], options());
        LineReader pc(m_fds[1]);
        sim.start();
        sim.tick();
        sim.setQuiet(0, true);
        QVERIFY(sim.isQuiet(0));
        for (int s = 1; s <= 3; ++s) {
            at(s);
            sim.tick();
        }
        sim.setQuiet(0, false);
        QCOMPARE(sim.keptWaiting(), qint64(3));
        at(4);
        sim.tick();
        // Three seconds are kept, so a batch of 2 leaves one, and the batch of 100 finds only that
        // one.
        QCOMPARE(sim.sendKeptBatch(2), 2);
        QCOMPARE(sim.sendKeptBatch(100), 1);
        QCOMPARE(sim.keptWaiting(), qint64(0));
        QCOMPARE(sim.keptSent(), qint64(3));
        // Sampler 0 has 2 live and 3 kept records, sampler 1 has 5 live ones.
        QCOMPARE(sim.recordsSent(), qint64(10));
        pc.drain();
        const uint16_t a0 = sim.devices()[0].shortAddress;
        const uint16_t a1 = sim.devices()[1].shortAddress;
        // Second 4 stands before seconds 1 to 3 because its live record went out before the kept
        // ones were asked for.
        QCOMPARE(pc.timesOf(a0), (QList<qint64>{m_t0, m_t0 + 4, m_t0 + 1, m_t0 + 2, m_t0 + 3}));
        QCOMPARE(pc.timesOf(a1), (QList<qint64>{m_t0, m_t0 + 1, m_t0 + 2, m_t0 + 3, m_t0 + 4}));
    }

    // A silent controller sends nothing and counts nothing, and keeps the
    // seconds of quiet samplers until it speaks again.
    void nothingWhileSilent()
    {
        SimController sim(m_fds[0], options());
        LineReader pc(m_fds[1]);
        sim.start();
        sim.tick();
        QCOMPARE(sim.recordsSent(), qint64(2));
        sim.setQuiet(0, true);
        sim.setQuiet(1, true);
        sim.setSilent(true);
        at(1);
        sim.tick();
        sim.setQuiet(0, false);
        sim.setQuiet(1, false);
        QCOMPARE(sim.sendKeptBatch(100), 0);
        QCOMPARE(sim.keptWaiting(), qint64(2));
        sim.setSilent(false);
        at(2);
        sim.tick();
        QCOMPARE(sim.sendKeptBatch(100), 2);
        // Two records from the first tick, two live ones at second 2 and the two kept from second
        // 1.
        QCOMPARE(sim.recordsSent(), qint64(6));
        pc.drain();
        QCOMPARE(pc.records.size(), 6);
    }

    // Devices that join later answer discovery with the rest.
    void joiningDeviceAnswersDiscovery()
    {
        SimController sim(m_fds[0], options());
        const int i = sim.addDevice(2, 0x0013A20040D00011ULL);
        QCOMPARE(sim.devices()[i].type, uint8_t(2));
        QVERIFY(sim.devices()[i].shortAddress > sim.devices()[1].shortAddress);
        sim.start();
        sim.sendDiscoveryAnswers();
        char buf[4096];
        // The read does not wait, so the answers must already be on the line when
        // sendDiscoveryAnswers() returns.
        QVERIFY(::read(m_fds[1], buf, sizeof buf) > 0);
    }
};

QTEST_GUILESS_MAIN(TestSimController)
#include "tst_simcontroller.moc"
