/*
 * Runs the chart side of the main window: a column with calendar, device list and time fields, and
 * a work area holding day, fast and compare charts as sub-windows. Stored samples go to the chart
 * at their panel place, and a device's first one queues its chart to be opened. The day belongs to
 * the panel's place while the time fields are shared, and TimeSpanOf combines the two for loading.
 * m_charts maps places to open charts by bare pointer, so it must be kept in step with windows
 * that close. beginClose and closeAll stop further queued openings.
 */
#include "charts/ui/chartworkspace.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/timespan.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "charts/ui/chartexporter.h"
#include "charts/ui/comparechartwindow.h"
#include "charts/ui/fastchartwindow.h"
#include "data/acceptedsample.h"
#include "data/intake.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("MainDialog");

// The window a chart sits in within the work area.
QMdiSubWindow *subWindowOf(QWidget *w)
{
    // addSubWindow makes the chart a child of its sub-window, so the parent is the frame to
    // activate or close. Null comes back for a null chart or one standing outside the work area.
    return w ? qobject_cast<QMdiSubWindow *>(w->parentWidget()) : nullptr;
}
} // namespace

ChartWorkspace::ChartWorkspace(AppShell &shell, DevicePanel &panel, MeasurementIntake &intake, DayStore &store,
                               UserPrompts &prompts, QWidget *columnParent, QWidget *workAreaParent, QObject *parent)
    : QObject(parent), m_shell(shell), m_panel(panel), m_intake(intake), m_store(store), m_prompts(prompts)
{
    setObjectName(QStringLiteral("ChartWorkspace"));
    // Column and work area come first, because connectCore connects to widgets of both.
    buildColumn(columnParent);
    m_mdi = new QMdiArea(workAreaParent);
    m_mdi->setObjectName(QStringLiteral("MdiArea"));
    m_mdi->setBackground(QColor(24, 24, 24));
    connectCore();
}

ChartWorkspace::~ChartWorkspace()
{
    // Nothing a closing chart signals may come back here.
    const QList<TDataDisplayChild *> charts = m_mdi->findChildren<TDataDisplayChild *>();
    for (TDataDisplayChild *c : charts)
        disconnect(c, nullptr, this, nullptr);
    // Deleted directly, since close() on a WA_DeleteOnClose window only posts the deletion to the
    // event loop.
    const QList<QMdiSubWindow *> subWindows = m_mdi->subWindowList();
    for (QMdiSubWindow *sub : subWindows)
        delete sub;
    m_charts.clear();
}

QString ChartWorkspace::text(const QString &key) const
{
    // Looked up when needed: the language files are in place only once the
    // core has started, after this part was built.
    return TTranslate(m_shell.env()).Lookup(kSection, key);
}

void ChartWorkspace::buildColumn(QWidget *parent)
{
    Panel2 = new QFrame(parent);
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
    connect(AddToCompareButton, &QPushButton::clicked, this, &ChartWorkspace::AddToCompareButtonClick);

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
    // Room for HHMM and no more; TimeFieldKey judges the keys and UpdateGraph the finished text.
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
}

