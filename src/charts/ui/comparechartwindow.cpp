/*
 * Draws the levels of several sampler-days over one shared 24-hour time axis, each day in a graph
 * of its own. The constructor makes the graphs empty; addDay() reads a day from the store and
 * fills the next free one, and clear() empties them for reuse. The count of graphs in use and the
 * first and last time drawn are kept together, and navigate() moves the view by those two times. A
 * change of the time axis passes through onRangeChanged(), which adapts the time labels and
 * buttons, while the level axis is worked out again before each replot.
 */
#include "charts/ui/comparechartwindow.h"

#include "base/clock.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "charts/ui/chartexporter.h"
#include "charts/ui/chartnavigationbar.h"
#include "charts/ui/chartstyle.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("CompareDialog");

// Series1 … Series10 in the order they are used.
const QColor kColours[compare::kMaxSeries] = {
    QColor(255, 0, 0),     QColor(0xFF, 0x80, 0xFF), QColor(0x00, 0x80, 0xFF), QColor(0x80, 0xFF, 0xFF),
    QColor(0x00, 0xFF, 0x80), QColor(0xFF, 0xFF, 0x80), QColor(0xFF, 0x80, 0x00), QColor(0, 128, 0),
    QColor(128, 0, 128),   QColor(128, 128, 0)};
} // namespace

// The base date is taken once, so a window left open past midnight keeps drawing on the day it was
// made.
TCompareDataChild::TCompareDataChild(const AppEnvironment &env, DayStore &store, UserPrompts &prompts,
                                     QWidget *parent)
    : QWidget(parent), m_env(env), m_store(store), m_prompts(prompts), m_baseDate(Clock::now().date())
{
    setObjectName(QStringLiteral("CompareDataChild"));
    // Closing deletes the widget, so a pointer kept elsewhere must clear itself, as the QPointer
    // in ChartWorkspace does.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral(
        "TCompareDataChild, #CompareTop, #CompareNav { background: #000000; }"
        "QToolButton { background: #1e1e1e; color: #e0e0e0; border: 1px solid #3c3c3c; padding: 2px; }"
        "QToolButton:hover { background: #2d2d2d; }"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *top = new QFrame(this);
    top->setObjectName(QStringLiteral("CompareTop"));
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(8, 3, 8, 3);
    topRow->addStretch(1);
    CompareToolImage = new QToolButton(top);
    CompareToolImage->setObjectName(QStringLiteral("CompareToolImage"));
    CompareToolImage->setText(QStringLiteral("\u2630"));
    CompareToolImage->setToolTip(QStringLiteral("Graph options"));
    topRow->addWidget(CompareToolImage);
    outer->addWidget(top);

    m_plot = new QCustomPlot(this);
    m_plot->setObjectName(QStringLiteral("CompareChart"));
    chartstyle::styleTimePlot(m_plot, QStringLiteral("hh:mm"));
    outer->addWidget(m_plot, 1);
    m_plot->legend->setVisible(true);
    m_plot->legend->setBrush(QBrush(Qt::black));
    m_plot->legend->setBorderPen(QPen(chartstyle::kAxisGreen));
    m_plot->legend->setTextColor(chartstyle::kLime);
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    // The graphs are made up front so that a slot number gives both graph and colour. addGraph()
    // enters each one in the legend by default, so it is taken out until addDay() gives it a name.
    for (int i = 0; i < compare::kMaxSeries; ++i) {
        QCPGraph *g = m_plot->addGraph();
        g->setPen(QPen(kColours[i]));
        g->removeFromLegend();
        m_series << g;
    }
    // One day from midnight of the base date until lines arrive.
    const double midnight = static_cast<double>(QDateTime(m_baseDate, QTime(0, 0)).toSecsSinceEpoch());
    m_plot->xAxis->setRange(midnight, midnight + 86400);
    m_plot->yAxis->setRange(35, 110);
    // The level axis follows the loudest level drawn.
    connect(m_plot, &QCustomPlot::beforeReplot, this, [this] {
        // Only points inside the visible time range count, so zooming in on a quiet hour can lower
        // the top of the axis. Graphs without points there report nothing found, and with none at
        // all the top is worked out from 0.
        double highest = 0;
        for (QCPGraph *g : std::as_const(m_series)) {
            bool found = false;
            const QCPRange r = g->data()->valueRange(found, QCP::sdBoth, m_plot->xAxis->range());
            if (found)
                highest = std::max(highest, r.upper);
        }
        m_plot->yAxis->setRange(35, daychart::levelAxisTop(highest));
    });
    // Connected only after the first setRange() above, because onRangeChanged() uses m_nav, which
    // does not exist until the next step.
    connect(m_plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this] { onRangeChanged(); });

    m_nav = new ChartNavigationBar(QStringLiteral("CompareNav"), 8, this);
    connect(m_nav, &ChartNavigationBar::navigate, this, &TCompareDataChild::navigate);
    outer->addWidget(m_nav);

    CompareDisplayPopupMenu = new QMenu(this);
    CompareDisplayPopupMenu->setObjectName(QStringLiteral("CompareDisplayPopupMenu"));
    ExportJpegAction = CompareDisplayPopupMenu->addAction(QStringLiteral("Export To JPEG"));
    m_exporter = new ChartExporter(this, m_plot);
    connect(ExportJpegAction, &QAction::triggered, this, [this] {
        // Set at each export, since the name is built from the window title and the base date, not
        // from the days of the lines shown.
        m_exporter->setSuggestedName(windowTitle(), m_baseDate);
        m_exporter->exportJpeg();
    });
    ClearAction = CompareDisplayPopupMenu->addAction(QStringLiteral("Clear"));
    connect(ClearAction, &QAction::triggered, this, &TCompareDataChild::clear);
    // Menu texts are looked up at each opening; the title and axis labels below are read once, in
    // the constructor.
    connect(CompareDisplayPopupMenu, &QMenu::aboutToShow, this, [this] {
        const TTranslate t(m_env);
        ExportJpegAction->setText(t.Lookup(kSection, QStringLiteral("|P1|")));
        ClearAction->setText(t.Lookup(kSection, QStringLiteral("|P2|")));
    });
    connect(CompareToolImage, &QToolButton::clicked, this,
            [this] { CompareDisplayPopupMenu->popup(CompareToolImage->mapToGlobal(QPoint(0, CompareToolImage->height()))); });

    const TTranslate tr(env);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    m_plot->yAxis->setLabel(tr.Lookup(kSection, QStringLiteral("|3|")));
    m_plot->xAxis->setLabel(tr.Lookup(kSection, QStringLiteral("|4|")));
    // A lookup that returns the key itself counts as a missing text, just like an empty one, and
    // gets the English text below.
    m_fullText = tr.Lookup(kSection, QStringLiteral("|5|"));
    m_noDataText = tr.Lookup(kSection, QStringLiteral("|6|"));
    // Texts for a language file that lacks them.
    if (m_fullText.isEmpty() || m_fullText == QStringLiteral("|5|"))
        m_fullText = QStringLiteral("Ten days are already shown. Clear the chart to compare other days.");
    if (m_noDataText.isEmpty() || m_noDataText == QStringLiteral("|6|"))
        m_noDataText = QStringLiteral("There is no data for the chosen day.");
    applyLayoutScale();
}

