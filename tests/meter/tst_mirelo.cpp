#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttimer.h"
#include "data/intake.h"
#include "link/dsprecord.h"
#include "meter/mirelo.h"
#include "meter/mirelocalibration.h"
#include "meter/mirelolink.h"
#include "sim/ptypair.h"
#include "sim/simmirelo.h"
#include "support/fakeftdi.h"
#include "support/testenv.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <poll.h>
#include <unistd.h>

using namespace kelvora;

namespace {

QByteArray bytesOf(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

// Feeds a stream through the framing; returns the records it handed over.
QList<QByteArray> frame(TMirelo &m, const QByteArray &stream)
{
    QList<QByteArray> out;
    for (char c : stream)
        if (m.takeByte(static_cast<uint8_t>(c)))
            out << QByteArray(reinterpret_cast<const char *>(m.record()), TMirelo::kRecordSize);
    return out;
}

// A record as the link delivers it: decoded, stamped by the meter's clock.
QString sampleText(const Sample &s)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(s.time.toSecsSinceEpoch())
        .arg(s.laeq)
        .arg(s.level2)
        .arg(s.lcpeak)
        .arg(int(s.mode))
        .arg(int(s.aux))
        .arg(int(s.range))
        .arg(s.history ? QStringLiteral("history") : QStringLiteral("reading"));
}
QString sampleText(const QByteArray &record)
{
    DspFields f;
    if (!decodeDspRecord(reinterpret_cast<const uint8_t *>(record.constData()), static_cast<int>(record.size()), &f))
        return QStringLiteral("not a record");
    Sample s;
    s.laeq = f.laeq;
    s.level2 = f.level2;
    s.lcpeak = f.lcpeak;
    s.mode = f.mode;
    s.aux = f.aux;
    s.range = f.range;
    s.time = QDateTime::fromSecsSinceEpoch(f.time);
    return sampleText(s);
}

// A meter on a pseudo-terminal linked as COM port `port`, the link that
// opens it, and what the link announced and delivered.
struct Bench
{
    test::TestEnv te;
    QTemporaryDir links;
    test::FakeFtdi ftdi;
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<MireloMeterLink> link;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<SimMirelo> sim;
    QList<QString> records; // as sampleText
    QList<qint64> recordAddresses;
    struct Announcement
    {
        uint16_t shortAddress;
        qint64 longAddress;
        QString name;
    };
    QList<Announcement> announced;
    QStringList infos;
    QList<std::pair<int, bool>> finished;
    int port = 5;

    explicit Bench(SimMirelo::Options opt = {}, int imageSize = 300, bool writeImage = true)
    {
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        if (writeImage) {
            QByteArray image(imageSize, 0);
            for (int i = 0; i < imageSize; ++i)
                image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
            te.writeFile("Mirelo.dat", image);
        }
        opt.imageSize = imageSize;
        opt.realTimers = false;
        shell = std::make_unique<AppShell>(te.env());
        link = std::make_unique<MireloMeterLink>(*shell, ftdi);
        QObject::connect(link.get(), &MireloMeterLink::sampleRead, link.get(), [this](qint64 a, const Sample &s) {
            recordAddresses << a;
            records << sampleText(s);
        });
        QObject::connect(link.get(), &MireloMeterLink::deviceAnnounced, link.get(),
                         [this](uint16_t a, qint64 la, int type, const QString &name) {
                             QCOMPARE(type, 4);
                             announced << Announcement{a, la, name};
                         });
        QObject::connect(link.get(), &MireloMeterLink::informationWanted, link.get(),
                         [this](const QString &t) { infos << t; });
        QObject::connect(link.get(), &MireloMeterLink::bringUpFinished, link.get(),
                         [this](int p, bool ok) { finished << std::make_pair(p, ok); });
        plugIn(opt);
    }

    void plugIn(const SimMirelo::Options &opt)
    {
        sim.reset();
        pty = std::make_unique<PtyPair>();
        QVERIFY(pty->isOpen());
        QVERIFY(pty->linkAs(links.path() + "/tty", port));
        sim = std::make_unique<SimMirelo>(pty->masterFd(), opt);
    }