void ChartWorkspace::connectCore()
{
    // A negative place means nothing is selected, and then there is no day to add.
    connect(&m_panel, &DevicePanel::selectionChanged, this,
            [this](int p) { AddToCompareButton->setEnabled(p >= 0); });
    // New names reach the open windows: the title is the list text up to the first ": ", so
    // "MR0417: idle" becomes "MR0417".
    connect(&m_panel, &DevicePanel::listsRebuilt, this, [this] {
        for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
            if (QWidget *chart = m_charts.value(p))
                chart->setWindowTitle(m_panel.place(p)->listText.section(QStringLiteral(": "), 0, 0));
        if (m_fast)
            m_fast->setSamplers(fastSamplerNames());
    });
    connect(&m_intake, &MeasurementIntake::sampleAccepted, this, &ChartWorkspace::onSampleAccepted);
    // Day files appear while samples arrive, history above all: the bold
    // days of the calendar follow every few seconds.
    auto *calendarTimer = new TTimer(QStringLiteral("CalendarRefreshTimer"), 5000, true, this);
    // seen starts at -1, so the first tick refreshes even at a count of 0; later ticks do so only
    // when the counter has moved.
    calendarTimer->setOnTimer([this, seen = -1]() mutable {
        const int samples = m_intake.sampleCounter();
        if (samples != seen) {
            seen = samples;
            RefreshCalendar();
        }
    });
    // The chart in front belongs to the selected device, so the calendar
    // shows that device's days.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *sub) {
        // sub is null when no sub-window is active, and the fast and compare charts fail the cast;
        // both cases leave the selection alone.
        const auto *chart = sub ? qobject_cast<TDataDisplayChild *>(sub->widget()) : nullptr;
        // Comparing with the selected place keeps activation and selection from setting each other
        // off.
        if (chart && chart->position() >= 0 && m_panel.selected() != chart->position())
            m_panel.SelectPanelPlace(chart->position());
    });
    connect(&m_panel, &DevicePanel::noSignal, this, [this](int p) {
        if (TDataDisplayChild *c = m_charts.value(p))
            c->showNoSignal();
    });
    connect(&m_panel, &DevicePanel::selectionChanged, this, [this](int) { RefreshCalendar(); });
    // A rebuilt panel starts without chart windows.
    connect(&m_panel, &DevicePanel::placesCleared, this, [this] {
        // The fast chart's sampler list holds the old places: entry i would
        // switch fast mode on for whatever device holds place i-1 next.
        if (m_fast) {
            if (QMdiSubWindow *sub = subWindowOf(m_fast))
                sub->close();
            else
                m_fast->close();
        }
        // The map is emptied before the windows close, because their closed signals remove entries
        // from it; the loop runs on a copy.
        const QList<TDataDisplayChild *> charts = m_charts.values();
        m_charts.clear();
        for (TDataDisplayChild *c : charts)
            if (QMdiSubWindow *sub = subWindowOf(c))
                sub->close();
    });
    connect(MonthCalendar1, &QCalendarWidget::clicked, this, &ChartWorkspace::CalendarDayChosen);
    connect(MonthCalendar1, &QCalendarWidget::currentPageChanged, this, [this](int, int) { RefreshCalendar(); });
    // clicked comes from the user, toggled also from setChecked in code. On a click toggled fires
    // first, so the charts have the new options before FixedTimeChanged reloads their spans.
    connect(FixedTimeCheckBox, &QCheckBox::clicked, this, &ChartWorkspace::FixedTimeChanged);
    connect(FixedTimeCheckBox, &QCheckBox::toggled, this, &ChartWorkspace::applyChartOptions);
    connect(UpdateGraphButton, &QPushButton::clicked, this, &ChartWorkspace::UpdateGraph);
    connect(GraphStartTimeEdit, &QLineEdit::returnPressed, this, &ChartWorkspace::UpdateGraph);
    connect(GraphEndTimeEdit, &QLineEdit::returnPressed, this, &ChartWorkspace::UpdateGraph);
    GraphStartTimeEdit->installEventFilter(this);
    GraphEndTimeEdit->installEventFilter(this);
}

// A device's chart opens with its first sample. Opening a chart takes tens
// of milliseconds (a maximized plot), and the samplers of a network all
// send their first sample within the same second: the charts open one per
// turn of the event loop, so the window and the measurements are never held
// up for the whole lot.
void ChartWorkspace::onSampleAccepted(const AcceptedSample &a)
{
    // Samples that are not stored feed the fast chart, if it is open, and go no further. The level
    // is cut to whole decibels: 64.9 becomes 64.
    if (!a.stored()) {
        if (m_fast)
            m_fast->addLevel(static_cast<int>(a.sample.laeq), a.sample.time);
        return;
    }
    if (TDataDisplayChild *chart = m_charts.value(a.position)) {
        chart->onSampleAccepted(a);
        return;
    }
    // An interpolated sample does not open a chart, and an address waits in the queue once however
    // many samples come in meanwhile. The queue holds addresses, not places, because the panel may
    // be rebuilt before the chart's turn.
    if (a.interpolated || m_chartsToOpen.contains(a.longAddress))
        return;
    m_chartsToOpen.append(a.longAddress);
    if (!m_chartOpenScheduled) {
        m_chartOpenScheduled = true;
        QTimer::singleShot(0, this, &ChartWorkspace::openNextFirstSampleChart);
    }
}

