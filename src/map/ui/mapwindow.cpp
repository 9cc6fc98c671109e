/*
 * Builds the noise map's main window and keeps its sampler list, plan markers and status bar in
 * step with the core's model. Signals about samplers do not draw at once: they put addresses into
 * m_dirty and start a short timer, after which refreshNow redraws those samplers through
 * refreshSampler, which writes both the list entry and the marker. User actions on the plan or in
 * the list go the other way, to MapCore, and the result is read back from the model. A tick each
 * second renews the texts that count time. The constructor depends on its order: widgets,
 * connections, saved layout and plan, then the first draw.
 */
#include "map/ui/mapwindow.h"

#include "base/clock.h"
#include "devices/longaddress.h"
#include "map/demolayout.h"
#include "map/mapcore.h"
#include "map/maptext.h"
#include "map/ui/mapcolours.h"
#include "map/ui/planview.h"
#include "map/ui/samplerlist.h"
#include "map/ui/samplermarker.h"
#include "map/ui/serverdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace kelvora::map {

namespace {

// Returns HTML, so the label that shows it must use rich text, and the caller escapes only the
// plain text it appends, not this part.
QString dot(const QColor &c)
{
    return QStringLiteral("<span style=\"color:%1; font-size:13pt;\">\u25CF</span>&nbsp;").arg(c.name());
}

QString planTitle(const QString &path)
{
    // The demo plan gets a readable name in the title; other plans show their file name without
    // the folder.
    if (path == DemoLayout::planPath())
        return QStringLiteral("Demo site");
    return QFileInfo(path).fileName();
}

} // namespace

