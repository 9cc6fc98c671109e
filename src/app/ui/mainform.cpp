/*
 * Puts a window around a core that is handed in and outlives it. construct() builds menus, layout
 * and style, connects the core's signals, starts the core, and then creates the lasting dialogs
 * and enables their menu items; translate() replaces the built-in captions. Progress, link state
 * and status text arrive by signal, while prompts come in through information(), question() and
 * showConfigDialog(), which a recorder can answer in place of a user. closeEvent() shuts the core
 * down and saves the geometry before the destructor deletes the parts in a set order.
 */
#include "app/ui/mainform.h"
#include "reports/ui/reportdialog.h"

#include "base/configkeys.h"
#include "app/maincore.h"
#include "meter/ui/meterreadoutstatus.h"
#include "base/ttranslate.h"
#include "app/ui/aboutbox.h"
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
#include "devices/ui/binddevicedlg.h"
#include "devices/ui/configdevices.h"
#include "devices/ui/deletedevice.h"
#include "service/ui/testdialog.h"
#include "devices/ui/devicepanelview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMdiArea>
#include <QMessageBox>
#include <QTimer>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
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
                                 "|S20|", "|S21|", "|H1|",  "|H2|"};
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
    // Needs the menus, because it enables and connects the three window commands made there.
    // applyStyle() in turn needs the panel, the workspace column and the work area made here, so
    // these three calls cannot change places.
    buildLayout();
    applyStyle();

    m_panelView = new DevicePanelView(m_core->panel(), Panel1, m_workspace->DeviceNameListBox, this);
    connect(m_panelView, &DevicePanelView::placeChosen, m_workspace, &ChartWorkspace::PanelPlaceChosen);
    connect(m_panelView, &DevicePanelView::earAreaClicked, this, &TMainForm::EarSelectionAreaMouseDown);
    connect(m_panelView, &DevicePanelView::controlViewRequested, this, &TMainForm::ControlViewImageClick);
    connect(m_panelView, &DevicePanelView::fullViewRequested, this, &TMainForm::FullViewImageClick);
    // The fast chart's sampler choice goes to the link.
    ComControllerLink *link = &m_core->link();
    connect(m_workspace, &ChartWorkspace::allFastModeOffRequested, link, &ComControllerLink::AllFastModeOff);
    connect(m_workspace, &ChartWorkspace::fastModeOnRequested, link,
            [link](int index) { link->SetFastMode(true, index); });
    connect(&m_core->intake(), &MeasurementIntake::progressChanged, this, [this](int value, int maximum) {
        // The bar moves by a visible step at a time: repainting it for each of
        // a week's history samples would cost more than storing them.
        const int top = std::max(maximum, 1);
        // With a maximum of 604800 the step is 604, so the bar is redrawn about a thousand times
        // in all; below 2000 the step is 1 and each change is drawn. A new maximum, the value 0
        // and the end value get through whatever the step, so the bar cannot stop just short of
        // full.
        const int step = std::max(1, top / 1000);
        if (CCHistoryDataProgressBar->maximum() != top || value == 0 || value >= top
            || std::abs(value - CCHistoryDataProgressBar->value()) >= step) {
            // The maximum goes first, since QProgressBar ignores a value outside its current
            // range.
            CCHistoryDataProgressBar->setMaximum(top);
            CCHistoryDataProgressBar->setValue(value);
        }
        // The tooltip is renewed on each signal, also when the bar itself is left alone. It shows
        // the intake's own record count, not the progress value, and is emptied when the value or
        // the maximum is 0.
        const int records = m_core->intake().historyRecords();
        CCHistoryDataProgressBar->setToolTip(
            maximum > 0 && value > 0
                ? text(QStringLiteral("|H1|")).arg(QLocale::system().toString(records), QLocale::system().toString(maximum))
                : QString());
    });
    connect(&m_core->intake(), &MeasurementIntake::historyComplete, this, [this](int records) {
        m_core->shell().setStatusTextDirect(text(QStringLiteral("|H2|")).arg(QLocale::system().toString(records)));
    });
    connect(&m_core->shell(), &AppShell::statusTextChanged, this,
            [this](const QString &t) {
                m_statusLabel->setText(t);
                // The label may shorten its text, so the tooltip carries the whole of it.
                m_statusLabel->setToolTip(t);
            });
    auto showLinkStatus = [this] {
        const LinkStatus &ls = m_core->linkStatus();
        // Indexed by the numeric value of the link state, so the order must match that
        // enumeration, and a new state needs its own entry here. The same words are stored in the
        // linkState property for the style sheet to match.
        static const char *const names[] = {"searching", "waiting", "connected", "lost"};
        const QString state = QString::fromLatin1(names[static_cast<int>(ls.state())]);
        m_linkStatusLabel->setText(ls.text());
        // Within one state the field only grows, so counts that change
        // their number of digits do not make the bar jump to and fro.
        const bool sameState = m_linkStatusLabel->property("linkState").toString() == state;
        // If a text needs 120 pixels and the next one in the same state needs 112, the minimum
        // stays at 120. A change of state sets it back to 0, so that a short text is not held at
        // the width of a long one from before.
        m_linkStatusLabel->setMinimumWidth(
            sameState ? std::max(m_linkStatusLabel->minimumWidth(), m_linkStatusLabel->sizeHint().width()) : 0);
        m_linkStatusLabel->setProperty("linkState", state);
        // The colour follows the state through the style sheet.
        m_linkStatusLabel->style()->unpolish(m_linkStatusLabel);
        // Qt does not evaluate a style sheet again when a dynamic property changes. Taking the
        // style off and putting it back makes the new linkState count.
        m_linkStatusLabel->style()->polish(m_linkStatusLabel);
    };
    // Called once by hand, because the signal reports later changes and the label would stay empty
    // until the first of them. The connection below has the label as its context, so it ends when
    // the label is deleted.
    showLinkStatus();
    connect(&m_core->linkStatus(), &LinkStatus::textChanged, m_linkStatusLabel, showLinkStatus);

    // Comes after the connections above, so that status, progress and link changes reported during
    // the start already reach the status bar. The dialogs below depend on it having run.
    m_core->startUp();
    // A menu command's own answer, shown after the command returns.
    connect(&m_core->noiseMap(), &NoiseMapLauncher::startFailed, this,
            [this](const QString &t) { QTimer::singleShot(0, this, [this, t] { information(t); }); });

    // The other windows, each created once, after the language files are in place.
    m_settings = new TSettings(env, this);
    // Each setting is passed on once here and then by signal. Without this first call the panel
    // would not follow the stored choice until the user changed it.
    m_core->panel().setShowDecimal(m_settings->ShowDecimal());
    m_panelView->SetEarView(m_settings->EarViewIcon());
    connect(m_settings, &TSettings::showDecimalChanged, this, [this](bool on) { m_core->panel().setShowDecimal(on); });
    connect(m_settings, &TSettings::earViewChanged, this, [this](bool icon) { m_panelView->SetEarView(icon); });
    m_workspace->setChartLook(m_settings->ChartView(), m_settings->ShowLCpeak());
    // A changed chart view also reloads the charts, while a changed LCpeak choice below passes on
    // the look alone. Both hand over the two values together, because setChartLook() takes them as
    // a pair.
    connect(m_settings, &TSettings::chartViewChanged, this, [this] {
        m_workspace->setChartLook(m_settings->ChartView(), m_settings->ShowLCpeak());
        m_workspace->reloadCharts();
    });
    connect(m_settings, &TSettings::showLCpeakChanged, this,
            [this] { m_workspace->setChartLook(m_settings->ChartView(), m_settings->ShowLCpeak()); });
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
    // Shown without exec(), unlike the dialogs above, so the main window stays usable beside it.
    // raise() brings it forward when it is already open behind another window.
    connect(ShowTestDialogMenuItem, &QAction::triggered, this, [this] {
        m_test->show();
        m_test->raise();
    });
    ShowTestDialogMenuItem->setEnabled(true);

    // The meters' readouts: their settings from the configuration dialog,
    // their progress in the status bar, and the calendar follows.
    connect(new MeterReadoutStatus(m_core->meterSources(), *m_config, *statusBar(), *CCHistoryDataProgressBar, this),
            &MeterReadoutStatus::readoutStored, this, &TMainForm::RefreshCalendar);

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
    // The position and size are just read here. showEvent() applies them at the first show, after
    // checking them against the screens, and closeEvent() writes the new ones back.
    m_savedTop = c.read(cfg::MainTop);
    m_savedLeft = c.read(cfg::MainLeft);
    m_savedWidth = c.read(cfg::MainWidth);
    m_savedHeight = c.read(cfg::MainHeight);
    // Runs once the menu actions exist, since it sets the text of each one in its table. Until
    // then they show their built-in captions, key included, such as |M10|&File.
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
    delete std::exchange(m_workspace, nullptr);
    // exchange() clears the member before the delete begins, so code that runs during the deletion
    // finds null and not a dying object. resizeEvent() and deviceDialogVisible() test for this.
    // Deleting a child by hand also takes it out of its parent's list, so Qt does not delete it a
    // second time.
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
    // findChildren() searches all levels, so actions and widgets inside nested containers are
    // reached too. disconnect(this) also ends the lambda connections that name this window as
    // their context.
    for (QObject *o : rest)
        o->disconnect(this);
}