void ChartWorkspace::openNextFirstSampleChart()
{
    // Lowered first, so that samples from here on and the check at the end can schedule the next
    // turn.
    m_chartOpenScheduled = false;
    if (m_closed) {
        m_chartsToOpen.clear();
        return;
    }
    // Devices that have left the panel or already have a chart are dropped without costing a turn.
    // With A gone and B and C waiting, this turn opens B and the next one C.
    while (!m_chartsToOpen.isEmpty()) {
        const qint64 address = m_chartsToOpen.takeFirst();
        int position = -1;
        for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
            if (const TPanelDevice *pl = m_panel.place(p); pl && pl->longAddress == address)
                position = p;
        if (position < 0 || m_charts.contains(position))
            continue;
        OpenDayChart(position);
        break;
    }
    if (!m_chartsToOpen.isEmpty() && !m_chartOpenScheduled) {
        m_chartOpenScheduled = true;
        QTimer::singleShot(0, this, &ChartWorkspace::openNextFirstSampleChart);
    }
}

void ChartWorkspace::watchExports(ChartExporter *exporter)
{
    connect(exporter, &ChartExporter::logLine, &m_shell, &AppShell::WriteLog);
    // Where the file went, on the status line.
    connect(exporter, &ChartExporter::written, this, [this](const QString &file) {
        m_shell.setStatusTextDirect(text(QStringLiteral("|H3|")).arg(QDir::toNativeSeparators(file)));
    });
}

void ChartWorkspace::PanelPlaceChosen(int position)
{
    if (position < 0)
        return;
    // Selecting first lets RefreshCalendar mark the days of the device just chosen.
    m_panel.SelectPanelPlace(position);
    // setSelectedDate does not emit clicked, so CalendarDayChosen does not run and reload the
    // chart.
    if (const TPanelDevice *pl = m_panel.place(position))
        MonthCalendar1->setSelectedDate(pl->date.date());
    RefreshCalendar();
    OpenDayChart(position);
}

void ChartWorkspace::OpenDayChart(int position)
{
    const TPanelDevice *pl = m_panel.place(position);
    if (!pl)
        return;
    // A place has at most one day chart; an open one is brought to the front and its span is left
    // as it is.
    if (TDataDisplayChild *open = m_charts.value(position)) {
        if (QMdiSubWindow *sub = subWindowOf(open))
            m_mdi->setActiveSubWindow(sub);
    } else {
        auto *chart = new TDataDisplayChild(m_shell.env(), chartOptions());
        chart->setObjectName(QStringLiteral("DayChart%1").arg(position));
        // The chart reads the sampler's recorder; the sampler counts as
        // silent only 10 s after its chart opened.
        DayRecorder *recorder = m_intake.recorder(position);
        if (recorder)
            recorder->windowOpened();
        // Bound before it is shown: showing activates the sub-window, and the handler for that
        // asks the chart for its place.
        chart->bind(position, pl->longAddress, recorder);
        watchExports(chart->exporter());
        chart->setWindowTitle(pl->listText.section(QStringLiteral(": "), 0, 0));
        QMdiSubWindow *sub = m_mdi->addSubWindow(chart);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        m_charts.insert(position, chart);
        connect(chart, &TDataDisplayChild::closed, this, [this, position] { m_charts.remove(position); });
        // A chart can also be deleted without being closed. By then another chart may hold the
        // place, so the entry goes only if it is still this one; the pointer is compared, not
        // used.
        connect(chart, &QObject::destroyed, this, [this, position, chart] {
            if (m_charts.value(position) == chart)
                m_charts.remove(position);
        });
        connect(chart, &TDataDisplayChild::activated, this, [this](int p) { m_panel.SelectPanelPlace(p); });
        connect(chart, &TDataDisplayChild::chosen, this, &ChartWorkspace::PanelPlaceChosen);
        QDateTime start, end;
        if (TimeSpanOf(position, &start, &end))
            chart->loadSpanWhenSeen(start, end);
        chart->deferFirstDraw();
        sub->showMaximized();
    }
    MonthCalendar1->setSelectedDate(pl->date.date());
}

void ChartWorkspace::showDayChartMaximized(int position)
{
    m_panel.SelectPanelPlace(position);
    OpenDayChart(position);
    // OpenDayChart maximizes a new chart but only activates an open one, so the window is
    // maximized here as well.
    if (QMdiSubWindow *sub = subWindowOf(m_charts.value(position)))
        sub->showMaximized();
}

