#include "app/ui/mainform.h"
#include "reports/ui/reportdialog.h"

#include "base/clock.h"
#include "base/configkeys.h"
#include "app/maincore.h"
#include "meter/ui/quibrasettings.h"
#include "base/ttranslate.h"
#include "app/ui/aboutbox.h"
#include "base/timespan.h"
#include "app/ui/settingsdialog.h"
#include "outputs/ui/alarmlogdialog.h"
#include "outputs/ui/alarmwindowparts.h"
#include "outputs/ui/mailsettingsdialog.h"
#include "outputs/ui/mqttsettingsdialog.h"
#include "web/ui/websettingsdialog.h"
#include "base/ui/elidedlabel.h"
#include "base/ui/translatecontrols.h"
#include "base/ui/windowstyle.h"
#include "calibration/ui/calibrationform.h"
#include "charts/ui/chartexporter.h"
#include "charts/ui/comparechartwindow.h"
#include "charts/ui/daychartwindow.h"
#include "devices/longaddress.h"
#include "devices/ui/binddevicedlg.h"
#include "devices/ui/configdevices.h"
#include "devices/ui/deletedevice.h"
#include "service/ui/testdialog.h"
#include "devices/ui/devicepanelview.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMessageBox>
#include <QTimer>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QKeyEvent>
#include <QTextCharFormat>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("MainDialog");

// Keys of the discovery result texts, held as one list in this order.
const char *const kDiscoveryKeys[] = {"|S4|", "|S5|", "|S6|", "|S7|",  "|S8|",  "|S22|",
                                      "|S23|", "|S9|", "|S10|", "|S11|", "|S12|", "|S13|"};
// Further texts looked up by key alone and kept for later messages.
const char *const kTextKeys[] = {"|S3|",  "|S14|", "|S15|", "|S16|", "|S17|", "|S18|", "|S19|",
                                 "|S20|", "|S21|", "|F5|",  "|F6|",  "|F7|",  "|H1|",  "|H2|",  "|H3|"};
} // namespace

TMainForm::TMainForm(MainCore &core, QWidget *parent) : QMainWindow(parent), m_core(&core)
{
    construct();
}