MapWindow::MapWindow(MapCore &core, QWidget *parent) : QMainWindow(parent), m_core(core)
{
    setWindowIcon(QIcon(QStringLiteral(":/map/kelvora_map.svg")));
    // The view comes first because buildMenus connects its zoom actions straight to m_view.
    m_view = new PlanView(this);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->addWidget(buildSidePanel());
    m_splitter->addWidget(m_view);
    // With stretch 0 against 1, widening the window gives the extra width to the plan and the side
    // panel keeps its own.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    // 270 + 930 is 1200, the default window width in restoreLayout. A saved splitter state
    // replaces these sizes later.
    m_splitter->setSizes({270, 930});
    setCentralWidget(m_splitter);
    buildMenus();
    // Must follow buildSidePanel: this ends with refreshStatus, which also writes to m_listHeader.
    buildStatusBar();

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(100);
    connect(&m_refreshTimer, &QTimer::timeout, this, &MapWindow::refreshNow);
    // Quiet samplers show how long they have been quiet; the clock moves on.
    m_tickTimer.setInterval(1000);
    connect(&m_tickTimer, &QTimer::timeout, this, &MapWindow::tick);
    m_tickTimer.start();

    MapModel &model = m_core.model();
    connect(&model, &MapModel::samplerAdded, this, &MapWindow::markDirty);
    connect(&model, &MapModel::samplerChanged, this, &MapWindow::markDirty);
    // Losing or regaining the server can alter the status text of every sampler, since
    // maptext::status takes the connection state, so all of them are marked. The status bar is
    // updated right away.
    connect(&model, &MapModel::connectionChanged, this, [this] {
        for (qint64 a : m_core.model().addresses())
            markDirty(a);
        refreshStatus();
    });
    connect(&model, &MapModel::controllerChanged, this, &MapWindow::refreshStatus);
    connect(&m_core.connection(), &MapConnection::stateChanged, this, &MapWindow::refreshStatus);
    connect(&m_core.broker(), &MapMqttSource::stateChanged, this, &MapWindow::refreshStatus);
    connect(&model, &MapModel::siteChanged, this, [this](const QString &site) {
        m_list->setSiteState(site, siteStateText(site));
    });
    // A malformed line belongs to no sampler, so nothing is marked dirty. Starting the timer is
    // enough, because refreshNow ends with refreshStatus and that renews the counter, without a
    // redraw for each bad line.
    connect(&m_core.connection(), &MapConnection::malformedLine, this, [this] {
        if (!m_refreshTimer.isActive())
            m_refreshTimer.start();
    });
    // The text stays in the status bar until another problem replaces it or openPlan succeeds and
    // hides the label.
    connect(&m_core, &MapCore::problem, this, [this](const QString &text) {
        m_problemLabel->setText(text);
        m_problemLabel->setVisible(true);
    });

    connect(m_view, &PlanView::openPlanRequested, this, &MapWindow::choosePlan);
    // The highlight is stored before the redraw because the marker may not exist yet;
    // refreshSampler then creates it already highlighted. refreshNow spares the user the wait for
    // the timer after a drop.
    connect(m_view, &PlanView::samplerDropped, this, [this](qint64 a, const QPointF &rel) {
        m_core.placeSampler(a, rel);
        setHighlight(a);
        refreshNow();
    });
    connect(m_view, &PlanView::markerMoved, this,
            [this](qint64 a, const QPointF &rel) { m_core.placeSampler(a, rel); });
    connect(m_view, &PlanView::markerRemoveRequested, this, [this](qint64 a) {
        m_core.removeFromPlan(a);
        refreshNow();
    });
    // Selecting the row may lead back to setHighlight through currentItemChanged. That ends there,
    // as setting the same address twice changes nothing.
    connect(m_view, &PlanView::markerPressed, this, [this](qint64 a) {
        setHighlight(a);
        m_list->selectAddress(a);
    });
    // The tooltip is rebuilt on hover because it can hold a text that counts time, which would be
    // out of date if only written at the last refresh.
    connect(m_view, &PlanView::markerHovered, this, [this](qint64 a) {
        if (SamplerMarker *m = m_view->marker(a))
            m->setToolTip(toolTipFor(a));
    });
    // An address of 0 stands for a row without a sampler, and the highlight then stays where it
    // was.
    connect(m_list, &SamplerList::currentItemChanged, this, [this](QListWidgetItem *it) {
        if (const qint64 a = m_list->addressOf(it))
            setHighlight(a);
    });
    connect(m_list, &SamplerList::itemDoubleClicked, this, [this](QListWidgetItem *it) {
        if (const qint64 a = m_list->addressOf(it))
            m_view->centreOn(a);
    });
    connect(m_list, &SamplerList::showOnPlanRequested, m_view, &PlanView::centreOn);
    connect(m_list, &SamplerList::removeFromPlanRequested, this, [this](qint64 a) {
        m_core.removeFromPlan(a);
        refreshNow();
    });

    // The plan has to be loaded before the first refresh: without a plan, refreshSampler removes
    // markers instead of creating them.
    restoreLayout();
    showStartPlan();
    for (qint64 a : m_core.model().addresses())
        markDirty(a);
    refreshNow();
    updateTitle();
}

MapWindow::~MapWindow() = default;

