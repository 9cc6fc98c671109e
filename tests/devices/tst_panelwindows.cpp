/*
 * Drives the main window, its device panel and the device configuration dialog through real
 * widgets, and compares what they show with the registry, the log and the bytes sent. Most tests
 * write a device file first and then build the window, because the panel is filled from that file.
 * Levels are fed straight into the panel, except in the test with the demo network, where they
 * travel over the simulated line. Two tests need no main window: one assembles the dialog from its
 * parts, the other calls its key filter alone. Each test has its own objects, so none depends on
 * another having run.
 */
#include "app/maincore.h"
#include "app/ui/mainform.h"
#include "base/ttranslate.h"
#include "charts/ui/daychartwindow.h"
#include "devices/devicemanager.h"
#include "devices/ui/configdevices.h"
#include "devices/ui/devicepanelview.h"
#include "devices/ui/ear.h"
#include "devices/longaddress.h"
#include "app/demonetwork.h"
#include "sim/simcontroller.h"
#include "link/deviceconfig.h"
#include "link/dizi.h"
#include "outputs/ui/alarmlistpane.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

using namespace kelvora;

namespace {
// A device file of four samplers (one bound to an indicator) and a controller.
void writeFourSamplers(const test::TestEnv &te)
{
    // The samplers get short addresses 4097 to 4100 and consecutive long addresses. Their
    // thresholds are 65 and 80 with a high count of 2, and the colours and refusals expected in
    // the tests follow from these numbers.
    QByteArray rows;
    const char *names[] = {"Hall", "Workshop", "Canteen", "Office"};
    for (int i = 0; i < 4; ++i)
        rows += QByteArray("<ROW Name=\"") + names[i] + "\" Location=\"Floor " + QByteArray::number(i + 1)
                + "\" ShortAddress=\"" + QByteArray::number(0x1001 + i) + "\" Type=\"1\" DeviceIsBinded=\""
                + (i == 0 ? "TRUE" : "FALSE") + "\" LongAddress=\"" + QByteArray::number(5570542224351249LL + i)
                + "\" AlarmLevelLow=\"65\" AlarmLevelHigh=\"80\" DeviceIsBindedToLongAddress=\""
                + (i == 0 ? "8193" : "0") + "\" AlarmLevelHighCount=\"2\"/>";
    // The binding is written on both sides by short address: Hall points to 8193 and this row
    // points back to 4097. Together with the controller it makes six devices, of which four appear
    // on the panel.
    rows += "<ROW Name=\"Door display\" ShortAddress=\"8193\" Type=\"2\" DeviceIsBinded=\"TRUE\" LongAddress=\"77\" "
            "DeviceIsBindedToLongAddress=\"4097\"/>";
    rows += "<ROW Name=\"Controller\" ShortAddress=\"0\" Type=\"3\" LongAddress=\"99\"/>";
    te.writeFile("KVRDeviceData.xml",
                 "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                 "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                 "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                 + rows + "</ROWDATA></DATAPACKET>");
}
} // namespace

// The samplers are the first rows of the file, so for them registry index, panel place and list
// row are the same number. The tests use one for the other until a device is deleted.
class TestPanelWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A latched alarm: the ear stays red with a mark after the level fell,
    // the alarm list comes up and the window title counts it, until it is
    // acknowledged. A device without thresholds shows a neutral ear.
    void standingAlarmOnTheEar()
    {
        test::TestEnv te;
        writeFourSamplers(te);
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.resize(1280, 780);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DevicePanel &panel = form.core().panel();
        AlarmEpisodes &eps = form.core().alarmEpisodes();
        // With the latch on, an episode stays open after the level has dropped, until it is
        // acknowledged.
        eps.setLatch(true);
        QVERIFY(!form.alarmPane().isVisible());
        // Zero stands for "no threshold". With both removed, even 99.0 must leave this ear
        // neutral, although the same level would be above the 80 it had in the file.
        form.core().registry().SetAlarmLevelLow(3, 0);
        form.core().registry().SetAlarmLevelHigh(3, 0);
        panel.UpdatePanelAfterConfigChange();
        panel.UpdateEar(3, 99.0);
        QCOMPARE(form.panelView().ear(3)->colour(), earcolour::Neutral);
        // Two levels above 80 match the high count of 2 and raise the alarm. The last one, 70,
        // lies between 65 and 80, so the colour goes back to yellow while the alarm itself still
        // stands.
        for (double level : {85.0, 86.0, 70.0})
            panel.UpdateEar(2, level);
        QVERIFY(form.panelView().ear(2)->standing());
        QCOMPARE(form.panelView().ear(2)->colour(), earcolour::Yellow);
        QVERIFY(form.alarmPane().isVisible());
        QCOMPARE(form.alarmPane().rowCount(), 1);
        QVERIFY(form.windowTitle().startsWith(QStringLiteral("(1) ")));
        QVERIFY(form.alarmStatusLabel()->isVisible());
        test::QWidgetShot::save(&form, "panel_standing");
        // Acknowledging the only episode has to clear every sign of it at once: the mark on the
        // ear, the row in the list, the count in the title and the label in the status bar.
        QVERIFY(eps.acknowledge(form.alarmPane().episodeAt(0), QStringLiteral("op"), {}));
        QVERIFY(!form.panelView().ear(2)->standing());
        QCOMPARE(form.alarmPane().rowCount(), 0);
        QVERIFY(!form.windowTitle().startsWith(QStringLiteral("(")));
        QVERIFY(!form.alarmStatusLabel()->isVisible());
    }