void TMainForm::construct()
{
    const AppEnvironment &env = m_core->shell().env();
    setObjectName(QStringLiteral("MainForm"));
    // Construction: the core's start-up steps.
    buildMenus();
    buildLayout();
    applyStyle();

    m_panelView = new DevicePanelView(m_core->panel(), Panel1, DeviceNameListBox, this);
    connect(m_panelView, &DevicePanelView::placeChosen, this, &TMainForm::PanelPlaceChosen);
    connect(m_panelView, &DevicePanelView::earAreaClicked, this, &TMainForm::EarSelectionAreaMouseDown);
    connect(m_panelView, &DevicePanelView::controlViewRequested, this, &TMainForm::ControlViewImageClick);
    connect(m_panelView, &DevicePanelView::fullViewRequested, this, &TMainForm::FullViewImageClick);
    connect(&m_core->panel(), &DevicePanel::selectionChanged, this,
            [this](int p) { AddToCompareButton->setEnabled(p >= 0); });
    connect(&m_core->panel(), &DevicePanel::listsRebuilt, this, [this] {
        for (int p = 0; p < m_core->panel().NumOfDevOnPanel(); ++p)
            if (QWidget *chart = m_charts.value(p))
                chart->setWindowTitle(m_core->panel().place(p)->listText.section(QStringLiteral(": "), 0, 0));
    });
    // A device's chart opens with its first sample. Opening a chart takes
    // tens of milliseconds (a maximized plot), and the samplers of a network
    // all send their first sample within the same second: the charts open
    // one per turn of the event loop, so the window and the measurements
    // are never held up for the whole lot.
    connect(&m_core->intake(), &MeasurementIntake::sampleAccepted, this, [this](const AcceptedSample &a) {
        if (!a.stored()) {
            if (m_fast)
                m_fast->addLevel(static_cast<int>(a.sample.laeq), a.sample.time);
            return;
        }
        if (TDataDisplayChild *chart = m_charts.value(a.position)) {
            chart->onSampleAccepted(a);
            return;
        }
        if (a.interpolated || m_chartsToOpen.contains(a.longAddress))
            return;
        m_chartsToOpen.append(a.longAddress);
        if (!m_chartOpenScheduled) {
            m_chartOpenScheduled = true;
            QTimer::singleShot(0, this, &TMainForm::openNextFirstSampleChart);
        }
    });
    connect(&m_core->panel(), &DevicePanel::listsRebuilt, this, [this] {
        if (m_fast)
            m_fast->setSamplers(fastSamplerNames());
    });
    connect(&m_core->intake(), &MeasurementIntake::progressChanged, this, [this](int value, int maximum) {
        // The bar moves by a visible step at a time: repainting it for each of
        // a week's history samples would cost more than storing them.
        const int top = std::max(maximum, 1);
        const int step = std::max(1, top / 1000);
        if (CCHistoryDataProgressBar->maximum() != top || value == 0 || value >= top
            || std::abs(value - CCHistoryDataProgressBar->value()) >= step) {
            CCHistoryDataProgressBar->setMaximum(top);
            CCHistoryDataProgressBar->setValue(value);
        }
        const int records = m_core->intake().historyRecords();
        CCHistoryDataProgressBar->setToolTip(
            maximum > 0 && value > 0
                ? text(QStringLiteral("|H1|")).arg(QLocale::system().toString(records), QLocale::system().toString(maximum))
                : QString());
    });
    connect(&m_core->intake(), &MeasurementIntake::historyComplete, this, [this](int records) {
        m_core->shell().setStatusTextDirect(text(QStringLiteral("|H2|")).arg(QLocale::system().toString(records)));
    });
    // Day files appear while samples arrive, history above all: the bold
    // days of the calendar follow every few seconds.
    auto *calendarTimer = new TTimer(QStringLiteral("CalendarRefreshTimer"), 5000, true, this);
    calendarTimer->setOnTimer([this, seen = -1]() mutable {
        const int samples = m_core->intake().sampleCounter();
        if (samples != seen) {
            seen = samples;
            RefreshCalendar();
        }
    });
    // The chart in front belongs to the selected device, so the calendar
    // shows that device's days.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *sub) {
        const auto *chart = sub ? qobject_cast<TDataDisplayChild *>(sub->widget()) : nullptr;
        if (chart && chart->position() >= 0 && m_core->panel().selected() != chart->position())
            m_core->panel().SelectPanelPlace(chart->position());
    });
    connect(&m_core->panel(), &DevicePanel::noSignal, this, [this](int p) {
        if (TDataDisplayChild *c = m_charts.value(p))
            c->showNoSignal();
    });
    connect(&m_core->panel(), &DevicePanel::selectionChanged, this, [this](int) { RefreshCalendar(); });
    // A rebuilt panel starts without chart windows.
    connect(&m_core->panel(), &DevicePanel::placesCleared, this, [this] {
        // The fast chart's sampler list holds the old places: entry i would
        // switch fast mode on for whatever device holds place i-1 next.
        if (m_fast) {
            if (auto *sub = qobject_cast<QMdiSubWindow *>(m_fast->parentWidget()))
                sub->close();
            else
                m_fast->close();
        }
        const QList<TDataDisplayChild *> charts = m_charts.values();
        m_charts.clear();
        for (TDataDisplayChild *c : charts)
            if (auto *sub = qobject_cast<QMdiSubWindow *>(c->parentWidget()))
                sub->close();
    });
    connect(MonthCalendar1, &QCalendarWidget::clicked, this, &TMainForm::CalendarDayChosen);
    connect(MonthCalendar1, &QCalendarWidget::currentPageChanged, this, [this](int, int) { RefreshCalendar(); });
    connect(FixedTimeCheckBox, &QCheckBox::clicked, this, &TMainForm::FixedTimeChanged);
    connect(UpdateGraphButton, &QPushButton::clicked, this, &TMainForm::UpdateGraph);
    connect(GraphStartTimeEdit, &QLineEdit::returnPressed, this, &TMainForm::UpdateGraph);
    connect(GraphEndTimeEdit, &QLineEdit::returnPressed, this, &TMainForm::UpdateGraph);
    GraphStartTimeEdit->installEventFilter(this);
    GraphEndTimeEdit->installEventFilter(this);

    connect(&m_core->shell(), &AppShell::statusTextChanged, this,
            [this](const QString &t) {
                m_statusLabel->setText(t);
                m_statusLabel->setToolTip(t);
            });
    auto showLinkStatus = [this] {
        const LinkStatus &ls = m_core->linkStatus();
        static const char *const names[] = {"searching", "waiting", "connected", "lost"};
        const QString state = QString::fromLatin1(names[static_cast<int>(ls.state())]);
        m_linkStatusLabel->setText(ls.text());
        // Within one state the field only grows, so counts that change
        // their number of digits do not make the bar jump to and fro.
        const bool sameState = m_linkStatusLabel->property("linkState").toString() == state;
        m_linkStatusLabel->setMinimumWidth(
            sameState ? std::max(m_linkStatusLabel->minimumWidth(), m_linkStatusLabel->sizeHint().width()) : 0);
        m_linkStatusLabel->setProperty("linkState", state);
        // The colour follows the state through the style sheet.
        m_linkStatusLabel->style()->unpolish(m_linkStatusLabel);
        m_linkStatusLabel->style()->polish(m_linkStatusLabel);
    };
    showLinkStatus();
    connect(&m_core->linkStatus(), &LinkStatus::textChanged, m_linkStatusLabel, showLinkStatus);

    m_core->startUp();
    // A menu command's own answer, shown after the command returns.
    connect(&m_core->noiseMap(), &NoiseMapLauncher::startFailed, this,
            [this](const QString &t) { QTimer::singleShot(0, this, [this, t] { information(t); }); });

    // The other windows, each created once, after the language files are in place.
    m_settings = new TSettings(env, this);
    m_core->panel().setShowDecimal(m_settings->ShowDecimal());
    m_panelView->SetEarView(m_settings->EarViewIcon());
    connect(m_settings, &TSettings::showDecimalChanged, this, [this](bool on) { m_core->panel().setShowDecimal(on); });
    connect(m_settings, &TSettings::earViewChanged, this, [this](bool icon) { m_panelView->SetEarView(icon); });
    connect(m_settings, &TSettings::chartViewChanged, this, [this] {
        applyChartOptions();
        for (TDataDisplayChild *c : std::as_const(m_charts))
            c->reload();
    });
    connect(m_settings, &TSettings::showLCpeakChanged, this, &TMainForm::applyChartOptions);
    connect(FixedTimeCheckBox, &QCheckBox::toggled, this, &TMainForm::applyChartOptions);
    connect(Settings2, &QAction::triggered, this, [this] { m_settings->exec(); });
    Settings2->setEnabled(true);
    m_config = new TConfigDevices(env, m_core->registry(), m_core->deviceConfig(), m_core->panel(), *this, this);
    connect(ConFigureDevices1, &QAction::triggered, this, [this] { m_config->exec(); });
    ConFigureDevices1->setEnabled(true);
    m_bind = new TBindDeviceDlg(env, m_core->registry(), m_core->deviceConfig(), m_core->panel(), *this, this);
    connect(BindDevices1, &QAction::triggered, this, [this] { m_bind->exec(); });
    BindDevices1->setEnabled(true);
    m_delete = new TDeleteDevice(env, m_core->registry(), m_core->deletion(), *this, this);
    connect(ShowDeleteDevice1, &QAction::triggered, this, [this] { m_delete->exec(); });
    ShowDeleteDevice1->setEnabled(true);
    m_test = new TTestDialog(m_core->deviceFile(), m_core->discovery(), m_core->link().dizi(),
                             m_core->simulatedIncoming(), this);
    connect(m_test, &TTestDialog::deviceFileWritten, m_core, &MainCore::ReloadDeviceOnPanel);
    connect(ShowTestDialogMenuItem, &QAction::triggered, this, [this] {
        m_test->show();
        m_test->raise();
    });
    ShowTestDialogMenuItem->setEnabled(true);

    // The USB meter's readout: its wheel level and end time come from the
    // configuration dialog; the progress bar, the time left and a cancel
    // button show while it reads and stores, and the calendar follows.
    new QuibraSettingsFromDialog(*m_config, m_core->quibraReader(), this);
    auto *quibraLeft = new QLabel(this);
    quibraLeft->setObjectName(QStringLiteral("QuibraProgressText"));
    quibraLeft->hide();
    auto *quibraCancel = new QPushButton(this);
    quibraCancel->setObjectName(QStringLiteral("QuibraCancelButton"));
    quibraCancel->setText(QStringLiteral("Cancel"));
    quibraCancel->setToolTip(QStringLiteral("Stop reading the Quibra meter"));
    quibraCancel->setMaximumHeight(CCHistoryDataProgressBar->maximumHeight() + 8);
    quibraCancel->hide();
    statusBar()->addPermanentWidget(quibraLeft);
    statusBar()->addPermanentWidget(quibraCancel);
    connect(quibraCancel, &QPushButton::clicked, this, [this] { m_core->quibraReader().cancelReadout(); });
    connect(&m_core->quibraReader(), &QuibraReader::progressChanged, this,
            [this, quibraLeft, quibraCancel](int value, int maximum, int remaining) {
                const bool running = maximum > 0;
                if (!running)
                    quibraLeft->setMinimumWidth(0);
                quibraLeft->setVisible(running);
                quibraCancel->setVisible(running);
                CCHistoryDataProgressBar->setMaximum(std::max(maximum, 1));
                CCHistoryDataProgressBar->setValue(running ? value : 0);
                if (!running)
                    return;
                const bool reading = m_core->quibraReader().phase() == QuibraReader::Phase::Reading;
                QString text = reading ? QStringLiteral("Reading Quibra meter")
                                       : QStringLiteral("Storing Quibra values");
                // While reading, the time left is that of a full memory: the
                // recording may end sooner.
                const QString span = remaining >= 60 ? QStringLiteral("%1 min %2 s").arg(remaining / 60).arg(remaining % 60)
                                                     : QStringLiteral("%1 s").arg(remaining);
                if (remaining >= 0)
                    text += (reading ? QStringLiteral(": up to %1 left") : QStringLiteral(": %1 left")).arg(span);
                quibraLeft->setText(text);
                quibraLeft->setMinimumWidth(std::max(quibraLeft->minimumWidth(), quibraLeft->sizeHint().width()));
            });
    connect(&m_core->quibraReader(), &QuibraReader::calendarRefreshWanted, this, &TMainForm::RefreshCalendar);

    // Calibration, modal from the menu; the configuration dialog shows when
    // each device was last calibrated with success.
    m_calibrationForm = new TCalibrationForm(env, m_core->calibration().procedure(), this);
    connect(CalibrationMenuItem, &QAction::triggered, this, [this] { m_calibrationForm->exec(); });
    CalibrationMenuItem->setEnabled(true);
    m_config->setCalibrationDates(&m_core->calibration().history());
    ForceDiscoverNetwork->setEnabled(true);
    ForceSetComcontrollertime->setEnabled(true);
    connect(ForceDiscoverNetwork, &QAction::triggered, this, [this] { m_core->supervision().ForceDiscoverNetworkClick(); });
    connect(ForceSetComcontrollertime, &QAction::triggered, this,
            [this] { m_core->supervision().ForceSetComcontrollertimeClick(); });

    // Items the user does not see in normal use.
    ForceDiscoverNetwork->setVisible(false);
    ForceSetComcontrollertime->setVisible(false);
    ShowTestDialogMenuItem->setVisible(false);
    ShowDeleteDevice1->setVisible(true);

    // Creation step: saved position and translation.
    const Config &c = m_core->config();
    m_savedTop = c.read(cfg::MainTop);
    m_savedLeft = c.read(cfg::MainLeft);
    m_savedWidth = c.read(cfg::MainWidth);
    m_savedHeight = c.read(cfg::MainHeight);
    translate();
    // The alarm list docks below the work area (View > Alarms); the count
    // of alarms not acknowledged is in the window's title and the status line.
    m_alarms = new AlarmWindowParts(m_core->alarmEpisodes(), env, *this, FastMenu1,
                                    TTranslate(env).Lookup(kSection, QStringLiteral("|1|")));
    ViewAlarmsItem = m_alarms->viewAction();
}

