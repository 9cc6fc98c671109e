/*
 * Drives the real main window and checks both what it shows and what it leaves on disk. Most tests
 * follow one path: write a configuration or device file into a TestEnv, build a MainWindowRig on
 * it, show the form, act through the form or its core, then read the widgets or the files. Files
 * have to be written before the rig is built, because the window picks them up while it starts.
 * Values saved by closing are read only after close(). Timers are often fired by hand, so that
 * long intervals take no real time.
 */
#include "base/clock.h"
#include "meter/metersources.h"
#include "meter/mirelolink.h"
#include "base/configkeys.h"
#include "base/inifile.h"
#include "app/maincore.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"
#include "charts/ui/daychartwindow.h"
#include "devices/ui/configdevices.h"
#include "app/demonetwork.h"
#include "sim/simcontroller.h"
#include "support/fakeftdi.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <qcustomplot.h>

using namespace kelvora;

// Every slot builds its own TestEnv, so no configuration, log or device file passes from one test
// to the next, and a slot gives the same result when it is run alone.
class TestMainForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts without writing a configuration and reads the file twice. While the window is open
    // ComPort is absent; after close() it holds 1, beside the window's size and position. The
    // difference between the two reads shows that closing stores these values.
    void firstStartAndClose()
    {
        test::TestEnv te;
        {
            // The rig lives in an inner scope, so the window and its core are gone before the
            // configuration is read the second time.
            test::MainWindowRig formWindow(te.env());
            TMainForm &form = formWindow.form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));

            // Translated, not raw keys.
            QCOMPARE(form.windowTitle(), QString("Kelvora"));
            // The ampersand marks the mnemonic letter of a Qt menu text and is part of the string
            // that is compared.
            QCOMPARE(form.File1->text(), QString("&File"));
            QCOMPARE(form.Device1->text(), QString("&Device"));
            QCOMPARE(form.HelpAboutItem->text(), QString("&About Kelvora..."));
            QCOMPARE(form.workspace().AddToCompareButton->text(), QString("Add To Compare"));
            // A text without a translation appears as its key, such as |1| in aboutBox(). A
            // leading bar in the menu bar therefore means a missing entry in the language file.
            for (QAction *a : form.menuBar()->actions())
                QVERIFY2(!a->text().startsWith('|'), qPrintable(a->text()));

            // Hidden service items, visible delete item.
            QVERIFY(!form.ForceDiscoverNetwork->isVisible());
            QVERIFY(!form.ForceSetComcontrollertime->isVisible());
            QVERIFY(!form.ShowTestDialogMenuItem->isVisible());
            QVERIFY(form.ShowDeleteDevice1->isVisible());
            QVERIFY(form.BindDevices1->isEnabled());
            QVERIFY(form.ShowDeleteDevice1->isEnabled());
            QVERIFY(!form.ListBoxLogIt->isVisible());
            QCOMPARE(form.Panel1->height(), 113);
            QCOMPARE(form.workspace().column()->width(), 241);
            QVERIFY(!form.workspace().AddToCompareButton->isEnabled());
            QVERIFY(!form.workspace().GraphStartTimeEdit->isEnabled());

            // The folder, the language file, the configuration and the log exist.
            QVERIFY(QFile::exists(te.dataFolder() + "language/Kelvora_English.ini"));
            QVERIFY(QFileInfo(te.dataFolder() + "AudioSamplerData").isDir());
            IniFile ini(te.env().configPath());
            QCOMPARE(ini.readString("Application", "Version", "?"), QString(KELVORA_VERSION));
            // The adjacent literals join into one string, so the line break must follow the
            // version directly; a longer version text would not match.
            QVERIFY(te.readFile("KVRLog.txt").contains(": Kelvora Started - version: " KELVORA_VERSION "\r\n"));
            QVERIFY(!ini.valueExists("Communication", "ComPort"));

            test::QWidgetShot::save(&form, "mainform");
            // A size chosen here, just before the close, gives the second read known numbers to
            // look for: 1100 by 700.
            form.resize(1100, 700);
            form.close();
        }
        IniFile ini(te.env().configPath());
        // The fallback of -1 is neither a port nor a size the test expects, so an entry that was
        // never written cannot pass for a stored value.
        QCOMPARE(ini.readInteger("Communication", "ComPort", -1), 1);
        QCOMPARE(ini.readInteger("MainDialogPosition", "Width", -1), 1100);
        QCOMPARE(ini.readInteger("MainDialogPosition", "Height", -1), 700);
        QVERIFY(ini.valueExists("MainDialogPosition", "Top"));
        QVERIFY(ini.valueExists("MainDialogPosition", "Left"));
    }

    // Two sizes are in play. The window opens with the stored 900 by 650; then control view is
    // switched on, the window is resized to 1000 by 200 and closed. The file must still say 900 by
    // 650, so a size taken in control view does not replace the normal one.
    void savedSizeIsAppliedAndControlViewKeepsIt()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[MainDialogPosition]\r\nWidth=900\r\nHeight=650\r\n"
                                    "[Communication]\r\nComPort=0x0C\r\n");
        {
            test::MainWindowRig formWindow(te.env());
            TMainForm &form = formWindow.form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCOMPARE(form.size(), QSize(900, 650));
            // The port stands in the file as 0x0C and is read as hexadecimal: 12.
            QCOMPARE(form.core().comPort(), 12);
            form.setControlViewOn(true);
            // Both numbers differ from the stored ones, so a close that saved the current size
            // would show in width and height alike.
            form.resize(1000, 200);
            form.close();
        }
        IniFile ini(te.env().configPath());
        QCOMPARE(ini.readInteger("MainDialogPosition", "Width", -1), 900);
        QCOMPARE(ini.readInteger("MainDialogPosition", "Height", -1), 650);
        // The port comes back as 12 after a load and a save, whichever notation the file now uses.
        QCOMPARE(ini.readInteger("Communication", "ComPort", -1), 12);
    }

    // Follows the link field through its three states: waiting for an answer, connected with
    // samplers and a TCP client, and lost. Between the last two it checks the field's place in the
    // status bar at two window widths, and that its minimum width does not fall again.
    void linkFieldAtTheRightOfTheStatusBar()
    {
        test::TestEnv te;
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the client
        // below asks serverPort() for the number really in use.
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        DemoNetwork demo;
        QVERIFY(demo.start(te.env()));
        // Declared before the rig, which gets its address: locals are destroyed in reverse order,
        // so the window goes first and the object outlives it.
        test::FakeFtdi ftdi;
        test::MainWindowRig formWindow(te.env(), &ftdi);
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([](const QString &) {});
        QLabel *field = form.linkStatusLabel();
        // The prefix is read from the environment only now, after demo.start(). The final 1 is the
        // default port number, as the configuration above names no ComPort.
        QCOMPARE(field->text(), QString("Controller %1 \u00B7 waiting for an answer")
                                    .arg(qEnvironmentVariable("KELVORA_PORT_PREFIX") + "1"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // The simulated controller reports itself; a second of measurements
        // and a TCP client follow.
        auto pumpUntil = [&](auto done) {
            // A bound of ten seconds turns a condition that never comes true into a failed check
            // at the caller instead of a test that hangs.
            QDeadlineTimer deadline(10000);
            while (!done() && !deadline.hasExpired()) {
                // Firing the link's timer in each pass moves the exchange with the simulator along
                // without waiting for the timer's own interval.
                form.core().link().Timer1.fire();
                QCoreApplication::processEvents();
                if (!done())
                    QTest::qWait(1);
            }
            // The condition is asked once more rather than the deadline, so a pass that succeeds
            // just as the time runs out still counts.
            return done();
        };
        // The controller has to be connected before the simulator's tick below, whose measurements
        // the sampler count in the field depends on.
        QVERIFY(pumpUntil([&] { return form.core().supervision().connected(); }));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, form.core().tcpServer().serverPort());
        demo.simulator()->tick();
        // The text ends this way only when both have happened: data from four samplers has been
        // taken in and the server has accepted the client. Either may come first, so the whole
        // ending is awaited at once.
        QVERIFY(pumpUntil([&] { return field->text().endsWith("4 of 4 samplers live \u00B7 1 TCP client"); }));
        QCOMPARE(field->property("linkState").toString(), QString("connected"));
        // A long message on the left competes with the field for room, which makes the width
        // checks below a real test of the layout.
        form.core().shell().setStatusTextDirect("New Audio Sampler found MacAddr = 00:13:a2:00:40:b0:00:11 SA = 4097");

        for (int width : {1024, 1280}) {
            form.resize(width, 700);
            // The new size reaches the status bar's layout through events; without this pass the
            // geometry below could still be that of the previous width.
            QCoreApplication::processEvents();
            // Whole, at the right, left of the history progress bar.
            QVERIFY(field->isVisible());
            // A width below the size hint would mean that the text is cut off.
            QVERIFY2(field->width() >= field->sizeHint().width(), qPrintable(QString::number(width)));
            QVERIFY(field->geometry().left() > form.statusLabel()->geometry().left());
            QVERIFY(field->geometry().right() < form.CCHistoryDataProgressBar->geometry().left());
            test::QWidgetShot::save(&form, QStringLiteral("mainform_link_%1").arg(width));
        }

        // Within a state the field does not shrink back and forth.
        const int before = field->minimumWidth();
        // Twelve clients make the text longer than one client does. The hint is taken while the
        // long text stands, then the count returns to 1, and the minimum width must remain at the
        // larger of the old minimum and that hint.
        form.core().linkStatus().setTcpClients(12);
        const int wide = field->sizeHint().width();
        form.core().linkStatus().setTcpClients(1);
        QCOMPARE(field->minimumWidth(), std::max(before, wide));

        // Lost: six unanswered pings after a discovery tick.
        demo.simulator()->setSilent(true);
        // The simulator is silenced first; otherwise an answer to this discovery could keep the
        // link alive.
        form.core().supervision().DiscoverNetworkTimer.setEnabled(true);
        form.core().supervision().DiscoverNetworkTimer.fire();
        for (int i = 0; i < 6; ++i)
            form.core().supervision().PingTimeOutTimer.fire();
        // Since the six timeouts were fired by hand, hardly any real time has passed and the field
        // still reads 00:00.
        QCOMPARE(field->text(), QString("Controller lost 00:00 ago"));
        QCOMPARE(field->property("linkState").toString(), QString("lost"));
        QCoreApplication::processEvents(); // the status bar's layout follows the shorter text
        test::QWidgetShot::save(&form, "mainform_link_lost");
        form.close();
    }

    // Closes the window from a timer while the device dialog is open, and finds out who ended the
    // dialog. The dialog comes through the prompt queue, so it opens only once QTRY_VERIFY runs
    // the event loop; the timer goes on ticking inside the dialog's own loop.
    void closingAnswersAnOpenDialog()
    {
        test::TestEnv te;
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TConfigDevices &dlg = form.configDialog();
        form.core().promptQueue().showConfigDialog(0);
        // Here -1 means the dialog has not been seen open yet, 0 that the window was told to
        // close, and a higher number how many ticks the dialog stayed open after that.
        int ticksAfterClose = -1;
        QTimer stop; // a stop signal while the dialog waits for a person
        connect(&stop, &QTimer::timeout, &form, [&] {
            // Ticks before the dialog opens and after it has gone are not counted.
            if (!dlg.isVisible())
                return;
            if (ticksAfterClose < 0) {
                // Set before close(), so that a tick arriving while close() still runs is counted
                // and does not close the window a second time.
                ticksAfterClose = 0;
                form.close();
            } else if (++ticksAfterClose > 50) {
                // At the 51st tick the test rejects the dialog itself, so a failure ends in the
                // comparison below and not in a dialog that waits forever.
                dlg.reject(); // the close left it open
            }
        });
        stop.start(5);
        QTRY_VERIFY(ticksAfterClose >= 0 && !dlg.isVisible());
        // The wait above ends in either case; the count tells them apart. It is 0 when close()
        // ended the dialog and 51 when the test had to.
        QCOMPARE(ticksAfterClose, 0);
        QVERIFY(form.core().isShutDown());
    }

    void closeStopsEveryTimer()
    {
        test::TestEnv te;
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.show();
        MainCore &core = form.core();
        // Switched on by hand, so that at least this timer is surely running when the window
        // closes and the check has something to find.
        core.supervision().PingTimeOutTimer.setEnabled(true);
        form.close();
        // Every timer of the core, each reached through the subsystem that
        // owns it and stops it.
        const QList<TTimer *> timers{&core.search().DeviceSearchTimer,
                                     &core.supervision().SystemStartUpTimer,
                                     &core.supervision().DiscoverNetworkTimer,
                                     &core.supervision().PingTimeOutTimer,
                                     &core.shell().StatusBarTextTimer(),
                                     &core.supervision().SetCCTimeTimer,
                                     &core.supervision().SendPCStartedTimer,
                                     &core.intake().CCHistoryDataProgressBarTimer,
                                     &core.intake().ClearProgressBarTimer,
                                     &core.intake().ClockWatchTimer,
                                     &core.tcpServer().TcpServerTimer,
                                     &core.tcpServer().TcpAcceptRetryTimer,
                                     &findMeterSource<MireloMeterLink>(core.meterSources())->MLOtimeTimer,
                                     &core.link().Timer1,
                                     &core.journal().JournalTimer,
                                     &core.alarmEpisodes().EscalationTimer,
                                     &core.watchdog().LoopLatencyTimer,
                                     &core.heartbeat().HeartbeatTimer,
                                     &core.reports().mailTimer(),
                                     &core.linkStatus().agoTimer()};
        // Only listed timers are checked: a timer added to the core needs its own entry above. The
        // name in the message tells which one kept running.
        for (TTimer *t : timers)
            QVERIFY2(!t->enabled(), qPrintable(t->name()));
    }

    // The first samples of many samplers come in one second; their charts
    // open one per turn of the event loop, never all inside the one call
    // that stored the samples (the window would stand still meanwhile).
    void firstSampleChartsOpenOnePerTurn()
    {
        test::TestEnv te;
        QByteArray rows;
        // Gives six devices with distinct addresses: short 4097 to 4102, and long ones ending in
        // 0x11, 0x22 and so on up to 0x66.
        for (int i = 0; i < 6; ++i)
            rows += QStringLiteral("<ROW Name=\"Sampler %1\" ShortAddress=\"%2\" Type=\"1\" LongAddress=\"%3\" "
                                   "AlarmLevelLow=\"70\" AlarmLevelHigh=\"95\" AlarmLevelHighCount=\"3\"/>")
                        .arg(i + 1)
                        .arg(0x1001 + i)
                        .arg(0x0013A20040B00000LL + 0x11 * (i + 1))
                        .toUtf8();
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
                     "<METADATA><FIELDS><FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/><FIELD attrname=\"Type\" fieldtype=\"i4\"/>"
                     "<FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/><FIELD attrname=\"AlarmLevelLow\" fieldtype=\"i4\"/>"
                     "<FIELD attrname=\"AlarmLevelHigh\" fieldtype=\"i4\"/>"
                     "<FIELD attrname=\"AlarmLevelHighCount\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>"
                     "<ROWDATA>" + rows + "</ROWDATA></DATAPACKET>");
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.core().panel().NumOfDevOnPanel(), 6);
        // Counts finished replots for each chart. A chart's presence in the table also marks it as
        // already connected.
        QHash<QWidget *, int> replots;
        // Connected before any chart exists, so that each one is watched from its first activation
        // and early replots are not missed.
        connect(form.MdiArea, &QMdiArea::subWindowActivated, this, [&](QMdiSubWindow *sub) {
            auto *chart = sub ? qobject_cast<TDataDisplayChild *>(sub->widget()) : nullptr;
            // A window can be activated repeatedly, and the signal carries null when none is
            // active. A second connection to the same chart would count each replot twice.
            if (chart && !replots.contains(chart)) {
                replots.insert(chart, 0);
                connect(chart->chart(), &QCustomPlot::afterReplot, chart, [&replots, chart] { ++replots[chart]; });
            }
        });
        // The first second of each device (as the stream announces it).
        auto announce = [&](int p) {
            // The signal is emitted directly, with the long address the panel holds for that
            // place, so the window's reaction is tested without a record passing through the
            // intake.
            AcceptedSample a;
            a.position = p;
            a.longAddress = form.core().panel().place(p)->longAddress;
            a.sample.time = Clock::now();
            a.sample.laeq = 60.0f;
            Q_EMIT form.core().intake().sampleAccepted(a);
        };
        for (int p = 0; p < 6; ++p)
            announce(p);
        announce(2); // a second sample asks for nothing more
        // Still inside the calling code, before any event has run: the signals have only asked for
        // charts.
        QCOMPARE(form.MdiArea->subWindowList().size(), 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Asks for fewer than six, not exactly one, since a single processEvents() call may work
        // through more than one turn.
        QVERIFY(form.MdiArea->subWindowList().size() < 6);
        QTRY_COMPARE(form.MdiArea->subWindowList().size(), 6);
        // Each chart came to the front maximised for a moment, but only the
        // one left in front draws its plot.
        QMdiSubWindow *front = form.MdiArea->activeSubWindow();
        QVERIFY(front);
        // Waiting until the front chart has drawn gives the others the same turns of the event
        // loop, so a count of zero below means they were passed over.
        QTRY_VERIFY(replots.value(front->widget()) > 0);
        for (QMdiSubWindow *sub : form.MdiArea->subWindowList())
            if (sub != front)
                QVERIFY2(replots.value(sub->widget()) == 0, qPrintable(sub->widget()->objectName()));
        QStringList titles;
        for (QMdiSubWindow *sub : form.MdiArea->subWindowList())
            titles << sub->widget()->objectName();
        // Sorted, so the order in which the charts opened does not matter. Six different names
        // also prove that the second sample of place 2 opened no extra chart.
        titles.sort();
        QCOMPARE(titles, (QStringList{"DayChart0", "DayChart1", "DayChart2", "DayChart3", "DayChart4", "DayChart5"}));
        form.close();
    }

    // A plain click toggles debug mode alone. A click with Ctrl and Alt toggles the list and
    // leaves debug mode on both times, so hiding the list does not end the debugging.
    void debugSwitch()
    {
        test::TestEnv te;
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.show();
        AppShell &shell = form.core().shell();
        QVERIFY(!shell.debugOn());

        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton);
        QVERIFY(shell.debugOn());
        QVERIFY(!form.ListBoxLogIt->isVisible());
        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton);
        QVERIFY(!shell.debugOn());

        const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton, ctrlAlt);
        QVERIFY(shell.debugOn());
        QVERIFY(form.ListBoxLogIt->isVisible());
        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton, ctrlAlt);
        QVERIFY(shell.debugOn()); // always left on
        QVERIFY(!form.ListBoxLogIt->isVisible());

        // The list is hidden by now and must still take lines. A count of exactly 2 also shows
        // that the clicks above added none.
        shell.AddDebugLine("a");
        shell.AddDebugLine("b");
        QCOMPARE(form.ListBoxLogIt->count(), 2);
        QCOMPARE(form.ListBoxLogIt->item(1)->text(), QString("b"));

        // A long run keeps adding lines (mail sessions, stall figures): the
        // view keeps the latest, in order.
        const int n = TMainForm::kMaxDebugLines + 500;
        // With "a" and "b" the list receives kMaxDebugLines + 502 lines. The oldest 502 go, which
        // are the two letters and the numbers 0 to 499, so the first one left is 500.
        for (int i = 0; i < n; ++i)
            shell.AddDebugLine(QString::number(i));
        QCOMPARE(form.ListBoxLogIt->count(), TMainForm::kMaxDebugLines);
        QCOMPARE(form.ListBoxLogIt->item(0)->text(), QString::number(n - TMainForm::kMaxDebugLines));
        QCOMPARE(form.ListBoxLogIt->item(TMainForm::kMaxDebugLines - 1)->text(), QString::number(n - 1));
    }

    // The program's name decides both the data folder and the name of the configuration file. A
    // Windows path loses its folders and the .exe ending, while a Unix path loses its folders
    // only.
    void otherProgramNameGetsItsOwnFolder()
    {
        test::TestEnv te("Other");
        QCOMPARE(te.dataFolder(), te.appData() + "/Other/");
        QCOMPARE(te.env().configPath(), te.appData() + "/Other/Other.ini");
        QCOMPARE(AppEnvironment::programNameFromPath("C:\\Programs\\Other.exe"), QString("Other"));
        QCOMPARE(AppEnvironment::programNameFromPath("/usr/bin/kelvora"), QString("kelvora"));
    }

    void aboutBox()
    {
        test::TestEnv te;
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        TAboutBox box(te.env(), &form);
        QCOMPARE(box.Version->text(), QString("Version: " KELVORA_VERSION));
        QCOMPARE(box.windowTitle(), QString("About Kelvora"));
        box.show();
        test::QWidgetShot::save(&box, "aboutbox");
        box.close();

        // Without the key in the language file the caption is the key itself.
        test::TestEnv bare;
        // The section exists but is empty, so the file is found and only the lookup of the key
        // fails. It must be in place before the box is built, which sets its caption on
        // construction.
        bare.writeFile("language/Kelvora_English.ini", "[AboutDialog]\r\n");
        TAboutBox plain(bare.env());
        QCOMPARE(plain.windowTitle(), QString("|1|"));
    }
};

// Widgets need a QApplication, which this macro creates. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
