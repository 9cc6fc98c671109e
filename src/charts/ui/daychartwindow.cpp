/*
 * Shows one day of sound levels on a plot, with running figures, an optional exposure line and two
 * draggable markers. Points come in three ways: loadSpan() reads a whole span from the recorder,
 * onSample() appends live samples, and queueHistory() gathers late ones that flushHistory() merges
 * in batches. Drawing is mostly lazy: m_replotPending is set, and the plot's next paint, caught in
 * eventFilter(), does the replot. A chart out of sight for a while drops its points and buffers
 * and sets m_released, and the paint that shows it again reloads them. bind() has to give it a
 * recorder before it can load or accept anything.
 */
#include "charts/ui/daychartwindow.h"

#include "charts/arealevels.h"
#include "charts/ui/chartexporter.h"
#include "charts/ui/chartnavigationbar.h"
#include "charts/ui/chartstyle.h"
#include "charts/ui/daychartheader.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/ttranslate.h"
#include "base/ui/darkpalette.h"
#include "base/ui/translatecontrols.h"
#include "data/dayrecorder.h"
#include "charts/chartkeys.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("DataDisplayDialog");
const QColor kLime(0, 255, 0);
const QColor kAxisGreen(0, 170, 0);
const QColor kGridGreen(0, 90, 0);

// The colour of a figure: the marker's own, or lime for the others.
QColor markerColour(const char *marker)
{
    // A null marker means a figure that belongs to neither marker.
    if (!marker)
        return kLime;
    return marker[0] == '1' ? QColor(0xff, 0x50, 0x50) : QColor(0x6f, 0xa8, 0xff);
}

// The x axis counts in seconds since the epoch, the unit QCPAxisTickerDateTime works in, with
// milliseconds as the fraction: 1500 ms becomes 1.5. Every time put on the plot has to use this
// unit.
double keyOf(const QDateTime &t)
{
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime timeOfKey(double key)
{
    // Rounded rather than cut off, because a double may hold a key slightly low: 1.4999999 must
    // give 1500 ms, not 1499.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(key * 1000.0)));
}

// The plot of a day chart, which can give back the memory of its paint
// buffers (a full-screen chart keeps several images of its size) while it
// cannot be seen; its next replot makes them again at the plot's size.
class DayPlot : public QCustomPlot
{
public:
    using QCustomPlot::QCustomPlot;
    // Shrinks the images to one pixel instead of removing them, so the plot's list of buffers and
    // the layers that point into it stay valid.
    void releasePaintBuffers()
    {
        for (const QSharedPointer<QCPAbstractPaintBuffer> &b : std::as_const(mPaintBuffers))
            if (b && b->size() != QSize(1, 1))
                b->setSize(QSize(1, 1));
    }
    // While held, a replot the plot queued for itself (one when it is made,
    // others for some mouse interactions) does not run; takeHeldReplot()
    // tells whether one came, and lets the plot queue replots again.
    void holdQueuedReplots(bool hold) { m_hold = hold; }
    bool takeHeldReplot()
    {
        const bool held = m_held;
        m_held = false;
        // The plot sets mReplotQueued when it queues a replot and ignores further queued requests
        // until a replot clears it. The held replot never ran, so the flag has to be cleared here.
        if (held)
            mReplotQueued = false;
        return held;
    }

protected:
    bool event(QEvent *e) override
    {
        // The queued replot is the plot's only call to itself.
        if (m_hold && e->type() == QEvent::MetaCall) {
            // Returning true drops the call for good; m_held is the only trace of it, and whoever
            // ends the hold has to make up for the lost replot.
            m_held = true;
            return true;
        }
        return QCustomPlot::event(e);
    }

private:
    bool m_hold = false;
    bool m_held = false;
};

// Whether a point at `key` joins the line at the drawn point `last` (the
// container's last point unless given).
bool joinsLast(const QCPGraphDataContainer &data, double key, QCPGraphDataContainer::const_iterator last = {})
{
    // A default iterator stands for "not given". The container must hold at least one point here,
    // as constEnd() - 1 is read; onSample() checks for that first.
    if (last == QCPGraphDataContainer::const_iterator())
        last = data.constEnd() - 1;
    // NaN means that no drawn point comes before `last`, either because it is the first one or
    // because it follows a break in the line.
    double beforePrevious = std::numeric_limits<double>::quiet_NaN();
    if (last != data.constBegin() && !std::isnan((last - 1)->value))
        beforePrevious = (last - 1)->key;
    return daychart::joinsLine(beforePrevious, last->key, key);
}

// Colours the axis line, ticks and texts alike. The grid keeps its own dim green whatever the axis
// colour, and the zero line is turned off so that it does not stand out from the other grid lines.
void styleAxis(QCPAxis *a, const QColor &c)
{
    a->setBasePen(QPen(c));
    a->setTickPen(QPen(c));
    a->setSubTickPen(QPen(c));
    a->setTickLabelColor(c);
    a->setLabelColor(c);
    a->grid()->setPen(QPen(kGridGreen, 1, Qt::DotLine));
    a->grid()->setZeroLinePen(Qt::NoPen);
}
} // namespace

TDataDisplayChild::TDataDisplayChild(const AppEnvironment &env, const DayChartOptions &options, QWidget *parent)
    : QWidget(parent), m_env(env), m_options(options)
{
    // The tick of the limit that requestDataReplot() puts on drawing. If data came since the last
    // tick and the chart can be seen, it draws once and keeps ticking; otherwise it stops itself.
    // So a steady stream costs one draw a tick, and a silent chart no timer at all.
    m_replotThrottle.setOnTimer([this] {
        if (m_dataPending && onScreen()) {
            m_dataPending = false;
            drawSoon();
        } else {
            // Quiet, or out of sight: what came waits for the paint that
            // shows the chart, and the next data draws at once.
            m_replotPending = m_replotPending || m_dataPending;
            m_dataPending = false;
            m_replotThrottle.setEnabled(false);
        }
    });
    // Drops the points only after two ticks in a row out of sight, so a chart covered for a moment
    // keeps them. A tick that finds it on screen sets the count back to 0, and m_released keeps
    // later ticks from releasing again.
    m_releaseTimer.setOnTimer([this] {
        m_hiddenTicks = onScreen() ? 0 : m_hiddenTicks + 1;
        if (m_hiddenTicks >= 2 && !m_released)
            releaseDrawnData();
    });
    setObjectName(QStringLiteral("DataDisplayChild"));
    // A closed chart is deleted, not just hidden. closeEvent() stores the selected curve and emits
    // closed() while the object still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    // Colours come from palettes, not a style sheet: dozens of charts are
    // open at once, and a style sheet costs caches for every widget in each.
    setPalette(darkPalette(palette()));
    setAutoFillBackground(true);

    const Config cfg(env.configPath());
    // Both are read before buildPanels(), which needs them to decide whether the selector gets a
    // fourth item and which item is current.
    m_configured = ExchangeCurve::configured(cfg);
    m_selectedCurve = cfg.read(cfg::SelectedExchangeCurve);

    // The order matters: buildPanels() creates the plot and the popup's actions, buildChart() then
    // fills the plot, and the exporter, the connections and the translation below use what both
    // have made.
    buildPanels();
    buildChart();
    m_exporter = new ChartExporter(this, m_plot);
    // Exports propose the sampler's name and the day shown as file name.
    connect(m_exportExcel, &QAction::triggered, this, [this] {
        m_exporter->setSuggestedName(windowTitle(), m_shownDay);
        m_exporter->exportSpreadsheet(exportSeries(), false);
    });
    connect(m_exportJpeg, &QAction::triggered, this, [this] {
        m_exporter->setSuggestedName(windowTitle(), m_shownDay);
        m_exporter->exportJpeg();
    });

    const TTranslate tr(env);
    TranslateControls(tr, kSection, this);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    m_plot->xAxis->setLabel(tr.Lookup(kSection, QStringLiteral("|23|")));
    m_plot->yAxis->setLabel(tr.Lookup(kSection, QStringLiteral("|24|")));
    m_plot->yAxis2->setLabel(tr.Lookup(kSection, QStringLiteral("|26|")));
    // Only these two series are in the legend, so only their names are seen by the user and
    // replaced by translated ones.
    Series3->setName(tr.Lookup(kSection, QStringLiteral("|32|Allowed exposure time (hours)")));
    Series3White->setName(tr.Lookup(kSection, QStringLiteral("|33|Exposure time reached 8 hours")));
    DataDisplayToolImage->setToolTip(tr.Lookup(kSection, QStringLiteral("|34|Graph options")));
    connect(m_popup, &QMenu::aboutToShow, this, [this] {
        // The popup's texts follow the language file each time it opens.
        const TTranslate t(m_env);
        m_exportExcel->setText(t.Lookup(kSection, QStringLiteral("|P1|")));
        m_exportJpeg->setText(t.Lookup(kSection, QStringLiteral("|P2|")));
        ShowMarkersAction->setText(t.Lookup(kSection, QStringLiteral("|P3|")));
        ShowExposureAction->setText(t.Lookup(kSection, QStringLiteral("|P4|")));
    });
    // The marker and exposure actions start disabled, as there is nothing to measure yet. A loaded
    // day that has a file, or the first sample of the shown day, enables them.
    setFiguresEnabled(false);
    applyLayoutScale();
}