TMainForm::~TMainForm()
{
    // Taken down while every member of this window still exists, in the
    // reverse order of construction: the chart windows, the dialogs and the
    // panel view, then the core they show. Left to Qt, the core (made first)
    // would go first and the closing windows would call into it. Nothing a
    // chart signals on its way out may reach the frame.
    for (TDataDisplayChild *c : MdiArea->findChildren<TDataDisplayChild *>())
        disconnect(c, nullptr, this, nullptr);
    const QList<QMdiSubWindow *> subWindows = MdiArea->subWindowList();
    for (QMdiSubWindow *sub : subWindows)
        delete sub;
    m_charts.clear();
    delete std::exchange(m_config, nullptr);
    delete std::exchange(m_bind, nullptr);
    delete std::exchange(m_delete, nullptr);
    delete std::exchange(m_test, nullptr);
    delete std::exchange(m_settings, nullptr);
    delete std::exchange(m_panelView, nullptr);
    delete std::exchange(m_alarms, nullptr);
    // The core that main() owns outlives the window; the connections to
    // this window go with it.
    m_core->disconnect(this);
    // What QWidget's destructor hides and deletes afterwards must not call
    // back into this half-destroyed window.
    const QList<QObject *> rest = findChildren<QObject *>();
    for (QObject *o : rest)
        o->disconnect(this);
}

QLabel *TMainForm::debugSwitch() const
{
    return m_showDebug;
}

AlarmListPane &TMainForm::alarmPane()
{
    return m_alarms->pane();
}

QLabel *TMainForm::alarmStatusLabel() const
{
    return m_alarms->statusLabel();
}

void TMainForm::watchExports(ChartExporter *exporter)
{
    connect(exporter, &ChartExporter::logLine, &m_core->shell(), &AppShell::WriteLog);
    // Where the file went, on the status line.
    connect(exporter, &ChartExporter::written, this, [this](const QString &file) {
        m_core->shell().setStatusTextDirect(text(QStringLiteral("|H3|")).arg(QDir::toNativeSeparators(file)));
    });
}

QString TMainForm::text(const QString &key) const
{
    return m_texts.value(key, key);
}

