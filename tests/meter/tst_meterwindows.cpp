/*
 * Drives the main window through one search tick that finds a simulated Mirelo meter on a
 * pseudo-terminal and a fake USB meter. The Mirelo bring-up advances only when the test moves the
 * manual timers, while the USB readout runs by itself in the background. Values entered from the
 * prompt callback decide where the USB recording is filed and at what level. The last checks read
 * that result back from the day file, after the window is closed.
 */
#include "app/maincore.h"
#include "app/promptrouter.h"
#include "app/ui/mainform.h"
#include "base/clock.h"
#include "charts/ui/daychartwindow.h"
#include "devices/ui/configdevices.h"
#include "meter/fakeusbmeter.h"
#include "meter/mirelo.h"
#include "meter/mirelolink.h"
#include "meter/quibrareader.h"
#include "sim/ptypair.h"
#include "sim/simmirelo.h"
#include "support/fakeftdi.h"
#include "support/testenv.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QTimeEdit>
#include <QPushButton>
#include <QtTest>

#include <cmath>

using namespace kelvora;

class TestMeterWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The main window with both meters: the USB meter's configuration
    // dialog with its wheel level and end time, the readout's progress with
    // the time left and Cancel, the values filed with the wheel and end time
    // entered there, and the Mirelo meter's ear.
    void metersInTheMainWindow()
    {
        test::TestEnv te;
        // Noon today puts the end time entered in the dialog, 9:15, in the past of the same day.
        Clock::setNow(QDateTime(QDate::currentDate(), QTime(12, 0)));
        QTemporaryDir links;
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n[Settings]\r\n"
                                    "DisplayTextInStatusBarEanabled=1\r\n");
        te.writeFile("Mirelo.dat", QByteArray(120, 'i'));

        // Port 2 has to agree in three places: this link, the FTDI device below and the short
        // address 0xFF02 looked up later.
        PtyPair pty;
        QVERIFY(pty.linkAs(links.path() + "/tty", 2));
        SimMirelo::Options opt;
        // Must equal the size of Mirelo.dat, since the bring-up below waits for exactly this many
        // echoed bytes.
        opt.imageSize = 120;
        opt.realTimers = false;
        SimMirelo sim(pty.masterFd(), opt);
        test::FakeFtdi ftdi;
        ftdi.devices << test::FakeFtdi::Device{QStringLiteral("MR0417"), QStringLiteral("Mirelo"), 2, {}};
        FakeUsbMeter usb;
        // Inverts the level formula for a wheel at 65 dB, level = 10*log10(raw) + 65 - 17.5, for a
        // curve between 56 and 72 dB. The first value is 10^1.65, rounded to 45. At one value a
        // minute, 600 values ending at 9:15 begin at 23:16 the day before.
        QList<uint16_t> raw;
        for (int m = 0; m < 600; ++m)
            raw << static_cast<uint16_t>(std::lround(std::pow(10.0, (64.0 + 8.0 * std::sin(m / 40.0) - 47.5) / 10.0)));
        usb.setRecording(raw);
        // Slows the readout so that its progress, time left and Cancel button can be observed
        // before it ends.
        usb.setTransactionDelayMs(20);

        PromptRouter router;
        MainCore core(te.env(), router, &ftdi, nullptr, &usb);
        core.setClosePauseMs(0);
        TMainForm form(core);
        // The router exists before the core and the form after it, so the target can only be set
        // here; it must be in place before the search tick raises a prompt.
        router.setTarget(&form);
        MireloMeterLink &mirelo = *findMeterSource<MireloMeterLink>(core.meterSources());
        QuibraReader &quibraReader = *findMeterSource<QuibraReader>(core.meterSources());
        auto *config = form.findChild<TConfigDevices *>();
        QVERIFY(config);
        int dialogs = 0;
        form.setPromptRecorder([&](const QString &what) {
            if (what != QLatin1String("config dialog"))
                return;
            ++dialogs;
            // The user sets the meter's wheel to 65 dB and the end of the
            // recording to 9:15 today.
            config->show();
            // Visibility tells the two dialogs apart: values are entered only when the wheel combo
            // shows, which is why the dialog is shown first.
            auto *combo = config->findChild<QComboBox *>(QStringLiteral("ReadoutLevelCombo"));
            if (combo && combo->isVisible()) {
                combo->setEditText(QStringLiteral("65"));
                // The 40 seconds are dropped on filing: the last value is expected at 9:15:00.
                config->findChild<QTimeEdit *>()->setTime(QTime(9, 15, 40));
                config->resize(config->sizeHint());
                test::QWidgetShot::save(config, "quibra_config_dialog");
            }
        });
        form.resize(1280, 760);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        auto *bar = form.findChild<QProgressBar *>(QStringLiteral("CCHistoryDataProgressBar"));
        auto *left = form.findChild<QLabel *>(QStringLiteral("MeterReadoutText"));
        auto *cancel = form.findChild<QPushButton *>(QStringLiteral("MeterReadoutCancelButton"));
        QVERIFY(bar && left && cancel);
        QVERIFY(!cancel->isVisible());

        // The search tick finds both meters.
        QVERIFY(core.search().DeviceSearchTimer.fire());
        QTRY_VERIFY(mirelo.bringingUp(2));
        // Each wait is ended by hand only after its bytes have arrived: one for the wake-up, then
        // the 120 of the echo. Advancing sooner would let the step judge an incomplete answer.
        TTimer::advanceManual(MireloMeterLink::kLineResetMs);
        QTRY_COMPARE(mirelo.bringUpBytesWaiting(2), 1);
        TTimer::advanceManual(MireloMeterLink::kWakeUpWaitMs);
        QTRY_COMPARE(mirelo.bringUpBytesWaiting(2), 120);
        TTimer::advanceManual(MireloMeterLink::kImageEchoWaitMs);
        QTRY_VERIFY(sim.timeMessages() > 0);
        TTimer::advanceManual(MireloMeterLink::kAfterTimeMs);
        QCOMPARE(mirelo.meterCount(), 1);

        // Reading: the bar moves, the time left and Cancel show.
        QTRY_VERIFY_WITH_TIMEOUT(quibraReader.phase() == QuibraReader::Phase::Reading && bar->value() > 0,
                                 20000);
        QTRY_VERIFY(left->text().contains(QLatin1String("left")));
        QVERIFY(cancel->isVisible());
        QVERIFY(left->isVisible());
        // Lets pending layout work finish before positions and widths are measured.
        QCoreApplication::processEvents();
        // Whole and inside the window, right of the bar.
        const QRect inForm(cancel->mapTo(&form, QPoint(0, 0)), cancel->size());
        QVERIFY2(form.rect().contains(inForm), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(inForm.x()).arg(inForm.y()).arg(inForm.width()).arg(inForm.height())));
        // A width below the size hint would mean the text is cut off.
        QVERIFY(cancel->width() >= cancel->sizeHint().width());
        QVERIFY(left->width() >= left->sizeHint().width());
        test::QWidgetShot::save(&form, "mainform_quibra_reading");

        QTRY_VERIFY_WITH_TIMEOUT(!quibraReader.busy(), 30000);
        QVERIFY(!cancel->isVisible());
        QVERIFY(!left->isVisible());
        QCOMPARE(dialogs, 2); // the USB meter and the Mirelo meter, both new
        QCOMPARE(core.panel().NumOfDevOnPanel(), 2);

        // The Mirelo meter measures.
        const qint64 now = Clock::nowSecs();
        // Stamps run from two seconds ago up to now, so the last record, 76 dB, is the one the
        // panel shows.
        for (int i = 0; i < 3; ++i)
            sim.sendRecord(static_cast<uint32_t>(now - 2 + i), 74.0 + i, 70.0, 95.0);
        // Exactly 3, although the readout has already filed its history: those values do not count
        // here.
        QTRY_COMPARE(core.intake().sampleCounter(), 3);
        const int mireloPlace = core.panel().positionOfShortAddress(0xFF02);
        QVERIFY(mireloPlace >= 0);
        QCOMPARE(core.panel().place(mireloPlace)->levelText, QStringLiteral("76"));

        // The recording was filed with the values of the dialog: the last
        // value at 9:15 with the wheel at 65 dB.
        const qint64 quibra = quibraReader.longAddress();
        int quibraPlace = -1;
        for (int p = 0; p < core.panel().NumOfDevOnPanel(); ++p)
            if (core.panel().place(p)->longAddress == quibra)
                quibraPlace = p;
        QVERIFY(quibraPlace >= 0);
        DayRecorder *r = core.intake().existingRecorder(quibraPlace);
        QVERIFY(r);
        core.panel().SelectPanelPlace(quibraPlace);
        QVERIFY(form.dayChart(quibraPlace));
        if (auto *sub = qobject_cast<QMdiSubWindow *>(form.dayChart(quibraPlace)->parentWidget())) {
            sub->showMaximized();
            form.findChild<QMdiArea *>()->setActiveSubWindow(sub);
        }
        QCoreApplication::processEvents();
        test::QWidgetShot::save(&form, "mainform_meters");
        form.close();
        // The file is named after the long address and today's date, so the part of the recording
        // before midnight is not looked for here.
        const QString day = QStringLiteral("AudioSamplerData/KVR%1-%2.dat")
                                .arg(quibra)
                                .arg(Clock::now().date().toString(QStringLiteral("dd-MM-yyyy")));
        const QByteArray bytes = te.readFile(day);
        QCOMPARE(bytes.size(), 86400 * 16);
        float last;
        // Each second takes 16 bytes, with the LAeq float first; 9:15 is second 33300, at offset
        // 532800.
        std::memcpy(&last, bytes.constData() + 16 * (9 * 3600 + 15 * 60), 4);
        // The last raw value is 153, which gives about 69.3 dB. With the wheel left at 60 dB it
        // would be 5 dB lower, so this also proves that the dialog's level was used.
        const float expected = 10.0f * std::log10(static_cast<float>(raw.last())) + 65.0f - 17.5f;
        // Filed levels have a floor of 45 dB, which this value does not reach.
        QCOMPARE(last, std::max(45.0f, expected));
        Clock::useSystemClock();
    }
};

// Widgets need a full QApplication, so the guiless main of the other meter tests would not do.
QTEST_MAIN(TestMeterWindows)
#include "tst_meterwindows.moc"