TDataDisplayChild::~TDataDisplayChild() = default;

// Levels are written to one of the two series only, the one of the chosen view, so an export has
// to read that one. It is asked for when the export starts, not when the chart is built.
QCPGraph *TDataDisplayChild::exportSeries() const
{
    return m_options.chartView == 1 ? Series2 : Series6;
}

void TDataDisplayChild::buildPanels()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_top = new DayChartHeader(this);
    m_top->setObjectName(QStringLiteral("DataDisplayTop"));
    GraphStartTimeLabel = new QLabel(m_top);
    GraphStartTimeLabel->setObjectName(QStringLiteral("GraphStartTimeLabel"));
    m_top->setDate(GraphStartTimeLabel);
    // Puts a caption and its value in one box, which the header treats as a unit, so a wrap never
    // separates them. `value` points to the member that receives the new label. The "value"
    // property is what applyLayoutScale() looks for to make the label bold.
    auto pair = [&](const QString &caption, QLabel **value, const char *name) {
        auto *box = new QWidget(m_top);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        auto *c = new QLabel(caption, box);
        m_captions << c;
        *value = new QLabel(QStringLiteral("-"), box);
        (*value)->setObjectName(QLatin1String(name));
        (*value)->setProperty("value", true);
        setLabelColour(*value, kLime);
        (*value)->setMinimumWidth((*value)->fontMetrics().horizontalAdvance(QStringLiteral("000.0")) + 4);
        row->addWidget(c);
        row->addWidget(*value);
        m_top->addFigure(box);
    };
    pair(QStringLiteral("|2|L Aeq:"), &LAeqValueLabel, "LAeqValueLabel");
    pair(QStringLiteral("|3|Min:"), &LAeqMinValueLabel, "LAeqMinValueLabel");
    pair(QStringLiteral("|4|Max:"), &LAeqMaxValueLabel, "LAeqMaxValueLabel");
    pair(QStringLiteral("|5|Average:"), &LAeqAverageValueLabel, "LAeqAverageValueLabel");
    pair(QStringLiteral("|6|LCpeak:"), &LCPeakValueLabel, "LCPeakValueLabel");

    m_selectorBox = new QWidget(m_top);
    auto *selector = new QHBoxLayout(m_selectorBox);
    selector->setContentsMargins(0, 0, 0, 0);
    selector->setSpacing(6);
    m_exchangeLabel = new QLabel(QStringLiteral("|31|Exchange Rate"), m_selectorBox);
    ExchangeRateComboBox = new QComboBox(m_selectorBox);
    ExchangeRateComboBox->setObjectName(QStringLiteral("ExchangeRateComboBox"));
    ExchangeRateComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (int i = 0; i < 3; ++i)
        ExchangeRateComboBox->addItem(ExchangeCurve::name(i), i);
    // Each item carries its curve number as data. A stored selection outside 0 to 2 means the
    // configured curve: a stored 7, for instance, adds a fourth item with index 3 and data 7, and
    // choosing it again gives back 7.
    if (m_selectedCurve >= 0 && m_selectedCurve < 3) {
        ExchangeRateComboBox->setCurrentIndex(m_selectedCurve);
    } else {
        // The configured curve is in use: it gets an item of its own, named
        // by its values, so the selector says which line is drawn.
        ExchangeRateComboBox->addItem(m_configured.text(), m_selectedCurve);
        ExchangeRateComboBox->setCurrentIndex(3);
    }
    selector->addWidget(m_exchangeLabel);
    selector->addWidget(ExchangeRateComboBox);
    // Hidden until the exposure line is switched on; the header leaves out hidden children, so it
    // takes no space before that.
    m_selectorBox->hide();
    m_top->setSelector(m_selectorBox);
    connect(ExchangeRateComboBox, &QComboBox::activated, this, [this](int index) {
        // Reads the item's data, as the index of the configured curve's item is not its number.
        // The exposure line and the dose and TWA figures both depend on the curve, so both are
        // worked out again.
        m_selectedCurve = ExchangeRateComboBox->itemData(index).toInt();
        computeExposure();
        refreshAreaLevels();
    });
    DataDisplayToolImage = new QToolButton(m_top);
    DataDisplayToolImage->setObjectName(QStringLiteral("DataDisplayToolImage"));
    DataDisplayToolImage->setText(QStringLiteral("\u2630"));
    m_top->setTool(DataDisplayToolImage);
    outer->addWidget(m_top);

    m_popup = new QMenu(this);
    m_popup->setPalette(darkMenuPalette(m_popup->palette()));
    m_exportExcel = m_popup->addAction(QStringLiteral("Export To Excel"));
    m_exportJpeg = m_popup->addAction(QStringLiteral("Export To JPEG"));
    m_popup->addSeparator();
    ShowMarkersAction = m_popup->addAction(QStringLiteral("Show Markers"));
    ShowMarkersAction->setCheckable(true);
    ShowExposureAction = m_popup->addAction(QStringLiteral("Show Exposure Time"));
    ShowExposureAction->setCheckable(true);
    // toggled() also comes when code calls setChecked(), which triggered() would not.
    // setMarkersShown() and setExposureShown() rely on this when they are called directly, and so
    // does loadSpan() when it switches both off.
    connect(ShowMarkersAction, &QAction::toggled, this, &TDataDisplayChild::setMarkersShown);
    connect(ShowExposureAction, &QAction::toggled, this, &TDataDisplayChild::setExposureShown);
    connect(DataDisplayToolImage, &QToolButton::clicked, this, [this] {
        // Below its button, as a menu of a tool button opens.
        m_popup->popup(DataDisplayToolImage->mapToGlobal(QPoint(0, DataDisplayToolImage->height())));
    });

    // Every static_cast of m_plot to DayPlot relies on this being the type created here.
    m_plot = new DayPlot(this);
    m_plot->setObjectName(QStringLiteral("DataDisplayChart"));
    outer->addWidget(m_plot, 1);

    m_nav = new ChartNavigationBar(QStringLiteral("DataDisplayNav"), -1, this);
    connect(m_nav, &ChartNavigationBar::navigate, this, &TDataDisplayChild::navigate);
    outer->addWidget(m_nav);

    // The marker figures in groups side by side; a narrow chart (tiled)
    // puts the groups on more lines instead of cutting them off.
    m_markerPanel = new QFrame(this);
    m_markerPanel->setObjectName(QStringLiteral("DataDisplayMarkers"));
    // Only a starting height; placeMarkerGroups() replaces it with the height the lines of groups
    // need.
    m_markerPanel->setFixedHeight(130);
    auto group = [&] {
        auto *g = new QWidget(m_markerPanel);
        auto *grid = new QGridLayout(g);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(4);
        m_markerGroups << g;
        return grid;
    };
    // Adds one caption and value and registers the value under `name`. The refresh methods and
    // figure() find labels by that name, and the refresh methods use the result without a null
    // check, so a name changed here must be changed there too. A figure of a marker gets that
    // marker's colour and the "marker" property; the others get "value". Either property makes the
    // label bold.
    auto figure = [&](QGridLayout *grid, int row, const QString &caption, const char *name, const char *marker) {
        auto *c = new QLabel(caption, grid->parentWidget());
        m_captions << c;
        auto *v = new QLabel(QStringLiteral("-"), grid->parentWidget());
        v->setProperty(marker ? "marker" : "value", marker ? QVariant(QString::fromLatin1(marker)) : QVariant(true));
        setLabelColour(v, markerColour(marker));
        v->setMinimumWidth(70);
        m_markerFigures.insert(QLatin1String(name), v);
        grid->addWidget(c, row, 0);
        grid->addWidget(v, row, 1);
    };
    auto heading = [&](QGridLayout *grid, const QString &text, const char *marker) {
        auto *h = new QLabel(text, grid->parentWidget());
        if (marker) {
            h->setProperty("marker", QString::fromLatin1(marker));
            setLabelColour(h, markerColour(marker));
        }
        m_captions << h;
        grid->addWidget(h, 0, 0, 1, 2);
    };
    QGridLayout *g1 = group();
    heading(g1, QStringLiteral("|17|Marker 1"), "1");
    figure(g1, 1, QStringLiteral("|7|Time:"), "m1time", "1");
    figure(g1, 2, QStringLiteral("|8|Level:"), "m1level", "1");
    figure(g1, 3, QStringLiteral("|13|L-15:"), "l15", nullptr);
    figure(g1, 4, QStringLiteral("|14|L -30:"), "l30", nullptr);
    QGridLayout *g2 = group();
    heading(g2, QStringLiteral("|18|Marker 2"), "2");
    figure(g2, 1, QStringLiteral("|15|Time:"), "m2time", "2");
    figure(g2, 2, QStringLiteral("|16|Level:"), "m2level", "2");
    QGridLayout *g3 = group();
    heading(g3, QStringLiteral("|30|Area Bet. Marker 1 and 2"), nullptr);
    figure(g3, 1, QStringLiteral("|19|Min:"), "amin", nullptr);
    figure(g3, 2, QStringLiteral("|20|Max:"), "amax", nullptr);
    figure(g3, 3, QStringLiteral("|21|Average:"), "aavg", nullptr);
    figure(g3, 4, QStringLiteral("|22|LCpeak:"), "apeak", nullptr);
    QGridLayout *g4 = group();
    heading(g4, QStringLiteral("\u00a0"), nullptr); // keeps the rows in line with the others
    figure(g4, 1, QStringLiteral("L10:"), "l10", nullptr);
    figure(g4, 2, QStringLiteral("L50:"), "l50", nullptr);
    figure(g4, 3, QStringLiteral("L90:"), "l90", nullptr);
    QGridLayout *g5 = group();
    heading(g5, QStringLiteral("\u00a0"), nullptr);
    figure(g5, 1, QStringLiteral("Dose:"), "dose", nullptr);
    figure(g5, 2, QStringLiteral("TWA 8 h:"), "twa", nullptr);
    for (QGridLayout *g : {g1, g2, g3, g4, g5})
        g->setRowStretch(5, 1);
    m_markerPanel->hide();
    // The panel has no layout of its own and does not hold the window to a minimum width:
    // placeMarkerGroups() wraps the groups to whatever width there is.
    m_markerPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    outer->addWidget(m_markerPanel);
}