// File > Report…: one dialog, not modal, so the window goes on; shown
// again when it is already open.
void TMainForm::showReportDialog()
{
    if (!m_reportDialog) {
        m_reportDialog = new ReportDialog(m_core->reports(), m_core->shell().env(), this);
        m_reportDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_reportDialog->show();
    m_reportDialog->raise();
    m_reportDialog->activateWindow();
}

void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    auto menu = [&](QAction **holder, const char *name, const QString &caption) {
        QMenu *m = bar->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        *holder = m->menuAction();
        (*holder)->setObjectName(QString::fromLatin1(name));
        return m;
    };
    auto item = [&](QMenu *m, QAction **holder, const char *name, const QString &caption) {
        *holder = m->addAction(caption);
        (*holder)->setObjectName(QString::fromLatin1(name));
        return *holder;
    };

    QMenu *file = menu(&File1, "File1", QStringLiteral("|M10|&File"));
    item(file, &FileReportItem, "FileReportItem", QStringLiteral("|M12|&Report..."));
    connect(FileReportItem, &QAction::triggered, this, &TMainForm::showReportDialog);
    file->addSeparator();
    item(file, &FileExitItem, "FileExitItem", QStringLiteral("|M11|E&xit"));
    FileExitItem->setShortcut(QKeySequence::Quit);
    connect(FileExitItem, &QAction::triggered, this, &QWidget::close);

    QMenu *device = menu(&Device1, "Device1", QStringLiteral("|M20|&Device"));
    item(device, &BindDevices1, "BindDevices1", QStringLiteral("|M21|Bind Devices"));
    item(device, &ConFigureDevices1, "ConFigureDevices1", QStringLiteral("|M22|Config Device"));
    item(device, &ShowDeleteDevice1, "ShowDeleteDevice1", QStringLiteral("|M23|Delete Device"));
    item(device, &ShowTestDialogMenuItem, "ShowTestDialogMenuItem", QStringLiteral("|M24|Test Dialog..."));
    // Their dialogs arrive with the device registry.
    BindDevices1->setEnabled(false);
    ConFigureDevices1->setEnabled(false);
    ShowDeleteDevice1->setEnabled(false);
    ShowTestDialogMenuItem->setEnabled(false);

    QMenu *fast = menu(&FastMenu1, "FastMenu1", QStringLiteral("|M40|Fast"));
    item(fast, &FastMenu2, "FastMenu2", QStringLiteral("|M41|Fast"));
    connect(FastMenu2, &QAction::triggered, this, &TMainForm::ShowFastDataDisplay);

    QMenu *settings = menu(&Settings1, "Settings1", QStringLiteral("|M30|Settings"));
    item(settings, &Settings2, "Settings2", QStringLiteral("|M31|Settings"));
    item(settings, &ForceDiscoverNetwork, "ForceDiscoverNetwork",
         QStringLiteral("|M32|ForceDiscoverNetwork"));
    item(settings, &ForceSetComcontrollertime, "ForceSetComcontrollertime",
         QStringLiteral("|M34|Set Com Controller Time"));
    item(settings, &CalibrationMenuItem, "CalibrationMenuItem", QStringLiteral("|M33|Calibration"));
    Settings2->setEnabled(false);
    ForceDiscoverNetwork->setEnabled(false);
    ForceSetComcontrollertime->setEnabled(false);
    CalibrationMenuItem->setEnabled(false);

    item(settings, &MailSettingsItem, "MailSettingsItem", QStringLiteral("|M35|Mail Settings..."));
    connect(MailSettingsItem, &QAction::triggered, this, [this] {
        MailSettingsDialog dlg(m_core->config(), m_core->mailPassword(), m_core->alarmMail(), this);
        dlg.exec();
    });
    item(settings, &WebSettingsItem, "WebSettingsItem", QStringLiteral("|M37|Web view..."));
    connect(WebSettingsItem, &QAction::triggered, this, [this] {
        WebSettingsDialog dlg(m_core->config(), m_core->webView(), this);
        dlg.exec();
    });
    item(settings, &MqttSettingsItem, "MqttSettingsItem", QStringLiteral("|M36|MQTT..."));
    connect(MqttSettingsItem, &QAction::triggered, this, [this] {
        MqttSettingsDialog dlg(m_core->shell().env(), m_core->config(), m_core->mqttPassword(), m_core->mqtt(), this);
        dlg.exec();
    });
    item(device, &AlarmLogItem, "AlarmLogItem", QStringLiteral("|M25|Alarm Log..."));
    connect(AlarmLogItem, &QAction::triggered, this, [this] {
        AlarmLogDialog dlg(m_core->alarmLog(), this);
        dlg.exec();
    });

    QMenu *map = menu(&NoiseMap, "NoiseMap", QStringLiteral("|M70|Noise map"));
    item(map, &Shownoisemap1, "Shownoisemap1", QStringLiteral("|M71|Show noise map..."));
    connect(Shownoisemap1, &QAction::triggered, this, [this] { m_core->noiseMap().ShowNoiseMap(); });

    m_windowMenu = menu(&Window1, "Window1", QStringLiteral("|M60|&Window"));
    connect(m_windowMenu, &QMenu::aboutToShow, this, &TMainForm::updateWindowMenu);
    item(m_windowMenu, &WindowCascadeItem, "WindowCascadeItem", QStringLiteral("|M61|&Cascade"));
    item(m_windowMenu, &WindowTileItem, "WindowTileItem", QStringLiteral("|M62|Tile &Horizontally"));
    item(m_windowMenu, &WindowTileItem2, "WindowTileItem2", QStringLiteral("|M63|Tile &Vertically"));

    QMenu *help = menu(&Help1, "Help1", QStringLiteral("|M50|&Help"));
    item(help, &HelpAboutItem, "HelpAboutItem", QStringLiteral("|M51|&About..."));
    connect(HelpAboutItem, &QAction::triggered, this, [this] {
        if (m_about)
            m_about->exec();
    });
}

