#include "app/maincore.h"
#include "base/clock.h"
#include "data/assample.h"
#include "devices/devicemanager.h"
#include "link/dsprecord.h"
#include "meter/fakeusbmeter.h"
#include "meter/mirelo.h"
#include "meter/mirelolink.h"
#include "meter/quibra.h"
#include "meter/quibrareader.h"
#include "sim/ptypair.h"
#include "sim/simmirelo.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace kelvora;

namespace {

float laeqAt(const QByteArray &day, int second)
{
    const quint32 v = qFromLittleEndian<quint32>(day.constData() + 16LL * second);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

int placeOf(MainCore &core, qint64 longAddress)
{
    for (int p = 0; p < core.panel().NumOfDevOnPanel(); ++p)
        if (core.panel().place(p)->longAddress == longAddress)
            return p;
    return -1;
}

} // namespace

class TestEndToEndMeters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }
    void cleanup() { Clock::useSystemClock(); }

    // A Mirelo meter found by the device search is brought up, announced,
    // configured and placed on the panel; its records reach its ear and its
    // day file; MLOtimeTimer sets its clock; silent, it is dropped and
    // opened afresh.
    void mireloThroughTheDeviceSearch()
    {
        test::TestEnv te;
        QTemporaryDir links;
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        te.writeFile("Mirelo.dat", QByteArray(200, 'm'));
        const QDateTime now(QDate(2026, 12, 15), QTime(10, 0, 0));
        Clock::setNow(now);

        PtyPair pty;
        QVERIFY(pty.linkAs(links.path() + "/tty", 5));
        SimMirelo::Options opt;
        opt.imageSize = 200;
        opt.realTimers = false;
        SimMirelo sim(pty.masterFd(), opt);

        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR1234"), QStringLiteral("Mirelo"), 5,
                                               FtdiLayer::formatUserArea(-20, 350, 570)};
        FakeUsbMeter usb;
        usb.setPlugged(false);
        MainCore core(te.env(), prompts, &ftdi, nullptr, &usb);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        MireloMeterLink &mirelo = *findMeterSource<MireloMeterLink>(core.meterSources());

        auto bringUp = [&] {
            const int announced = prompts.configShown.size();
            QVERIFY(core.search().DeviceSearchTimer.fire());
            QTRY_VERIFY(mirelo.bringingUp(5));
            TTimer::advanceManual(MireloMeterLink::kLineResetMs);
            QTRY_COMPARE(mirelo.bringUpBytesWaiting(5), 1);
            TTimer::advanceManual(MireloMeterLink::kWakeUpWaitMs);
            QTRY_COMPARE(mirelo.bringUpBytesWaiting(5), 200);
            TTimer::advanceManual(MireloMeterLink::kImageEchoWaitMs);
            QTRY_VERIFY(sim.timeMessages() > 0);
            TTimer::advanceManual(MireloMeterLink::kAfterTimeMs);
            QCOMPARE(mirelo.meterCount(), 1);
            Q_UNUSED(announced);
        };
        bringUp();
        QTRY_COMPARE(sim.state(), SimMirelo::State::Running);
        QCOMPARE(sim.lastCalibration(), TMirelo::calibrationMessage(-20, 350, 570).mid(1));

        // A new meter: registered as type 4 under its serial number, on the
        // panel at once (its levels come while the dialog waits), configured.
        const qint64 la = TMirelo::longAddressOf(QStringLiteral("MR1234"));
        QTRY_COMPARE(prompts.configShown.size(), 1);
        QCOMPARE(prompts.configShown[0], la);
        QVERIFY(placeOf(core, la) >= 0);
        QCOMPARE(core.panel().place(placeOf(core, la))->name, QStringLiteral("MR1234"));
        const int place = placeOf(core, la);
        QCOMPARE(core.panel().place(place)->shortAddress, 0xFF05);

        // Three seconds of levels.
        for (int i = 0; i < 3; ++i)
            sim.sendRecord(static_cast<uint32_t>(now.toSecsSinceEpoch() + i), 70.0 + i, 68.0, 90.0);
        QTRY_COMPARE(core.intake().sampleCounter(), 3);
        QCOMPARE(core.panel().place(place)->levelText, QStringLiteral("72"));

        // The clock every minute.
        QVERIFY(mirelo.MLOtimeTimer.fire());
        QTRY_COMPARE(sim.timeMessages(), 2);

        // A tick after records keeps the meter; a silent interval drops it
        // and the same tick opens it again, announced again (known now: no
        // dialog).
        QVERIFY(core.search().DeviceSearchTimer.fire());
        QCOMPARE(mirelo.meterCount(), 1);
        QVERIFY(!mirelo.bringingUp(5));
        bringUp();
        QCOMPARE(sim.wakeUps(), 2);
        QCOMPARE(prompts.configShown.size(), 1);

        core.shutDown();
        QCOMPARE(mirelo.meterCount(), 0);
        QVERIFY(!mirelo.MLOtimeTimer.enabled());
        const QByteArray day = te.readFile("AudioSamplerData/KVR" + QString::number(la) + "-15-12-2026.dat");
        QCOMPARE(day.size(), 86400 * 16);
        QCOMPARE(laeqAt(day, 36000), 70.0f);
        QCOMPARE(laeqAt(day, 36002), 72.0f);
    }

    // The USB meter plugged in: announced and configured as type 5, its
    // recording read on the worker thread and filed as one-minute history;
    // read again after it was unplugged and plugged in again.
    void quibraReadoutThroughTheDeviceSearch()
    {
        test::TestEnv te;
        const QDateTime now(QDate(2026, 12, 15), QTime(10, 0, 30));
        Clock::setNow(now);
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        FakeUsbMeter usb;
        usb.setRecording({1000, 100, 10000, 0});
        MainCore core(te.env(), prompts, &ftdi, nullptr, &usb);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QuibraReader &quibra = *findMeterSource<QuibraReader>(core.meterSources());
        int stored = 0;
        QObject::connect(&core.intake(), &MeasurementIntake::sampleAccepted, &core, [&stored](const AcceptedSample &a) {
            if (a.stored() && !a.interpolated)
                ++stored;
        });

        QVERIFY(core.search().DeviceSearchTimer.fire());
        QTRY_COMPARE(prompts.configShown.size(), 1);
        const qint64 la = quibra.longAddress();
        QCOMPARE(prompts.configShown[0], la);
        QCOMPARE(core.registry().device(0)->Type, 5);
        QVERIFY2(core.registry().device(0)->Name.startsWith(QStringLiteral("Quibra ")),
                 qPrintable(core.registry().device(0)->Name));
        QCOMPARE(core.registry().device(0)->Name, TQuibra::nameOf(la));
        QCOMPARE(core.registry().device(0)->ShortAddress, 0xFF50);
        QTRY_VERIFY(!quibra.busy());
        QVERIFY(placeOf(core, la) >= 0);
        QCOMPARE(stored, 3);

        // Unplugged for one tick, plugged in again: read again.
        auto tick = [&] {
            QSignalSpy searched(&quibra, &QuibraReader::searchFinished);
            QVERIFY(core.search().DeviceSearchTimer.fire());
            QVERIFY(searched.wait(5000));
        };
        tick();
        QVERIFY(quibra.present());
        usb.setPlugged(false);
        tick();
        QVERIFY(!quibra.present());
        usb.setPlugged(true);
        tick();
        QTRY_COMPARE(prompts.configShown.size(), 2);
        QTRY_VERIFY(!quibra.busy());
        QCOMPARE(stored, 6);

        core.shutDown();
        const QByteArray day = te.readFile("AudioSamplerData/KVR" + QString::number(la) + "-15-12-2026.dat");
        QCOMPARE(day.size(), 86400 * 16);
        // Without a window the wheel is at 60 dB and the recording ends now,
        // at the minute: 10:00 holds the last value, 9:58 the first.
        QCOMPARE(laeqAt(day, 36000), 10.0f * std::log10(10000.0f) + 42.5f);
        QCOMPARE(laeqAt(day, 35940), std::max(45.0f, 62.5f));
        QCOMPARE(laeqAt(day, 35880), 10.0f * std::log10(1000.0f) + 42.5f);
        QCOMPARE(laeqAt(day, 35881), 0.0f);
    }
};

QTEST_GUILESS_MAIN(TestEndToEndMeters)
#include "tst_e2e_meters.moc"
