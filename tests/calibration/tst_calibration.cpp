/*
 * Checks the calibration of sound level devices layer by layer, from the arithmetic and the byte
 * record up to the history file. CalibrationProcedure is fed samples by hand and drives recorded
 * fake operations: it marks the device, requests its values, averages a round and then either
 * stores or corrects and measures again. CalibrationControl is tested one layer down against a
 * fake device, and SamplerCalibrationDevice by decoding the frames it sends. Timers are switched
 * to manual mode before the first test, so limits of ten seconds pass at once and waiting needs a
 * call to advanceManual.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "calibration/calibrationcontrol.h"
#include "calibration/calibrationhistory.h"
#include "calibration/calibrationprocedure.h"
#include "calibration/calibrationrecord.h"
#include "calibration/samplercalibrationdevice.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "link/dizi.h"
#include "link/framelink.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

using namespace kelvora;

namespace {

QByteArray hex(const char *s)
{
    return QByteArray::fromHex(QByteArray(s).replace(' ', ""));
}

// Records the operations the procedure drives.
struct FakeOperations : CalibrationOperations
{
    // Calls are kept as text in their order, so that a test can compare a whole sequence at once
    // and also notices a call too many.
    QStringList calls;
    int count = 2;
    bool known = true;
    bool pending = false;
    // The values as they were read stay fixed while the current ones move with each correction. A
    // finished run reports the first as before and the second as after.
    CalibrationValues read{{-23, 360, 573}};
    CalibrationValues current{{-23, 360, 573}};
    QList<int> deltas;

    int samplerCount() const override { return count; }
    CalibrationSampler sampler(int index) const override
    {
        // Addresses and name follow from the index, so a test can tell from them which sampler was
        // meant: index 1 gives 1001, 0x1002 and "Sampler 1".
        return {1000 + index, 0x1001 + index, QStringLiteral("Sampler %1").arg(index)};
    }
    // The flag is written as 1 or 0, so "mark 1 0" means that the mark is set on index 0 and "mark
    // 0 1" that it is taken from index 1.
    void markCalibrating(bool on, int index) override { calls << QStringLiteral("mark %1 %2").arg(on).arg(index); }
    void requestValues(int index) override { calls << QStringLiteral("request %1").arg(index); }
    void adjustValues(int index, int delta) override
    {
        calls << QStringLiteral("adjust %1 %2").arg(index).arg(delta);
        deltas << delta;
        current = current.shifted(delta);
    }
    void storeValues(int index) override { calls << QStringLiteral("store %1").arg(index); }
    void defaultValues(int index) override { calls << QStringLiteral("default %1").arg(index); }
    bool valuesKnown() const override { return known; }
    bool valuesPending() const override { return pending; }
    CalibrationValues readValues() const override { return read; }
    CalibrationValues currentValues() const override { return current; }
};

struct ProcedureRig
{
    // The order of these members matters: the procedure is built from the environment and the
    // operations, so both must exist before it and outlive it.
    test::TestEnv te;
    FakeOperations ops;
    CalibrationProcedure proc{te.env(), ops};
    QList<CalibrationRun> runs;

    ProcedureRig()
    {
        QObject::connect(&proc, &CalibrationProcedure::runFinished, [this](const CalibrationRun &r) { runs << r; });
        proc.show();
    }
    // One measuring round: two skipped and two unsummed samples (at levels
    // that would spoil the mean if they counted), then nine summed ones.
    void round(const QList<float> &summed, float spoil = 60.0f)
    {
        // The first argument tells whether the device is in calibration mode; 0 would end a
        // running measurement. A full round takes 13 samples: two skipped, then eleven counted, of
        // which the last nine make the mean.
        for (int i = 0; i < 4; ++i)
            proc.sample(1, spoil);
        for (float l : summed)
            proc.sample(1, l);
    }
    void round(float level) { round(QList<float>(9, level)); }
};

// A DIZI whose frames are decoded back into bodies.
struct Wire
{
    // Two links stand back to back: what the DIZI sends through the first is collected as bytes,
    // and the second reads these bytes as a receiver would. Tests thus compare bodies and need not
    // know the framing.
    FrameLink link;
    FrameLink back;
    int out = -1;
    int in = -1;
    QByteArray bytes;
    int pos = 0;
    QList<QByteArray> bodies;
    DIZI dizi{link};
    Wire()
    {
        link.FrameLinkOpen(&out);
        link.FrameLinkSetByteIO(out, [this](uint8_t b) { bytes.append(static_cast<char>(b)); }, {});
        dizi.setChannel(out);
        back.FrameLinkOpen(&in);
        back.FrameLinkSetByteIO(in, {}, [this](uint8_t &b) {
            // At the end of the bytes the callback leaves its argument untouched, which tells the
            // receiver that nothing has come.
            if (pos < bytes.size())
                b = static_cast<uint8_t>(bytes[pos++]);
        });
        back.FrameLinkSetFrameHandler(in, [this](uint8_t *b, int n) {
            // The check runs over all n bytes, the check byte at the end included, and must come
            // to 0. That last byte is then cut off, so a frame of n bytes gives a body of n - 1; a
            // damaged frame gives none and shows up as a missing body.
            if (n >= 1 && FrameCheckByte(b, n) == 0)
                bodies << QByteArray(reinterpret_cast<const char *>(b), n - 1);
        });
    }
    QList<QByteArray> take()
    {
        while (pos < bytes.size())
            back.FrameLinkRxStep(in);
        // Bodies are handed out once, so a test sees what was sent since its last call. An empty
        // list therefore proves that nothing was sent in between.
        QList<QByteArray> r = bodies;
        bodies.clear();
        return r;
    }
};

struct FakeDevice : CalibrationDevice
{
    QStringList calls;
    // Empty stands for a device whose answer comes later through valuesReceived(); a value here
    // stands for one that answers within the call.
    std::optional<CalibrationValues> atOnce;
    std::optional<CalibrationValues> readValues(uint16_t a) override
    {
        calls << QStringLiteral("read %1").arg(a);
        return atOnce;
    }
    void readAnswered() override { calls << QStringLiteral("answered"); }
    void tryValues(uint16_t a, const CalibrationValues &v) override
    {
        // The address is written in decimal, so the short address 0x1001 appears as 4097 in the
        // expected lists.
        calls << QStringLiteral("try %1 %2 %3 %4").arg(a).arg(v.g[0]).arg(v.g[1]).arg(v.g[2]);
    }
    void writeValues(uint16_t a, const CalibrationValues &v) override
    {
        calls << QStringLiteral("write %1 %2 %3 %4").arg(a).arg(v.g[0]).arg(v.g[1]).arg(v.g[2]);
    }
};

struct ControlRig
{
    test::TestEnv te;
    AppShell shell{te.env()};
    test::FakePrompts prompts;
    TDeviceManager reg{shell, nullptr};
    DevicePanel panel{shell, reg, prompts};
    FakeDevice radio;
    CalibrationControl control{shell, panel, radio};
    ControlRig()
    {
        // The order of adding gives the places in the panel, which the tests use as indexes: 0 and
        // 1 are samplers and 2 is the meter. The second has no name, so its long address has to
        // serve as one.
        reg.AddDevice(1, "Hall", 1000, 0x1001, {}, false, 0, 60, 85, 1, {});
        reg.AddDevice(1, "", 0x0013A20040B00022LL, 0x1002, {}, false, 0, 60, 85, 1, {});
        reg.AddDevice(4, "Meter", 3000, 65281, {}, false, 0, 60, 85, 1, {});
        panel.LoadDevicesToDevicePanel();
    }
};

} // namespace

class TestCalibration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Manual mode holds for the whole process and not for one timer, so it is set once, before
        // a rig creates any.
        TTimer::setManualMode(true);
        Clock::setNow(QDateTime(QDate(2026, 6, 10), QTime(10, 0, 0)));
    }

    void coefficients_data()
    {
        QTest::addColumn<int>("g0");
        QTest::addColumn<int>("g1");
        QTest::addColumn<int>("g2");
        QTest::addColumn<QList<quint32>>("expected");
        // The last three numbers are powers of ten of the gaps in hundredths: 263 - (-48) = 311
        // gives 10^3.11 = 1288, 585 - (-48) = 633 gives 10^6.33 = 2137962, and 585 - 263 = 322
        // gives 10^3.22 = 1660.
        QTest::newRow("default values") << -48 << 263 << 585
                                        << QList<quint32>{3333956, 2009, 2587974, 1288, 2137962, 1660};
        // Without a gap the last three become 10^0 = 1, and the first three go to the largest
        // 32-bit number.
        QTest::newRow("all equal") << 100 << 100 << 100
                                   << QList<quint32>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, 1};
        // Out of their usual order: ratios that do not fit are clamped.
        QTest::newRow("reversed") << 585 << 263 << -48
                                  << QList<quint32>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0};
    }
    void coefficients()
    {
        QFETCH(int, g0);
        QFETCH(int, g1);
        QFETCH(int, g2);
        QFETCH(QList<quint32>, expected);
        const CalibrationValues v{{static_cast<int16_t>(g0), static_cast<int16_t>(g1), static_cast<int16_t>(g2)}};
        const CalibrationCoefficients c = calibration::coefficients(v);
        QCOMPARE(QList<quint32>(c.begin(), c.end()), expected);
    }

    void recordLayout()
    {
        const CalibrationValues v = CalibrationValues::defaults();
        QCOMPARE(v.g[0], int16_t(-48));
        const QByteArray r = calibration::record(v, calibration::defaultCoefficients());
        QCOMPARE(r.size(), 31);
        // After the first byte come the three values as 16-bit little-endian numbers: D0 FF is
        // -48, 07 01 is 0x0107 = 263 and 49 02 is 0x0249 = 585. Six coefficients of four bytes
        // each follow, which makes 7 + 24 = 31 bytes.
        QCOMPARE(r.left(7), hex("B0 D0 FF 07 01 49 02"));
        // c01 = 3,333,956 = 0x0032DF44, little-endian.
        QCOMPARE(r.mid(7, 4), hex("44 DF 32 00"));
        // The last coefficient starts at 7 + 5 * 4 = 27, and 0x067C is 1660, the last number of
        // the default row above.
        QCOMPARE(r.mid(27, 4), hex("7C 06 00 00"));
        CalibrationValues back;
        CalibrationCoefficients c{};
        QVERIFY(calibration::parseRecord(r, &back, &c));
        QCOMPARE(back, v);
        QCOMPARE(c, calibration::defaultCoefficients());
        // A record one byte short is refused. The coefficients can be left out of the call when
        // just the values are wanted.
        QVERIFY(!calibration::parseRecord(r.left(30), &back));
        // A shift stops at the ends of the 16-bit range: 585 + 40000 = 40585 becomes 32767 and
        // does not wrap round to a negative value.
        QCOMPARE(v.shifted(40000).g[2], int16_t(32767));
    }

    // The mean of nine summed levels against 94.0 dB.
    void evaluation_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("correction");
        // A mean up to 0.15 dB from 94.0 succeeds, both ends included, although 93.85 and 94.15
        // have no exact float value. Beyond that the correction is eight steps to the decibel as a
        // whole number: (94.0 - 93.5) * 8 = 4, and (94.0 - 94.9) * 8 = -7.2 gives -7.
        QTest::newRow("93.85 succeeds") << 93.85f << true << 0;
        QTest::newRow("94.15 succeeds") << 94.15f << true << 0;
        QTest::newRow("94.0 succeeds") << 94.0f << true << 0;
        QTest::newRow("93.84 does not") << 93.84f << false << 1;
        QTest::newRow("94.16 does not") << 94.16f << false << -1;
        QTest::newRow("93.5 gives 4") << 93.5f << false << 4;
        QTest::newRow("94.9 gives -7") << 94.9f << false << -7;
        QTest::newRow("93.75 gives 2") << 93.75f << false << 2;
        QTest::newRow("90.0 gives 32") << 90.0f << false << 32;
    }
    void evaluation()
    {
        QFETCH(float, level);
        QFETCH(bool, success);
        QFETCH(int, correction);
        ProcedureRig rig;
        rig.proc.start();
        // The mark is set before the values are requested, and both happen within start(), before
        // any sample.
        QCOMPARE(rig.ops.calls, (QStringList{"mark 1 0", "request 0"}));
        rig.ops.calls.clear();
        rig.round(level);
        if (success) {
            // The values are stored while the sampler is still marked; the mark goes last.
            QCOMPARE(rig.ops.calls, (QStringList{"store 0", "mark 0 0"}));
            QVERIFY(rig.proc.hasResult());
            QCOMPARE(rig.proc.result(), CalibrationResult::Success);
            QVERIFY(!rig.proc.resultIsError());
            QVERIFY(!rig.proc.NoLAeqReceivedTimer.enabled());
            QCOMPARE(rig.runs.size(), 1);
        } else {
            // A mean out of range leads to a correction alone: nothing is stored, the mark stays
            // and the run goes on with a new round.
            QCOMPARE(rig.ops.calls, (QStringList{QStringLiteral("adjust 0 %1").arg(correction)}));
            QVERIFY(!rig.proc.hasResult());
            QCOMPARE(rig.proc.corrections(), 1);
            QCOMPARE(rig.proc.step(), CalibrationProcedure::Step::Correcting);
            QVERIFY(rig.runs.isEmpty());
        }
    }

    // The first two samples after Start and after each correction are
    // skipped, the next two counted but not summed.
    void skippedAndUnsummed()
    {
        ProcedureRig rig;
        rig.proc.start();
        rig.proc.sample(1, 20.0f);
        QCOMPARE(rig.proc.count(), 0);
        QVERIFY(rig.proc.measuringDimmed());
        rig.proc.sample(1, 20.0f);
        QCOMPARE(rig.proc.count(), 0);
        // The count down starts at 10 and not at 11, and it stands still while samples are
        // skipped. The first counted sample brings it to 9 and ends the dimming.
        QCOMPARE(rig.proc.remaining(), 10);
        rig.proc.sample(1, 20.0f);
        QCOMPARE(rig.proc.count(), 1);
        QCOMPARE(rig.proc.remaining(), 9);
        QVERIFY(!rig.proc.measuringDimmed());
        QCOMPARE(rig.proc.levelText(), QStringLiteral("20.0"));
        rig.proc.sample(1, 20.0f);
        // Two samples are counted by now, so these eight bring the count to 10, one short of a
        // full round.
        for (int i = 0; i < 8; ++i)
            rig.proc.sample(1, 93.0f);
        QVERIFY(rig.ops.deltas.isEmpty()); // ten counted: not yet
        rig.proc.sample(1, 93.0f);
        // The nine summed samples give a mean of 93.0, so the correction is (94.0 - 93.0) * 8 = 8.
        // Had the two counted at 20.0 been summed as well, the mean would have been below 80.
        QCOMPARE(rig.ops.deltas, QList<int>{8});
        // After the correction: the same again, spoilers not counted.
        rig.round(QList<float>(9, 94.05f), 10.0f);
        QCOMPARE(rig.proc.result(), CalibrationResult::Success);
        QCOMPARE(rig.runs.size(), 1);
        QCOMPARE(rig.runs[0].corrections, 1);
        QCOMPARE(rig.runs[0].result, CalibrationResult::Success);
        // The correction of 8 moves the first value from -23 to -15; the values before the run
        // stay as they were read.
        QCOMPARE(rig.runs[0].after.g[0], int16_t(-15));
        QCOMPARE(rig.runs[0].before.g[0], int16_t(-23));
    }

    void tenthCorrectionThenFailure()
    {
        ProcedureRig rig;
        rig.proc.start();
        // A mean of 91.0 gives (94.0 - 91.0) * 8 = 24 in each round, and the fake level does not
        // react to it. Ten corrections are allowed, so the run is still open after the tenth.
        for (int r = 0; r < 10; ++r)
            rig.round(91.0f);
        QCOMPARE(rig.ops.deltas, QList<int>(10, 24));
        QVERIFY(!rig.proc.hasResult());
        rig.ops.calls.clear();
        rig.round(91.0f);
        // The eleventh round ends the run without a further correction. Nothing is stored, and the
        // values from before are not sent back either; only the mark is removed.
        QCOMPARE(rig.ops.calls, (QStringList{"mark 0 0"}));
        QCOMPARE(rig.proc.result(), CalibrationResult::Failed);
        QVERIFY(rig.proc.resultIsError());
        QVERIFY(rig.proc.resultText().endsWith(rig.proc.messageOf(CalibrationResult::Failed)));
        QVERIFY(!rig.proc.stopEnabled());
        QVERIFY(!rig.proc.NoLAeqReceivedTimer.enabled());
        QCOMPARE(rig.runs.size(), 1);
        QCOMPARE(rig.runs[0].corrections, 10);
        // Samples after the end change nothing.
        rig.round(94.0f);
        QCOMPARE(rig.ops.calls, (QStringList{"mark 0 0"}));
    }

    void modeLeavesOne()
    {
        ProcedureRig rig;
        rig.proc.start();
        // While the values are read, a sample from before the switch-over
        // (not in calibration mode) does not end the run, and does not count.
        rig.ops.pending = true;
        rig.proc.sample(0, 60.0f);
        QVERIFY(!rig.proc.hasResult());
        QCOMPARE(rig.proc.levelText(), QString());
        rig.ops.pending = false;
        // Four spoiling samples and three summed ones leave the round unfinished, so the run is
        // still measuring when the mode changes.
        rig.round(QList<float>(3, 94.0f));
        rig.ops.calls.clear();
        // With the values known, the same sample that was ignored above now ends the run at once.
        rig.proc.sample(0, 60.0f);
        QCOMPARE(rig.ops.calls, (QStringList{"mark 0 0"}));
        QCOMPARE(rig.proc.result(), CalibrationResult::ModeLeft);
        QVERIFY(rig.proc.resultIsError());
        QVERIFY(rig.proc.samplerListEnabled());
        QVERIFY(!rig.proc.NoLAeqReceivedTimer.enabled());
        QCOMPARE(rig.runs.size(), 1);
        QCOMPARE(rig.runs[0].result, CalibrationResult::ModeLeft);
    }

    // Ten seconds without a counted sample show |S10| (again every ten
    // seconds); the mark stays, and levels that come again go on counting.
    void noLevelAfterTenSeconds()
    {
        ProcedureRig rig;
        rig.proc.start();
        // One millisecond short of the limit nothing may happen yet; the next call completes the
        // ten seconds exactly.
        TTimer::advanceManual(9999);
        QVERIFY(!rig.proc.hasResult());
        TTimer::advanceManual(1);
        QCOMPARE(rig.proc.result(), CalibrationResult::NoLevel);
        QVERIFY(rig.proc.resultIsError());
        QVERIFY(rig.proc.samplerListEnabled());
        QVERIFY(!rig.proc.stopEnabled());
        QVERIFY(rig.proc.NoLAeqReceivedTimer.enabled());
        // Just the two calls from start() are there: the missing level has not removed the mark.
        // The run is not reported as finished either, because it can still go on.
        QCOMPARE(rig.ops.calls, (QStringList{"mark 1 0", "request 0"}));
        QVERIFY(rig.runs.isEmpty());
        // Skipped samples do not restart the count of ten seconds.
        rig.proc.sample(1, 94.0f);
        rig.proc.sample(1, 94.0f);
        TTimer::advanceManual(10000);
        QCOMPARE(rig.proc.result(), CalibrationResult::NoLevel);
        // This third sample is the first one counted. It takes the message back and makes Stop
        // available again, and ten more complete the eleven of a round.
        rig.proc.sample(1, 94.0f);
        QVERIFY(!rig.proc.hasResult());
        QVERIFY(rig.proc.stopEnabled());
        for (int i = 0; i < 10; ++i)
            rig.proc.sample(1, 94.0f);
        QCOMPARE(rig.proc.result(), CalibrationResult::Success);
        QVERIFY(!rig.proc.NoLAeqReceivedTimer.enabled());
    }

    void stopDefaultAndClose()
    {
        ProcedureRig rig;
        rig.proc.start();
        QVERIFY(rig.proc.stopEnabled());
        QVERIFY(!rig.proc.samplerListEnabled());
        rig.proc.select(1); // locked while running
        QCOMPARE(rig.proc.selected(), 0);
        rig.proc.stop();
        QCOMPARE(rig.proc.result(), CalibrationResult::Stopped);
        QVERIFY(!rig.proc.NoLAeqReceivedTimer.enabled());
        QCOMPARE(rig.runs.size(), 1);
        QCOMPARE(rig.runs[0].result, CalibrationResult::Stopped);

        rig.proc.select(1);
        rig.ops.calls.clear();
        rig.proc.defaults();
        // Default values also begin by removing the mark, and they go to the sampler selected
        // last, index 1.
        QCOMPARE(rig.ops.calls, (QStringList{"mark 0 1", "default 1"}));

        // Start again, then no level, then OK: the run ends as such.
        rig.proc.start();
        TTimer::advanceManual(10000);
        rig.ops.calls.clear();
        // The run was still open behind its message, so closing has to end it: the mark and the
        // timer go, and the run is reported with NoLevel and not with Stopped.
        rig.proc.close();
        QCOMPARE(rig.ops.calls, (QStringList{"mark 0 1"}));
        QVERIFY(!rig.proc.NoLAeqReceivedTimer.enabled());
        QCOMPARE(rig.runs.size(), 2);
        QCOMPARE(rig.runs[1].result, CalibrationResult::NoLevel);
        QCOMPARE(rig.runs[1].name, QStringLiteral("Sampler 1"));
    }

    void texts()
    {
        ProcedureRig rig;
        // The shipped language file's texts, and the program's own without one.
        TTranslate::installShippedLanguages(rig.te.env());
        rig.proc.show();
        QCOMPARE(rig.proc.stepText(CalibrationProcedure::Step::Started), QStringLiteral("2. Calibration started"));
        // This environment has no language file, so the texts must come from the program itself.
        test::TestEnv bare;
        FakeOperations ops;
        CalibrationProcedure proc(bare.env(), ops);
        proc.show();
        QCOMPARE(proc.stepText(CalibrationProcedure::Step::Idle),
                 QStringLiteral("1. Select Audio Sampler to calibrate and Press start"));
        QCOMPARE(proc.resultText(), QStringLiteral("6. Calibration result:"));
        QCOMPARE(proc.samplerNames(), (QStringList{"Sampler 0", "Sampler 1"}));
        proc.start();
        proc.stop();
        // The message is added after the heading of the step, which stands alone as long as there
        // is no result.
        QCOMPARE(proc.resultText(), QStringLiteral("6. Calibration result: Calibration stopped by the user."));
    }

    void control()
    {
        ControlRig rig;
        QCOMPARE(rig.control.sampler(1).name, QStringLiteral("00:13:a2:00:40:b0:00:22"));
        rig.control.markCalibrating(true, 1);
        QVERIFY(rig.panel.place(1)->calibrationTarget);
        // One device at a time can be the target: marking index 0 takes the mark from index 1
        // without a call to unmark it.
        rig.control.markCalibrating(true, 0);
        QVERIFY(!rig.panel.place(1)->calibrationTarget);
        QVERIFY(rig.panel.place(0)->calibrationTarget);
        rig.control.markCalibrating(false, 0);
        QVERIFY(!rig.panel.place(0)->calibrationTarget);

        // Unknown values: nothing is sent.
        rig.control.adjustValues(0, 4);
        rig.control.storeValues(0);
        rig.control.defaultValues(0);
        QVERIFY(rig.radio.calls.isEmpty());

        // An answer nobody asked for is not used, and sends nothing.
        rig.control.valuesReceived(1, 2, 3);
        QVERIFY(rig.radio.calls.isEmpty());
        QVERIFY(!rig.control.valuesKnown());

        rig.control.requestValues(0);
        QVERIFY(rig.control.valuesPending());
        // This answer belongs to an open request, so it is taken, and the device is told with
        // "answered" that its read is over.
        rig.control.valuesReceived(-23, 360, 573);
        QVERIFY(rig.control.valuesKnown());
        rig.control.adjustValues(0, -7);
        // The values were read from index 0. Sending them to index 1 would give that device the
        // calibration of another, so the call is dropped without a trace in the list.
        rig.control.adjustValues(1, 3); // values of another device: not sent there
        rig.control.storeValues(0);
        rig.control.defaultValues(0);
        // The shift of -7 turns -23, 360, 573 into -30, 353, 566. Corrections and default values
        // are tried, and storing is what writes them; so the defaults at the end appear as a try
        // and not as a write.
        QCOMPARE(rig.radio.calls, (QStringList{"read 4097", "answered", "try 4097 -30 353 566", "write 4097 -30 353 566",
                                               "try 4097 -48 263 585"}));
        QCOMPARE(rig.control.readValues().g[0], int16_t(-23));
        // A second answer to the one read is not taken.
        rig.control.valuesReceived(7, 8, 9);
        QCOMPARE(rig.control.readValues().g[0], int16_t(-23));
        QCOMPARE(rig.radio.calls.size(), 5);

        // A meter without its calibration: nothing; with one, values at once.
        rig.radio.calls.clear();
        // Index 2 is the meter. As long as no device has been set for meters, the request must not
        // fall back to the radio, and the values of the sampler read before no longer count as
        // known.
        rig.control.requestValues(2);
        QVERIFY(!rig.control.valuesKnown());
        QVERIFY(rig.radio.calls.isEmpty());
        FakeDevice meter;
        // The meter answers within the request, so its values are known without valuesReceived()
        // and no "answered" is expected.
        meter.atOnce = CalibrationValues{{1, 2, 3}};
        rig.control.setMeterDevice(&meter);
        rig.control.requestValues(2);
        QVERIFY(rig.control.valuesKnown());
        rig.control.adjustValues(2, 1);
        QCOMPARE(meter.calls, (QStringList{"read 65281", "try 65281 2 3 4"}));
        QVERIFY(rig.radio.calls.isEmpty());
    }

    // What goes on the wire for a sampler.
    void samplerCommands()
    {
        Wire w;
        SamplerCalibrationDevice dev(w.dizi);
        // The sampler answers over the link later, so the call itself returns no values.
        QVERIFY(!dev.readValues(0x1234).has_value());
        QCOMPARE(w.take(), (QList<QByteArray>{hex("05 00"), hex("F1 00")}));
        QCOMPARE(w.dizi.GetForwardAddress(), uint16_t(0x1234));
        // The read goes after 100 ms, on the timer.
        TTimer::advanceManual(99);
        QVERIFY(w.take().isEmpty());
        TTimer::advanceManual(1);
        QCOMPARE(w.take(), (QList<QByteArray>{hex("0D 04 12 34 F8 00")}));
        // The timer fires once: a further second brings no second read.
        TTimer::advanceManual(1000);
        QVERIFY(w.take().isEmpty());
        dev.readAnswered();
        QCOMPARE(w.take(), (QList<QByteArray>{hex("04 03")}));
        const CalibrationValues v{{-30, 353, 566}};
        dev.tryValues(0x1234, v);
        const QList<QByteArray> trial = w.take();
        QCOMPARE(trial.size(), 1);
        QCOMPARE(trial[0].left(4), hex("09 21 12 34"));
        // A trial carries the default coefficients beside the new values, whereas the final write
        // below carries those calculated from the values. Mixing them up would keep coefficients
        // that do not belong to the values.
        QCOMPARE(trial[0].mid(4), calibration::record(v, calibration::defaultCoefficients()));
        // With the forward address cleared, the address in the written body can only come from the
        // argument of writeValues().
        w.dizi.SetForwardAddress(0);
        dev.writeValues(0x1234, v);
        const QList<QByteArray> kept = w.take();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].left(6), hex("0D 23 12 34 F8 1F"));
        QCOMPARE(kept[0].mid(6), calibration::record(v, calibration::coefficients(v)));
    }

    void history()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        QDir().mkpath(te.dataFolder());
        CalibrationHistory h(shell);
        CalibrationRun run;
        run.longAddress = 0x0013A20040B00011LL;
        // The name is chosen to be awkward in a CSV file: it starts with an equals sign and
        // contains a comma and quotes, so it has to be quoted and its quotes doubled.
        run.name = QStringLiteral("=Hall, \"north\"");
        run.started = QDateTime(QDate(2026, 6, 9), QTime(9, 0, 0));
        run.finished = QDateTime(QDate(2026, 6, 9), QTime(9, 1, 0));
        run.valuesKnown = true;
        run.before = CalibrationValues{{-23, 360, 573}};
        run.after = CalibrationValues{{-44, 339, 552}};
        run.corrections = 3;
        run.result = CalibrationResult::Success;
        run.lastMean = 94.05;
        QVERIFY(h.append(run));
        // The failed run is a day later for the same device, and the next one is later still but
        // for another device. Neither may be taken for the last successful calibration of the
        // first.
        CalibrationRun failed = run;
        failed.finished = run.finished.addDays(1);
        failed.result = CalibrationResult::Failed;
        QVERIFY(h.append(failed));
        CalibrationRun other = run;
        other.longAddress = 5;
        other.finished = run.finished.addDays(2);
        QVERIFY(h.append(other));

        const QList<QByteArray> lines = te.readFile("CalibrationHistory.csv").split('\n');
        QCOMPARE(lines.size(), 5); // header, three runs, the empty rest
        QCOMPARE(lines[0].trimmed(), CalibrationHistory::header().toUtf8());
        QStringList f;
        QVERIFY(CalibrationHistory::splitLine(QString::fromUtf8(lines[1].trimmed()), &f));
        // The comma inside the name must not split it, or there would be more than 13 fields.
        QCOMPARE(f.size(), 13);
        QCOMPARE(f[2], QStringLiteral("00:13:a2:00:40:b0:00:11"));
        // An apostrophe is put before a leading equals sign, so that a spreadsheet shows the name
        // as text and does not calculate it as a formula.
        QCOMPARE(f[3], QStringLiteral("'=Hall, \"north\""));
        QCOMPARE(f[5], QStringLiteral("3"));
        QCOMPARE(f.mid(7), (QStringList{"-23", "360", "573", "-44", "339", "552"}));
        QCOMPARE(h.lastSuccessfulCalibration(run.longAddress), run.finished);
        QVERIFY(!h.lastSuccessfulCalibration(6).isValid());

        // Bad lines among good ones are skipped, and said so in the log.
        QFile file(h.path());
        QVERIFY(file.open(QIODevice::Append));
        // Three kinds of damage: a line with too few fields, a quote that is never closed, and a
        // time that cannot be read beside an address that would otherwise match.
        file.write("garbage\r\n\"unterminated,\r\nnot-a-time,x,00:13:a2:00:40:b0:00:11,n,success\r\n");
        file.close();
        QCOMPARE(h.lastSuccessfulCalibration(run.longAddress), run.finished);
        QVERIFY(te.readFile("KVRLog.txt").contains("3 unreadable lines skipped"));
    }

    void historyNotWritable()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        // A folder where the file should be: it cannot be opened for writing.
        QVERIFY(QDir().mkpath(te.dataFolder() + "CalibrationHistory.csv"));
        CalibrationHistory h(shell);
        CalibrationRun run;
        run.finished = QDateTime(QDate(2026, 6, 9), QTime(9, 1, 0));
        // A failed write is told to the caller and noted in the log, so a calibration can end
        // properly without its history.
        QVERIFY(!h.append(run));
        QVERIFY(te.readFile("KVRLog.txt").contains("Calibration history not written"));
        // Reading from the same unusable path gives an invalid time, the same answer as for a
        // device that was never calibrated.
        QVERIFY(!h.lastSuccessfulCalibration(0).isValid());
    }
};

QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