QLabel *TMainForm::debugSwitch() const
{
    return m_showDebug;
}

// Like alarmStatusLabel(), usable from the end of construct() until the destructor takes the alarm
// parts down; the pointer is not tested.
AlarmListPane &TMainForm::alarmPane()
{
    return m_alarms->pane();
}

QLabel *TMainForm::alarmStatusLabel() const
{
    return m_alarms->statusLabel();
}

QString TMainForm::text(const QString &key) const
{
    // An unknown key comes back as itself, so a message asked for before translate() has run, or
    // with a key missing from both lists, shows the bare key and not an empty text.
    return m_texts.value(key, key);
}

// File > Report…: one dialog, not modal, so the window goes on; shown
// again when it is already open.
void TMainForm::showReportDialog()
{
    // The dialog deletes itself when closed, so m_reportDialog has to become null along with it
    // for this test to build a fresh one at the next call.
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
    // Creates a top-level menu and stores its QAction in the given member, because translate()
    // sets menu titles through the same action table as the items. The menu and its action get the
    // same object name, so a search by name must also state the type.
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

    // Each caption starts with its language key between bars, followed by the default text.
    // translate() repeats the key in its own table, so a new item needs an entry there as well, or
    // it keeps this raw caption.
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
    connect(FastMenu2, &QAction::triggered, this, [this] { m_workspace->ShowFastDataDisplay(); });

    QMenu *settings = menu(&Settings1, "Settings1", QStringLiteral("|M30|Settings"));
    item(settings, &Settings2, "Settings2", QStringLiteral("|M31|Settings"));
    item(settings, &ForceDiscoverNetwork, "ForceDiscoverNetwork",
         QStringLiteral("|M32|ForceDiscoverNetwork"));
    item(settings, &ForceSetComcontrollertime, "ForceSetComcontrollertime",
         QStringLiteral("|M34|Set Com Controller Time"));
    item(settings, &CalibrationMenuItem, "CalibrationMenuItem", QStringLiteral("|M33|Calibration"));
    // Disabled until construct() has created what stands behind these items and connected them,
    // which happens after the core has started.
    Settings2->setEnabled(false);
    ForceDiscoverNetwork->setEnabled(false);
    ForceSetComcontrollertime->setEnabled(false);
    CalibrationMenuItem->setEnabled(false);

    item(settings, &MailSettingsItem, "MailSettingsItem", QStringLiteral("|M35|Mail Settings..."));
    // This dialog, like those for the web view, MQTT and the alarm log, is made for one opening
    // and destroyed when exec() returns. It therefore keeps nothing between openings, unlike the
    // dialogs that construct() creates once.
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
    // The list of child windows is rebuilt just before the menu opens, so windows opened, closed
    // or renamed in between need no update of their own.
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

    // The left column and the work area are the chart workspace's.
    auto *split = new QSplitter(Qt::Vertical, central);
    // The two view switches find the splitter by this name and use the result without a test, so a
    // new name has to be changed in both of them too.
    split->setObjectName(QStringLiteral("ChildSplitter"));
    m_workspace = new ChartWorkspace(m_core->shell(), m_core->panel(), m_core->intake(), m_core->dayStore(), *this,
                                     central, split, this);
    MdiArea = m_workspace->workArea();
    ListBoxLogIt = new DebugLogView(m_core->shell(), split);
    ListBoxLogIt->setObjectName(QStringLiteral("ListBoxLogIt"));
    // The indexes follow the order in which widgets joined the splitter. The workspace received it
    // before the log view was made, so the work area is 0 and the log 1; creating them the other
    // way round would give the larger share to the log.
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);

    m_showDebug = new DebugSwitch(m_core->shell(), *ListBoxLogIt, m_workspace->column());
    m_showDebug->setObjectName(QStringLiteral("ShowDebug"));
    m_showDebug->setFixedHeight(14);
    // Appended to the layout of the workspace's own column, so the switch is hidden and shown
    // together with that column.
    m_workspace->column()->layout()->addWidget(m_showDebug);

    body->addWidget(m_workspace->column());
    body->addWidget(split, 1);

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

    // QMdiArea also sends subWindowActivated, with a null window, when the last active window is
    // gone, which is how the three commands become disabled again. The first call is made by hand
    // because an area that starts empty sends nothing.
    auto syncWindowItems = [this] {
        const bool any = !MdiArea->subWindowList().isEmpty();
        WindowCascadeItem->setEnabled(any);
        WindowTileItem->setEnabled(any);
        WindowTileItem2->setEnabled(any);
    };
    connect(MdiArea, &QMdiArea::subWindowActivated, this, syncWindowItems);
    syncWindowItems();

    connect(WindowCascadeItem, &QAction::triggered, m_workspace, &ChartWorkspace::cascade);
    connect(WindowTileItem, &QAction::triggered, m_workspace, [this] { m_workspace->tile(true); });
    connect(WindowTileItem2, &QAction::triggered, m_workspace, [this] { m_workspace->tile(false); });
}