void TDataDisplayChild::buildChart()
{
    QCustomPlot *p = m_plot;
    p->setBackground(QBrush(Qt::black));
    p->axisRect()->setBackground(QBrush(Qt::black));
    p->setNoAntialiasingOnDrag(true);
    p->setPlottingHint(QCP::phFastPolylines, true);
    // A day holds 86,400 points per series: drawn without antialiasing, as
    // one pixel column shows many seconds anyway.
    p->setNotAntialiasedElements(QCP::aeAll);
    styleAxis(p->xAxis, kAxisGreen);
    styleAxis(p->yAxis, kAxisGreen);
    styleAxis(p->yAxis2, QColor(230, 60, 60));
    p->yAxis2->grid()->setVisible(false);

    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(QStringLiteral("hh:mm"));
    ticker->setDateTimeSpec(Qt::LocalTime);
    p->xAxis->setTicker(ticker);
    // A starting range; fitLevelAxis() keeps the bottom at 35 but sets the top again before each
    // replot.
    p->yAxis->setRange(35, 110);
    p->yAxis->setPadding(5);
    QSharedPointer<QCPAxisTickerFixed> hours(new QCPAxisTickerFixed);
    hours->setTickStep(1.0);
    // Keeps the step at one hour at any plot height, so the axis from 0 to 9 is marked in whole
    // hours.
    hours->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    p->yAxis2->setTicker(hours);
    p->yAxis2->setNumberFormat(QStringLiteral("f"));
    p->yAxis2->setNumberPrecision(0);
    p->yAxis2->setRange(0, 9);
    p->yAxis2->setVisible(false);

    // The legend names the exposure line only, and only while it is shown.
    p->setAutoAddPlottableToLegend(false);
    p->legend->setVisible(false);
    p->legend->setBrush(QBrush(QColor(0x14, 0x14, 0x14, 220)));
    p->legend->setBorderPen(QPen(QColor(0x3c, 0x3c, 0x3c)));
    p->legend->setTextColor(QColor(0xe0, 0xe0, 0xe0));
    p->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    // Graphs on the same layer are drawn in the order they are made, so the peaks lie over the
    // levels and the saturation dots over both. Series6 and Series2 show the same levels as a line
    // and as columns, and applyChartView() lets only one of them be seen.
    Series6 = p->addGraph(p->xAxis, p->yAxis);
    Series6->setName(QStringLiteral("Series6 - LAeq - LineView"));
    Series6->setPen(QPen(kLime));
    Series2 = p->addGraph(p->xAxis, p->yAxis);
    Series2->setName(QStringLiteral("Series2 - LAeq - ColumnView"));
    Series2->setPen(QPen(kLime));
    Series2->setLineStyle(QCPGraph::lsImpulse);
    Series4 = p->addGraph(p->xAxis, p->yAxis);
    Series4->setName(QStringLiteral("Series4 - LCpeak"));
    Series4->setPen(QPen(QColor(255, 255, 0)));
    Series1 = p->addGraph(p->xAxis, p->yAxis);
    Series1->setName(QStringLiteral("Series1 - LAeq Saturation"));
    Series1->setLineStyle(QCPGraph::lsNone);
    Series1->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor(255, 255, 0), QColor(255, 255, 0), 5));
    Series3 = p->addGraph(p->xAxis, p->yAxis2);
    Series3->setName(QStringLiteral("Series3 - Expos time"));
    Series3->setPen(QPen(QColor(255, 40, 40), 2, Qt::DotLine));
    Series3White = p->addGraph(p->xAxis, p->yAxis2);
    Series3White->setPen(QPen(Qt::white, 2, Qt::DotLine));
    Series3->addToLegend();
    Series3White->addToLegend();

    ChartTool1 = new QCPItemStraightLine(p);
    ChartTool1->setPen(QPen(QColor(255, 40, 40), 2));
    ChartTool2 = new QCPItemStraightLine(p);
    ChartTool2->setPen(QPen(QColor(60, 120, 255), 2));
    for (QCPItemStraightLine *l : {ChartTool1, ChartTool2}) {
        // The x of a marker line is a time, but its y is a share of the axis rectangle, 0 at the
        // top and 1 at the bottom. The line therefore spans the full height even when the level
        // axis changes.
        l->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
        l->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
        l->setVisible(false);
        l->setSelectable(false);
    }
    auto tag = [&](const QColor &c) {
        auto *t = new QCPItemText(p);
        t->setColor(c);
        t->setFont(QFont(font().family(), 9, QFont::Bold));
        t->position->setTypeX(QCPItemPosition::ptPlotCoords);
        t->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        t->setVisible(false);
        t->setSelectable(false);
        return t;
    };
    m_m1TimeTag = tag(QColor(255, 80, 80));
    m_m1LevelTag = tag(QColor(255, 80, 80));
    m_m2TimeTag = tag(QColor(110, 170, 255));
    m_m2LevelTag = tag(QColor(110, 170, 255));

    p->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    p->axisRect()->setRangeDrag(Qt::Horizontal);
    p->axisRect()->setRangeZoom(Qt::Horizontal);
    // This signal comes for every change of the range, by the user or by code. Code that is not to
    // be taken for the user sets m_settingRange around its change.
    connect(p->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] { onRangeChanged(); });
    // The level axis follows what is drawn, whichever way the drawing came.
    connect(p, &QCustomPlot::beforeReplot, this, &TDataDisplayChild::fitLevelAxis);
    // The filter sees the plot's events before the plot does, which lets it replot ahead of a
    // paint and keep a marker drag from scrolling the chart.
    p->installEventFilter(this);
    applyChartView();
}

