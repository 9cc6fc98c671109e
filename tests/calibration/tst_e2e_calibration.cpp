#include "app/demonetwork.h"
#include "app/maincore.h"
#include "base/ttimer.h"
#include "calibration/calibrationrecord.h"
#include "sim/simcontroller.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QtTest>

using namespace kelvora;

// A calibration run by Kelvora's core against the simulated network on a
// pseudo-terminal: the sampler reads the calibrator a few dB off, and the
// corrections bring it within the window; the values it keeps are checked
// in the simulator.
class TestEndToEndCalibration : public QObject
{
    Q_OBJECT

    template <typename F>
    static bool pumpUntil(MainCore &core, F done)
    {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            core.link().Timer1Timer();
            QCoreApplication::processEvents();
            if (!done())
                QTest::qWait(1);
        }
        return done();
    }

    static SimController::Device *simDevice(SimController &sim, int shortAddress)
    {
        for (SimController::Device &d : sim.devices())
            if (d.shortAddress == shortAddress)
                return &d;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { TTimer::setManualMode(true); }

    void convergesAndStores()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        DemoNetwork demo;
        demo.setHistoryDays(0);
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();

        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        ftdi.devices = {{"CC1", "Com Controller", 1, {}}};
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        QVERIFY(core.panel().NumOfDevOnPanel() >= 2);

        CalibrationProcedure &proc = core.calibration().procedure();
        CalibrationControl &control = core.calibration().control();
        proc.show();
        proc.select(1);
        const TPanelDevice *place = core.panel().place(1);
        SimController::Device *dev = simDevice(sim, place->shortAddress);
        QVERIFY(dev);
        const CalibrationValues delivered{{dev->calibration[0], dev->calibration[1], dev->calibration[2]}};
        QVERIFY(std::abs(dev->calibratorError) >= 1.5);

        // Levels measured before the sampler went into calibration mode, still
        // on their way when Start is pressed: they do not end the run.
        sim.tick();
        proc.start();
        QVERIFY(place->calibrationTarget);
        // PCStopped and ModeSwitch(false) at once, the read 100 ms later.
        QVERIFY(pumpUntil(core, [&] { return sim.relayPaused() && sim.pcStoppedCount() == 1; }));
        TTimer::advanceManual(SamplerCalibrationDevice::kReadPauseMs);
        QVERIFY(pumpUntil(core, [&] { return control.valuesKnown(); }));
        QCOMPARE(control.readValues(), delivered);
        QVERIFY(dev->calibrating);
        // PCStarted lets the controller relay again.
        QVERIFY(pumpUntil(core, [&] { return !sim.relayPaused(); }));
        QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() >= 4; }));
        QVERIFY(!proc.hasResult());

        int seconds = 0;
        while (!proc.hasResult() && seconds < 13 * 12) {
            const int before = core.intake().sampleCounter();
            sim.tick();
            QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() >= before + 4; }));
            ++seconds;
        }
        QCOMPARE(proc.result(), CalibrationResult::Success);
        QVERIFY(proc.corrections() >= 1);
        QVERIFY(!place->calibrationTarget);

        // The record the sampler keeps: the values found, with their own
        // coefficients; the sampler leaves calibration mode with them.
        QVERIFY(pumpUntil(core, [&] { return dev->storedCalibrationRecord.size() == 31; }));
        const CalibrationValues found = control.currentValues();
        QCOMPARE(dev->storedCalibrationRecord, calibration::record(found, calibration::coefficients(found)));
        QCOMPARE(CalibrationValues({{dev->calibration[0], dev->calibration[1], dev->calibration[2]}}), found);
        QVERIFY(!dev->calibrating);
        // The shift found makes up for the sampler's error within the window.
        QVERIFY(std::abs(dev->calibratorError + SimController::calibrationShift(*dev)) <= 0.2);
        QCOMPARE(found.g[1] - found.g[0], delivered.g[1] - delivered.g[0]);
        // Every trial record carried the default values' coefficients.
        CalibrationValues trial;
        CalibrationCoefficients c{};
        QVERIFY(calibration::parseRecord(dev->calibrationRecord, &trial, &c));
        QCOMPARE(c, calibration::defaultCoefficients());

        // History and event log.
        const QByteArray history = te.readFile("CalibrationHistory.csv");
        QCOMPARE(history.count('\n'), 2);
        QVERIFY(history.contains(",success,"));
        QCOMPARE(core.calibration().history().lastSuccessfulCalibration(place->longAddress).date(),
                 QDate::currentDate());
        QVERIFY(te.readFile("KVRLog.txt").contains("Calibration of "));

        // The other samplers were never touched.
        for (const SimController::Device &d : sim.devices())
            if (d.shortAddress != dev->shortAddress)
                QVERIFY(d.storedCalibrationRecord.isEmpty() && d.calibrationRecord.isEmpty());
        core.shutDown();
    }

    // The sampler leaving calibration mode ends the run with that result.
    void samplerLeavesCalibrationMode()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        DemoNetwork demo;
        demo.setHistoryDays(0);
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        ftdi.devices = {{"CC1", "Com Controller", 1, {}}};
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();

        CalibrationProcedure &proc = core.calibration().procedure();
        proc.show();
        proc.start();
        SimController::Device *dev = simDevice(sim, core.panel().place(0)->shortAddress);
        TTimer::advanceManual(SamplerCalibrationDevice::kReadPauseMs);
        QVERIFY(pumpUntil(core, [&] { return core.calibration().control().valuesKnown() && !sim.relayPaused(); }));
        for (int s = 0; s < 3; ++s) {
            const int before = core.intake().sampleCounter();
            sim.tick();
            QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() >= before + 4; }));
        }
        QVERIFY(!proc.hasResult());
        dev->calibrating = false;
        const int before = core.intake().sampleCounter();
        sim.tick();
        QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() >= before + 4; }));
        QCOMPARE(proc.result(), CalibrationResult::ModeLeft);
        QVERIFY(te.readFile("CalibrationHistory.csv").contains(",left calibration mode,"));
        QVERIFY(dev->storedCalibrationRecord.isEmpty());
        core.shutDown();
    }
};

QTEST_GUILESS_MAIN(TestEndToEndCalibration)
#include "tst_e2e_calibration.moc"