void TMainForm::buildLayout()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("CentralWidget"));
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel1 = new QFrame(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(113);
    Panel1->setFrameShape(QFrame::NoFrame);
    outer->addWidget(Panel1);

    auto *body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    Panel2 = new QFrame(central);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedWidth(241);
    auto *left = new QVBoxLayout(Panel2);
    left->setContentsMargins(8, 8, 8, 8);
    left->setSpacing(6);

    MonthCalendar1 = new QCalendarWidget(Panel2);
    MonthCalendar1->setObjectName(QStringLiteral("MonthCalendar1"));
    MonthCalendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    MonthCalendar1->setGridVisible(false);
    MonthCalendar1->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    {
        QTextCharFormat header;
        header.setBackground(QColor(28, 28, 28));
        header.setForeground(QColor(159, 216, 159));
        header.setFontWeight(QFont::Bold);
        MonthCalendar1->setHeaderTextFormat(header);
        QTextCharFormat weekend;
        weekend.setForeground(QColor(230, 140, 120));
        MonthCalendar1->setWeekdayTextFormat(Qt::Saturday, weekend);
        MonthCalendar1->setWeekdayTextFormat(Qt::Sunday, weekend);
    }
    MonthCalendar1->setFixedHeight(200);
    left->addWidget(MonthCalendar1);

    auto *listHeading = new QLabel(QStringLiteral("|SD1|Audio Sampler / Display"), Panel2);
    listHeading->setObjectName(QStringLiteral("DeviceListHeading"));
    listHeading->setProperty("heading", true);
    left->addWidget(listHeading);

    DeviceNameListBox = new QListWidget(Panel2);
    DeviceNameListBox->setObjectName(QStringLiteral("DeviceNameListBox"));
    left->addWidget(DeviceNameListBox, 1);

    AddToCompareButton = new QPushButton(QStringLiteral("|2|Add To Compare"), Panel2);
    AddToCompareButton->setObjectName(QStringLiteral("AddToCompareButton"));
    left->addWidget(AddToCompareButton);
    connect(AddToCompareButton, &QPushButton::clicked, this, &TMainForm::AddToCompareButtonClick);

    auto *timeHeading = new QLabel(QStringLiteral("|F1| Fast tidspunkt"), Panel2);
    timeHeading->setObjectName(QStringLiteral("FixedTimeHeading"));
    timeHeading->setProperty("heading", true);
    left->addSpacing(6);
    left->addWidget(timeHeading);

    FixedTimeCheckBox = new QCheckBox(QStringLiteral("|F2|Use Fixed Time"), Panel2);
    FixedTimeCheckBox->setObjectName(QStringLiteral("FixedTimeCheckBox"));
    left->addWidget(FixedTimeCheckBox);

    auto *times = new QHBoxLayout();
    times->setSpacing(6);
    auto *startLabel = new QLabel(QStringLiteral("|F3|Start"), Panel2);
    startLabel->setObjectName(QStringLiteral("GraphStartTimeLabel"));
    GraphStartTimeEdit = new QLineEdit(Panel2);
    GraphStartTimeEdit->setObjectName(QStringLiteral("GraphStartTimeEdit"));
    GraphStartTimeEdit->setMaxLength(4);
    GraphStartTimeEdit->setPlaceholderText(QStringLiteral("HHMM"));
    auto *endLabel = new QLabel(QStringLiteral("|F4|End"), Panel2);
    endLabel->setObjectName(QStringLiteral("GraphEndTimeLabel"));
    GraphEndTimeEdit = new QLineEdit(Panel2);
    GraphEndTimeEdit->setObjectName(QStringLiteral("GraphEndTimeEdit"));
    GraphEndTimeEdit->setMaxLength(4);
    GraphEndTimeEdit->setPlaceholderText(QStringLiteral("HHMM"));
    times->addWidget(startLabel);
    times->addWidget(GraphStartTimeEdit, 1);
    times->addWidget(endLabel);
    times->addWidget(GraphEndTimeEdit, 1);
    left->addLayout(times);

    UpdateGraphButton = new QPushButton(QStringLiteral("|F8|Update Graph"), Panel2);
    UpdateGraphButton->setObjectName(QStringLiteral("UpdateGraphButton"));
    left->addWidget(UpdateGraphButton);

    body->addWidget(Panel2);

    auto *split = new QSplitter(Qt::Vertical, central);
    split->setObjectName(QStringLiteral("ChildSplitter"));
    MdiArea = new QMdiArea(split);
    MdiArea->setObjectName(QStringLiteral("MdiArea"));
    MdiArea->setBackground(QColor(24, 24, 24));
    ListBoxLogIt = new DebugLogView(m_core->shell(), split);
    ListBoxLogIt->setObjectName(QStringLiteral("ListBoxLogIt"));
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    body->addWidget(split, 1);

    m_showDebug = new DebugSwitch(m_core->shell(), *ListBoxLogIt, Panel2);
    m_showDebug->setObjectName(QStringLiteral("ShowDebug"));
    m_showDebug->setFixedHeight(14);
    left->addWidget(m_showDebug);

    setCentralWidget(central);

    // The status text is shortened where the bar is too narrow for it, so
    // it never pushes the link's field aside.
    m_statusLabel = new ElidedLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("StatusBarText"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addWidget(m_statusLabel, 1);
    m_linkStatusLabel = new QLabel(this);
    m_linkStatusLabel->setObjectName(QStringLiteral("LinkStatusText"));
    statusBar()->addPermanentWidget(m_linkStatusLabel);
    CCHistoryDataProgressBar = new QProgressBar(this);
    CCHistoryDataProgressBar->setObjectName(QStringLiteral("CCHistoryDataProgressBar"));
    CCHistoryDataProgressBar->setFixedWidth(200);
    CCHistoryDataProgressBar->setMaximumHeight(14);
    CCHistoryDataProgressBar->setTextVisible(false);
    CCHistoryDataProgressBar->setValue(0);
    statusBar()->addPermanentWidget(CCHistoryDataProgressBar);

    auto syncWindowItems = [this] {
        const bool any = !MdiArea->subWindowList().isEmpty();
        WindowCascadeItem->setEnabled(any);
        WindowTileItem->setEnabled(any);
        WindowTileItem2->setEnabled(any);
    };
    connect(MdiArea, &QMdiArea::subWindowActivated, this, syncWindowItems);
    syncWindowItems();

    auto shownWindows = [this] {
        QList<QMdiSubWindow *> shown;
        for (QMdiSubWindow *w : MdiArea->subWindowList())
            if (!w->isMinimized() && w->isVisible())
                shown << w;
        return shown;
    };
    // Cascaded windows keep a size a chart can be read at (Qt's own cascade
    // makes them as small as they allow), each a title bar lower.
    connect(WindowCascadeItem, &QAction::triggered, this, [this, shownWindows] {
        const QList<QMdiSubWindow *> shown = shownWindows();
        const QRect area = MdiArea->viewport()->rect();
        const QList<QRect> placed = cascadeRects(area.size(), static_cast<int>(shown.size()));
        for (int i = 0; i < shown.size(); ++i) {
            shown[i]->showNormal();
            shown[i]->setGeometry(placed[i]);
        }
        if (!shown.isEmpty())
            MdiArea->setActiveSubWindow(shown.last());
    });
    // Horizontal tiling stacks the windows as full-width bands, vertical
    // tiling puts them side by side; when a band would be too thin to read,
    // they go into a grid.
    auto tile = [this, shownWindows](bool bands) {
        const QList<QMdiSubWindow *> shown = shownWindows();
        const QList<QRect> placed =
            tileRects(MdiArea->viewport()->rect().size(), static_cast<int>(shown.size()), bands);
        for (int i = 0; i < shown.size(); ++i) {
            shown[i]->showNormal();
            shown[i]->setGeometry(placed[i]);
        }
    };
    connect(WindowTileItem, &QAction::triggered, this, [tile] { tile(true); });
    connect(WindowTileItem2, &QAction::triggered, this, [tile] { tile(false); });
}

QList<QRect> TMainForm::tileRects(const QSize &area, int count, bool bands)
{
    QList<QRect> out;
    if (count <= 0 || area.isEmpty())
        return out;
    // The smallest window a chart stays readable in.
    constexpr int kMinWidth = 420, kMinHeight = 260;
    int rows = 1, cols = 1;
    if (bands) {
        rows = std::clamp(area.height() / kMinHeight, 1, count);
        cols = (count + rows - 1) / rows;
    } else {
        cols = std::clamp(area.width() / kMinWidth, 1, count);
        rows = (count + cols - 1) / cols;
    }
    for (int i = 0; i < count; ++i) {
        const int r = bands ? i % rows : i / cols;
        const int c = bands ? i / rows : i % cols;
        // The last row (or column) of a grid that does not fill up shares
        // out the whole width (or height).
        const int inLine = bands ? std::min(rows, count - c * rows) : std::min(cols, count - r * cols);
        if (bands) {
            const int x0 = area.width() * c / cols, x1 = area.width() * (c + 1) / cols;
            const int y0 = area.height() * r / inLine, y1 = area.height() * (r + 1) / inLine;
            out << QRect(x0, y0, x1 - x0, y1 - y0);
        } else {
            const int y0 = area.height() * r / rows, y1 = area.height() * (r + 1) / rows;
            const int x0 = area.width() * c / inLine, x1 = area.width() * (c + 1) / inLine;
            out << QRect(x0, y0, x1 - x0, y1 - y0);
        }
    }
    return out;
}

QList<QRect> TMainForm::cascadeRects(const QSize &area, int count)
{
    QList<QRect> out;
    constexpr int kStep = 28;
    const int w = std::min(area.width(), std::max(area.width() * 2 / 3, 640));
    const int h = std::min(area.height(), std::max(area.height() * 2 / 3, 420));
    // Steps that still fit; the cascade starts again at the top after them.
    const int steps = std::max(1, std::min((area.width() - w) / kStep, (area.height() - h) / kStep) + 1);
    for (int i = 0; i < count; ++i)
        out << QRect((i % steps) * kStep, (i % steps) * kStep, w, h);
    return out;
}

void TMainForm::updateWindowMenu()
{
    // The Window menu lists the child windows below its three commands.
    const QList<QAction *> actions = m_windowMenu->actions();
    for (QAction *a : actions)
        if (a->property("childWindow").toBool())
            m_windowMenu->removeAction(a), a->deleteLater();
    const QList<QMdiSubWindow *> wins = MdiArea->subWindowList();
    if (!wins.isEmpty()) {
        QAction *sep = m_windowMenu->addSeparator();
        sep->setProperty("childWindow", true);
    }
    int n = 1;
    for (QMdiSubWindow *w : wins) {
        QAction *a = m_windowMenu->addAction(QStringLiteral("&%1 %2").arg(n++).arg(w->windowTitle()));
        a->setProperty("childWindow", true);
        a->setCheckable(true);
        a->setChecked(w == MdiArea->activeSubWindow());
        connect(a, &QAction::triggered, this, [this, w] { MdiArea->setActiveSubWindow(w); });
    }
    const bool any = !wins.isEmpty();
    WindowCascadeItem->setEnabled(any);
    WindowTileItem->setEnabled(any);
    WindowTileItem2->setEnabled(any);
}

void TMainForm::translate()
{
    const TTranslate tr(m_core->shell().env());
    TranslateControls(tr, kSection, this);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));

    const std::pair<QAction *, const char *> items[] = {
        {File1, "|M10|"},           {FileExitItem, "|M11|"},     {FileReportItem, "|M12|"},     {Device1, "|M20|"},
        {BindDevices1, "|M21|"},    {ConFigureDevices1, "|M22|"}, {ShowDeleteDevice1, "|M23|"},
        {Settings1, "|M30|"},       {Settings2, "|M31|"},        {CalibrationMenuItem, "|M33|"},
        {FastMenu1, "|M40|"},       {FastMenu2, "|M41|"},        {ForceDiscoverNetwork, "|M32|"},
        {Help1, "|M50|"},           {HelpAboutItem, "|M51|"},    {Window1, "|M60|"},
        {WindowCascadeItem, "|M61|"}, {WindowTileItem, "|M62|"}, {WindowTileItem2, "|M63|"},
        {NoiseMap, "|M70|"},        {Shownoisemap1, "|M71|"},
        {ShowTestDialogMenuItem, "|M24|"}, {AlarmLogItem, "|M25|"}, {ForceSetComcontrollertime, "|M34|"},
        {MailSettingsItem, "|M35|"}, {MqttSettingsItem, "|M36|"}, {WebSettingsItem, "|M37|"},
    };
    for (const auto &[action, key] : items)
        action->setText(tr.Lookup(kSection, QString::fromLatin1(key)));

    m_discoveryTexts.clear();
    for (const char *key : kDiscoveryKeys) {
        const QString k = QString::fromLatin1(key);
        const QString t = tr.Lookup(kSection, k);
        m_discoveryTexts << t;
        m_texts.insert(k, t);
    }
    for (const char *key : kTextKeys) {
        const QString k = QString::fromLatin1(key);
        m_texts.insert(k, tr.Lookup(kSection, k));
    }
}