void TDataDisplayChild::bind(int position, qint64 longAddress, const DayRecorder *recorder)
{
    m_position = position;
    m_longAddress = longAddress;
    m_recorder = recorder;
    const QDateTime now = Clock::now();
    // Both markers get a valid time at once; setMarkersShown() moves them into the visible range
    // when they are first shown.
    m_m1 = m_m2 = daychart::roundToSecond(now);
}

void TDataDisplayChild::onSampleAccepted(const AcceptedSample &a)
{
    // Samples reach the chart whatever device they come from, so the address picks out its own.
    // Ones that were not stored are left out, so a later reload from the recorder shows the same
    // points.
    if (a.stored() && a.longAddress == m_longAddress && m_recorder)
        onSample(a.sample, a.interpolated);
}

void TDataDisplayChild::setOptions(const DayChartOptions &options)
{
    m_options = options;
    applyChartView();
    drawSoon();
}

QString TDataDisplayChild::timeFormat() const
{
    return static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data())->dateTimeFormat();
}

void TDataDisplayChild::replotNow()
{
    // Cleared before the replot, because replot() may repaint at once, and eventFilter() would
    // then find the flag still set and draw the layers a second time.
    m_replotPending = false;
    m_plot->replot();
}

// Has to be called before the chart's first paint, since it is that paint in eventFilter() that
// ends the hold.
void TDataDisplayChild::deferFirstDraw()
{
    m_drawDeferred = true;
    static_cast<DayPlot *>(m_plot)->holdQueuedReplots(true);
}

// Sets the flag that eventFilter() looks for and asks for a paint. Several calls before that paint
// cost one replot, because Qt merges the updates and the flag is only on or off.
void TDataDisplayChild::drawSoon()
{
    // The paint that follows draws the layers; a chart covered or hidden
    // before that paint draws when it is shown.
    m_replotPending = true;
    m_plot->update();
}

void TDataDisplayChild::replotWhenSeen()
{
    if (onScreen())
        replotNow();
    else
        m_replotPending = true; // drawn by the paint that shows it
}

bool TDataDisplayChild::onScreen() const
{
    // An MDI child behind a maximised one, or a window under another,
    // has no region left to paint.
    return isVisible() && !window()->isMinimized() && !m_plot->visibleRegion().isEmpty();
}

// Limits how often new data redraws the chart. With the throttle idle, the first sample draws at
// once and starts it; samples that come before its next tick only set m_dataPending and are drawn
// together at that tick. An unseen chart starts no timer.
void TDataDisplayChild::requestDataReplot()
{
    if (!onScreen()) {
        m_replotPending = true; // drawn by the paint that shows it
        return;
    }
    if (m_replotThrottle.enabled()) {
        m_dataPending = true; // drawn at the throttle's tick
        return;
    }
    drawSoon();
    m_replotThrottle.setEnabled(true); // the next second's data waits for its tick
}

void TDataDisplayChild::applyChartView()
{
    const bool columns = m_options.chartView == 1;
    Series2->setVisible(columns);
    Series6->setVisible(!columns);
    Series4->setVisible(m_options.showLCpeak);
}

// Runs just before each replot, so the new range is in the same picture. It looks only at visible
// series and at points inside the time range shown, so zooming in on a quiet hour lowers the top.
// Breaks in the line (NaN) do not count, and with no points the highest level is 0.
void TDataDisplayChild::fitLevelAxis()
{
    const QCPRange shown = m_plot->xAxis->range();
    double highest = 0;
    for (QCPGraph *g : {Series6, Series2, Series4, Series1}) {
        if (!g->visible())
            continue;
        bool found = false;
        const QCPRange r = g->data()->valueRange(found, QCP::sdBoth, shown);
        if (found)
            highest = std::max(highest, r.upper);
    }
    m_plot->yAxis->setRange(35, daychart::levelAxisTop(highest));
}

double TDataDisplayChild::levelAxisTop() const
{
    return m_plot->yAxis->range().upper;
}

void TDataDisplayChild::setFiguresEnabled(bool on)
{
    m_functionsEnabled = on;
    ShowMarkersAction->setEnabled(on);
    ShowExposureAction->setEnabled(on);
}

void TDataDisplayChild::releaseDrawnData()
{
    // New containers: clearing one keeps its memory.
    for (QCPGraph *g : {Series1, Series2, Series3, Series3White, Series4, Series6})
        g->setData(QSharedPointer<QCPGraphDataContainer>::create());
    // Assigning an empty vector gives its memory back, where clear() may keep it.
    m_pendingLevels = {};
    m_pendingPeaks = {};
    m_pendingSaturation = {};
    static_cast<DayPlot *>(m_plot)->releasePaintBuffers();
    m_replotPending = true;
    // From here on onSample() and queueHistory() add no points, as the reload will bring them, but
    // they go on updating the statistics, and the span to reload stays set.
    m_released = true;
}

// Replaces everything drawn with the stored points from start to end. Returns false when there is
// no recorder or the day has no file; the chart is then empty but still shows the new date and
// time range.
bool TDataDisplayChild::loadSpan(const QDateTime &start, const QDateTime &end)
{
    m_released = false;
    m_hiddenTicks = 0;
    // Points waiting to be drawn are in the data manager already.
    m_pendingLevels.clear();
    m_pendingPeaks.clear();
    m_pendingSaturation.clear();
    Series1->data()->clear();
    Series3->data()->clear();
    Series3White->data()->clear();
    Series6->data()->clear();
    Series4->data()->clear();
    Series2->data()->clear();
    // The marker figures were worked out from the points just removed. With the markers off they
    // read "-" already, as setMarkersShown() leaves them so.
    if (m_markersOn)
        for (QLabel *l : std::as_const(m_markerFigures))
            l->setText(QStringLiteral("-"));
    LAeqValueLabel->setText(QStringLiteral("-"));

    setSpan(start, end);
    if (!m_recorder) {
        replotWhenSeen();
        return false;
    }
    const daychart::SpanData d = daychart::loadSpan(m_recorder->manager(), start, end);
    if (!d.hasFile) {
        for (QLabel *l : {LAeqMinValueLabel, LAeqMaxValueLabel, LAeqAverageValueLabel, LCPeakValueLabel})
            l->setText(QStringLiteral("-"));
        // Unchecking runs setMarkersShown(false) and setExposureShown(false) through the toggled
        // signal, so markers and exposure line are gone before their actions are disabled.
        ShowMarkersAction->setChecked(false);
        ShowExposureAction->setChecked(false);
        setFiguresEnabled(false);
        replotWhenSeen();
        return false;
    }
    applyChartView();
    // Only the series of the chosen view holds the levels.
    const bool columns = m_options.chartView == 1;
    (columns ? Series2 : Series6)->setData(d.keys, d.laeq, true);
    // The last argument tells the plot that the keys are in rising order already, which saves it a
    // sort of up to a day of points. The data has to keep that order.
    Series4->setData(d.keys, d.lcpeak, true);
    Series1->setData(d.saturationKeys, d.saturationLevels, true);
    m_firstSample = d.firstSample;
    m_lastSample = d.lastSample;
    m_stats.min = d.summary.min;
    m_stats.max = d.summary.max;
    m_stats.maxLCpeak = d.summary.maxLCpeak;
    m_stats.average = d.summary.average;
    refreshFigures();
    setFiguresEnabled(true);
    if (m_exposureOn)
        computeExposure();
    replotWhenSeen();
    return true;
}