QStringList ChartWorkspace::fastSamplerNames() const
{
    QStringList names;
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        const TPanelDevice *pl = m_panel.place(p);
        // A place without a name shows its address, so the list keeps one entry per place in panel
        // order and no entry is blank.
        names << (pl->name.isEmpty() ? FormatLongAddress(pl->longAddress) : pl->name);
    }
    return names;
}

void ChartWorkspace::ShowFastDataDisplay()
{
    if (!m_fast) {
        m_fast = new TFastDataChild(m_shell.env(), fastSamplerNames());
        watchExports(m_fast->exporter());
        // Connected before start(), so a request made while the chart starts would be passed on
        // too.
        connect(&m_fast->selector(), &FastModeSelector::allFastModeOffRequested, this,
                &ChartWorkspace::allFastModeOffRequested);
        connect(&m_fast->selector(), &FastModeSelector::fastModeOnRequested, this,
                &ChartWorkspace::fastModeOnRequested);
        QMdiSubWindow *sub = m_mdi->addSubWindow(m_fast);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->resize(m_mdi->size() * 0.8);
        m_fast->start();
        sub->show();
    }
    if (QMdiSubWindow *sub = subWindowOf(m_fast))
        m_mdi->setActiveSubWindow(sub);
}

void ChartWorkspace::beginClose()
{
    // From here on openNextFirstSampleChart empties its queue instead of opening charts.
    m_closed = true;
    if (m_fast)
        m_fast->close();
}

void ChartWorkspace::closeAll()
{
    // Raised before closing, so a first-sample chart still queued does not open into the emptied
    // work area.
    m_closed = true;
    m_mdi->closeAllSubWindows();
    m_charts.clear();
}

void ChartWorkspace::AddToCompareButtonClick()
{
    const TPanelDevice *pl = m_panel.place(m_panel.selected());
    if (!pl)
        return;
    if (!m_compare) {
        m_compare = new TCompareDataChild(m_shell.env(), m_store, m_prompts);
        watchExports(m_compare->exporter());
        QMdiSubWindow *sub = m_mdi->addSubWindow(m_compare);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->resize(m_mdi->size() * 0.8);
        sub->show();
    }
    const QDate day = pl->date.date();
    // The device's short name and its day label the entry: "MR0417: idle" becomes "MR0417: "
    // followed by the day in the local short format.
    const QString name = pl->listText.section(QStringLiteral(": "), 0, 0) + QStringLiteral(": ")
                         + QLocale().toString(day, QLocale::ShortFormat);
    m_compare->addDay(name, day, pl->longAddress);
    if (QMdiSubWindow *sub = subWindowOf(m_compare))
        m_mdi->setActiveSubWindow(sub);
}

// New charts get these in OpenDayChart and open ones through applyChartOptions, so both draw from
// one source.
DayChartOptions ChartWorkspace::chartOptions() const
{
    DayChartOptions o;
    o.chartView = m_chartView;
    o.showLCpeak = m_showLCpeak;
    o.fixedTimeOn = FixedTimeOn();
    return o;
}

void ChartWorkspace::setChartLook(int chartView, bool showLCpeak)
{
    m_chartView = chartView;
    m_showLCpeak = showLCpeak;
    applyChartOptions();
}

void ChartWorkspace::applyChartOptions()
{
    const DayChartOptions o = chartOptions();
    for (TDataDisplayChild *c : std::as_const(m_charts))
        c->setOptions(o);
}

void ChartWorkspace::reloadCharts()
{
    for (TDataDisplayChild *c : std::as_const(m_charts))
        c->reload();
}

// The day is the place's own, while the time fields are common to the charts. Callers use start
// and end only when the result is true.
bool ChartWorkspace::TimeSpanOf(int position, QDateTime *start, QDateTime *end) const
{
    const TPanelDevice *pl = m_panel.place(position);
    if (!pl)
        return false;
    return TimeSpan(pl->date.date(), FixedTimeOn(), GraphStartTimeEdit->text(), GraphEndTimeEdit->text(), start, end);
}

bool ChartWorkspace::FixedTimeOn() const
{
    return FixedTimeCheckBox->isChecked();
}

