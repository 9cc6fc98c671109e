/*
 * Sends measurement records through a pseudo-terminal into a running MainCore and checks the bytes
 * of the day file it leaves on disk. Each test first writes the settings and device files, links
 * the terminal and sets the clock, because MainCore is started on top of them. The test then calls
 * Timer1Timer itself until sampleCounter shows that the records sent have arrived. Only after
 * shutDown is the day file read, as 86,400 records of 16 bytes indexed by second of the day.
 */
#include "base/clock.h"
#include "app/maincore.h"
#include "link/dsprecord.h"
#include "link/framelink.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <QRandomGenerator>

#include <atomic>
#include <cstring>
#include <thread>

#include <poll.h>
#include <unistd.h>

using namespace kelvora;

namespace {
// Builds the value from its little-endian bits, so the result does not depend on the host's byte
// order, and memcpy avoids an aliasing cast. The caller must keep offset + 4 within the array; the
// tests check the file size first.
float floatAt(const QByteArray &b, qint64 offset)
{
    const quint32 v = qFromLittleEndian<quint32>(b.constData() + offset);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// One sampler, "Hall", at short address 0x1001.
QByteArray deviceFile(qint64 longAddress)
{
    // ShortAddress is decimal here: 4097 is the 0x1001 that the records carry. The long address is
    // decimal too, and the same digits appear in the day file's name.
    return "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
           "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
           "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
           "<ROW Name=\"Hall\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\""
           + QByteArray::number(longAddress)
           + "\" AlarmLevelLow=\"60\" AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"1\"/></ROWDATA></DATAPACKET>";
}
} // namespace

class TestEndToEndIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Dates are turned into epoch seconds in local time, so a fixed zone without clock changes
        // keeps each day at 86,400 seconds and each record at its expected offset. tzset makes the
        // C library take up the new value.
        qputenv("TZ", "UTC");
        tzset();
    }

    void aDayThroughThePseudoTerminal()
    {
        test::TestEnv te;
        QTemporaryDir links;
        // The prefix and ComPort=4 together have to match the link made below with linkAs(prefix,
        // 4).
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=4\r\n");
        const qint64 sampler = 0x0013A20040B00011LL; // the simulator's first sampler
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
                     "<ROW Name=\"Hall\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\""
                     + QByteArray::number(sampler) + "\" AlarmLevelLow=\"60\" AlarmLevelHigh=\"80\" "
                     "AlarmLevelHighCount=\"1\"/></ROWDATA></DATAPACKET>");

        const QDate day(2026, 6, 9);
        // Half an hour past the following midnight, so every record sent lies in the past and its
        // day is complete.
        Clock::setNow(QDateTime(day.addDays(1), QTime(0, 30)));
        PtyPair pty;
        QVERIFY(pty.linkAs(links.path() + "/tty", 4));
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        opt.samplers = 1;
        opt.indicators = 0;
        SimController sim(pty.masterFd(), opt);
        sim.start();

        test::FakePrompts prompts;
        MainCore core(te.env(), prompts);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        QCOMPARE(core.panel().NumOfDevOnPanel(), 1);

        // A whole day, second 43,200 missing (filled with the mean), second
        // 50,000 and 50,001 missing (left empty), and quiet seconds at 30 dB.
        const qint64 start = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
        // Levels run from 40 to 89 and repeat every 50 seconds, so a record stored at a
        // neighbouring second shows up as a wrong value.
        auto level = [](int i) { return 40.0 + (i % 50); };
        // Sending in 288 portions of 300 seconds, each taken in before the next, limits how much
        // waits in the terminal at once.
        const int chunk = 300;
        int sent = 0;
        for (int i0 = 0; i0 < 86400; i0 += chunk) {
            for (int i = i0; i < std::min(i0 + chunk, 86400); ++i) {
                if (i == 43200 || i == 50000 || i == 50001)
                    continue;
                sim.sendRecord(0x1001, static_cast<uint32_t>(start + i), level(i), 35.0, level(i) + 20.0);
                ++sent;
            }
            // Pump until the pseudo-terminal has handed everything over.
            QDeadlineTimer deadline(10000);
            // The deadline turns a lost record into a failed comparison below instead of an
            // endless loop.
            while (core.intake().sampleCounter() < sent && !deadline.hasExpired()) {
                core.link().Timer1Timer();
                if (core.intake().sampleCounter() < sent)
                    QTest::qWait(1);
            }
            QCOMPARE(core.intake().sampleCounter(), sent);
        }
        QCOMPARE(core.intake().sampleCounter(), 86400 - 3);
        core.shutDown();

        QFile f(te.dataFolder() + "AudioSamplerData/KVR" + QByteArray::number(sampler) + "-09-06-2026.dat");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.size(), 1382400);
        for (int i : {0, 1, 4, 5, 86399, 43199, 43201}) {
            // Stored levels have a floor of 45: second 0 is sent as 40 and read as 45, second
            // 86399 is sent and read as 89. The third value is not raised, so second 0 holds 60
            // there.
            const float expected = std::max(45.0f, static_cast<float>(level(i)));
            QCOMPARE(floatAt(bytes, 16LL * i), expected);
            QCOMPARE(floatAt(bytes, 16LL * i + 4), 35.0f);
            QCOMPARE(floatAt(bytes, 16LL * i + 8), static_cast<float>(level(i) + 20.0));
        }
        // The single missing second holds the mean of its neighbours (after the clamp).
        QCOMPARE(floatAt(bytes, 16LL * 43200),
                 (std::max(45.0f, float(level(43199))) + std::max(45.0f, float(level(43201)))) / 2.0f);
        // Two records of 16 bytes: a gap of two seconds stays all zero, unlike the single one at
        // 43,200, which becomes (89 + 45) / 2 = 67.
        QCOMPARE(bytes.mid(16 * 50000, 32), QByteArray(32, 0));
        Clock::useSystemClock();
    }

    // A megabyte of random bytes on the line, with measurement records
    // between them, through the port, the frame link, Dispatch and the
    // intake: every record arrives in its day file.
    void randomBytesAmongRecords()
    {
        test::TestEnv te;
        QTemporaryDir links;
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=4\r\n");
        const qint64 sampler = 0x0013A20040B00011LL;
        te.writeFile("KVRDeviceData.xml", deviceFile(sampler));

        const QDate day(2026, 6, 9);
        Clock::setNow(QDateTime(day.addDays(1), QTime(0, 30)));
        PtyPair pty;
        QVERIFY(pty.linkAs(links.path() + "/tty", 4));
        test::FakePrompts prompts;
        MainCore core(te.env(), prompts);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        QCOMPARE(core.panel().NumOfDevOnPanel(), 1);

        // 2000 records of 0x1001 at the seconds from 10:00:00, each after
        // 512 random bytes and an END byte (which also closes an escape
        // that the random bytes may have left open).
        constexpr int kRecords = 2000;
        // Must stay a multiple of 4, since the buffer is filled as 32-bit words: 512 bytes are 128
        // words.
        constexpr int kNoise = 512;
        const qint64 start = QDateTime(day, QTime(10, 0)).toSecsSinceEpoch();
        auto level = [](int i) { return 50.0 + (i % 40); };
        QByteArray wire;
        // Serves only to encode: its output callback appends each framed byte to wire, and nothing
        // is read through it.
        FrameLink encoder;
        int ch = -1;
        encoder.FrameLinkOpen(&ch);
        encoder.FrameLinkSetByteIO(ch, [&](uint8_t b) { wire.append(static_cast<char>(b)); }, {});
        QRandomGenerator random(20261216);
        for (int i = 0; i < kRecords; ++i) {
            QByteArray noise(kNoise, 0);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), kNoise / 4);
            wire += noise + char(0xC0);
            QByteArray body = QByteArray::fromHex("090F1001");
            body += encodeDspRecord(static_cast<uint32_t>(start + i), level(i), 35.0, level(i) + 20.0);
            SendFrame(encoder, ch, reinterpret_cast<const uint8_t *>(body.constData()), static_cast<int>(body.size()));
        }
        // Noise and END bytes alone make 1,026,000, short of 1,048,576; the framed records supply
        // the rest.
        QVERIFY(wire.size() > 1024 * 1024);

        std::atomic<bool> stop{false};
        std::atomic<qint64> written{0};
        // Writing needs its own thread because the terminal holds far less than wire, and this
        // thread has to drain it meanwhile. Until the join, wire must not change and no check that
        // returns early may be added: destroying a joinable std::thread ends the process.
        std::thread writer([&] {
            while (written < wire.size() && !stop) {
                const ssize_t n = ::write(pty.masterFd(), wire.constData() + written,
                                          static_cast<size_t>(wire.size() - written));
                if (n > 0) {
                    written += n;
                } else {
                    // Waits for room at most 50 ms, so that stop is noticed even when nobody
                    // drains the port.
                    pollfd p{pty.masterFd(), POLLOUT, 0};
                    ::poll(&p, 1, 50);
                }
            }
        });
        // Timer1 drains the port; the count of what reached the intake
        // tells when the whole line has been taken.
        QDeadlineTimer deadline(60000);
        while (core.intake().sampleCounter() < kRecords && !deadline.hasExpired()) {
            core.link().Timer1Timer();
            QCoreApplication::processEvents();
            if (core.link().port()->Count() == 0)
                QTest::qWait(1);
        }
        // Set before the join: after an expired deadline the rest of wire would never be taken,
        // and the writer would not end by itself.
        stop = true;
        writer.join();
        QCOMPARE(written.load(), qint64(wire.size()));
        QCOMPARE(core.intake().sampleCounter(), kRecords);
        core.shutDown();

        QFile f(te.dataFolder() + "AudioSamplerData/KVR" + QByteArray::number(sampler) + "-09-06-2026.dat");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.size(), 1382400);
        for (int i = 0; i < kRecords; ++i) {
            // 10:00:00 is second 36,000, so record 0 starts at byte 576,000. Levels here run from
            // 50 to 89, above the floor of 45, and are compared as sent.
            const qint64 at = 16LL * (36000 + i);
            QCOMPARE(floatAt(bytes, at), static_cast<float>(level(i)));
            QCOMPARE(floatAt(bytes, at + 8), static_cast<float>(level(i) + 20.0));
        }
        Clock::useSystemClock();
    }
};

QTEST_GUILESS_MAIN(TestEndToEndIntake)
#include "tst_e2e_intake.moc"