void TDataDisplayChild::setSpan(const QDateTime &start, const QDateTime &end)
{
    m_shownDay = start.date();
    m_spanStart = start;
    m_spanEnd = end;
    // A span that ends in the future, as today's does until midnight, follows the live data; a
    // past day does not.
    m_following = end >= Clock::now();
    GraphStartTimeLabel->setText(QLocale::system().toString(m_shownDay, QStringLiteral("ddd d MMM yyyy")));
    // Without the flag onRangeChanged() would take this for a zoom by the user. With it, only the
    // time format of the axis is brought up to date.
    m_settingRange = true;
    m_plot->xAxis->setRange(keyOf(start), keyOf(end));
    m_settingRange = false;
}

void TDataDisplayChild::loadSpanWhenSeen(const QDateTime &start, const QDateTime &end)
{
    if (onScreen()) {
        loadSpan(start, end);
        return;
    }
    // Its points come from the day store when it is shown, as for a chart
    // that let go of them while it was out of sight.
    releaseDrawnData();
    // The span has to be kept although nothing is loaded: reload() reads it when the first paint
    // finds m_released set.
    setSpan(start, end);
}

void TDataDisplayChild::reload()
{
    // Before the first setSpan() there is no span to load, and the call does nothing.
    if (m_spanStart.isValid())
        loadSpan(m_spanStart, m_spanEnd);
}

void TDataDisplayChild::refreshFigures()
{
    const RunningStats &st = m_stats;
    // A minimum of 3000 or more is shown as zero, and a "-" from levelText() becomes 0.0 in the
    // system's number format, so this method never leaves a dash for the minimum as it may for the
    // other three.
    LAeqMinValueLabel->setText(daychart::levelText(st.min >= 3000.0f ? 0.0 : st.min).replace(QLatin1String("-"), QLocale::system().toString(0.0, 'f', 1)));
    LAeqMaxValueLabel->setText(daychart::levelText(st.max));
    LAeqAverageValueLabel->setText(daychart::levelText(st.average));
    LCPeakValueLabel->setText(daychart::levelText(st.maxLCpeak));
}

void TDataDisplayChild::onSample(const Sample &s, bool interpolated)
{
    // Only the shown day is drawn and counted.
    if (!m_shownDay.isValid() || s.time.date() != m_shownDay)
        return;
    // An interpolated sample only fills the line. It does not count in the statistics, gives no
    // peak and no saturation dot, and leaves the first and last sample times alone.
    if (!interpolated) {
        m_stats.add(s.laeq, s.lcpeak);
        m_stats.refreshAverage();
    }
    if (s.history) {
        queueHistory(s, interpolated);
        return;
    }
    const double key = keyOf(s.time);
    // While the points are released, nothing is added: the sample is read back with the rest on
    // the reload.
    if (!m_options.fixedTimeOn && !m_released) {
        applyChartView();
        const bool columns = m_options.chartView == 1;
        QCPGraph *levels = columns ? Series2 : Series6;
        // After a silence the line starts afresh instead of bridging it.
        const QCPGraphDataContainer &drawn = *levels->data();
        if (!drawn.isEmpty() && !joinsLast(drawn, key)) {
            const double gap = std::numeric_limits<double>::quiet_NaN();
            // A NaN point makes the plot break the line. If a sample at 10:05:00 does not join one
            // at 10:00:00, the break goes to 10:04:59, which keeps the keys in order. The peak
            // series is broken at the same place.
            levels->addData(key - 1.0, gap);
            Series4->addData(key - 1.0, gap);
        }
        levels->addData(key, s.laeq);
        if (!interpolated)
            Series4->addData(key, s.lcpeak);
    }
    if (interpolated)
        return;
    if (s.range == 2 && !m_released)
        Series1->addData(key, s.laeq);
    if (key > m_lastSample)
        m_lastSample = key;
    // Zero means that no sample is known yet.
    if (m_firstSample == 0)
        m_firstSample = key;
    refreshFigures();
    LAeqValueLabel->setText(daychart::levelText(s.laeq));
    if (!m_functionsEnabled)
        setFiguresEnabled(true);
    // A sample to the right of the visible range changes the figures but nothing in the plot, so
    // no draw is asked for.
    if (key <= m_plot->xAxis->range().upper) {
        updateTimeFormat();
        requestDataReplot();
    }
}

void TDataDisplayChild::queueHistory(const Sample &s, bool interpolated)
{
    // History of the shown day can come by the hundred thousand after the
    // controller was away: it is drawn in batches, merged into the series
    // once per pass of the event loop, with the figures refreshed then.
    const double key = historyKey(s.time);
    // Adds a late sample to the waiting points under the same conditions as onSample() does for
    // live ones; only the merge into the series is put off.
    if (!m_options.fixedTimeOn && !m_released) {
        m_pendingLevels.append(QPointF(key, s.laeq));
        if (!interpolated)
            m_pendingPeaks.append(QPointF(key, s.lcpeak));
    }
    if (!interpolated) {
        if (s.range == 2 && !m_released)
            m_pendingSaturation.append(QPointF(key, s.laeq));
        // Late samples can be older than ones already seen, so both ends of the known time are
        // compared rather than just overwritten.
        m_lastSample = std::max(m_lastSample, key);
        m_firstSample = m_firstSample == 0 ? key : std::min(m_firstSample, key);
    }
    // A full batch is merged at once, which bounds the memory it takes. Otherwise the first
    // waiting point posts one call, and m_flushQueued keeps the following ones from posting more
    // until flushHistory() has run.
    if (m_pendingLevels.size() >= kMaxPendingPoints) {
        flushHistory();
    } else if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &TDataDisplayChild::flushHistory, Qt::QueuedConnection);
    }
}

double TDataDisplayChild::historyKey(const QDateTime &t)
{
    // Each local-time conversion looks up the time zone; on a day without a
    // clock change a second is its midnight plus the time of day.
    const QDate day = t.date();
    // Midnight is looked up once per day and kept. 01:00:00.500 is then midnight plus 3600.5, with
    // no time zone involved.
    if (day != m_keyDay) {
        m_keyDay = day;
        const qint64 midnight = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
        const qint64 next = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
        // A day with a clock change lasts 23 or 25 hours, not 86,400,000 ms, and adding the time
        // of day would be an hour off after the change. The -1 sends such a day through keyOf()
        // for each sample.
        m_keyMidnight = next - midnight == 86400000LL ? static_cast<double>(midnight) / 1000.0 : -1.0;
    }
    if (m_keyMidnight < 0)
        return keyOf(t);
    return m_keyMidnight + static_cast<double>(t.time().msecsSinceStartOfDay()) / 1000.0;
}