    void fourSamplersOnThePanel()
    {
        test::TestEnv te;
        writeFourSamplers(te);
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        QStringList prompts;
        form.setPromptRecorder([&](const QString &t) { prompts << t; });
        form.resize(1280, 780);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DevicePanel &panel = form.core().panel();
        QCOMPARE(panel.NumOfDevOnPanel(), 4);
        QCOMPARE(form.workspace().DeviceNameListBox->count(), 4);
        // The bound indicator's name follows the sampler's own caption "Hall: " after " / ", which
        // explains the two spaces. An unbound sampler shows the caption alone.
        QCOMPARE(form.workspace().DeviceNameListBox->item(0)->text(), QString("Hall:  / Door display"));
        QCOMPARE(form.workspace().DeviceNameListBox->item(3)->text(), QString("Office: "));

        // Against 65 and 80, 58.4 is green and 71.2 is yellow. Place 2 gets two high levels in a
        // row, 88 and 91, to satisfy its high count of 2, and its text shows the latest one.
        panel.UpdateEar(0, 58.4);
        panel.UpdateEar(1, 71.2);
        panel.UpdateEar(2, 88.0);
        panel.UpdateEar(2, 91.0);
        panel.UpdateEar(3, 64.9);
        QCOMPARE(form.panelView().ear(0)->colour(), earcolour::Green);
        QCOMPARE(form.panelView().ear(1)->colour(), earcolour::Yellow);
        QCOMPARE(form.panelView().ear(2)->colour(), earcolour::Red);
        QCOMPARE(form.panelView().ear(2)->levelText(), QString("91"));
        QCOMPARE(form.panelView().ear(1)->left(), 70);

        // A click on the third ear selects it and opens its chart.
        QTest::mouseClick(form.panelView().EarSelectionArea(), Qt::LeftButton, {}, QPoint(130 + 20, 50));
        // The click lands at x = 150, which is 80 to the right of the second ear's left edge at
        // 70, so it must be resolved to place 2 and not to its neighbour.
        QCOMPARE(panel.selected(), 2);
        QVERIFY(form.panelView().ear(2)->selected());
        QVERIFY(form.workspace().AddToCompareButton->isEnabled());
        QVERIFY(form.dayChart(2));
        QCOMPARE(form.dayChart(2)->windowTitle(), QString("Canteen"));
        QVERIFY(form.dayChart(2));
        test::QWidgetShot::save(&form, "panel_ears");

        // The text view shows the same devices with coloured captions.
        form.panelView().SetEarView(false);
        QVERIFY(form.panelView().DeviceNameListView()->isVisible());
        QCOMPARE(form.panelView().DeviceNameListView()->item(2)->text(), QString("Canteen: 91"));
        // The item carries its colour as data, so the text view can be checked against the same
        // constants as the ears.
        QCOMPARE(form.panelView().DeviceNameListView()->item(2)->data(Qt::UserRole).toInt(), earcolour::Red);
        test::QWidgetShot::save(&form, "panel_text");
        form.panelView().SetEarView(true);

        // Control view: the panel alone, and back.
        form.ControlViewImageClick();
        // The width depends on the number of places: 62 for each of the four plus 52 makes 300.
        // Going back must restore the exact size set at the start of the test.
        QCOMPARE(form.size(), QSize(62 * 4 + 52, 151));
        form.FullViewImageClick();
        QCOMPARE(form.size(), QSize(1280, 780));

        form.MdiArea->closeAllSubWindows();
        // Closed charts are removed by a deferred delete. No event loop is left to run here, so
        // the pending deletions are delivered by hand before the chart is expected to be gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form.dayChart(2));
        form.close();
    }