void TMainForm::applyStyle()
{
    // On the window's own parts only (see mainWindowStyleSheet()).
    const QString sheet = mainWindowStyleSheet();
    for (QWidget *part : std::initializer_list<QWidget *>{menuBar(), Panel1, Panel2, statusBar()})
        part->setStyleSheet(sheet);
    if (auto *split = qobject_cast<QSplitter *>(MdiArea->parentWidget()))
        for (int i = 1; i < split->count(); ++i)
            split->handle(i)->setStyleSheet(QStringLiteral("background: #2e2e2e;"));
}

void TMainForm::information(const QString &text)
{
    if (m_recorder) {
        m_recorder(text);
        return;
    }
    QMessageBox::information(this, windowTitle(), text);
}

bool TMainForm::question(const QString &text, const QString &caption)
{
    if (m_recorder) {
        m_recorder(caption + QStringLiteral(": ") + text);
        return true;
    }
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TMainForm::deviceDialogVisible() const
{
    return (m_config && m_config->isVisible()) || (m_delete && m_delete->isVisible());
}

void TMainForm::showConfigDialog(qint64 preselectLongAddress)
{
    // Opened by the user meanwhile: the new device is in its list already.
    if (m_config->isVisible())
        return;
    m_config->PreselectDevice(preselectLongAddress);
    if (m_recorder) {
        // Unattended: the dialog's close steps run without waiting for a user.
        m_recorder(QStringLiteral("config dialog"));
        m_config->show();
        m_config->accept();
        return;
    }
    m_config->exec();
}

TDataDisplayChild *TMainForm::dayChart(int position) const
{
    return m_charts.value(position);
}

void TMainForm::PanelPlaceChosen(int position)
{
    if (position < 0)
        return;
    m_core->panel().SelectPanelPlace(position);
    if (const TPanelDevice *pl = m_core->panel().place(position))
        MonthCalendar1->setSelectedDate(pl->date.date());
    RefreshCalendar();
    OpenDayChart(position);
}

void TMainForm::OpenDayChart(int position)
{
    const TPanelDevice *pl = m_core->panel().place(position);
    if (!pl)
        return;
    if (TDataDisplayChild *open = m_charts.value(position)) {
        if (auto *sub = qobject_cast<QMdiSubWindow *>(open->parentWidget()))
            MdiArea->setActiveSubWindow(sub);
    } else {
        auto *chart = new TDataDisplayChild(m_core->shell().env(), chartOptions());
        chart->setObjectName(QStringLiteral("DayChart%1").arg(position));
        // The chart reads the sampler's recorder; the sampler counts as
        // silent only 10 s after its chart opened.
        DayRecorder *recorder = m_core->intake().recorder(position);
        if (recorder)
            recorder->windowOpened();
        chart->bind(position, pl->longAddress, recorder);
        watchExports(chart->exporter());
        chart->setWindowTitle(pl->listText.section(QStringLiteral(": "), 0, 0));
        QMdiSubWindow *sub = MdiArea->addSubWindow(chart);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        m_charts.insert(position, chart);
        connect(chart, &TDataDisplayChild::closed, this, [this, position] { DayChartClosed(position); });
        connect(chart, &QObject::destroyed, this, [this, position, chart] {
            if (m_charts.value(position) == chart)
                DayChartClosed(position);
        });
        connect(chart, &TDataDisplayChild::activated, this,
                [this](int p) { m_core->panel().SelectPanelPlace(p); });
        connect(chart, &TDataDisplayChild::chosen, this, &TMainForm::PanelPlaceChosen);
        QDateTime start, end;
        if (TimeSpanOf(position, &start, &end))
            chart->loadSpanWhenSeen(start, end);
        chart->deferFirstDraw();
        sub->showMaximized();
    }
    MonthCalendar1->setSelectedDate(pl->date.date());
}

void TMainForm::openNextFirstSampleChart()
{
    m_chartOpenScheduled = false;
    if (m_closed) {
        m_chartsToOpen.clear();
        return;
    }
    while (!m_chartsToOpen.isEmpty()) {
        const qint64 address = m_chartsToOpen.takeFirst();
        int position = -1;
        for (int p = 0; p < m_core->panel().NumOfDevOnPanel(); ++p)
            if (const TPanelDevice *pl = m_core->panel().place(p); pl && pl->longAddress == address)
                position = p;
        if (position < 0 || m_charts.contains(position))
            continue;
        OpenDayChart(position);
        break;
    }
    if (!m_chartsToOpen.isEmpty() && !m_chartOpenScheduled) {
        m_chartOpenScheduled = true;
        QTimer::singleShot(0, this, &TMainForm::openNextFirstSampleChart);
    }
}

void TMainForm::DayChartClosed(int position)
{
    m_charts.remove(position);
}

QStringList TMainForm::fastSamplerNames() const
{
    QStringList names;
    for (int p = 0; p < m_core->panel().NumOfDevOnPanel(); ++p) {
        const TPanelDevice *pl = m_core->panel().place(p);
        names << (pl->name.isEmpty() ? FormatLongAddress(pl->longAddress) : pl->name);
    }
    return names;
}

void TMainForm::ShowFastDataDisplay()
{
    if (!m_fast) {
        m_fast = new TFastDataChild(m_core->shell().env(), fastSamplerNames());
        watchExports(m_fast->exporter());
        ComControllerLink *link = &m_core->link();
        connect(&m_fast->selector(), &FastModeSelector::allFastModeOffRequested, link,
                &ComControllerLink::AllFastModeOff);
        connect(&m_fast->selector(), &FastModeSelector::fastModeOnRequested, link,
                [link](int index) { link->SetFastMode(true, index); });
        QMdiSubWindow *sub = MdiArea->addSubWindow(m_fast);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->resize(MdiArea->size() * 0.8);
        m_fast->start();
        sub->show();
    }
    if (auto *sub = qobject_cast<QMdiSubWindow *>(m_fast->parentWidget()))
        MdiArea->setActiveSubWindow(sub);
}

void TMainForm::AddToCompareButtonClick()
{
    const TPanelDevice *pl = m_core->panel().place(m_core->panel().selected());
    if (!pl)
        return;
    if (!m_compare) {
        m_compare = new TCompareDataChild(m_core->shell().env(), m_core->dayStore(), *this);
        watchExports(m_compare->exporter());
        QMdiSubWindow *sub = MdiArea->addSubWindow(m_compare);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->resize(MdiArea->size() * 0.8);
        sub->show();
    }
    const QDate day = pl->date.date();
    const QString name = pl->listText.section(QStringLiteral(": "), 0, 0) + QStringLiteral(": ")
                         + QLocale().toString(day, QLocale::ShortFormat);
    m_compare->addDay(name, day, pl->longAddress);
    if (m_compare) {
        if (auto *sub = qobject_cast<QMdiSubWindow *>(m_compare->parentWidget()))
            MdiArea->setActiveSubWindow(sub);
    }
}

DayChartOptions TMainForm::chartOptions() const
{
    DayChartOptions o;
    if (m_settings) {
        o.chartView = m_settings->ChartView();
        o.showLCpeak = m_settings->ShowLCpeak();
    }
    o.fixedTimeOn = FixedTimeOn();
    return o;
}

void TMainForm::applyChartOptions()
{
    const DayChartOptions o = chartOptions();
    for (TDataDisplayChild *c : std::as_const(m_charts))
        c->setOptions(o);
}

void TMainForm::EarSelectionAreaMouseDown(int position)
{
    if (m_controlView)
        FullViewImageClick();
    if (position < 0)
        return;
    m_core->panel().SelectPanelPlace(position);
    OpenDayChart(position);
    if (QWidget *chart = m_charts.value(position))
        if (auto *sub = qobject_cast<QMdiSubWindow *>(chart->parentWidget()))
            sub->showMaximized();
}

void TMainForm::ControlViewImageClick()
{
    if (m_controlView)
        return;
    m_fullSize = size();
    m_controlView = true;
    const int n = m_core->panel().NumOfDevOnPanel();
    menuBar()->hide();
    statusBar()->hide();
    Panel2->hide();
    centralWidget()->findChild<QWidget *>(QStringLiteral("ChildSplitter"))->hide();
    m_panelView->ControlViewImage()->hide();
    m_panelView->FullViewImage()->show();
    m_panelView->FullViewImage()->raise();
    m_alarms->setCompactView(true);
    setFixedSize(62 * n + 52, 151);
}

void TMainForm::FullViewImageClick()
{
    if (!m_controlView)
        return;
    m_controlView = false;
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    menuBar()->show();
    statusBar()->show();
    Panel2->show();
    centralWidget()->findChild<QWidget *>(QStringLiteral("ChildSplitter"))->show();
    m_panelView->FullViewImage()->hide();
    m_panelView->ControlViewImage()->show();
    m_panelView->ControlViewImage()->raise();
    m_alarms->setCompactView(false);
    if (m_fullSize.isValid())
        resize(m_fullSize);
}

bool TMainForm::TimeSpanOf(int position, QDateTime *start, QDateTime *end) const
{
    const TPanelDevice *pl = m_core->panel().place(position);
    if (!pl)
        return false;
    return TimeSpan(pl->date.date(), FixedTimeOn(), GraphStartTimeEdit->text(), GraphEndTimeEdit->text(), start, end);
}

bool TMainForm::FixedTimeOn() const
{
    return FixedTimeCheckBox->isChecked();
}

void TMainForm::CalendarDayChosen(const QDate &date)
{
    const int p = m_core->panel().selected();
    if (!m_core->panel().place(p))
        return;
    m_core->panel().setShownDay(p, QDateTime(date, QTime(12, 0)));
    TDataDisplayChild *chart = m_charts.value(p);
    if (!chart) {
        OpenDayChart(p);
        return;
    }
    QDateTime start, end;
    if (TimeSpanOf(p, &start, &end))
        chart->loadSpan(start, end);
}

void TMainForm::MarkDaysWithData(int year, int month)
{
    const TPanelDevice *pl = m_core->panel().place(m_core->panel().selected());
    QTextCharFormat normal;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(120, 255, 120));
    const QDate first(year, month, 1);
    for (QDate d = first; d.month() == month; d = d.addDays(1))
        MonthCalendar1->setDateTextFormat(d, normal);
    if (!pl || !m_dayMarking)
        return;
    for (int day : m_core->intake().daysWithData(pl->longAddress, year, month))
        MonthCalendar1->setDateTextFormat(QDate(year, month, day), bold);
}