// Builds a sorted list of the batch with its breaks, fits its two ends to what the graph already
// holds, and adds it in one go, which is far cheaper than placing thousands of points one at a
// time. It empties `points` at the end. Breaks sit half a second from a sample, so they never
// share a key with samples a whole second apart.
void TDataDisplayChild::mergeHistory(QCPGraph *graph, QVector<QPointF> &points)
{
    if (points.isEmpty())
        return;
    const double gap = std::numeric_limits<double>::quiet_NaN();
    QCPGraphDataContainer &data = *graph->data();
    // Points arrive in time order within a batch; a silence inside it breaks
    // the line as it does when a day is loaded.
    QVector<QCPGraphData> merged;
    merged.reserve(points.size() + 8);
    for (const QPointF &p : std::as_const(points)) {
        const qsizetype n = merged.size();
        if (n > 0) {
            // The two points before p decide whether it joins the line. With 100, 101 and then
            // 200, if 200 does not join, a break goes in at 101.5.
            const double beforePrevious = n >= 2 && !std::isnan(merged[n - 2].value) ? merged[n - 2].key : gap;
            if (!daychart::joinsLine(beforePrevious, merged.last().key, p.x()))
                merged.append(QCPGraphData(merged.last().key + 0.5, gap));
        }
        merged.append(QCPGraphData(p.x(), p.y()));
    }
    const double first = points.first().x();
    const double last = points.last().x();
    // A break left at the end of the previous batch goes when this batch
    // carries on from there.
    data.remove(first - 0.75, first - 0.25);
    auto before = data.findBegin(first, false);
    if (before != data.constBegin()) {
        // Now at the last point already drawn before the batch. If that is itself a break there is
        // nothing to separate; otherwise a break goes in half a second before the first new point
        // when the two do not join.
        --before;
        if (!std::isnan(before->value) && !joinsLast(data, first, before))
            merged.prepend(QCPGraphData(first - 0.5, gap));
    }
    // Later data (the live seconds) is not joined to this batch across the
    // seconds still to come.
    auto after = data.findEnd(last, false);
    // With the batch ending at 200 and the next drawn point at 500, a break at 200.5 keeps the
    // line from crossing the hole. A point at 201 follows directly and needs none.
    if (after != data.constEnd() && after->key - last > 1.0)
        merged.append(QCPGraphData(last + 0.5, gap));
    // `merged` is in key order, so the container can merge it without sorting, even when it falls
    // between points already drawn.
    data.add(merged, true);
    points.clear();
}

void TDataDisplayChild::flushHistory()
{
    // Cleared before the early return, or no later point could queue a call again. Finding nothing
    // is normal: a full batch was merged early, or a load or release emptied the lists while the
    // call was waiting.
    m_flushQueued = false;
    if (m_pendingLevels.isEmpty() && m_pendingPeaks.isEmpty() && m_pendingSaturation.isEmpty())
        return;
    applyChartView();
    const bool columns = m_options.chartView == 1;
    mergeHistory(columns ? Series2 : Series6, m_pendingLevels);
    mergeHistory(Series4, m_pendingPeaks);
    // These points are drawn as dots without a line, so they need no breaks and are simply added.
    for (const QPointF &p : std::as_const(m_pendingSaturation))
        Series1->addData(p.x(), p.y());
    m_pendingSaturation.clear();
    refreshFigures();
    if (!m_functionsEnabled)
        setFiguresEnabled(true);
    updateTimeFormat();
    requestDataReplot();
}

void TDataDisplayChild::showNoSignal()
{
    // Only the current level is taken away; the day's minimum, maximum, average and peak still
    // hold.
    LAeqValueLabel->setText(QStringLiteral("-"));
}

void TDataDisplayChild::updateTimeFormat()
{
    // The cast relies on the date ticker that buildChart() gives the x axis; applyLayoutScale()
    // and timeFormat() do the same.
    auto *ticker = static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data());
    ticker->setDateTimeFormat(daychart::timeFormatFor(m_plot->xAxis->range().size()));
}

void TDataDisplayChild::onRangeChanged()
{
    // Done for changes made by code too, since the format depends only on the seconds the axis
    // spans. What follows the check is for moves that count as the user's, and setVisibleRange()
    // is one of them because it does not set m_settingRange.
    updateTimeFormat();
    if (m_settingRange)
        return;
    // The user zoomed or scrolled.
    m_following = Clock::now() <= timeOfKey(m_plot->xAxis->range().upper);
    // The half second absorbs rounding: a range that matches the loaded span that closely counts
    // as the full view, and the navigation buttons stay hidden.
    const bool zoomed = m_spanStart.isValid()
                        && (m_plot->xAxis->range().lower > keyOf(m_spanStart) + 0.5
                            || m_plot->xAxis->range().upper < keyOf(m_spanEnd) - 0.5);
    m_nav->setButtonsShown(zoomed);
    placeMarkerLabels();
}

void TDataDisplayChild::setVisibleRange(double min, double max)
{
    m_plot->xAxis->setRange(min, max);
    drawSoon();
}

void TDataDisplayChild::navigate(daychart::Nav button)
{
    daychart::Window w{m_plot->xAxis->range().lower, m_plot->xAxis->range().upper, m_following};
    const daychart::Window next = daychart::navigate(button, w, m_firstSample, m_lastSample, keyOf(Clock::now()));
    // Keeps onRangeChanged() from working out m_following by itself; the navigation step decides
    // it and hands it back in followingLive.
    m_settingRange = true;
    m_plot->xAxis->setRange(next.min, next.max);
    m_settingRange = false;
    m_following = next.followingLive;
    // Every marker figure goes back to "-": the window they were computed
    // for is no longer the one shown.
    for (QLabel *l : std::as_const(m_markerFigures))
        l->setText(QStringLiteral("-"));
    for (QCPItemText *t : {m_m1TimeTag, m_m1LevelTag, m_m2TimeTag, m_m2LevelTag})
        t->setVisible(false);
    drawSoon();
}

void TDataDisplayChild::setMarkersShown(bool on)
{
    // The menu's check mark and the markers must agree, so a direct call only sets the action, and
    // the signal then calls this again with both equal.
    if (ShowMarkersAction->isChecked() != on) {
        ShowMarkersAction->setChecked(on); // comes back here through the signal
        return;
    }
    m_markersOn = on;
    ChartTool1->setVisible(on);
    ChartTool2->setVisible(on);
    m_markerPanel->setVisible(on);
    for (QCPItemText *t : {m_m1TimeTag, m_m1LevelTag, m_m2TimeTag, m_m2LevelTag})
        t->setVisible(on);
    if (!on) {
        for (QLabel *l : std::as_const(m_markerFigures))
            l->setText(QStringLiteral("-"));
        drawSoon();
        return;
    }
    const QCPRange r = m_plot->xAxis->range();
    // The markers start a third of the range in from each side: with 06:00 to 18:00 shown, a third
    // is 4 hours, and they stand at 10:00 and 14:00. Both times are stored before setMarker() is
    // called, since it compares the marker it moves with the other one.
    const double m = r.size() / 3.0;
    m_m1 = daychart::roundToSecond(timeOfKey(r.lower + m));
    m_m2 = daychart::roundToSecond(timeOfKey(r.upper - m));
    setMarker(true, m_m1, false);
    setMarker(false, m_m2, false);
}

// Moves one marker and brings up to date what depends on it. While dragging, only the time and
// level at the markers follow the mouse; the figures of the area between them, which need a pass
// over the stored data, wait until the marker stops.
void TDataDisplayChild::setMarker(bool first, const QDateTime &t, bool dragging)
{
    QDateTime m1 = first ? daychart::roundToSecond(t) : m_m1;
    QDateTime m2 = first ? m_m2 : daychart::roundToSecond(t);
    // Either time may be changed to keep the two apart, which is why both are stored again and
    // both lines moved, not only the one being set.
    daychart::pushApart(first, &m1, &m2);
    m_m1 = m1;
    m_m2 = m2;
    ChartTool1->point1->setCoords(keyOf(m_m1), 0);
    ChartTool1->point2->setCoords(keyOf(m_m1), 1);
    ChartTool2->point1->setCoords(keyOf(m_m2), 0);
    ChartTool2->point2->setCoords(keyOf(m_m2), 1);
    // Both markers show their figures; the short-term levels follow Marker 1
    // when it stops, the area when either stops.
    refreshMarkerFigures(!dragging && first);
    if (!dragging) {
        // Marker 1 may stand to the right of Marker 2, so the earlier time is passed first.
        // Without a recorder an empty summary takes its place.
        const auto a = m_recorder ? m_recorder->manager().summary(std::min(m_m1, m_m2), std::max(m_m1, m_m2))
                                  : TASDataSet::Summary();
        m_markerFigures[QStringLiteral("amin")]->setText(
            QLocale::system().toString(a.min >= 3000.0f ? 0.0 : a.min, 'f', 1));
        m_markerFigures[QStringLiteral("amax")]->setText(daychart::levelText(a.max));
        m_markerFigures[QStringLiteral("aavg")]->setText(daychart::levelText(a.average));
        m_markerFigures[QStringLiteral("apeak")]->setText(daychart::levelText(a.maxLCpeak));
        refreshAreaLevels();
    }
    placeMarkerLabels();
    drawSoon();
}