    void configDialogEditsAndSurvivesARestart()
    {
        test::TestEnv te;
        writeFourSamplers(te);
        {
            // The inner scope ends the first window's life before the second is built, so the
            // values checked after it can only have come through the saved file.
            test::MainWindowRig formWindow(te.env());
            TMainForm &form = formWindow.form;
            QStringList prompts;
            form.setPromptRecorder([&](const QString &t) { prompts << t; });
            form.show();
            QByteArray wire;
            ComControllerLink &link = form.core().link();
            // Replaces the byte output of the link with a collector, so that the exact frames can
            // be compared without an open port.
            link.frameLink().FrameLinkSetByteIO(link.channel(), [&](uint8_t b) { wire.append(static_cast<char>(b)); }, {});

            TConfigDevices &dlg = form.configDialog();
            // Devices are chosen by long address, not by row: the base address plus 1 belongs to
            // Workshop, which is row 1. The list holds all six devices, including the indicator
            // and the controller that have no place on the panel.
            dlg.PreselectDevice(5570542224351249LL + 1);
            dlg.show();
            QCOMPARE(dlg.ListBox1->count(), 6);
            QCOMPARE(dlg.ListBox1->currentRow(), 1);
            QCOMPARE(dlg.NameEdit->text(), QString("Workshop"));
            QCOMPARE(dlg.AlarmHighCountUpDown->value(), 2);
            test::QWidgetShot::save(&dlg, "config_dialog");

            // Alarm high 85, then leaving the edit sends parameter 33, value 850.
            dlg.AlarmHighEdit->setFocus();
            dlg.AlarmHighEdit->clear();
            QTest::keyClicks(dlg.AlarmHighEdit, "85");
            // The exit handler is called directly, so the check does not depend on the window
            // system delivering a change of focus.
            dlg.AlarmHighEditExit();
            QCOMPARE(form.core().registry().device(1)->AlarmLevelHigh, 85);
            // In the frame, 21 hex is parameter 33 and 03 52 is 850, high byte first, which is ten
            // times the level entered. The 10 02 before them is Workshop's short address 0x1002.
            QCOMPARE(wire, QByteArray::fromHex("C0 0B 05 10 02 21 03 52 6C C0"));

            // A letter is refused with the message and the edit keeps its text.
            dlg.AlarmLowEdit->setFocus();
            dlg.AlarmLowEdit->clear();
            QTest::keyClicks(dlg.AlarmLowEdit, "85");
            QTest::keyClick(dlg.AlarmLowEdit, Qt::Key_A);
            // The text expected after the refused letter is one digit shorter than the "85" typed
            // before it.
            QCOMPARE(dlg.AlarmLowEdit->text(), QString("8"));
            QCOMPARE(prompts.last(), QString("Only digits can be entered here."));
            // Emptied edit becomes "0" on leaving.
            dlg.AlarmLowEdit->clear();
            wire.clear();
            dlg.AlarmLowEditExit();
            QCOMPARE(dlg.AlarmLowEdit->text(), QString("0"));
            // The low level has the next parameter, 22 hex, and its value of zero is sent like any
            // other, so the device also learns that the threshold is gone.
            QCOMPARE(wire, QByteArray::fromHex("C0 0B 05 10 02 22 00 00 3E C0"));

            // A low level above the high one is refused and nothing is sent;
            // 0 ("no threshold") goes with any level.
            auto enter = [&](QLineEdit *edit, const char *text) {
                edit->setFocus();
                edit->clear();
                QTest::keyClicks(edit, text);
                // Cleared after the typing and just before the exit handler, so that wire holds
                // only what leaving the edit sends.
                wire.clear();
                edit == dlg.AlarmLowEdit ? dlg.AlarmLowEditExit() : dlg.AlarmHighEditExit();
            };
            prompts.clear();
            // The high level is 85 at this point, so 90 is refused. The edit falls back to the
            // stored 0, the registry stays as it was and no frame goes out.
            enter(dlg.AlarmLowEdit, "90");
            QCOMPARE(prompts, QStringList{"The low alarm level cannot be above the high alarm level. "
                                          "Enter 0 for no threshold."});
            QCOMPARE(dlg.AlarmLowEdit->text(), QString("0"));
            QCOMPARE(form.core().registry().device(1)->AlarmLevelLow, 0);
            QVERIFY(wire.isEmpty());
            enter(dlg.AlarmLowEdit, "85"); // equal is allowed
            QCOMPARE(form.core().registry().device(1)->AlarmLevelLow, 85);
            // The same rule from the other side: 80 would put the high level below the low level
            // of 85, so the edit returns to 85.
            enter(dlg.AlarmHighEdit, "80");
            QCOMPARE(dlg.AlarmHighEdit->text(), QString("85"));
            QCOMPARE(form.core().registry().device(1)->AlarmLevelHigh, 85);
            QVERIFY(wire.isEmpty());
            // Without a high threshold there is nothing for the low level to exceed, so 95 is
            // accepted next.
            enter(dlg.AlarmHighEdit, "0");
            QCOMPARE(form.core().registry().device(1)->AlarmLevelHigh, 0);
            enter(dlg.AlarmLowEdit, "95");
            QCOMPARE(form.core().registry().device(1)->AlarmLevelLow, 95);
            // Only the two refused entries, 90 and 80, have prompted; the equal level and the
            // zeros passed silently.
            QCOMPARE(prompts.size(), 2);
            // The low level has to go first. It is 95 now, and a high level of 85 entered before
            // it was cleared would be refused.
            enter(dlg.AlarmLowEdit, "0");
            enter(dlg.AlarmHighEdit, "85");

            // Count limits.
            dlg.AlarmHighCountUpDown->setValue(59);
            // 59 is the upper limit: one more step must neither pass it nor wrap round to the
            // smallest value.
            dlg.AlarmHighCountUpDown->stepUp();
            QCOMPARE(dlg.AlarmHighCountUpDown->value(), 59);

            dlg.NameEdit->setFocus();
            dlg.NameEdit->selectAll();
            QTest::keyClicks(dlg.NameEdit, "Machine room");
            // Accepting takes over the name still being edited and refreshes the workspace list at
            // once, without a reload of the panel.
            dlg.accept();
            QCOMPARE(form.workspace().DeviceNameListBox->item(1)->text(), QString("Machine room: "));
            form.close();
        }
        test::MainWindowRig againWindow(te.env());
        TMainForm &again = againWindow.form;
        again.show();
        QCOMPARE(again.core().registry().device(1)->Name, QString("Machine room"));
        QCOMPARE(again.core().registry().device(1)->AlarmLevelHighCount, 59);
        QCOMPARE(again.workspace().DeviceNameListBox->item(1)->text(), QString("Machine room: "));
        again.close();
    }

