#include "base/appshell.h"
#include "base/clock.h"
#include "base/promptqueue.h"
#include "base/ttranslate.h"
#include "data/daystore.h"
#include "data/intake.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/discovery.h"
#include "devices/longaddress.h"
#include "devices/unknowndevices.h"
#include "link/dsprecord.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

using namespace kelvora;

// Devices the program does not take (a type's limit reached, an unknown
// type) go on sending and answering: they must not flood the radio network
// with discoveries nor the event log with refusals.
class TestUnknownDevices : public QObject
{
    Q_OBJECT

    static void report(DeviceDiscovery &disc, int sa, qint64 la, int type)
    {
        uint8_t b[8] = {};
        longAddressToBytes(la, b);
        disc.DeviceDiscovered(static_cast<uint16_t>(sa), b, type);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init() { Clock::setNow(QDateTime(QDate(2026, 6, 10), QTime(10, 0))); }
    void cleanup() { Clock::useSystemClock(); }

    // 300 unknown samplers, each sending a record a second, through the
    // intake: one discovery in the first minute, not one per 20 records.
    void unknownSamplersAskForFewDiscoveries()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, prompts);
        DayStore store(te.dataFolder() + "AudioSamplerData");
        MeasurementIntake intake(shell, panel, store);
        int discoveries = 0;
        connect(&intake, &MeasurementIntake::discoveryRequested, this, [&] { ++discoveries; });
        auto minute = [&] {
            for (int s = 0; s < 60; ++s) {
                const QByteArray r = encodeDspRecord(static_cast<uint32_t>(Clock::nowSecs()), 60, 0, 70);
                for (int a = 0; a < 300; ++a)
                    intake.handleRecord(static_cast<uint16_t>(0x3000 + a),
                                        reinterpret_cast<const uint8_t *>(r.constData()), 13);
                Clock::advanceMSecs(1000);
            }
        };
        minute();
        QCOMPARE(discoveries, 1);
        minute();
        QCOMPARE(discoveries, 2);
    }

    // The rule itself over hours: at most one discovery a minute, and a
    // device that stays unknown asks ever less often, at least once an hour.
    void discoveriesBackOffPerDevice()
    {
        UnknownDeviceDiscoveries u;
        qint64 now = 1'000'000;
        QList<qint64> at;
        for (int s = 0; s < 4 * 3600; ++s, ++now)
            for (int a = 0; a < 300; ++a)
                if (u.record(static_cast<uint16_t>(a), now))
                    at << now;
        // A minute apart at least.
        for (int i = 1; i < at.size(); ++i)
            QVERIFY(at[i] - at[i - 1] >= UnknownDeviceDiscoveries::kMinIntervalSecs);
        // The waits double: 1, 1, 2, 4, ... 32 minutes, then an hour.
        QVERIFY2(at.size() <= 10, qPrintable(QString::number(at.size())));
        int inLastHour = 0;
        for (qint64 t : at)
            inLastHour += t >= now - 3600 ? 1 : 0;
        QVERIFY(inLastHour >= 1 && inLastHour <= 2);

        QCOMPARE(u.intervalSecs(), UnknownDeviceDiscoveries::kMaxIntervalSecs);
        // A device that has just joined is looked for within a minute.
        QList<qint64> fresh;
        const qint64 joined = now;
        for (int s = 0; s < 120; ++s, ++now)
            for (int a = 0; a < 301; ++a)
                if (u.record(static_cast<uint16_t>(a), now))
                    fresh << now;
        QVERIFY(!fresh.isEmpty() && fresh.size() <= 2);
        QVERIFY(fresh[0] - joined < UnknownDeviceDiscoveries::kMinIntervalSecs);

        // A clock set back ends the wait.
        UnknownDeviceDiscoveries one;
        for (int i = 0; i < 20; ++i)
            QVERIFY(!one.record(7, now));
        QVERIFY(one.record(7, now));
        for (int i = 0; i < 20; ++i)
            QVERIFY(!one.record(7, now + 10));
        QVERIFY(!one.record(7, now + 10));
        QVERIFY(one.record(7, now - 7200));
    }

    // Thirty samplers beyond the limit answer every discovery: each refusal
    // is logged once an hour, the box shown once an hour.
    void refusalsOncePerDeviceAndHour()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        PromptQueue queue(shell, prompts);
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, queue);
        DeviceDiscovery disc(shell, reg, panel, queue);
        for (int i = 0; i < 10; ++i)
            reg.AddDevice(1, "known", 0x100 + i, 0x1100 + i, {}, false, 0, 0, 0, 1, {});
        auto round = [&] {
            for (int i = 0; i < 30; ++i)
                report(disc, 0x2000 + i, 0x9000 + i, 1);
        };
        auto refusals = [&] { return te.readFile("KVRLog.txt").count("Refused: Audio Sampler"); };
        for (int r = 0; r < 5; ++r) {
            round();
            Clock::advanceMSecs(60'000);
        }
        QCOMPARE(refusals(), 30);
        QCOMPARE(prompts.infos.size(), 1);
        QVERIFY(te.readFile("KVRLog.txt").contains("Refused: Audio Sampler 00:00:00:00:00:00:90:07, short address 8199: "));
        Clock::advanceMSecs(3600'000);
        round();
        round();
        QCOMPARE(refusals(), 60);
        QCOMPARE(prompts.infos.size(), 2);
        QCOMPARE(reg.GetNumberOfDevices(), 10);
    }

    // On a fresh data folder the language file is put in place after the
    // discovery was made: the refusal still shows its text, not its key.
    void refusalTextAfterTheLanguageFileArrives()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        PromptQueue queue(shell, prompts);
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, queue);
        DeviceDiscovery disc(shell, reg, panel, queue);
        TTranslate::installShippedLanguages(te.env());
        for (int i = 0; i < 10; ++i)
            reg.AddDevice(1, "known", 0x100 + i, 0x1100 + i, {}, false, 0, 0, 0, 1, {});
        report(disc, 0x2000, 0x9000, 1);
        QCOMPARE(prompts.infos.size(), 1);
        QVERIFY2(prompts.infos[0].startsWith("The maximum of 10 Audio Samplers"), qPrintable(prompts.infos[0]));
        QVERIFY(!te.readFile("KVRLog.txt").contains("|S19|"));
    }
};

QTEST_GUILESS_MAIN(TestUnknownDevices)
#include "tst_unknowndevices.moc"