void TDataDisplayChild::refreshAreaLevels()
{
    // Also called when another curve is chosen, possibly while the markers are off.
    if (!m_recorder || !m_markersOn)
        return;
    const ExchangeCurve curve = ExchangeCurve::select(m_selectedCurve, m_configured);
    const AreaLevels a = areaLevels(m_recorder->manager(), std::min(m_m1, m_m2), std::max(m_m1, m_m2), curve);
    // With no seconds of data between the markers the figures show a dash rather than a zero that
    // could be read as a measurement. TWA has a flag of its own, as it can be absent when the
    // others are there.
    const bool any = a.seconds > 0;
    m_markerFigures[QStringLiteral("l10")]->setText(any ? daychart::levelText(a.l10) : QStringLiteral("-"));
    m_markerFigures[QStringLiteral("l50")]->setText(any ? daychart::levelText(a.l50) : QStringLiteral("-"));
    m_markerFigures[QStringLiteral("l90")]->setText(any ? daychart::levelText(a.l90) : QStringLiteral("-"));
    m_markerFigures[QStringLiteral("dose")]->setText(
        any ? QLocale::system().toString(a.dosePercent, 'f', 1) + QStringLiteral(" %") : QStringLiteral("-"));
    m_markerFigures[QStringLiteral("twa")]->setText(a.hasTwa ? daychart::levelText(a.twa) : QStringLiteral("-"));
    // The dose depends on the exchange curve, so its tooltip tells which one was used.
    m_markerFigures[QStringLiteral("dose")]->setToolTip(curve.text());
}

void TDataDisplayChild::refreshMarkerFigures(bool shortTerm)
{
    if (!m_recorder)
        return;
    const TASDataManager &m = m_recorder->manager();
    uint8_t range = 0;
    const QString t1 = m_m1.time().toString(QStringLiteral("hh:mm:ss"));
    const QString t2 = m_m2.time().toString(QStringLiteral("hh:mm:ss"));
    const QString l1 = daychart::levelText(m.levelAndRangeAt(m_m1, &range));
    const QString l2 = daychart::levelText(m.levelAndRangeAt(m_m2, &range));
    m_markerFigures[QStringLiteral("m1time")]->setText(t1);
    m_markerFigures[QStringLiteral("m1level")]->setText(l1);
    m_markerFigures[QStringLiteral("m2time")]->setText(t2);
    m_markerFigures[QStringLiteral("m2level")]->setText(l2);
    m_m1TimeTag->setText(t1);
    m_m1LevelTag->setText(l1);
    m_m2TimeTag->setText(t2);
    m_m2LevelTag->setText(l2);
    if (shortTerm) {
        // The spans are in seconds: 900 is 15 minutes for L-15 and 1800 is 30 minutes for L-30.
        // Either may have no result, which shows as a dash.
        const auto l15 = shortTermLevel(m, 900, m_m1);
        const auto l30 = shortTermLevel(m, 1800, m_m1);
        m_markerFigures[QStringLiteral("l15")]->setText(l15 ? daychart::levelText(*l15) : QStringLiteral("-"));
        m_markerFigures[QStringLiteral("l30")]->setText(l30 ? daychart::levelText(*l30) : QStringLiteral("-"));
    }
}

// Places the tags at fixed pixel distances from the marker lines. A pixel stands for another time
// after each zoom or resize, so this has to run again then. Marker 1's tags go left of its line
// and Marker 2's right of its own: with Marker 1 at pixel 400 they start at 281 and 351.
void TDataDisplayChild::placeMarkerLabels()
{
    if (!m_markersOn)
        return;
    const QCPAxis *x = m_plot->xAxis;
    const double px1 = x->coordToPixel(keyOf(m_m1));
    const double px2 = x->coordToPixel(keyOf(m_m2));
    // Heights are shares of the axis rectangle: 5 pixels of 500 is 0.01. The level tag sits a text
    // line lower, 28 pixels or 0.056 with a 12 pixel font. The lower limit of 1 avoids a division
    // by zero before the plot has a size.
    const double top = 5.0 / std::max(1, m_plot->axisRect()->height());
    const double level = (QFontInfo(m_m1TimeTag->font()).pixelSize() + 16.0) / std::max(1, m_plot->axisRect()->height());
    m_m1TimeTag->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_m1LevelTag->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_m2TimeTag->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_m2LevelTag->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_m1TimeTag->position->setCoords(x->pixelToCoord(px1 - 119), top);
    m_m1LevelTag->position->setCoords(x->pixelToCoord(px1 - 49), level);
    m_m2TimeTag->position->setCoords(x->pixelToCoord(px2 + 3), top);
    m_m2LevelTag->position->setCoords(x->pixelToCoord(px2 + 3), level);
}

void TDataDisplayChild::setExposureShown(bool on)
{
    // As in setMarkersShown(), a direct call goes through the action, so that the check mark and
    // the line stay in step.
    if (ShowExposureAction->isChecked() != on) {
        ShowExposureAction->setChecked(on);
        return;
    }
    m_exposureOn = on;
    m_plot->yAxis2->setVisible(on);
    m_plot->legend->setVisible(on);
    m_selectorBox->setVisible(on);
    if (on) {
        computeExposure();
    } else {
        Series3->data()->clear();
        Series3White->data()->clear();
        drawSoon();
    }
}

// The two series hold the same keys, and at each key one of them has NaN. Counting only real
// numbers counts each point once.
int TDataDisplayChild::exposurePoints() const
{
    int n = 0;
    for (auto it = Series3->data()->constBegin(); it != Series3->data()->constEnd(); ++it)
        n += !std::isnan(it->value);
    for (auto it = Series3White->data()->constBegin(); it != Series3White->data()->constEnd(); ++it)
        n += !std::isnan(it->value);
    return n;
}

void TDataDisplayChild::computeExposure()
{
    // Emptied before the checks, so a line for an earlier day or curve does not stay when none can
    // be worked out.
    Series3->data()->clear();
    Series3White->data()->clear();
    if (!m_recorder || !m_shownDay.isValid())
        return;
    const ExchangeCurve curve = ExchangeCurve::select(m_selectedCurve, m_configured);
    const QVector<ExposurePoint> line =
        exposureLine(m_recorder->manager(), m_shownDay, m_spanStart, m_spanEnd, curve);
    QVector<double> keys, red, white;
    keys.reserve(line.size());
    red.reserve(line.size());
    white.reserve(line.size());
    const double gap = std::numeric_limits<double>::quiet_NaN();
    for (const ExposurePoint &p : line) {
        keys.append(static_cast<double>(p.secs));
        // One line in two colours: each point goes to one series, and the other gets NaN, which
        // breaks its line there. A white point of 2 hours gives NaN in red and 2 in white.
        red.append(p.white ? gap : p.hours);
        white.append(p.white ? p.hours : gap);
    }
    Series3->setData(keys, red, true);
    Series3White->setData(keys, white, true);
    drawSoon();
}

QString TDataDisplayChild::figure(const QString &name) const
{
    if (name == QLatin1String("LAeq"))
        return LAeqValueLabel->text();
    if (name == QLatin1String("min"))
        return LAeqMinValueLabel->text();
    if (name == QLatin1String("max"))
        return LAeqMaxValueLabel->text();
    if (name == QLatin1String("average"))
        return LAeqAverageValueLabel->text();
    if (name == QLatin1String("peak"))
        return LCPeakValueLabel->text();
    // value() gives null for an unknown name and, unlike [], adds nothing to the map, so such a
    // name returns an empty string.
    QLabel *l = m_markerFigures.value(name);
    return l ? l->text() : QString();
}