    void reloadRebuildsPanelAndClosesCharts()
    {
        test::TestEnv te;
        writeFourSamplers(te);
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([](const QString &) {});
        form.show();
        form.OpenDayChart(1);
        QVERIFY(form.dayChart(1));
        // The fast chart lists the places as they were: it closes with the
        // panel, so no entry can reach a device that moved up a place.
        form.FastMenu2->trigger();
        QVERIFY(form.fastChart());
        form.core().registry().MarkDeviceDeleted(0);
        // ReloadDeviceOnPanel() reads the devices back from the XML file, as the log line checked
        // below says, so the deletion has to be saved before it.
        form.core().registry().SaveKVRDeviceData();
        form.core().ReloadDeviceOnPanel();
        // The charts are removed by deferred deletion, so it has to be carried out here before
        // their absence can be checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form.dayChart(1));
        QVERIFY(!form.fastChart());
        QVERIFY(form.MdiArea->subWindowList().isEmpty());
        QCOMPARE(form.core().panel().NumOfDevOnPanel(), 3);
        // Six devices less Hall leave five in the registry and three on the panel. Workshop moves
        // up to place 0, so place 2 is now the last and place 3 must have no ear.
        QCOMPARE(form.core().registry().GetNumberOfDevices(), 5);
        QCOMPARE(form.workspace().DeviceNameListBox->count(), 3);
        QCOMPARE(form.workspace().DeviceNameListBox->item(0)->text(), QString("Workshop: "));
        QVERIFY(form.panelView().ear(2));
        QVERIFY(!form.panelView().ear(3));
        QVERIFY(te.readFile("KVRLog.txt").contains("ReloadDeviceOnPanel: Load device info from XML file"));
        form.close();
    }