void TMainForm::RefreshCalendar()
{
    m_dayMarking = true;
    // The grid shows the month and its neighbours' edges.
    const QDate shown(MonthCalendar1->yearShown(), MonthCalendar1->monthShown(), 1);
    for (int delta : {-1, 0, 1}) {
        const int month = ((shown.month() - 1 + delta + 12) % 12) + 1;
        MarkDaysWithData(yearOfAskedMonth(month, shown), month);
    }
}

void TMainForm::FixedTimeChanged()
{
    if (FixedTimeCheckBox->isChecked()) {
        GraphStartTimeEdit->setEnabled(true);
        GraphEndTimeEdit->setEnabled(true);
        UpdateGraphButton->setEnabled(true);
        return;
    }
    for (auto it = m_charts.cbegin(); it != m_charts.cend(); ++it) {
        QDateTime start, end;
        if (TimeSpanOf(it.key(), &start, &end))
            it.value()->loadSpan(start, end);
    }
    GraphStartTimeEdit->clear();
    GraphEndTimeEdit->clear();
    GraphStartTimeEdit->setEnabled(false);
    GraphEndTimeEdit->setEnabled(false);
    UpdateGraphButton->setEnabled(false);
}

void TMainForm::UpdateGraph()
{
    const TPanelDevice *first = m_core->panel().place(0);
    const QDate day = first ? first->date.date() : Clock::now().date();
    QDateTime t;
    if (!ParseTime(day, GraphStartTimeEdit->text(), &t)) {
        information(text(QStringLiteral("|F5|")));
        GraphStartTimeEdit->clear();
        return;
    }
    if (!ParseTime(day, GraphEndTimeEdit->text(), &t)) {
        information(text(QStringLiteral("|F6|")));
        GraphEndTimeEdit->clear();
        return;
    }
    for (auto it = m_charts.cbegin(); it != m_charts.cend(); ++it) {
        QDateTime start, end;
        if (TimeSpanOf(it.key(), &start, &end))
            it.value()->loadSpan(start, end);
    }
}