// Handles the plot's events before the plot. Returning true keeps an event from it; falling
// through to the end lets the plot act as well, as it must for paints and for presses that do not
// hit a marker.
bool TDataDisplayChild::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_plot)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Paint && m_drawDeferred) {
        // The first paint of a chart being opened shows the empty plot; the
        // chart draws right after it if it is still in sight then.
        m_drawDeferred = false;
        QTimer::singleShot(0, this, [this] {
            auto *plot = static_cast<DayPlot *>(m_plot);
            // The hold ends before anything else, even when the chart has been covered meanwhile;
            // the replot it swallowed is turned into m_replotPending, so a later paint makes up
            // for it.
            plot->holdQueuedReplots(false);
            if (plot->takeHeldReplot())
                m_replotPending = true;
            if (!onScreen())
                return;
            // reload() draws by itself, so a waiting replot needs no draw of its own in that case.
            if (m_released) {
                m_released = false;
                reload();
            } else if (m_replotPending) {
                replotNow();
            }
        });
    } else if (event->type() == QEvent::Paint && (m_released || m_replotPending)) {
        // Shown, restored or uncovered after data came or while it was
        // resized: draw the layers now, so this very paint shows them.
        if (m_replotPending) {
            m_replotPending = false;
            // Draws the layers now but only schedules the refresh of the widget, because
            // repainting at once from inside a paint event would start a second paint within the
            // first.
            m_plot->replot(QCustomPlot::rpQueuedRefresh);
        }
        // Shown again after it let go of its points: they come back from
        // the day store, after this paint.
        if (m_released) {
            // Cleared now rather than in the queued call, so that another paint before it does not
            // queue a second load.
            m_released = false;
            QMetaObject::invokeMethod(this, &TDataDisplayChild::reload, Qt::QueuedConnection);
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        Q_EMIT activated(m_position);
        if (m_markersOn && me->button() == Qt::LeftButton) {
            const double x = me->position().x();
            const double p1 = m_plot->xAxis->coordToPixel(keyOf(m_m1));
            const double p2 = m_plot->xAxis->coordToPixel(keyOf(m_m2));
            // A marker can be grabbed within 5 pixels of its line: one at 400 takes a press at
            // 396. Marker 1 is tried first and wins when both are in reach.
            if (std::abs(x - p1) <= 5)
                m_dragging = 1;
            else if (std::abs(x - p2) <= 5)
                m_dragging = 2;
            if (m_dragging) {
                // Scrolling is off while a marker is held, and the release below turns it on
                // again. A press that hits no marker goes on to the plot and scrolls as usual.
                m_plot->setInteraction(QCP::iRangeDrag, false);
                return true;
            }
        }
    } else if (event->type() == QEvent::MouseMove && m_dragging) {
        auto *me = static_cast<QMouseEvent *>(event);
        const QDateTime t = timeOfKey(m_plot->xAxis->pixelToCoord(me->position().x()));
        // Outside the shown day the marker stays where it was last, as there is no data to read
        // there.
        if (t.date() == m_shownDay)
            setMarker(m_dragging == 1, t, true);
        return true;
    } else if (event->type() == QEvent::MouseButtonRelease && m_dragging) {
        auto *me = static_cast<QMouseEvent *>(event);
        QDateTime t = timeOfKey(m_plot->xAxis->pixelToCoord(me->position().x()));
        // The drag still has to end with setMarker(), at the marker's last valid time, since only
        // a call with `dragging` false works out the area figures.
        if (t.date() != m_shownDay)
            t = m_dragging == 1 ? m_m1 : m_m2;
        setMarker(m_dragging == 1, t, false);
        m_dragging = 0;
        m_plot->setInteraction(QCP::iRangeDrag, true);
        return true;
    } else if (event->type() == QEvent::Resize) {
        // The plot takes its new size now and draws its layers on the paint
        // that shows it. Many resizes come to charts that are about to be
        // covered (a chart restored while the next one is maximised, each
        // chart opened at start): they then draw nothing at all.
        placeMarkerLabels();
        // The plot's own resize handler would set the viewport and also replot. The event is kept
        // from it, so the viewport has to be set here.
        m_plot->setViewport(m_plot->rect());
        if (!onScreen())
            static_cast<DayPlot *>(m_plot)->releasePaintBuffers();
        m_replotPending = true;
        m_plot->update();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// For presses that reach the window itself; those on the plot emit activated() in eventFilter()
// instead.
void TDataDisplayChild::mousePressEvent(QMouseEvent *event)
{
    Q_EMIT chosen(m_position);
    QWidget::mousePressEvent(event);
}

void TDataDisplayChild::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayoutScale();
}

// Fits fonts, label widths and tick counts to the window's size. A width of 660 gives 6 time
// labels (660 / 110), and one of 200 still gives 2. It runs at the end of the constructor and on
// every resize, and needs both panels and the plot to exist.
void TDataDisplayChild::applyLayoutScale()
{
    const int h = height(), w = width();
    const chartstyle::Scale scale = chartstyle::scaleFor(size());
    const int font = scale.font;
    QFont f = this->font();
    f.setPointSize(font);
    // Figures and marker headings are bold.
    QFont bold = f;
    bold.setBold(true);
    for (QWidget *panel : {static_cast<QWidget *>(m_top), static_cast<QWidget *>(m_markerPanel)})
        for (QLabel *l : panel->findChildren<QLabel *>())
            l->setFont(l->property("value").isValid() || l->property("marker").isValid() ? bold : f);
    QFont selector = f;
    selector.setPointSize(std::max(8, font - 2));
    ExchangeRateComboBox->setFont(selector);
    // Room for the widest expected text is reserved in the new bold font, so the header does not
    // shift each time a level gains or loses a digit.
    for (QLabel *v : {LAeqValueLabel, LAeqMinValueLabel, LAeqMaxValueLabel, LAeqAverageValueLabel, LCPeakValueLabel})
        v->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("000.0")) + 6);
    for (QLabel *v : std::as_const(m_markerFigures))
        v->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("00:00:00")) + 6);
    // Comes after the fonts and minimum widths, as the header and the marker groups are both
    // placed by size hints that depend on them.
    m_top->relayout();
    m_nav->applyScale(scale);
    placeMarkerGroups();
    // As many time labels as the width holds: a narrow chart (tiled side
    // by side) gets fewer, so they never run together.
    static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data())->setTickCount(std::clamp(w / 110, 2, 8));
    // Likewise the level labels of a low chart.
    m_plot->yAxis->ticker()->setTickCount(std::clamp(h / 70, 3, 5));
    QFont axis = f;
    axis.setPointSize(std::max(8, font - 2));
    for (QCPAxis *a : {m_plot->xAxis, m_plot->yAxis, m_plot->yAxis2}) {
        a->setTickLabelFont(axis);
        a->setLabelFont(axis);
    }
    m_plot->legend->setFont(axis);
    m_plot->legend->setIconSize(std::max(14, font * 2), std::max(8, font));
}

void TDataDisplayChild::placeMarkerGroups()
{
    // Groups from the left, a new line when the next does not fit.
    constexpr int kMarginX = 12, kMarginY = 6, kGapX = 22, kGapY = 8;
    // Uses the window's width, since the panel may be hidden and not laid out yet; with no outer
    // margins both are equally wide. At 400 the right limit is 388: groups of 150 start at 12 and
    // 184, and a third at 356 would end at 506, so it opens a new line.
    const int right = std::max(width(), 1) - kMarginX;
    int x = kMarginX, y = kMarginY, lineH = 0;
    for (QWidget *g : std::as_const(m_markerGroups)) {
        // A layout takes up a font change only when it is next activated; without this the hint
        // could still be for the old font.
        g->layout()->activate();
        const QSize hint = g->sizeHint();
        // The first group on a line is placed even when it is too wide, as moving it down would
        // gain nothing and leave an empty line.
        if (x > kMarginX && x + hint.width() > right) {
            x = kMarginX;
            y += lineH + kGapY;
            lineH = 0;
        }
        g->setGeometry(x, y, hint.width(), hint.height());
        x += hint.width() + kGapX;
        lineH = std::max(lineH, hint.height());
    }
    m_markerPanel->setFixedHeight(y + lineH + kMarginY);
}

void TDataDisplayChild::closeEvent(QCloseEvent *event)
{
    // Stored under the key that the constructor reads, so the next chart opened starts with the
    // curve last used here.
    Config(m_env.configPath()).write(cfg::SelectedExchangeCurve, m_selectedCurve);
    Q_EMIT closed(m_position);
    QWidget::closeEvent(event);
}

} // namespace kelvora
