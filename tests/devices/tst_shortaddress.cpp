/*
 * Checks that a short address belongs to the device that reported it last, from the report down to
 * where measurements are filed. A shared fixture wires registry, panel, discovery, device file and
 * record intake together as one system. The tests feed in reports and encoded records, then read
 * the result back from the registry, the panel, the saved devices, the log and the recorders. The
 * clock is set by hand, so each record carries a known second.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "base/promptqueue.h"
#include "data/daystore.h"
#include "data/intake.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/discovery.h"
#include "devices/longaddress.h"
#include "link/dsprecord.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

using namespace kelvora;

// The radio network gives short addresses anew when devices rejoin: the
// device reported last with an address holds it, and its records are filed
// under it.
class TestShortAddress : public QObject
{
    Q_OBJECT

    static constexpr qint64 kHall = 0x50;      // sampler holding the address at first
    static constexpr qint64 kIndicator = 0x60; // bound to the hall
    static constexpr qint64 kShop = 0x70;      // another registered sampler
    // In decimal this is 4176, the form in which the log names it.
    static constexpr int kAddress = 0x1050;

    // Members are built in the order written and hold references to earlier ones: discovery needs
    // the queue, panel and registry, and the intake needs the panel and store. Keep that order
    // when adding a member.
    struct Rig
    {
        test::TestEnv te;
        AppShell shell{te.env()};
        DeviceFile file{shell};
        test::FakePrompts prompts;
        PromptQueue queue{shell, prompts};
        TDeviceManager reg{shell, &file};
        DevicePanel panel{shell, reg, queue};
        DeviceDiscovery disc{shell, reg, panel, queue};
        DayStore store{te.dataFolder() + "AudioSamplerData"};
        MeasurementIntake intake{shell, panel, store};

        Rig()
        {
            // The folder must exist before the first record is stored. Hall and its display are
            // then registered as bound to each other by short address, 0x1060 and 0x1050, and the
            // save comes before any report changes them.
            QDir().mkpath(store.folder());
            reg.AddDevice(1, "Hall", kHall, kAddress, {}, true, 0x1060, 60, 85, 1, {});
            reg.AddDevice(2, "Hall display", kIndicator, 0x1060, {}, true, kAddress, 60, 85, 1, {});
            reg.AddDevice(1, "Shop", kShop, 0x1070, {}, false, 0, 60, 85, 1, {});
            file.saveRegistry(reg);
            panel.LoadDevicesToDevicePanel();
        }
        // Runs the event loop after the report, so the dialog and the panel place that follows it
        // are done when this returns.
        void report(int sa, qint64 la, int type)
        {
            uint8_t b[8] = {};
            longAddressToBytes(la, b);
            disc.DeviceDiscovered(static_cast<uint16_t>(sa), b, type);
            QCoreApplication::processEvents();
        }
        // Searches by long address, the only identity that stays when short addresses move. The
        // loop ends where the registry gives no device for the index; -1 means not registered.
        int indexOf(qint64 la) const
        {
            for (int i = 0; const TKelvoraDevice *d = reg.device(i); ++i)
                if (d->LongAddress == la)
                    return i;
            return -1;
        }
        // A device can be registered and still have no place, as an indicator has, so -1 here does
        // not mean it is unknown.
        int placeOf(qint64 la) const
        {
            for (int p = 0; p < panel.NumOfDevOnPanel(); ++p)
                if (panel.place(p)->longAddress == la)
                    return p;
            return -1;
        }
        // The short address of that device in the saved device file.
        int savedShortAddress(qint64 la)
        {
            // Loads into a separate registry, so the one under test stays as it is. The file
            // object returns the rows of its last save, so a change appears here only if it was
            // really saved; -2 means the device is not among them.
            TDeviceManager loaded(shell, nullptr);
            file.LoadKVRDevicesFromXMLFile(loaded);
            for (int i = 0; const TKelvoraDevice *d = loaded.device(i); ++i)
                if (d->LongAddress == la)
                    return d->ShortAddress;
            return -2;
        }
        void record(int sa, qint64 t, double level)
        {
            const QByteArray r = encodeDspRecord(static_cast<uint32_t>(t), level, 0, level + 10, 0, 0, 0);
            intake.handleRecord(static_cast<uint16_t>(sa), reinterpret_cast<const uint8_t *>(r.constData()),
                                static_cast<int>(r.size()));
        }
        float levelOf(qint64 la, qint64 t)
        {
            // Recorders belong to panel places, so the device is found through its place. No place
            // or no recorder yet reads as 0, the same as no measurement, which is why the tests
            // use levels well above 0.
            const int p = placeOf(la);
            DayRecorder *r = p < 0 ? nullptr : intake.existingRecorder(p);
            return r ? r->manager().levelAt(QDateTime::fromSecsSinceEpoch(t)) : 0.0f;
        }
    };

private Q_SLOTS:
    // Runs before each test and each data row, and cleanup gives the real clock back afterwards
    // even when a check has failed.
    void init() { Clock::setNow(QDateTime(QDate(2026, 6, 10), QTime(10, 0))); }
    void cleanup() { Clock::useSystemClock(); }

    void newestReportOwnsTheAddress_data()
    {
        QTest::addColumn<qint64>("newcomer");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("registryFull"); // the newcomer is refused
        QTest::addColumn<bool>("holderOnPanel");
        QTest::newRow("new sampler") << qint64(0x90) << 1 << false << true;
        QTest::newRow("registered sampler rejoined") << kShop << 1 << false << true;
        // Hall, Shop and the eight extra samplers make ten, the limit for samplers, so the
        // newcomer is refused. It still takes the address from Hall, which no longer holds it in
        // the network.
        QTest::newRow("new sampler refused at the limit") << qint64(0x90) << 1 << true << false;
        QTest::newRow("device of an unknown type") << qint64(0x90) << 9 << false << false;
        QTest::newRow("new indicator") << qint64(0x90) << 2 << false << false;
    }
    void newestReportOwnsTheAddress()
    {
        QFETCH(qint64, newcomer);
        QFETCH(int, type);
        QFETCH(bool, registryFull);
        QFETCH(bool, holderOnPanel);
        Rig rig;
        if (registryFull)
            for (int i = 0; i < 8; ++i)
                rig.reg.AddDevice(1, "more", 0x100 + i, 0x2000 + i, {}, false, 0, 60, 85, 1, {});
        const qint64 t0 = Clock::nowSecs();
        // Shows first that Hall receives records under this address; otherwise the zero expected
        // later would prove nothing.
        rig.record(kAddress, t0, 61);
        QCOMPARE(rig.levelOf(kHall, t0), 61.0f);

        rig.report(kAddress, newcomer, type);

        // The hall has lost the address: registry, panel, device file, log;
        // the display bound to it no longer names it either.
        const int hall = rig.indexOf(kHall);
        QCOMPARE(rig.reg.device(hall)->ShortAddress, TDeviceManager::kNoShortAddress);
        QCOMPARE(rig.panel.place(rig.placeOf(kHall))->shortAddress, TDeviceManager::kNoShortAddress);
        QCOMPARE(rig.savedShortAddress(kHall), TDeviceManager::kNoShortAddress);
        QVERIFY(rig.te.readFile("KVRLog.txt").contains("Short address 4176 now belongs to "
                                                       + FormatLongAddress(newcomer).toUtf8()));
        QVERIFY(rig.te.readFile("KVRLog.txt").contains("Audio Sampler 00:00:00:00:00:00:00:50 (Hall) no longer has it"));
        QCOMPARE(rig.reg.device(rig.indexOf(kIndicator))->DeviceIsBindedToLongAddress,
                 qint64(TDeviceManager::kNoShortAddress));
        int index = -1;
        // The lookup must succeed exactly when the newcomer is registered. A refused or unknown
        // one leaves the address with nobody, not with Hall.
        QVERIFY(rig.reg.GetDeviceIndexByShortAddress(kAddress, &index) == (rig.indexOf(newcomer) >= 0));
        if (rig.indexOf(newcomer) >= 0)
            QCOMPARE(rig.reg.device(rig.indexOf(newcomer))->ShortAddress, kAddress);

        // The next record from the address is the newcomer's, never the hall's.
        Clock::advanceMSecs(1000);
        rig.record(kAddress, t0 + 1, 72);
        QCOMPARE(rig.levelOf(kHall, t0 + 1), 0.0f);
        // The level arrives only if the newcomer has a panel place. An indicator is registered but
        // has none, so its record is counted as unknown, like that of an unregistered device.
        QCOMPARE(rig.levelOf(newcomer, t0 + 1), holderOnPanel ? 72.0f : 0.0f);
        if (!holderOnPanel)
            QCOMPARE(rig.intake.unknownCounter(), 1);

        // The hall rejoins with another address: it takes it, and its
        // display's binding follows.
        rig.report(0x1099, kHall, 1);
        QCOMPARE(rig.reg.device(hall)->ShortAddress, 0x1099);
        QCOMPARE(rig.reg.device(rig.indexOf(kIndicator))->DeviceIsBindedToLongAddress, qint64(0x1099));
        Clock::advanceMSecs(1000);
        rig.record(0x1099, t0 + 2, 63);
        QCOMPARE(rig.levelOf(kHall, t0 + 2), 63.0f);
    }

    // An address reported again by its holder, the controller's 0 and the
    // broadcast address never take anything from anyone.
    void addressesThatDoNotMove()
    {
        Rig rig;
        rig.report(kAddress, kHall, 1);
        rig.report(0, 0x300, 3);
        QCOMPARE(rig.reg.device(rig.indexOf(kHall))->ShortAddress, kAddress);
        // Shop is given the controller's address 0 directly, and the controller then reports 0
        // again. Shop must keep it, because 0 takes part in no change of owner.
        rig.reg.SetShortAddress(rig.indexOf(kShop), 0);
        rig.report(0, 0x300, 3);
        QCOMPARE(rig.reg.device(rig.indexOf(kShop))->ShortAddress, 0);
        QVERIFY(!rig.te.readFile("KVRLog.txt").contains("now belongs to"));
        // A device without an address is nobody's partner.
        rig.reg.SetShortAddress(rig.indexOf(kShop), TDeviceManager::kNoShortAddress);
        int index = -1;
        // The marker for having no address must not work as a search key; otherwise devices
        // without an address would be found as each other's partners.
        QVERIFY(!rig.reg.GetDeviceIndexByShortAddress(TDeviceManager::kNoShortAddress, &index));
    }
};

QTEST_GUILESS_MAIN(TestShortAddress)
#include "tst_shortaddress.moc"