// Also creates m_list and m_listHeader, so it has to run before anything that connects to the list
// or calls refreshStatus. The caller hands the returned panel to the splitter, which takes
// ownership.
QWidget *MapWindow::buildSidePanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("sidePanel"));
    // The selector names this one panel, so the white background is not inherited as a rule by the
    // widgets inside it.
    panel->setStyleSheet(QStringLiteral("#sidePanel { background: white; }"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("Samplers"), panel);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt; color: #2b3038;"
                                        "padding: 12px 12px 0px 12px;"));
    layout->addWidget(title);
    m_listHeader = new QLabel(panel);
    m_listHeader->setStyleSheet(QStringLiteral("color: #5c626b; padding: 2px 12px 8px 12px;"
                                               "border-bottom: 1px solid #e6e9ed;"));
    layout->addWidget(m_listHeader);

    m_list = new SamplerList(panel);
    // The list has the only stretch factor, so it takes the spare height while help and legend
    // stay at the bottom.
    layout->addWidget(m_list, 1);

    auto *help = new QLabel(QStringLiteral("Drag a sampler onto the plan to place it. Drag a marker to move it; "
                                           "right-click it to take it off the plan."),
                            panel);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color: #5c626b; padding: 8px 12px; border-top: 1px solid #e6e9ed;"));
    layout->addWidget(help);

    auto *legend = new QWidget(panel);
    auto *grid = new QGridLayout(legend);
    grid->setContentsMargins(12, 4, 12, 12);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    int row = 0;
    // The legend takes its colours and words from colourLook and colourMeaning, so a change there
    // shows up here by itself. A new LevelColour value must be added to this list by hand to
    // appear.
    for (LevelColour c : {LevelColour::Green, LevelColour::Yellow, LevelColour::Red, LevelColour::Silent,
                          LevelColour::Unrated}) {
        auto *swatch = new QLabel(legend);
        // Half of the 12 pixel side is the border radius of 6, which turns the square label into a
        // round dot.
        swatch->setFixedSize(12, 12);
        const ColourLook look = colourLook(c);
        swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 6px;")
                                  .arg(look.fill.name(), look.edge.name()));
        auto *text = new QLabel(colourMeaning(c), legend);
        text->setStyleSheet(QStringLiteral("color: #5c626b;"));
        grid->addWidget(swatch, row, 0, Qt::AlignVCenter);
        grid->addWidget(text, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addWidget(legend);
    panel->setMinimumWidth(220);
    return panel;
}

void MapWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *open = file->addAction(QStringLiteral("&Open plan..."), this, &MapWindow::choosePlan);
    open->setShortcut(QKeySequence::Open);
    file->addAction(QStringLiteral("&Data server..."), this, &MapWindow::editServer);
    file->addSeparator();
    // Quitting goes through close, so closeEvent runs and the layout is saved just as with the
    // window's own button.
    QAction *quit = file->addAction(QStringLiteral("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction *in = view->addAction(QStringLiteral("Zoom &in"), m_view, &PlanView::zoomIn);
    // The second shortcut takes Ctrl with the equals key, so that zooming in also works without
    // Shift on keyboards where plus shares that key.
    in->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    QAction *out = view->addAction(QStringLiteral("Zoom &out"), m_view, &PlanView::zoomOut);
    out->setShortcut(QKeySequence::ZoomOut);
    QAction *fit = view->addAction(QStringLiteral("&Fit the plan"), m_view, &PlanView::fitPlan);
    fit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    QAction *actual = view->addAction(QStringLiteral("&Actual size"), m_view, &PlanView::actualSize);
    actual->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About the noise map"), this, &MapWindow::showAbout);
}

// Creates the four labels that refreshStatus and the problem handlers write to. The connection and
// controller labels are set to rich text because dot() puts HTML in front of their texts.
void MapWindow::buildStatusBar()
{
    m_connectionLabel = new QLabel(this);
    m_connectionLabel->setTextFormat(Qt::RichText);
    m_controllerLabel = new QLabel(this);
    m_controllerLabel->setTextFormat(Qt::RichText);
    m_controllerLabel->setVisible(false);
    m_problemLabel = new QLabel(this);
    m_problemLabel->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_problemLabel->setVisible(false);
    m_countLabel = new QLabel(this);
    m_countLabel->setStyleSheet(QStringLiteral("color: #5c626b;"));
    statusBar()->addWidget(m_connectionLabel);
    statusBar()->addWidget(m_controllerLabel);
    statusBar()->addWidget(m_problemLabel);
    // A permanent widget sits at the right edge and is not covered by temporary status messages.
    statusBar()->addPermanentWidget(m_countLabel);
    statusBar()->setStyleSheet(QStringLiteral("QStatusBar { border-top: 1px solid #d5d9df; }"
                                              "QStatusBar::item { border: none; }"));
    refreshStatus();
}

void MapWindow::restoreLayout()
{
    const QByteArray geometry = m_core.settings().windowGeometry();
    // An empty or rejected geometry leads to the default size. The first resize holds if there is
    // no primary screen; otherwise the size is cut to what fits, so 1280 x 720 of available space
    // gives 1200 x 660.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        resize(1200, 760);
        if (const QScreen *s = QApplication::primaryScreen()) {
            const QRect avail = s->availableGeometry();
            resize(qMin(1200, avail.width() - 40), qMin(760, avail.height() - 60));
        }
    }
    const QByteArray splitter = m_core.settings().splitterState();
    if (!splitter.isEmpty())
        m_splitter->restoreState(splitter);
}