    void newSamplerDialogWithTheNetworkRunning()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        DemoNetwork demo;
        // The network has to run before the device file is written, because the rows are made from
        // the addresses of its simulated devices.
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();
        // The demo's first sampler is new to this PC.
        QByteArray rows;
        // Leaves out exactly one device, the first. Its long address is therefore missing from the
        // registry, which makes the discovery treat it as new.
        for (const SimController::Device &d : sim.devices())
            if (d.shortAddress != sim.devices()[0].shortAddress)
                rows += "<ROW Name=\"S" + QByteArray::number(d.shortAddress) + "\" Type=\""
                        + QByteArray::number(d.type) + "\" ShortAddress=\""
                        + QByteArray::number(d.shortAddress) + "\" LongAddress=\""
                        + QByteArray::number(static_cast<qint64>(d.longAddress)) + "\"/>";
        rows += "<ROW Name=\"Controller\" Type=\"3\" ShortAddress=\"0\" LongAddress=\""
                + QByteArray::number(static_cast<qint64>(SimController::Options().controllerLongAddress)) + "\"/>";
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
                     + rows + "</ROWDATA></DATAPACKET>");
        const qint64 newcomer = static_cast<qint64>(sim.devices()[0].longAddress);

        // Declared before the window rig, which receives its address, so that it is destroyed
        // after it.
        test::FakeFtdi ftdi;
        test::MainWindowRig formWindow(te.env(), &ftdi);
        TMainForm &form = formWindow.form;
        form.resize(1024, 700);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.core().panel().NumOfDevOnPanel(), 3);
        TConfigDevices &dlg = form.configDialog();

        // Timer1 as the platform runs it, also inside the modal dialog; the
        // dialog is answered once three seconds of measurements are in.
        int before = -1, ticks = 0;
        QString shownRow;
        // A dialog opened inside Timer1's own handler would never see
        // timer1 again; this one answers it after a while in any case.
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, &dlg, [&] { dlg.reject(); });
        watchdog.start(8000);
        QTimer timer1;
        connect(&timer1, &QTimer::timeout, &form, [&] {
            form.core().link().Timer1.fire();
            if (!dlg.isVisible())
                return;
            const int counter = form.core().intake().sampleCounter();
            if (before < 0)
                before = counter;
            // Each tick brings one record from each of the four samplers. The next second is
            // started only when all records so far are in: 4 after the first tick, 8 after the
            // second, and at 12 the dialog is accepted.
            if (counter - before < 4 * ticks)
                return;
            if (ticks < 3) {
                sim.tick();
                ++ticks;
                return;
            }
            shownRow = dlg.ListBox1->currentItem() ? dlg.ListBox1->currentItem()->text() : QString();
            test::QWidgetShot::save(&dlg, "config_dialog_new_sampler");
            dlg.accept();
        });
        timer1.start(1);
        // The time is read from the controller, so the connection must stand before the startup
        // timer is fired by hand.
        QVERIFY(QTest::qWaitFor([&] { return form.core().supervision().connected(); }, 10000));
        form.core().supervision().SystemStartUpTimer.fire(); // time read; its answer starts the discovery
        // The whole exchange happens inside this wait: discovery, the modal dialog, its answer
        // from timer1 and the new place on the panel.
        QVERIFY(QTest::qWaitFor([&] { return form.core().panel().NumOfDevOnPanel() == 4; }, 10000));
        QCOMPARE(ticks, 3);
        QCOMPARE(form.core().intake().sampleCounter() - before, 12);
        // The newcomer has no name yet, so its row in the list is expected to show its long
        // address.
        QCOMPARE(shownRow, FormatLongAddress(newcomer));
        QCOMPARE(form.core().panel().place(3)->longAddress, newcomer);
        // The handler works on the form and the dialog, so it is stopped before the form closes.
        timer1.stop();
        form.close();
    }

    // A main window destroyed without being closed, with a chart open: the
    // windows go before the core they show, and the core's parts in the
    // reverse order of their construction (run under AddressSanitizer).
    void destroyedWithoutClosing()
    {
        test::TestEnv te;
        writeFourSamplers(te);
        {
            // There is no form.close() in this scope on purpose for the test: the destructors
            // alone must take down the window with two charts open.
            test::MainWindowRig formWindow(te.env());
            TMainForm &form = formWindow.form;
            form.setPromptRecorder([](const QString &) {});
            form.show();
            form.OpenDayChart(1);
            form.OpenDayChart(2);
            QVERIFY(form.dayChart(1) && form.dayChart(2));
        }
        // The end of the log shows how far the destruction came: the line about the TCP server
        // must be the very last one written.
        QVERIFY(te.readFile("KVRLog.txt").endsWith(": TCP server destroyed\r\n"));
    }

    // The dialog shows the fields of the chosen device's type, and only those.
    void configDialogFieldsByType_data()
    {
        // The flag "mail" covers the high count and the e-mail address, which type 2 lacks
        // although it has alarm levels. An empty typeText marks a type the dialog does not know.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("typeText");
        QTest::addColumn<bool>("alarms");
        QTest::addColumn<bool>("mail");
        QTest::addColumn<bool>("readout");
        QTest::newRow("Audio Sampler") << 1 << "Audio Sampler" << true << true << false;
        QTest::newRow("Audio Level Indicator") << 2 << "Audio Level Indicator" << true << false << false;
        QTest::newRow("Com Controller") << 3 << "Com Controller" << false << false << false;
        QTest::newRow("Mirelo meter") << 4 << "Mirelo meter" << true << true << false;
        QTest::newRow("Quibra meter") << 5 << "Quibra meter" << false << false << true;
        QTest::newRow("unknown") << 9 << "" << false << false << false;
    }
    void configDialogFieldsByType()
    {
        QFETCH(int, type);
        QFETCH(QString, typeText);
        QFETCH(bool, alarms);
        QFETCH(bool, mail);
        QFETCH(bool, readout);
        test::TestEnv te;
        TTranslate::installShippedLanguages(te.env());
        // The dialog is built here without a main window. The parts are declared in the order in
        // which they use each other, so each outlives those that hold a reference to it.
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, prompts);
        FrameLink link;
        DIZI dizi(link);
        DeviceConfigSender sender(reg, dizi);
        // A first device of a known type occupies row 0, so the checks below cannot pass merely
        // because the dialog shows the first row by default.
        reg.AddDevice(1, "Other", 1, 0x1001, {}, false, 0, 60, 85, 1, {});
        reg.AddDevice(type, "Shown", 2, 0x1002, "Here", false, 0, 65, 80, 4, "a@b.dk");
        TConfigDevices dlg(te.env(), reg, sender, panel, prompts);
        dlg.PreselectDevice(2);
        dlg.show();
        QCOMPARE(dlg.ListBox1->currentRow(), 1);
        const bool known = !typeText.isEmpty();
        // For an unknown type the row is still selected, but no device counts as shown: the index
        // is -1, a message appears and the fields stay hidden.
        QCOMPARE(dlg.shownDevice(), known ? 1 : -1);
        QCOMPARE(prompts.infos, known ? QStringList() : QStringList{"Config Device - Unknown Device"});
        // isVisibleTo() asks about the field relative to the dialog, so the answer does not depend
        // on whether the dialog itself is on the screen.
        QCOMPARE(dlg.DeviceTypeLabel->isVisibleTo(&dlg), known);
        QCOMPARE(dlg.NameEdit->isVisibleTo(&dlg), known);
        if (known) {
            QCOMPARE(dlg.DeviceTypeLabel->text(), typeText);
            QCOMPARE(dlg.NameEdit->text(), QString("Shown"));
            QCOMPARE(dlg.LongAddrValueLabel->text(), FormatLongAddress(2));
        }
        QCOMPARE(dlg.AlarmLowEdit->isVisibleTo(&dlg), alarms);
        QCOMPARE(dlg.AlarmHighEdit->isVisibleTo(&dlg), alarms);
        QCOMPARE(dlg.AlarmHighCountUpDown->isVisibleTo(&dlg), mail);
        QCOMPARE(dlg.EmailEdit->isVisibleTo(&dlg), mail);
        QCOMPARE(dlg.ReadoutLevelCombo->isVisibleTo(&dlg), readout);
        QCOMPARE(dlg.ReadoutDatePicker->isVisibleTo(&dlg), readout);
        // The device was added without a binding, so the label for the partner stays hidden for
        // every type.
        QCOMPARE(dlg.BindedToValueLabel->isVisibleTo(&dlg), false);
        test::QWidgetShot::save(&dlg, QStringLiteral("config_dialog_type_%1").arg(type));
        dlg.reject();
    }

    void keyFilterTable()
    {
        // Digits, editing and moving keys and the keys that type nothing have to pass, or the edit
        // could not be corrected or the dialog left with Escape.
        for (int k : {int(Qt::Key_0), int(Qt::Key_9), int(Qt::Key_Backspace), int(Qt::Key_Delete), int(Qt::Key_Left),
                      int(Qt::Key_Home), int(Qt::Key_F12), int(Qt::Key_NumLock), int(Qt::Key_Escape)})
            QVERIFY2(TConfigDevices::alarmKeyAllowed(k), qPrintable(QString::number(k)));
        // Minus and period are refused along with letters, so only whole levels without a sign can
        // be typed. Return and Tab are refused by the filter too.
        for (int k : {int(Qt::Key_A), int(Qt::Key_Return), int(Qt::Key_Tab), int(Qt::Key_Minus), int(Qt::Key_Period),
                      int(Qt::Key_Space)})
            QVERIFY2(!TConfigDevices::alarmKeyAllowed(k), qPrintable(QString::number(k)));
    }
};

// The tests show real widgets, so they need the full application object and not the variant
// without a GUI.
QTEST_MAIN(TestPanelWindows)
#include "tst_panelwindows.moc"
