/*
 * Drives the calibration dialog, the last-calibration label in the configuration dialog and the
 * main window's menu item through their real widgets, with fakes in place of sampler traffic and
 * stored dates. In the calibration tests a click or a fed level goes through CalibrationProcedure,
 * which sends its orders to Operations and updates the form, so each step can be checked on both
 * sides: the call log and the label texts. Steps within a test build on each other, since form,
 * procedure and log keep their state from one check to the next.
 */
#include "app/ui/mainform.h"
#include "app/maincore.h"
#include "base/appshell.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "calibration/calibrationoperations.h"
#include "calibration/calibrationprocedure.h"
#include "calibration/ui/calibrationform.h"
#include "devices/calibrationdates.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/ui/configdevices.h"
#include "link/deviceconfig.h"
#include "link/dizi.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace kelvora;

namespace {

struct Operations : CalibrationOperations
{
    // Every order is logged as text in the order it arrives, so a test can check sequence as well
    // as content. The flag comes before the index: "mark 1 2" means on for sampler 2, "mark 0 2"
    // off.
    QStringList calls;
    int samplerCount() const override { return 3; }
    // The index must stay below samplerCount(), as the name table holds exactly three entries and
    // is read without a check.
    CalibrationSampler sampler(int index) const override
    {
        static const char *names[] = {"Workshop", "Canteen", "00:13:a2:00:40:b0:00:33"};
        return {index + 1, 0x1001 + index, QString::fromLatin1(names[index])};
    }
    void markCalibrating(bool on, int index) override { calls << QStringLiteral("mark %1 %2").arg(on).arg(index); }
    void requestValues(int index) override { calls << QStringLiteral("request %1").arg(index); }
    void adjustValues(int index, int delta) override { calls << QStringLiteral("adjust %1 %2").arg(index).arg(delta); }
    void storeValues(int index) override { calls << QStringLiteral("store %1").arg(index); }
    void defaultValues(int index) override { calls << QStringLiteral("default %1").arg(index); }
    // Known and not pending from the outset, so no reply from a sampler has to be simulated before
    // levels can be fed.
    bool valuesKnown() const override { return true; }
    bool valuesPending() const override { return false; }
    CalibrationValues readValues() const override { return {}; }
    CalibrationValues currentValues() const override { return {}; }
};

struct Dates : CalibrationDates
{
    QDateTime lastSuccessfulCalibration(qint64 longAddress) const override
    {
        // Only address 2 has a date; any other gets a null QDateTime, which stands for a device
        // never calibrated.
        return longAddress == 2 ? QDateTime(QDate(2026, 5, 4), QTime(11, 30)) : QDateTime();
    }
};

} // namespace

class TestCalibrationForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. From here TTimer time moves only through advanceManual(), so a
    // slow machine cannot trigger a timeout in the middle of a run.
    void initTestCase() { TTimer::setManualMode(true); }

    // A calibration as the user sees it, step by step.
    void stepsAsShown()
    {
        test::TestEnv te;
        TTranslate::installShippedLanguages(te.env());
        Operations ops;
        CalibrationProcedure proc(te.env(), ops);
        TCalibrationForm form(te.env(), proc);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Calibration"));
        QCOMPARE(form.SamplerComboBox->count(), 3);
        QCOMPARE(form.SamplerComboBox->currentIndex(), 0);
        QCOMPARE(form.StartButton->text(), QStringLiteral("Start"));
        QCOMPARE(form.StatusGroupBox->title(), QStringLiteral("Calibration Status"));
        QVERIFY(form.StartButton->isEnabled());
        QVERIFY(!form.StopButton->isEnabled());
        QVERIFY(form.StepLabels[0]->text().startsWith(QStringLiteral("1. ")));
        QCOMPARE(form.CalibrationdBLevelLabel->text(), QStringLiteral("- dB"));
        test::QWidgetShot::save(&form, "calibration_1_idle");

        // Index 1 rather than the preselected 0, so the calls logged below prove that the choice
        // in the box reached the procedure.
        form.SamplerComboBox->setCurrentIndex(1);
        QCOMPARE(proc.selected(), 1);
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        QCOMPARE(ops.calls, (QStringList{"mark 1 1", "request 1"}));
        QVERIFY(form.StopButton->isEnabled());
        QVERIFY(!form.StartButton->isEnabled());
        QVERIFY(!form.SamplerComboBox->isEnabled());
        QCOMPARE(form.StepLabels[1]->property("step").toString(), QStringLiteral("current"));
        test::QWidgetShot::save(&form, "calibration_2_started");

        for (int i = 0; i < 5; ++i)
            proc.sample(1, 96.3f);
        QCOMPARE(form.CalibrationdBLevelLabel->text(), QStringLiteral("96.3 dB"));
        QCOMPARE(form.RemainingLabel->text(), QStringLiteral("7"));
        test::QWidgetShot::save(&form, "calibration_3_measuring");
        // With the five levels above this makes 13, which completes a round: at 96.3 dB it ends in
        // a correction of -18, not in a result.
        for (int i = 0; i < 8; ++i)
            proc.sample(1, 96.3f);
        QCOMPARE(ops.calls.last(), QStringLiteral("adjust 1 -18"));
        QCOMPARE(form.CorrectionsLabel->text(), QStringLiteral("1"));
        test::QWidgetShot::save(&form, "calibration_4_correcting");

        for (int i = 0; i < 13; ++i)
            proc.sample(1, 94.1f);
        // The log still holds the calls from the start and the correction, so only its last two
        // entries are compared. Storing has to come before calibration mode is switched off.
        QCOMPARE(ops.calls.mid(ops.calls.size() - 2), (QStringList{"store 1", "mark 0 1"}));
        // Label index and step number differ here: StepLabels[4] carries step 6, while
        // StepLabels[0] carries step 1.
        QCOMPARE(form.StepLabels[4]->text(), QStringLiteral("6. Calibration result: Calibration succeeded."));
        QCOMPARE(form.StepLabels[4]->property("step").toString(), QStringLiteral("success"));
        QVERIFY(form.StartButton->isEnabled());
        QVERIFY(form.SamplerComboBox->isEnabled());
        test::QWidgetShot::save(&form, "calibration_6_success");

        // A second run with no levels at all: |S10| in red.
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        // Moves the clock by the whole waiting time at once, without a single sample having been
        // fed since Start.
        TTimer::advanceManual(CalibrationProcedure::kNoLevelMs);
        QVERIFY(form.StepLabels[4]->text().endsWith(QStringLiteral("No level received from the Audio Sampler.")));
        QCOMPARE(form.StepLabels[4]->property("step").toString(), QStringLiteral("error"));
        test::QWidgetShot::save(&form, "calibration_7_nolevel");

        // Emptied so that the comparison below sees only what closing the form sends.
        ops.calls.clear();
        QTest::mouseClick(form.OKButton, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QCOMPARE(ops.calls, (QStringList{"mark 0 1"}));
        // A timer left running could still report a missing level after the dialog has gone.
        QVERIFY(!proc.NoLAeqReceivedTimer.enabled());
    }

    void stopAndDefaultButtons()
    {
        test::TestEnv te;
        Operations ops;
        CalibrationProcedure proc(te.env(), ops);
        TCalibrationForm form(te.env(), proc);
        form.show();
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        QTest::mouseClick(form.StopButton, Qt::LeftButton);
        QCOMPARE(proc.result(), CalibrationResult::Stopped);
        QVERIFY(form.StepLabels[4]->text().endsWith(QStringLiteral("Calibration stopped by the user.")));
        ops.calls.clear();
        QTest::mouseClick(form.DefaultButton, Qt::LeftButton);
        // Calibration mode is switched off before the defaults are requested. The index is 0
        // because this test never changes the selection.
        QCOMPARE(ops.calls, (QStringList{"mark 0 0", "default 0"}));
        form.reject();
    }

    // The configuration dialog shows when a measuring device was last
    // calibrated with success.
    void lastCalibrationInConfigDialog_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("longAddress");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        // The expected text is built with the system locale's short format, so the row holds on
        // any machine. It has the date only, without the 11:30 that Dates also returns.
        QTest::newRow("calibrated sampler") << 1 << qint64(2) << true << QLocale::system().toString(QDate(2026, 5, 4), QLocale::system().dateFormat(QLocale::ShortFormat));
        QTest::newRow("never calibrated") << 1 << qint64(3) << true << QStringLiteral("-");
        // Address 2 does have a date, yet the label must stay hidden: the device type decides
        // whether it shows, and the date only what it says.
        QTest::newRow("indicator") << 2 << qint64(2) << false << QString();
        QTest::newRow("Mirelo meter") << 4 << qint64(3) << true << QStringLiteral("-");
        QTest::newRow("Quibra meter") << 5 << qint64(2) << false << QString();
    }
    void lastCalibrationInConfigDialog()
    {
        QFETCH(int, type);
        QFETCH(qint64, longAddress);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        test::TestEnv te;
        TTranslate::installShippedLanguages(te.env());
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, prompts);
        FrameLink link;
        DIZI dizi(link);
        DeviceConfigSender sender(reg, dizi);
        reg.AddDevice(type, "Shown", longAddress, 0x1002, "Here", false, 0, 65, 80, 4, {});
        Dates dates;
        TConfigDevices dlg(te.env(), reg, sender, panel, prompts);
        // Set before the device is selected and the dialog shown, so the dates are there when the
        // label is checked. The dialog gets a pointer; dates is declared first and therefore
        // outlives it.
        dlg.setCalibrationDates(&dates);
        dlg.PreselectDevice(longAddress);
        dlg.show();
        // Asks whether the label itself is hidden within the dialog, which does not depend on the
        // window having reached the screen yet.
        QCOMPARE(dlg.LastCalibrationLabel->isVisibleTo(&dlg), shown);
        if (shown)
            QCOMPARE(dlg.LastCalibrationLabel->text(), text);
        // True for the "calibrated sampler" row alone, so one picture is saved and later rows do
        // not overwrite it.
        if (longAddress == 2 && shown)
            test::QWidgetShot::save(&dlg, "config_dialog_last_calibration");
        dlg.reject();
    }

    void menuItemOpensTheDialog()
    {
        test::TestEnv te;
        test::FakeFtdi ftdi;
        test::MainWindowRig formWindow(te.env(), &ftdi);
        TMainForm &form = formWindow.form;
        QVERIFY(form.CalibrationMenuItem->isEnabled());
        bool opened = false;
        // Queued before the trigger because it can run only inside an event loop. The check
        // directly after trigger() passes only if the dialog ran such a loop within that call;
        // accept() then closes the dialog so that the test can go on.
        QTimer::singleShot(0, &form, [&] {
            opened = form.calibrationDialog().isVisible();
            form.calibrationDialog().accept();
        });
        form.CalibrationMenuItem->trigger();
        QVERIFY(opened);
        form.close();
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCalibrationForm)
#include "tst_calibrationform.moc"