// Shows the remembered plan at start. An empty setting is no error and leaves the view's hint
// visible; a plan that fails to load is logged and reported in the status bar, without a dialog
// that would hold up the start.
void MapWindow::showStartPlan()
{
    const QString path = m_core.planFile();
    if (path.isEmpty())
        return;
    QString error;
    if (!m_view->loadPlan(path, &error)) {
        // The setting is kept: the file may be back next time.
        m_core.log().write(QStringLiteral("Plan not shown: ") + error);
        m_problemLabel->setText(error);
        m_problemLabel->setVisible(true);
    }
}

bool MapWindow::openPlan(const QString &path, QString *error)
{
    // A failed load returns before anything changes: the plan on screen, its markers and the
    // stored setting all stay as they were.
    if (!m_view->loadPlan(path, error))
        return false;
    m_core.setPlanFile(path);
    m_problemLabel->setVisible(false);
    // Markers of the previous plan are dropped and every address is marked, so the refresh builds
    // markers anew from the positions the model holds now, converted to the size of the new plan.
    for (qint64 a : m_view->markerAddresses())
        m_view->removeMarker(a);
    for (qint64 a : m_core.model().addresses())
        markDirty(a);
    refreshNow();
    updateTitle();
    return true;
}

void MapWindow::choosePlan()
{
    const QString current = m_core.planFile();
    // A path beginning with a colon is a Qt resource, such as a built-in plan, and has no folder a
    // file dialog could open. The home folder is used then, as it is when no plan is set.
    const QString dir = current.isEmpty() || current.startsWith(QLatin1Char(':')) ? QDir::homePath()
                                                                                     : QFileInfo(current).absolutePath();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open site plan"), dir,
                                                      QStringLiteral("Site plans (*.png *.jpg *.jpeg *.svg *.svgz);;"
                                                                     "All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    if (!openPlan(path, &error))
        QMessageBox::warning(this, QStringLiteral("Open site plan"), error);
}

void MapWindow::editServer()
{
    // With a broker as the source there is no host and port to edit here, so the window only tells
    // where the broker is configured and returns.
    if (m_core.usesBroker()) {
        const MapMqttSource::Params &p = m_core.broker().params();
        QMessageBox::information(this, QStringLiteral("Data server"),
                                 QStringLiteral("The levels come from the MQTT broker %1:%2, topics %3/...\n\n"
                                                "The broker is set in %4, section [Server].")
                                     .arg(p.host)
                                     .arg(p.port)
                                     .arg(p.prefix, m_core.settings().path()));
        return;
    }
    ServerDialog dialog(m_core.connection().host(), m_core.connection().port(), this);
    // Cancelling the dialog leaves the connection alone. On acceptance the core applies the new
    // address, and the status bar follows through stateChanged.
    if (dialog.exec() == QDialog::Accepted)
        m_core.setServer(dialog.host(), dialog.port());
}

// The box renders HTML, so the folder path is escaped; a path with & or < in it would otherwise be
// shown wrongly.
void MapWindow::showAbout()
{
    QMessageBox::about(this, QStringLiteral("About the noise map"),
                       QStringLiteral("<b>Kelvora noise map</b> %1<br><br>"
                                      "Shows the live levels of Kelvora's samplers on a plan of the site.<br>"
                                      "Data folder: %2")
                           .arg(QStringLiteral(KELVORA_VERSION), m_core.options().dataFolder.toHtmlEscaped()));
}

void MapWindow::markDirty(qint64 address)
{
    m_dirty.insert(address);
    // A running timer is not restarted, otherwise a steady stream could put off drawing without
    // end. With changes at 0, 40 and 90 ms, the first starts the timer and all three are drawn
    // together at about 100 ms.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void MapWindow::refreshNow()
{
    m_refreshTimer.stop();
    // The set is emptied before the loop. An address marked while drawing then lands in the new
    // set and starts the timer again, instead of changing the set being walked.
    const QSet<qint64> dirty = std::exchange(m_dirty, {});
    for (qint64 a : dirty)
        refreshSampler(a);
    // Site headers are renewed at each refresh because their sampler count depends on the model's
    // addresses, not only on siteChanged.
    for (const QString &site : m_core.model().sites())
        m_list->setSiteState(site, siteStateText(site));
    refreshStatus();
}

void MapWindow::tick()
{
    // Only the texts that count time change.
    const MapModel &model = m_core.model();
    for (qint64 a : model.addresses())
        if (model.displayColour(a) == LevelColour::Silent)
            refreshSampler(a);
    // Also moves the countdown to the next connection attempt, which connectionText works out from
    // the clock.
    refreshStatus();
}

// Brings one sampler's list entry and marker in line with the model. It can be called at any time
// and repeatedly: an unknown address is skipped, and the marker is created or removed as position
// and plan require.
void MapWindow::refreshSampler(qint64 address)
{
    const MapModel &model = m_core.model();
    const MapSampler *s = model.sampler(address);
    if (!s)
        return;
    const LevelColour colour = model.displayColour(address);
    const QString status = maptext::status(*s, model.serverConnected(), Clock::nowMSecs());
    const QString name = model.displayName(address);

    // Samplers neither heard nor placed stay out of the list. refreshStatus counts by the same
    // condition, so keep the two alike.
    if (s->seen || s->position)
        m_list->setEntry(address, SamplerList::Entry{name, status, colour, s->position.has_value(), s->site});

    if (!s->position || !m_view->hasPlan()) {
        m_view->removeMarker(address);
        return;
    }
    SamplerMarker *marker = m_view->ensureMarker(address);
    SamplerMarker::Look look;
    look.name = name;
    look.colour = colour;
    // A silent sampler shows its status in place of numbers, so an old level is not taken for a
    // live one.
    if (colour != LevelColour::Silent) {
        look.level = maptext::level(s->laeq);
        look.detail = QStringLiteral("dB LAeq · peak %1").arg(maptext::level(s->lcpeak));
    } else {
        look.detail = status;
    }
    marker->setLook(look);
    // While a mouse button is down over the marker the user may be dragging it, and setting the
    // stored position would pull it back from under the pointer.
    if (!marker->isUnderMouse() || QApplication::mouseButtons() == Qt::NoButton)
        marker->setPos(m_view->toScene(*s->position));
    // Set on each refresh because a marker just created knows nothing of the highlight, which is
    // kept here and not in the view.
    marker->setHighlighted(m_hasHighlight && m_highlight == address);
    marker->setToolTip(toolTipFor(address));
}

// Builds the tooltip as HTML lines. Names, location, site and time text come from outside and are
// escaped; empty fields leave their line out, and an unknown address gives an empty string.
QString MapWindow::toolTipFor(qint64 address) const
{
    const MapModel &model = m_core.model();
    const MapSampler *s = model.sampler(address);
    if (!s)
        return {};
    QStringList lines;
    lines << QStringLiteral("<b>%1</b>").arg(model.displayName(address).toHtmlEscaped());
    if (!s->location.isEmpty())
        lines << QStringLiteral("Location: %1").arg(s->location.toHtmlEscaped());
    if (!s->site.isEmpty())
        lines << QStringLiteral("Site: %1").arg(s->site.toHtmlEscaped());
    lines << QStringLiteral("Address: %1").arg(FormatLongAddress(s->address));
    if (s->hasValue) {
        lines << QStringLiteral("LAeq %1 dB, LCpeak %2 dB").arg(maptext::level(s->laeq), maptext::level(s->lcpeak));
        lines << QStringLiteral("Measured: %1").arg(s->timeText.toHtmlEscaped());
    }
    if (model.displayColour(address) == LevelColour::Silent)
        lines << QStringLiteral("<i>%1</i>").arg(
            maptext::status(*s, model.serverConnected(), Clock::nowMSecs()).toHtmlEscaped());
    // Without thresholds, the site tells the two cases apart: an empty site is reported as missing
    // from the device file, a set one as a site that has sent none.
    if (s->rated)
        lines << QStringLiteral("Thresholds: %1 dB and %2 dB (%3 in a row)")
                     .arg(s->rule.low())
                     .arg(s->rule.high())
                     .arg(s->rule.highCount());
    else if (s->site.isEmpty())
        lines << QStringLiteral("Not in Kelvora's device file: no thresholds");
    else
        lines << QStringLiteral("No thresholds known from the site");
    return lines.join(QStringLiteral("<br>"));
}

QString MapWindow::siteStateText(const QString &site) const
{
    const MapModel &model = m_core.model();
    int count = 0;
    // Counts all model addresses of the site, including those not shown in the list, so the number
    // can be larger than the rows below the header.
    for (qint64 a : model.addresses())
        if (const MapSampler *s = model.sampler(a); s && s->site == site)
            ++count;
    const QString samplers = count == 1 ? QStringLiteral("1 sampler") : QStringLiteral("%1 samplers").arg(count);
    return model.siteOnline(site) ? QStringLiteral("online · %1").arg(samplers)
                                  : QStringLiteral("offline · %1").arg(samplers);
}

// Returns plain text for either source, broker or direct connection. It may contain host names and
// error texts, so refreshStatus escapes it before adding it to rich text.
QString MapWindow::connectionText() const
{
    if (m_core.usesBroker()) {
        const MapMqttSource &b = m_core.broker();
        const QString where = QStringLiteral("%1:%2").arg(b.params().host).arg(b.params().port);
        switch (b.state()) {
        case MapMqttSource::State::Connected: {
            const int sites = static_cast<int>(m_core.model().sites().size());
            return QStringLiteral("Connected to the MQTT broker at %1 · %2").arg(where,
                       sites == 1 ? QStringLiteral("1 site") : QStringLiteral("%1 sites").arg(sites));
        }
        case MapMqttSource::State::Connecting:
            return QStringLiteral("Connecting to the MQTT broker at %1...").arg(where);
        case MapMqttSource::State::Waiting:
            return QStringLiteral("MQTT broker at %1: %2. Trying again").arg(where, b.lastError());
        case MapMqttSource::State::Idle:
            break;
        }
        // Reached in the idle state; the reason is added if the source has left an error.
        return b.lastError().isEmpty() ? QStringLiteral("Not connected")
                                       : QStringLiteral("Not connected: %1").arg(b.lastError());
    }
    const MapConnection &c = m_core.connection();
    const QString where = QStringLiteral("%1:%2").arg(c.host()).arg(c.port());
    switch (c.state()) {
    case MapConnection::State::Connected:
        return QStringLiteral("Connected to Kelvora %1 at %2").arg(c.peerVersion(), where);
    case MapConnection::State::Connecting:
    case MapConnection::State::Greeting:
        return QStringLiteral("Connecting to Kelvora at %1...").arg(where);
    case MapConnection::State::Waiting: {
        // Held at zero, because the due time can already have passed when the text is built.
        const qint64 left = qMax<qint64>(0, c.retryDueMSecs() - Clock::nowMSecs());
        // Adding 999 rounds up to full seconds: 4200 ms left gives 5199 / 1000 = 5, and 1 ms still
        // shows 1. Zero appears only once the time is up.
        return QStringLiteral("Kelvora not reachable at %1 (%2). Next try in %3 s")
            .arg(where, c.lastError())
            .arg((left + 999) / 1000);
    }
    case MapConnection::State::Idle:
        break;
    }
    return QStringLiteral("Not connected");
}

void MapWindow::refreshStatus()
{
    const MapConnection &c = m_core.connection();
    const MapMqttSource &b = m_core.broker();
    // Red is the starting value and stays for the waiting and idle states; the branches below only
    // turn it green when connected or amber while connecting.
    QColor colour(0xd3, 0x2f, 0x2f);
    if (m_core.usesBroker()) {
        if (b.state() == MapMqttSource::State::Connected)
            colour = QColor(0x1f, 0x8a, 0x3b);
        else if (b.state() == MapMqttSource::State::Connecting)
            colour = QColor(0xe0, 0xa1, 0x00);
    } else if (c.state() == MapConnection::State::Connected) {
        colour = QColor(0x1f, 0x8a, 0x3b);
    } else if (c.state() == MapConnection::State::Connecting || c.state() == MapConnection::State::Greeting) {
        colour = QColor(0xe0, 0xa1, 0x00);
    }
    m_connectionLabel->setText(dot(colour) + connectionText().toHtmlEscaped());

    const MapModel &model = m_core.model();
    // The controller warning needs a live direct connection; without one the red dot already tells
    // the more basic problem.
    const bool controller = model.controllerMissing() && c.state() == MapConnection::State::Connected;
    m_controllerLabel->setVisible(controller);
    if (controller)
        m_controllerLabel->setText(dot(QColor(0xe0, 0xa1, 0x00))
                                   + QStringLiteral("Kelvora's Com Controller is not connected"));

    QString counts;
    // The counters follow the source in use, messages for the broker and lines for the direct
    // connection. Ignored and malformed counts are added only above zero.
    if (m_core.usesBroker()) {
        counts = QStringLiteral("%1 messages").arg(b.messagesReceived());
        if (b.messagesIgnored() > 0)
            counts += QStringLiteral(" · %1 ignored").arg(b.messagesIgnored());
    } else {
        counts = QStringLiteral("%1 lines").arg(c.linesReceived());
        if (c.malformedLines() > 0)
            counts += QStringLiteral(" · %1 malformed").arg(c.malformedLines());
    }
    if (model.ignoredAddresses() > 0)
        counts += QStringLiteral(" · %1 addresses ignored").arg(model.ignoredAddresses());
    m_countLabel->setText(counts);

    int seen = 0, placed = 0;
    for (qint64 a : model.addresses()) {
        const MapSampler *s = model.sampler(a);
        // A placed sampler counts as seen even if it has sent nothing, so the second number cannot
        // exceed the first. Three heard, two of them placed, plus one placed but unheard gives "4
        // seen, 3 on the plan".
        if (s && (s->seen || s->position))
            ++seen;
        if (s && s->position)
            ++placed;
    }
    m_listHeader->setText(seen == 0 ? QStringLiteral("none seen yet")
                                    : QStringLiteral("%1 seen, %2 on the plan").arg(seen).arg(placed));
}

void MapWindow::updateTitle()
{
    const QString plan = m_core.planFile();
    setWindowTitle(plan.isEmpty() ? QStringLiteral("Noise map - Kelvora")
                                  : QStringLiteral("%1 - Noise map - Kelvora").arg(planTitle(plan)));
}

// Moves the single highlight to this address. Either marker may be missing, for instance when the
// sampler is not on the plan; the address is remembered all the same and refreshSampler applies it
// once a marker appears.
void MapWindow::setHighlight(qint64 address)
{
    const qint64 old = m_highlight;
    const bool had = m_hasHighlight;
    m_highlight = address;
    m_hasHighlight = true;
    if (had && old != address)
        if (SamplerMarker *m = m_view->marker(old))
            m->setHighlighted(false);
    if (SamplerMarker *m = m_view->marker(address))
        m->setHighlighted(true);
}

void MapWindow::closeEvent(QCloseEvent *event)
{
    // A failure to save is only logged, so it cannot keep the window from closing.
    if (!m_core.settings().setWindowGeometry(saveGeometry())
        || !m_core.settings().setSplitterState(m_splitter->saveState()))
        m_core.log().write(QStringLiteral("Window layout not saved: ") + m_core.settings().lastError());
    // Closing the window is also what stops the core, whichever way the close was asked for.
    m_core.stop();
    event->accept();
}

} // namespace kelvora::map