TCompareDataChild::~TCompareDataChild() = default;

// A day without a file is reported before a full chart is, so with all slots taken such a day
// still gives the no-data message. Neither refusal changes the chart.
bool TCompareDataChild::addDay(const QString &name, const QDate &day, qint64 longAddress)
{
    const TASDataManager manager(m_store, longAddress);
    if (!manager.openDay(day)) {
        m_prompts.information(m_noDataText);
        return false;
    }
    if (m_used >= compare::kMaxSeries) {
        m_prompts.information(m_fullText);
        return false;
    }
    const compare::DayLine line = compare::loadDay(manager, day, m_baseDate);
    // m_used is both the count and the next free index: with 9 used, the day goes into m_series[9]
    // and the count becomes 10, after which the check above refuses more.
    QCPGraph *g = m_series[m_used++];
    g->data()->clear();
    g->setName(name);
    g->addToLegend();
    // The last argument says the keys are already in ascending order, so the plot does not sort
    // them; loadDay() has to deliver them that way.
    g->setData(line.keys, line.levels, true);
    // A first time of 0 stands for "nothing drawn yet". Later lines therefore leave a zoomed view
    // as it is, and so does a first line that leaves m_first at 0.
    const bool wasEmpty = m_first == 0;
    compare::widen(&m_first, &m_last, line);
    if (wasEmpty && m_first != 0) {
        // The first line sets the view to the day it covers.
        m_settingRange = true;
        const double midnight = static_cast<double>(QDateTime(m_baseDate, QTime(0, 0)).toSecsSinceEpoch());
        m_plot->xAxis->setRange(midnight, midnight + 86400);
        m_settingRange = false;
    }
    // Queued, so several changes in one pass of the event loop end in a single replot, which also
    // refits the level axis.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    return true;
}

// The graphs stay in the plot and only lose their points and legend entries. Resetting the times
// along with the count makes the next addDay() set the view to the whole day again; until then the
// time range stays.
void TCompareDataChild::clear()
{
    for (QCPGraph *g : std::as_const(m_series)) {
        g->data()->clear();
        g->removeFromLegend();
    }
    m_used = 0;
    m_first = m_last = 0;
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QString TCompareDataChild::timeFormat() const
{
    // The cast relies on styleTimePlot() having given the axis a date-time ticker; another kind of
    // ticker would break it here and in onRangeChanged().
    return static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data())->dateTimeFormat();
}

bool TCompareDataChild::navigationShown() const
{
    return m_nav->buttonsShown();
}

void TCompareDataChild::onRangeChanged()
{
    // Zoomed in: seconds and the navigation buttons; the whole day: minutes.
    const bool zoomed = m_plot->xAxis->range().size() < 86400 - 0.5;
    // The half second absorbs rounding in the range limits: a full day of 86400 s is not below
    // 86399.5 and counts as whole, while an hour of 3600 s counts as zoomed.
    auto *ticker = static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data());
    ticker->setDateTimeFormat(zoomed ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm"));
    m_nav->setButtonsShown(zoomed);
}

void TCompareDataChild::navigate(daychart::Nav button)
{
    const daychart::Window w{m_plot->xAxis->range().lower, m_plot->xAxis->range().upper, false};
    const daychart::Window next = daychart::navigate(button, w, m_first, m_last, 0);
    m_settingRange = true;
    // Setting the range also runs onRangeChanged(), so labels and buttons follow without a call
    // here.
    m_plot->xAxis->setRange(next.min, next.max);
    m_settingRange = false;
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Needs the plot and the navigation bar, so the constructor calls it last; after that each resize
// does.
void TCompareDataChild::applyLayoutScale()
{
    chartstyle::applyScale(chartstyle::scaleFor(size()), m_plot, m_nav);
}

void TCompareDataChild::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayoutScale();
}

void TCompareDataChild::closeEvent(QCloseEvent *event)
{
    // Sent before the base class handles the event, while the window and its chart can still be
    // read by the receiver.
    Q_EMIT closed();
    QWidget::closeEvent(event);
}

} // namespace kelvora