void TMainForm::updateWindowMenu()
{
    // The Window menu lists the child windows below its three commands.
    const QList<QAction *> actions = m_windowMenu->actions();
    // Works on a copy of the action list, since removeAction() changes the menu's own. The
    // childWindow property marks what an earlier run of this method added; the three fixed
    // commands lack it, so they read as false and stay.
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
        // A first window titled Fast becomes &1 Fast, with 1 as its access key; from the tenth on,
        // the key is the first digit again. The title is filled in last, so a percent sign
        // followed by a digit inside it is not taken for a placeholder.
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

    // Cleared first, so that a second translation replaces the list and does not append to it.
    // Users of the list go by position, which does not follow the key numbers: index 4 is |S8|,
    // index 5 is |S22| and index 7 is |S9|. The same texts also go into m_texts, where text()
    // finds them by key.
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
    // A style sheet set on the window itself would pass down to its children, the dialogs and
    // chart windows among them, so each of the four parts gets its own copy.
    for (QWidget *part : std::initializer_list<QWidget *>{menuBar(), Panel1, m_workspace->column(), statusBar()})
        part->setStyleSheet(sheet);
    // The loop starts at 1 because QSplitter keeps the handle at index 0 hidden; handle i lies
    // before widget i. If the work area does not sit directly in a splitter, the cast gives null
    // and nothing is coloured.
    if (auto *split = qobject_cast<QSplitter *>(MdiArea->parentWidget()))
        for (int i = 1; i < split->count(); ++i)
            split->handle(i)->setStyleSheet(QStringLiteral("background: #2e2e2e;"));
}