bool TMainForm::TimeFieldKey(QLineEdit *field, int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        UpdateGraph();
        return false;
    }
    if (timeFieldKeyAllowed(key)) {
        m_lastGoodTime[field] = field->text();
        return true;
    }
    information(text(QStringLiteral("|F7|")));
    field->setText(m_lastGoodTime.value(field));
    return false;
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == GraphStartTimeEdit || watched == GraphEndTimeEdit) && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        // Shortcuts such as Ctrl+V go through; a pasted text is checked on use.
        if (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        if (!TimeFieldKey(static_cast<QLineEdit *>(watched), ke->key()))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_panelView)
        m_panelView->placeViewImages();
}

void TMainForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Brings menus and status line back without restoring sizes.
    if (m_controlView) {
        menuBar()->show();
        statusBar()->show();
        m_panelView->FullViewImage()->hide();
        m_panelView->ControlViewImage()->show();
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

void TMainForm::resetControls()
{
    MonthCalendar1->setSelectedDate(Clock::now().date());
    DeviceNameListBox->clearSelection();
    AddToCompareButton->setEnabled(false);
    GraphStartTimeEdit->clear();
    GraphEndTimeEdit->clear();
    GraphStartTimeEdit->setEnabled(FixedTimeCheckBox->isChecked());
    GraphEndTimeEdit->setEnabled(FixedTimeCheckBox->isChecked());
    UpdateGraphButton->setEnabled(FixedTimeCheckBox->isChecked());
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    resetControls();

    // Saved geometry, kept on a visible screen so a changed monitor layout
    // never hides the window.
    QRect r(m_savedLeft, m_savedTop, qMax(640, m_savedWidth), qMax(480, m_savedHeight));
    if (QScreen *s = QGuiApplication::screenAt(r.topLeft()); !s && QGuiApplication::primaryScreen())
        r.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    resize(r.size());
    move(r.topLeft());

    m_core->onShow();
    ListBoxLogIt->setVisible(m_core->shell().debugOn());
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (!m_closed) {
        m_closed = true;
        // Closed while a dialog is open (a stop signal at night): the dialog
        // is answered, so that its nested loop ends and the program can too.
        for (int i = 0; i < 8; ++i) {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == this || !modal->close())
                break;
        }
        // Samplers leave fast mode while the link still runs.
        if (m_fast)
            m_fast->close();
        m_core->shutDown();
        m_savedTop = y();
        m_savedLeft = x();
        if (!m_controlView) {
            m_savedWidth = width();
            m_savedHeight = height();
        }
        const Config &c = m_core->config();
        c.write(cfg::MainTop, m_savedTop);
        c.write(cfg::MainLeft, m_savedLeft);
        c.write(cfg::MainWidth, m_savedWidth);
        c.write(cfg::MainHeight, m_savedHeight);
        // Child windows go with the frame.
        MdiArea->closeAllSubWindows();
        m_charts.clear();
    }
    event->accept();
}

} // namespace kelvora