    // Runs one bring-up to its end, waiting at each step for the bytes of
    // the line (never for time: the waits are manual timers).
    void bringUp(const QString &serial = QStringLiteral("MR0001"))
    {
        const int before = finished.size();
        const int wakeUps = sim->wakeUps();
        QVERIFY(link->OpenMireloMeter(port, serial));
        TTimer::advanceManual(MireloMeterLink::kLineResetMs);
        QTRY_COMPARE(sim->wakeUps(), wakeUps + 1);
        QTRY_COMPARE(link->bringUpBytesWaiting(port), 1);
        TTimer::advanceManual(MireloMeterLink::kWakeUpWaitMs);
        QTRY_COMPARE(link->bringUpBytesWaiting(port), 300);
        TTimer::advanceManual(MireloMeterLink::kImageEchoWaitMs);
        QTRY_VERIFY(sim->timeMessages() > 0);
        TTimer::advanceManual(MireloMeterLink::kAfterTimeMs);
        QCOMPARE(finished.size(), before + 1);
        QVERIFY(finished.last().second);
        QTRY_COMPARE(sim->state(), SimMirelo::State::Running);
    }
};

} // namespace

class TestMirelo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC)); }
    void cleanup() { Clock::useSystemClock(); }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray r1 = encodeDspRecord(1765792800, 62.5, 60.0, 90.0);
        const QByteArray r2 = encodeDspRecord(1765792801, 63.5, 61.0, 91.0);
        QTest::newRow("two records") << r1 + r2 << QList<QByteArray>{r1, r2};
        QTest::newRow("5 stray bytes before a record")
            << bytesOf({0x11, 0x22, 0x33, 0x44, 0x55}) + r1 << QList<QByteArray>{r1};
        QTest::newRow("stray bytes between records")
            << r1 + bytesOf({0x01, 0x02}) + r2 << QList<QByteArray>{r1, r2};
        // Out of step, a 0xDC inside the data is taken as a record's start:
        // the 13 bytes from it are handed over, whatever follows.
        QByteArray inner = bytesOf({0x01, 0x02, 0xDC, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                    0x1A, 0x1B});
        QTest::newRow("0xDC inside a record") << inner << QList<QByteArray>{inner.mid(2, 13)};
        QTest::newRow("a part record only") << r1.left(12) << QList<QByteArray>{};
        QTest::newRow("no 0xDC at all") << QByteArray(40, 0x20) << QList<QByteArray>{};
    }
    void framing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, expected);
        TMirelo m(5, nullptr, QStringLiteral("MR0001"), {-23, 360, 573});
        QCOMPARE(frame(m, stream), expected);
        QVERIFY(m.bufferCount() <= 12);
    }

    void framingByteByByteResync()
    {
        // After junk, the buffer holds at most 12 bytes and a record that
        // follows is complete at its 13th byte.
        TMirelo m(5, nullptr, QStringLiteral("MR0001"), {-23, 360, 573});
        frame(m, QByteArray(100, 0x33));
        QCOMPARE(m.bufferCount(), 12);
        const QByteArray r = encodeDspRecord(1000, 50.0, 50.0, 70.0);
        QCOMPARE(frame(m, r), QList<QByteArray>{r});
        QCOMPARE(m.bufferCount(), 0);
    }

    void addresses_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("shortAddress");
        QTest::addColumn<qint64>("longAddress");
        QTest::newRow("COM5, six characters") << 5 << "MR1234" << 0xFF05 << qint64(0x000034333231524DLL);
        QTest::newRow("eight characters") << 1 << "ABCDEFGH" << 0xFF01 << qint64(0x4847464544434241LL);
        QTest::newRow("longer serial: first eight") << 0 << "ABCDEFGHIJ" << 0xFF00 << qint64(0x4847464544434241LL);
        QTest::newRow("port beyond 255 wraps") << 300 << "A" << ((0xFF00 + 300) & 0xFFFF) << qint64(0x41);
        QTest::newRow("empty serial") << 7 << "" << 0xFF07 << qint64(0);
    }
    void addresses()
    {
        QFETCH(int, port);
        QFETCH(QString, serial);
        QFETCH(int, shortAddress);
        QFETCH(qint64, longAddress);
        QCOMPARE(int(TMirelo::shortAddressOf(port)), shortAddress);
        QCOMPARE(TMirelo::longAddressOf(serial), longAddress);
        uint8_t b[8];
        TMirelo::longAddressBytes(serial, b);
        if (serial.size() == 6) {
            // The two most significant bytes are 0, the least significant
            // is the first character.
            QCOMPARE(int(b[7]), 0);
            QCOMPARE(int(b[6]), 0);
            QCOMPARE(int(b[0]), int(serial[0].toLatin1()));
        }
    }

    // The name a new meter is registered under: the serial number its long
    // address holds.
    void names_data()
    {
        QTest::addColumn<qint64>("longAddress");
        QTest::addColumn<QString>("name");
        QTest::newRow("serial") << TMirelo::longAddressOf("MR0417") << "MR0417";
        QTest::newRow("8 characters") << TMirelo::longAddressOf("MR041799") << "MR041799";
        QTest::newRow("no text") << qint64(0x0013A20040B00011) << "";
    }
    void names()
    {
        QFETCH(qint64, longAddress);
        QFETCH(QString, name);
        QCOMPARE(TMirelo::nameOf(longAddress), name);
    }

    void messages()
    {
        QCOMPARE(TMirelo::timeMessage(0x11223344u), bytesOf({0xD4, 0x44, 0x33, 0x22, 0x11}));
        const QByteArray c = TMirelo::calibrationMessage(-23, 360, 573);
        QCOMPARE(c.size(), 33);
        QCOMPARE(c.left(7), bytesOf({0xB0, 0xE9, 0xFF, 0x68, 0x01, 0x3D, 0x02}));
        QCOMPARE(c.mid(7), QByteArray(26, 0));
    }

    void bringUpAnnouncesAndHandsOverRecords()
    {
        Bench b;
        b.ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR1234"), QStringLiteral("Mirelo"), 5,
                                                 FtdiLayer::formatUserArea(-40, 300, 600)};
        b.bringUp(QStringLiteral("MR1234"));
        QCOMPARE(b.link->meterCount(), 1);
        QCOMPARE(b.announced.size(), 1);
        QCOMPARE(int(b.announced[0].shortAddress), 0xFF05);
        QCOMPARE(b.announced[0].longAddress, TMirelo::longAddressOf(QStringLiteral("MR1234")));
        QCOMPARE(b.announced[0].name, QStringLiteral("MR1234"));
        // The clock and the values from the user area reached the meter.
        QCOMPARE(b.sim->lastTime(), uint32_t(Clock::nowSecs()));
        QCOMPARE(b.sim->calibrations(), 1);
        QCOMPARE(b.sim->lastCalibration(), TMirelo::calibrationMessage(-40, 300, 600).mid(1));
        int16_t v[3];
        QVERIFY(b.link->calibrationValues(0xFF05, &v[0], &v[1], &v[2]));
        QCOMPARE(v[0], int16_t(-40));

        // Stray bytes, then two records: both reach the intake whole, as
        // samples of the meter stamped by its clock.
        const QByteArray r1 = encodeDspRecord(1765792800, 70.0, 68.0, 95.0);
        const QByteArray r2 = encodeDspRecord(1765792801, 71.0, 68.0, 95.0);
        b.sim->sendBytes(bytesOf({1, 2, 3}) + r1);
        b.sim->sendBytes(r2);
        QTRY_COMPARE(b.records.size(), 2);
        QCOMPARE(b.records[0], sampleText(r1));
        QCOMPARE(b.records[0], QStringLiteral("1765792800 70 68 95 0 0 0 reading"));
        QCOMPARE(b.records[1], sampleText(r2));
        QCOMPARE(b.recordAddresses[0], TMirelo::longAddressOf(QStringLiteral("MR1234")));
        QCOMPARE(b.link->meter(0)->recordCounter(), 2);
        b.sim->tick();
        QTRY_COMPARE(b.records.size(), 3);
    }

    // A megabyte of random bytes from a meter, with records between them:
    // the link keeps the meter, its framing buffer stays bounded, and every
    // record that random bytes did not run into reaches the intake whole.
    void floodOfRandomBytesAmongRecords()
    {
        Bench b;
        b.ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR1234"), QStringLiteral("Mirelo"), 5,
                                                 FtdiLayer::formatUserArea(-40, 300, 600)};
        b.bringUp(QStringLiteral("MR1234"));
        const int before = b.records.size();

        // A 0xDC among the 12 bytes before a record starts a false record
        // that takes the real one's first bytes with it: that is how the
        // meter's framing is, so the noise right before a record has none.
        constexpr int kRecords = 1000;
        constexpr int kNoise = 1024;
        QList<QString> sent;
        QByteArray wire;
        QRandomGenerator random(1216);
        for (int i = 0; i < kRecords; ++i) {
            QByteArray noise(kNoise, 0);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), kNoise / 4);
            for (int k = kNoise - TMirelo::kRecordSize + 1; k < kNoise; ++k)
                if (uchar(noise[k]) == TMirelo::kRecordStart)
                    noise[k] = 0x11;
            const QByteArray record = encodeDspRecord(1765792800u + static_cast<uint32_t>(i), 50.0 + i % 40, 48.0, 90.0);
            sent << sampleText(record);
            wire += noise + record;
        }

        const int fd = b.pty->masterFd();
        std::atomic<bool> stop{false};
        std::atomic<qint64> written{0};
        std::thread writer([&] {
            while (written < wire.size() && !stop) {
                const ssize_t n = ::write(fd, wire.constData() + written, static_cast<size_t>(wire.size() - written));
                if (n > 0) {
                    written += n;
                } else {
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 50);
                }
            }
        });
        // The records sent, found in order among what the link handed over.
        int found = 0;
        int seen = before;
        QDeadlineTimer deadline(60000);
        while (found < kRecords && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            for (; seen < b.records.size(); ++seen)
                if (found < kRecords && b.records[seen] == sent[found])
                    ++found;
            QVERIFY(b.link->meter(0)->bufferCount() < TMirelo::kRecordSize);
            if (seen == b.records.size())
                QTest::qWait(1);
        }
        stop = true;
        writer.join();
        QCOMPARE(found, kRecords);
        QCOMPARE(b.link->meterCount(), 1);
    }

    void defaultValuesWhenTheUserAreaCannotBeRead()
    {
        Bench b; // the FTDI layer does not know the serial
        b.bringUp();
        QCOMPARE(b.sim->lastCalibration(), TMirelo::calibrationMessage(-23, 360, 573).mid(1));
    }

    void busyPort()
    {
        Bench b;
        QVERIFY(b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        // A bring-up holds the port.
        QVERIFY(!b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        b.link->CloseMireloMeters();
        QCOMPARE(b.link->bringUpsRunning(), 0);
    }

    void noAnswerToTheWakeUp()
    {
        SimMirelo::Options opt;
        opt.answerWakeUp = false;
        Bench b(opt);
        QVERIFY(b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        TTimer::advanceManual(MireloMeterLink::kLineResetMs);
        for (int attempt = 1; attempt <= MireloMeterLink::kWakeUpAttempts; ++attempt) {
            QTRY_COMPARE(b.sim->wakeUps(), attempt);
            QVERIFY(b.finished.isEmpty());
            TTimer::advanceManual(MireloMeterLink::kWakeUpWaitMs);
        }
        QCOMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].second);
        QCOMPARE(b.link->meterCount(), 0);
        QVERIFY(b.infos.isEmpty());
        QVERIFY(b.announced.isEmpty());
        // The port is free again for the next tick.
        QVERIFY(b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
    }

    void missingImage()
    {
        Bench b({}, 300, false);
        QVERIFY(b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        TTimer::advanceManual(MireloMeterLink::kLineResetMs);
        QTRY_COMPARE(b.link->bringUpBytesWaiting(b.port), 1);
        TTimer::advanceManual(MireloMeterLink::kWakeUpWaitMs);
        QCOMPARE(b.infos, QStringList{QStringLiteral("Mirelo.dat not found")});
        QCOMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].second);
        QCOMPARE(b.link->meterCount(), 0);
    }

    void wrongEcho()
    {
        SimMirelo::Options opt;
        opt.corruptEcho = true;
        Bench b(opt);
        QVERIFY(b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        TTimer::advanceManual(MireloMeterLink::kLineResetMs);
        QTRY_COMPARE(b.link->bringUpBytesWaiting(b.port), 1);
        TTimer::advanceManual(MireloMeterLink::kWakeUpWaitMs);
        QTRY_COMPARE(b.link->bringUpBytesWaiting(b.port), 300);
        TTimer::advanceManual(MireloMeterLink::kImageEchoWaitMs);
        QCOMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].second);
        QCOMPARE(b.sim->timeMessages(), 0);
        QVERIFY(b.infos.isEmpty());
        QCOMPARE(b.link->meterCount(), 0);
    }

    void portComingBackAfterTheEepromRead()
    {
        // Reading the EEPROM takes the adapter from the serial driver for a
        // moment: its port is tried again before the bring-up gives up.
        Bench b;
        b.ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR0001"), QStringLiteral("Mirelo"), 5,
                                                 FtdiLayer::formatUserArea(-23, 360, 573)};
        const QString link = b.links.path() + "/tty5";
        QVERIFY(QFile::remove(link));
        QVERIFY(b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        QCOMPARE(b.link->bringUpBytesWaiting(b.port), 0);
        TTimer::advanceManual(MireloMeterLink::kOpenRetryMs);
        QVERIFY(b.link->bringingUp(b.port));
        QVERIFY(b.pty->linkAs(b.links.path() + "/tty", b.port));
        TTimer::advanceManual(MireloMeterLink::kOpenRetryMs); // opens
        TTimer::advanceManual(MireloMeterLink::kLineResetMs); // wakes
        QTRY_COMPARE(b.sim->wakeUps(), 1);

        // Gone for good: given up after the attempts, and the values read
        // once are not read from the EEPROM again.
        b.link->CloseMireloMeters();
        MireloMeterLink again(*b.shell, b.ftdi);
        QSignalSpy done(&again, &MireloMeterLink::bringUpFinished);
        QVERIFY(QFile::remove(link));
        QVERIFY(again.OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        for (int i = 0; i < MireloMeterLink::kOpenAttempts; ++i)
            TTimer::advanceManual(MireloMeterLink::kOpenRetryMs);
        QCOMPARE(done.size(), 1);
        QVERIFY(!done[0][1].toBool());
        b.ftdi.devices.clear();
        // The values are known now: no EEPROM read, so nothing to wait for.
        QVERIFY(!again.OpenMireloMeter(b.port, QStringLiteral("MR0001")));
    }

    void portThatDoesNotOpen()
    {
        Bench b;
        QVERIFY(!b.link->OpenMireloMeter(9, QStringLiteral("MR0009")));
        QCOMPARE(b.link->bringUpsRunning(), 0);
    }

    void pruningAndReopening()
    {
        Bench b;
        b.bringUp();
        // A record since the last tick keeps the meter.
        b.sim->tick();
        QTRY_COMPARE(b.records.size(), 1);
        b.link->PruneMireloMeters();
        QCOMPARE(b.link->meterCount(), 1);
        QCOMPARE(b.link->meter(0)->recordCounter(), 0);
        // The open meter's port is busy.
        QVERIFY(!b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
        // Silent for one interval: dropped, and opened afresh in the same tick.
        b.link->PruneMireloMeters();
        QCOMPARE(b.link->meterCount(), 0);
        b.bringUp();
        QCOMPARE(b.sim->wakeUps(), 2);
        QCOMPARE(b.sim->timeMessages(), 2);
        QCOMPARE(b.sim->calibrations(), 2);
        QCOMPARE(b.announced.size(), 2);
        b.sim->tick();
        QTRY_COMPARE(b.records.size(), 2);
    }

    void recalibrationClosesThePort()
    {
        Bench b;
        b.ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR0001"), QStringLiteral("Mirelo"), 5, {}};
        b.bringUp();
        QVERIFY(b.link->sendCalibrationValues(0xFF05, -30, 350, 560));
        QTRY_COMPARE(b.sim->calibrations(), 2);
        QCOMPARE(b.sim->lastCalibration(), TMirelo::calibrationMessage(-30, 350, 560).mid(1));
        QVERIFY(b.link->writeStoredCalibration(QStringLiteral("MR0001"), -30, 350, 560));
        QVERIFY(b.link->closeMeterPort(0xFF05));
        QCOMPARE(b.link->meterCount(), 1);
        QVERIFY(!b.link->meter(0)->port());
        QVERIFY(!b.link->sendCalibrationValues(0xFF05, 0, 0, 0));
        // The port-less entry does not hold the port: the next tick opens
        // the meter with the new values, and the prune drops the old entry.
        b.link->PruneMireloMeters();
        QCOMPARE(b.link->meterCount(), 0);
        b.bringUp();
        QCOMPARE(b.sim->lastCalibration(), TMirelo::calibrationMessage(-30, 350, 560).mid(1));
        QVERIFY(!b.link->writeStoredCalibration(QStringLiteral("unknown"), 1, 2, 3));
    }

    // The calibration dialog's view of a Mirelo meter: its values at once,
    // trial values on its port, stored values in its chip with the port
    // closed so that the next search opens it with them.
    void calibrationDevice()
    {
        Bench b;
        b.ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR0001"), QStringLiteral("Mirelo"), 5, {}};
        b.bringUp();
        MireloCalibrationDevice device(*b.shell, *b.link);
        const std::optional<CalibrationValues> now = device.readValues(0xFF05);
        QVERIFY(now.has_value());
        int16_t opened[3] = {};
        QVERIFY(b.link->calibrationValues(0xFF05, &opened[0], &opened[1], &opened[2]));
        QCOMPARE(QList<int>({now->g[0], now->g[1], now->g[2]}), QList<int>({opened[0], opened[1], opened[2]}));
        QVERIFY(!device.readValues(0xFF06).has_value());

        CalibrationValues tried;
        tried.g[0] = -20;
        tried.g[1] = 363;
        tried.g[2] = 576;
        device.tryValues(0xFF05, tried);
        QTRY_COMPARE(b.sim->calibrations(), 2);
        QCOMPARE(b.sim->lastCalibration(), TMirelo::calibrationMessage(-20, 363, 576).mid(1));

        device.writeValues(0xFF05, tried);
        QVERIFY(!b.link->meter(0)->port());
        int16_t v1 = 0, v2 = 0, v3 = 0;
        QVERIFY(b.link->readStoredCalibration(QStringLiteral("MR0001"), &v1, &v2, &v3));
        QCOMPARE(QList<int>({v1, v2, v3}), QList<int>({-20, 363, 576}));
        device.writeValues(0xFF07, tried); // no such meter: logged, nothing written
        QFile log(b.shell->logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("no Mirelo meter at 0xff06"));
        QVERIFY(text.contains("no Mirelo meter at 0xff07, values not stored"));
    }

    void timeUpdates()
    {
        Bench b;
        b.bringUp();
        Clock::advanceMSecs(60000);
        b.link->UpdateMireloTimes();
        QTRY_COMPARE(b.sim->timeMessages(), 2);
        QCOMPARE(b.sim->lastTime(), uint32_t(Clock::nowSecs()));

        // A line that takes nothing more: the event log says so.
        b.pty->closeMaster();
        b.link->UpdateMireloTimes();
        QFile log(b.shell->logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Failed to update time on MR0001"));
    }

    void closeAll()
    {
        Bench b;
        b.bringUp();
        QVERIFY(b.link->OpenMireloMeter(6, QStringLiteral("x")) == false); // no such port
        b.link->CloseMireloMeters();
        QCOMPARE(b.link->meterCount(), 0);
        QVERIFY(!b.link->OpenMireloMeter(b.port, QStringLiteral("MR0001")));
    }

    // In the device search: the port of an adapter described as "Mirelo" is
    // taken (a busy one too, so it is never tried as the controller's) and
    // its meter brought up; no other port is; a tick drops the meters that
    // sent nothing since the last one; stop ends the clock updates and every
    // bring-up.
    void takesPartInTheDeviceSearch()
    {
        Bench b;
        QVERIFY(!b.link->claimPort(FoundPort{b.port, QStringLiteral("CC1"), QStringLiteral("Com Controller")}));
        QCOMPARE(b.link->bringUpsRunning(), 0);
        b.bringUp();
        QVERIFY(b.link->claimPort(FoundPort{b.port, QStringLiteral("MR0001"), QStringLiteral("Mirelo")}));
        QCOMPARE(b.link->bringUpsRunning(), 0);
        QCOMPARE(b.link->meterCount(), 1);

        b.sim->tick();
        QTRY_COMPARE(b.records.size(), 1);
        b.link->searchTick();
        QCOMPARE(b.link->meterCount(), 1);
        b.link->searchTick();
        QCOMPARE(b.link->meterCount(), 0);

        QVERIFY(b.link->claimPort(FoundPort{b.port, QStringLiteral("MR0001"), QStringLiteral("Mirelo")}));
        QVERIFY(b.link->bringingUp(b.port));
        QVERIFY(b.link->MLOtimeTimer.enabled());
        b.link->stop();
        QCOMPARE(b.link->bringUpsRunning(), 0);
        QVERIFY(!b.link->MLOtimeTimer.enabled());
        QVERIFY(b.link->claimPort(FoundPort{b.port, QStringLiteral("MR0001"), QStringLiteral("Mirelo")}));
        QCOMPARE(b.link->bringUpsRunning(), 0);
        QVERIFY(b.link->calibrationDevice());
    }
};

QTEST_GUILESS_MAIN(TestMirelo)
#include "tst_mirelo.moc"