void ChartWorkspace::CalendarDayChosen(const QDate &date)
{
    const int p = m_panel.selected();
    if (!m_panel.place(p))
        return;
    // The panel gets the day first, because OpenDayChart and TimeSpanOf read it back from the
    // place.
    m_panel.setShownDay(p, QDateTime(date, QTime(12, 0)));
    TDataDisplayChild *chart = m_charts.value(p);
    if (!chart) {
        OpenDayChart(p);
        return;
    }
    QDateTime start, end;
    if (TimeSpanOf(p, &start, &end))
        chart->loadSpan(start, end);
}

void ChartWorkspace::MarkDaysWithData(int year, int month)
{
    const TPanelDevice *pl = m_panel.place(m_panel.selected());
    QTextCharFormat normal;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(120, 255, 120));
    const QDate first(year, month, 1);
    // Marks of the device shown before are wiped first. The loop ends when the next day falls in
    // another month, so it needs no month length.
    for (QDate d = first; d.month() == month; d = d.addDays(1))
        MonthCalendar1->setDateTextFormat(d, normal);
    // With no device selected the month stays plain. m_dayMarking is raised by RefreshCalendar.
    if (!pl || !m_dayMarking)
        return;
    for (int day : m_intake.daysWithData(pl->longAddress, year, month))
        MonthCalendar1->setDateTextFormat(QDate(year, month, day), bold);
}

void ChartWorkspace::RefreshCalendar()
{
    m_dayMarking = true;
    // The grid shows the month and its neighbours' edges.
    const QDate shown(MonthCalendar1->yearShown(), MonthCalendar1->monthShown(), 1);
    for (int delta : {-1, 0, 1}) {
        // The month wraps at the year's end: January with -1 gives (0 - 1 + 12) % 12 + 1 = 12,
        // December with +1 gives 24 % 12 + 1 = 1. The year to go with it comes from
        // yearOfAskedMonth.
        const int month = ((shown.month() - 1 + delta + 12) % 12) + 1;
        MarkDaysWithData(yearOfAskedMonth(month, shown), month);
    }
}

void ChartWorkspace::loadSpans()
{
    for (auto it = m_charts.cbegin(); it != m_charts.cend(); ++it) {
        QDateTime start, end;
        // A chart for which no span can be made keeps what it shows.
        if (TimeSpanOf(it.key(), &start, &end))
            it.value()->loadSpan(start, end);
    }
}

void ChartWorkspace::FixedTimeChanged()
{
    if (FixedTimeCheckBox->isChecked()) {
        // Switching on only opens the fields; the charts keep their spans until UpdateGraph finds
        // two valid times.
        GraphStartTimeEdit->setEnabled(true);
        GraphEndTimeEdit->setEnabled(true);
        UpdateGraphButton->setEnabled(true);
        return;
    }
    // The box is already unchecked, so TimeSpanOf asks for spans without fixed times.
    loadSpans();
    GraphStartTimeEdit->clear();
    GraphEndTimeEdit->clear();
    GraphStartTimeEdit->setEnabled(false);
    GraphEndTimeEdit->setEnabled(false);
    UpdateGraphButton->setEnabled(false);
}

void ChartWorkspace::UpdateGraph()
{
    // This day serves just to parse the two texts, and t is thrown away; loadSpans builds each
    // chart's span from its own day. The first bad field ends the update before a chart is
    // touched.
    const TPanelDevice *first = m_panel.place(0);
    const QDate day = first ? first->date.date() : Clock::now().date();
    QDateTime t;
    if (!ParseTime(day, GraphStartTimeEdit->text(), &t)) {
        m_prompts.information(text(QStringLiteral("|F5|")));
        GraphStartTimeEdit->clear();
        return;
    }
    if (!ParseTime(day, GraphEndTimeEdit->text(), &t)) {
        m_prompts.information(text(QStringLiteral("|F6|")));
        GraphEndTimeEdit->clear();
        return;
    }
    loadSpans();
}

// True passes the key on to the field, false has eventFilter swallow it.
bool ChartWorkspace::TimeFieldKey(QLineEdit *field, int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The key is swallowed after updating, so returnPressed does not follow and run
        // UpdateGraph a second time.
        UpdateGraph();
        return false;
    }
    if (timeFieldKeyAllowed(key)) {
        m_lastGoodTime[field] = field->text();
        return true;
    }
    m_prompts.information(text(QStringLiteral("|F7|")));
    field->setText(m_lastGoodTime.value(field));
    return false;
}