void TMainForm::information(const QString &text)
{
    // A recorder stands in for the user: it is given the text and the call returns at once, where
    // a message box would wait in a nested event loop.
    if (m_recorder) {
        m_recorder(text);
        return;
    }
    QMessageBox::information(this, windowTitle(), text);
}

bool TMainForm::question(const QString &text, const QString &caption)
{
    // With a recorder each question counts as answered with yes, the opposite of PromptRouter
    // without a target, which declines. At the message box, anything but the Yes button gives
    // false.
    if (m_recorder) {
        m_recorder(caption + QStringLiteral(": ") + text);
        return true;
    }
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TMainForm::deviceDialogVisible() const
{
    // Both pointers are null until construct() has made the dialogs, and again once the destructor
    // has cleared them, so the question may come at those times and gets false.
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
        // show() and accept() return, whereas exec() would wait for someone to close the dialog.
        // The device is already preselected at this point, as it is for a user.
        m_config->show();
        m_config->accept();
        return;
    }
    m_config->exec();
}

void TMainForm::EarSelectionAreaMouseDown(int position)
{
    // The return to the full view comes before the test of the position, so a click that hits no
    // device, reported as a negative number, still leaves the compact view.
    if (m_controlView)
        FullViewImageClick();
    if (position < 0)
        return;
    m_workspace->showDayChartMaximized(position);
}

