// The simulated incoming data of the test dialog: its random walk, and its
// records going through the intake as records from the network do.
#include "base/appshell.h"
#include "base/clock.h"
#include "data/daystore.h"
#include "data/intake.h"
#include "data/samplejournal.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "service/simulatedincomingdata.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

#include <cmath>

using namespace kelvora;

namespace {
// Base instant of the records test. The clock stands at it for the first tick and at it plus s
// seconds in the loop, so each record's time is known beforehand and can be looked up in the
// store.
const QDateTime kStart(QDate(2026, 5, 5), QTime(10, 0, 0));
} // namespace

class TestSimulatedIncoming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // qputenv changes only the environment; tzset makes the C library take up the new zone, so
        // local times do not depend on the machine.
        qputenv("TZ", "UTC");
        tzset();
    }
    void cleanup() { Clock::useSystemClock(); }

    void simulatedWalk()
    {
        SimulatedLevels walk(7);
        // A round is one full cycle of the walk: 30 levels in the normal band, a jump, then steps
        // back to 90. The next round shows that the cycle starts again from there.
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 30; ++i) {
                const double l = walk.next();
                QVERIFY(l >= 90 && l <= 92);
            }
            double l = walk.next();
            QVERIFY(l >= 30 && l <= 129);
            int guard = 0;
            // The guard turns a walk that never gets back into a failed compare instead of an
            // endless loop. From 30, the farthest jump, steps of at least 1 towards 90 take at
            // most 60 calls, so 200 is ample.
            while (l != 90 && guard++ < 200) {
                const double n = walk.next();
                QVERIFY(std::abs(n - l) >= 1 && std::abs(n - l) <= 4);
                QVERIFY(std::abs(n - 90) < std::abs(l - 90)); // never overshoots
                l = n;
            }
            QCOMPARE(l, 90.0);
        }
    }

    // Switched on, every panel device reports once a second; the records
    // reach the store, the journal, the TCP line and the ear like any other.
    void recordsGoThroughTheIntake()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        TDeviceManager reg(shell, nullptr);
        reg.AddDevice(1, "Hall", 1000, 0x1001, {}, false, 0, 60, 85, 1, {});
        reg.AddDevice(1, "Shop", 2000, 0x1002, {}, false, 0, 60, 85, 1, {});
        test::FakePrompts prompts;
        DevicePanel panel(shell, reg, prompts);
        // The simulation is given the panel and not the registry, so both devices have to be on
        // the panel before the first tick.
        panel.LoadDevicesToDevicePanel();
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        DayStore store(te.dataFolder() + "AudioSamplerData");
        MeasurementIntake intake(shell, panel, store);
        SampleJournal journal(shell, store);
        QVERIFY(journal.start());
        intake.setJournal(&journal);
        QStringList lines;
        QList<int> stored;
        connect(&intake, &MeasurementIntake::sampleAccepted, this, [&](const AcceptedSample &a) {
            if (!a.stored() || a.interpolated)
                return;
            lines << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(a.sample.history ? "H" : "L")
                         .arg(a.sample.laeq)
                         .arg(a.sample.lcpeak)
                         .arg(a.longAddress)
                         .arg(a.sample.time.toString("hh:mm:ss"));
            stored << a.position;
        });

        SimulatedIncomingData sim(intake, panel);
        Clock::setNow(kStart);
        TTimer::advanceManual(1000);
        QVERIFY(!sim.isEnabled());
        QCOMPARE(intake.sampleCounter(), 0);

        sim.setEnabled(true);
        // This moves the timers but not Clock, which still stands at kStart; that is why both
        // records are found under 10:00:00.
        TTimer::advanceManual(1000);
        QCOMPARE(intake.sampleCounter(), 2);
        QCOMPARE(stored, (QList<int>{0, 1}));
        TASDataManager hall(store, 1000), shop(store, 2000);
        const SampleRecord r = hall.recordAt(kStart);
        QVERIFY(r.LAeq >= 90.0f && r.LAeq <= 92.0f);
        QCOMPARE(r.Level2, 120.0f);
        QCOMPARE(r.LCpeak, 131.0f);
        QCOMPARE(r.Mode, uint8_t(0));
        QCOMPARE(r.Range, uint8_t(0));
        QVERIFY(shop.levelAt(kStart) >= 90.0f);
        QCOMPARE(lines.size(), 2);
        // The level varies between 90 and 92, so the expected line takes it from the stored
        // record; peak, address and time are fixed.
        QCOMPARE(lines[0], QStringLiteral("L %1 131 1000 10:00:00").arg(r.LAeq));
        QCOMPARE(panel.place(0)->levelText, QString::number(std::lround(r.LAeq)));
        QCOMPARE(journal.pendingEntries(), 2);

        // A few minutes: the walk jumps and comes back; what is stored is
        // what the intake makes of it (never below 45 dB).
        float lowest = 200.0f, highest = 0.0f;
        // Clock and timers advance together, one second a turn, so each tick's records fall on a
        // new second.
        for (int s = 1; s <= 300; ++s) {
            Clock::setNow(kStart.addSecs(s));
            TTimer::advanceManual(1000);
            const float l = hall.levelAt(kStart.addSecs(s));
            lowest = std::min(lowest, l);
            highest = std::max(highest, l);
        }
        // The first tick plus 300 in the loop, two devices each: 602 records.
        QCOMPARE(intake.sampleCounter(), 2 * 301);
        QVERIFY(lowest >= 45.0f);
        QVERIFY(highest <= 129.0f);
        QVERIFY(highest > 92.0f || lowest < 90.0f); // it left the normal band

        sim.setEnabled(false);
        // The clock moves on as well, so a record sent by mistake would belong to a fresh second
        // and be counted.
        Clock::setNow(kStart.addSecs(301));
        TTimer::advanceManual(1000);
        QCOMPARE(intake.sampleCounter(), 2 * 301);
        journal.close();
    }
};

QTEST_GUILESS_MAIN(TestSimulatedIncoming)
#include "tst_simulatedincoming.moc"