bool ChartWorkspace::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == GraphStartTimeEdit || watched == GraphEndTimeEdit) && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        // Shortcuts such as Ctrl+V go through; a pasted text is checked on use.
        if (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        // watched was matched against the two fields above, so it is a QLineEdit.
        if (!TimeFieldKey(static_cast<QLineEdit *>(watched), ke->key()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// Clears the choices but not the fixed-time box, whose state the time fields and the button then
// follow. Setting the date emits no clicked, so no chart is loaded.
void ChartWorkspace::resetControls()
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

namespace {
// Minimized and hidden windows are left out, so they stay as they are when the others are
// arranged.
QList<QMdiSubWindow *> shownWindows(const QMdiArea &mdi)
{
    QList<QMdiSubWindow *> shown;
    for (QMdiSubWindow *w : mdi.subWindowList())
        if (!w->isMinimized() && w->isVisible())
            shown << w;
    return shown;
}
} // namespace

// Cascaded windows keep a size a chart can be read at (Qt's own cascade
// makes them as small as they allow), each a title bar lower.
void ChartWorkspace::cascade()
{
    const QList<QMdiSubWindow *> shown = shownWindows(*m_mdi);
    const QRect area = m_mdi->viewport()->rect();
    const QList<QRect> placed = cascadeRects(area.size(), static_cast<int>(shown.size()));
    for (int i = 0; i < shown.size(); ++i) {
        // Charts open maximized, so a window returns to its normal state before it takes a new
        // geometry.
        shown[i]->showNormal();
        shown[i]->setGeometry(placed[i]);
    }
    // The last window lies over those placed before it, so it becomes the active one.
    if (!shown.isEmpty())
        m_mdi->setActiveSubWindow(shown.last());
}

// Horizontal tiling stacks the windows as full-width bands, vertical tiling
// puts them side by side; when a band would be too thin to read, they go
// into a grid.
void ChartWorkspace::tile(bool bands)
{
    const QList<QMdiSubWindow *> shown = shownWindows(*m_mdi);
    const QList<QRect> placed = tileRects(m_mdi->viewport()->rect().size(), static_cast<int>(shown.size()), bands);
    for (int i = 0; i < shown.size(); ++i) {
        shown[i]->showNormal();
        shown[i]->setGeometry(placed[i]);
    }
}

// Fills column by column for bands and row by row otherwise. Five bands in 1000 × 800 give 800 /
// 260 = 3 rows and (5 + 2) / 3 = 2 columns: three windows on the left and two on the right, these
// two 400 high.
QList<QRect> ChartWorkspace::tileRects(const QSize &area, int count, bool bands)
{
    QList<QRect> out;
    // This also secures the std::clamp calls below, whose upper bound must not be under 1.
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
        // Five side-by-side windows in 1000 × 800 take 1000 / 420 = 2 columns; the fifth has r = 2
        // and c = 0, is alone in its row and gets the full width.
        const int r = bands ? i % rows : i / cols;
        const int c = bands ? i / rows : i % cols;
        // The last row (or column) of a grid that does not fill up shares
        // out the whole width (or height).
        const int inLine = bands ? std::min(rows, count - c * rows) : std::min(cols, count - r * cols);
        if (bands) {
            // Edges are worked out from the whole length, so neighbours share them and rounding
            // loses nothing: 1000 over three columns gives 0, 333, 666 and 1000.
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

QList<QRect> ChartWorkspace::cascadeRects(const QSize &area, int count)
{
    QList<QRect> out;
    constexpr int kStep = 28;
    // Two thirds of the area but at least 640 × 420, cut to the area when that is smaller. 1200 ×
    // 800 gives 800 × 533.
    const int w = std::min(area.width(), std::max(area.width() * 2 / 3, 640));
    const int h = std::min(area.height(), std::max(area.height() * 2 / 3, 420));
    // Steps that still fit; the cascade starts again at the top after them.
    const int steps = std::max(1, std::min((area.width() - w) / kStep, (area.height() - h) / kStep) + 1);
    // In a 1200 × 800 area min(400 / 28, 267 / 28) + 1 = 10 offsets fit, so the eleventh window is
    // back at the top left corner. An area no larger than the window leaves one offset, 0.
    for (int i = 0; i < count; ++i)
        out << QRect((i % steps) * kStep, (i % steps) * kStep, w, h);
    return out;
}

} // namespace kelvora