void TMainForm::ControlViewImageClick()
{
    if (m_controlView)
        return;
    // Kept before anything is hidden, because setFixedSize() below overwrites the size that
    // FullViewImageClick() has to restore.
    m_fullSize = size();
    m_controlView = true;
    const int n = m_core->panel().NumOfDevOnPanel();
    menuBar()->hide();
    statusBar()->hide();
    m_workspace->column()->hide();
    centralWidget()->findChild<QWidget *>(QStringLiteral("ChildSplitter"))->hide();
    m_panelView->ControlViewImage()->hide();
    m_panelView->FullViewImage()->show();
    m_panelView->FullViewImage()->raise();
    m_alarms->setCompactView(true);
    // The width is 62 pixels for each device plus 52, so four devices give 300. The count is taken
    // at the moment of switching.
    setFixedSize(62 * n + 52, 151);
}

void TMainForm::FullViewImageClick()
{
    if (!m_controlView)
        return;
    m_controlView = false;
    // setFixedSize() had set the minimum and maximum to the same value. Both limits must be lifted
    // before the resize at the end, which would otherwise be held to the compact size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    menuBar()->show();
    statusBar()->show();
    m_workspace->column()->show();
    centralWidget()->findChild<QWidget *>(QStringLiteral("ChildSplitter"))->show();
    m_panelView->FullViewImage()->hide();
    m_panelView->ControlViewImage()->show();
    m_panelView->ControlViewImage()->raise();
    m_alarms->setCompactView(false);
    if (m_fullSize.isValid())
        resize(m_fullSize);
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Resize events can come before construct() has made the panel view and after the destructor
    // has deleted it.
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

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // What follows belongs to the first show. Without this test, hiding and showing the window
    // again would put it back at its saved place and run the core's onShow() a second time.
    if (m_shown)
        return;
    m_shown = true;
    m_workspace->resetControls();

    // Saved geometry, kept on a visible screen so a changed monitor layout
    // never hides the window.
    QRect r(m_savedLeft, m_savedTop, qMax(640, m_savedWidth), qMax(480, m_savedHeight));
    // The top left corner decides. If it was saved at x = 2600 on a monitor that is now gone,
    // screenAt() finds no screen and the window moves to the corner of the primary screen's free
    // area, keeping its size. That size is at least 640 x 480, so a saved width of 500 has become
    // 640.
    if (QScreen *s = QGuiApplication::screenAt(r.topLeft()); !s && QGuiApplication::primaryScreen())
        r.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    resize(r.size());
    move(r.topLeft());

    m_core->onShow();
    ListBoxLogIt->setVisible(m_core->shell().debugOn());
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // A second close event skips the shutdown and the saving and is simply accepted.
    if (!m_closed) {
        m_closed = true;
        // Closed while a dialog is open (a stop signal at night): the dialog
        // is answered, so that its nested loop ends and the program can too.
        for (int i = 0; i < 8; ++i) {
            // Each pass closes the innermost modal dialog, so dialogs opened from one another go
            // one by one. The loop ends when none is left or one refuses to close, and after eight
            // passes in any case, so a dialog that keeps coming back cannot hold it.
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == this || !modal->close())
                break;
        }
        // Samplers leave fast mode while the link still runs.
        m_workspace->beginClose();
        m_core->shutDown();
        // x() and y() include the window frame, as move() does, while width() and height() leave
        // it out, as resize() does. The values therefore fit the calls in showEvent(), and the
        // window does not drift from one run to the next.
        m_savedTop = y();
        m_savedLeft = x();
        // In the compact view the size is fixed, 300 x 151 with four devices, and must not become
        // the next start's window size. The width and height already held are written back
        // instead; the position is saved in either view.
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
        m_workspace->closeAll();
    }
    event->accept();
}

} // namespace kelvora
