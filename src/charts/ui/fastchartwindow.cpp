/*
 * Draws a stream of levels as one line over time and passes the user's choice of sampler on to a
 * selector. addLevel() stores a point and queues a redraw, which fits the axes to the data unless
 * the user has zoomed. Range changes made by the code go through setRange(), whose flag
 * m_settingRange lets onRangeChanged() tell them from a zoom or pan by hand. Such a zoom sets
 * m_zoomed and shows the navigation buttons; a double click or clear() ends it. m_first and m_last
 * hold the time span of the points, with 0 in m_first meaning that there are none.
 */
#include "charts/ui/fastchartwindow.h"

#include "base/clock.h"
#include "base/ttranslate.h"
#include "charts/ui/chartexporter.h"
#include "charts/ui/chartnavigationbar.h"
#include "charts/ui/chartstyle.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("FastDialog");

// Plot keys are seconds since the epoch with the milliseconds as the fraction: 1500 ms becomes
// 1.5.
double keyOf(const QDateTime &t)
{
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}
// Rounds instead of cutting off, because a fraction such as 0.025 has no exact double and could
// otherwise come back a millisecond short.
QDateTime timeOfKey(double key)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(key * 1000.0)));
}
} // namespace

TFastDataChild::TFastDataChild(const AppEnvironment &env, const QStringList &samplers, QWidget *parent)
    : QWidget(parent), m_env(env)
{
    setObjectName(QStringLiteral("FastDataChild"));
    // Closing the window also deletes it, so pointers to it or to its children must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral(
        "TFastDataChild, #FastTop, #FastNav { background: #000000; }"
        "QLabel { color: #d8d8d8; }"
        "QToolButton { background: #1e1e1e; color: #e0e0e0; border: 1px solid #3c3c3c; padding: 2px; }"
        "QToolButton:hover { background: #2d2d2d; }"
        "QComboBox { background: #101010; color: #e8e8e8; border: 1px solid #4a4a4a; padding: 1px 6px; }"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *top = new QFrame(this);
    top->setObjectName(QStringLiteral("FastTop"));
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(8, 4, 8, 4);
    topRow->setSpacing(8);
    ASComboBox = new QComboBox(top);
    ASComboBox->setObjectName(QStringLiteral("ASComboBox"));
    ASComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ASComboBox->setMinimumContentsLength(16);
    topRow->addWidget(ASComboBox);
    topRow->addStretch(1);
    FastToolImage = new QToolButton(top);
    FastToolImage->setObjectName(QStringLiteral("FastToolImage"));
    FastToolImage->setText(QStringLiteral("\u2630"));
    FastToolImage->setToolTip(QStringLiteral("Graph options"));
    topRow->addWidget(FastToolImage);
    outer->addWidget(top);

    m_plot = new QCustomPlot(this);
    m_plot->setObjectName(QStringLiteral("FastChart"));
    chartstyle::styleTimePlot(m_plot, QStringLiteral("hh:mm"));
    m_plot->yAxis->setRange(35, 110);
    Series1 = m_plot->addGraph();
    Series1->setName(QStringLiteral("Series1"));
    Series1->setPen(QPen(chartstyle::kLime));
    outer->addWidget(m_plot, 1);
    connect(m_plot->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this] { onRangeChanged(); });
    // The filter sees the plot's events before the plot does, which lets eventFilter() take the
    // double click.
    m_plot->installEventFilter(this);

    m_nav = new ChartNavigationBar(QStringLiteral("FastNav"), 8, this);
    connect(m_nav, &ChartNavigationBar::navigate, this, &TFastDataChild::navigate);
    outer->addWidget(m_nav);

    FastDataDisplayPopupMenu = new QMenu(this);
    FastDataDisplayPopupMenu->setObjectName(QStringLiteral("FastDataDisplayPopupMenu"));
    ExportExcelAction = FastDataDisplayPopupMenu->addAction(QStringLiteral("Export To Excel"));
    ExportJpegAction = FastDataDisplayPopupMenu->addAction(QStringLiteral("Export To JPEG"));
    m_exporter = new ChartExporter(this, m_plot);
    // Exports propose the sampler in fast mode and the day as file name.
    auto suggest = [this] {
        // Index 0 is the "Fastmode OFF" entry, so a sampler's name joins the title only from index
        // 1 on.
        const int i = ASComboBox->currentIndex();
        const QString fast = windowTitle();
        const QDate day = m_first > 0 ? timeOfKey(m_first).date() : Clock::now().date();
        m_exporter->setSuggestedName(i > 0 ? fast + u' ' + ASComboBox->itemText(i) : fast, day);
    };
    connect(ExportExcelAction, &QAction::triggered, this, [this, suggest] {
        // Called before each export, so the proposed name follows the current selection and data.
        suggest();
        m_exporter->exportSpreadsheet(Series1, true);
    });
    connect(ExportJpegAction, &QAction::triggered, this, [this, suggest] {
        suggest();
        m_exporter->exportJpeg();
    });
    ClearAction = FastDataDisplayPopupMenu->addAction(QStringLiteral("Clear"));
    connect(ClearAction, &QAction::triggered, this, &TFastDataChild::clear);
    connect(FastDataDisplayPopupMenu, &QMenu::aboutToShow, this, [this] {
        // Looked up each time the menu opens; the English captions given at creation are replaced
        // before they show.
        const TTranslate t(m_env);
        ExportExcelAction->setText(t.Lookup(kSection, QStringLiteral("|P1|")));
        ExportJpegAction->setText(t.Lookup(kSection, QStringLiteral("|P2|")));
        ClearAction->setText(t.Lookup(kSection, QStringLiteral("|P3|")));
    });
    connect(FastToolImage, &QToolButton::clicked, this,
            [this] { FastDataDisplayPopupMenu->popup(FastToolImage->mapToGlobal(QPoint(0, FastToolImage->height()))); });

    const TTranslate tr(env);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    m_plot->yAxis->setLabel(tr.Lookup(kSection, QStringLiteral("|3|")));
    m_plot->xAxis->setLabel(tr.Lookup(kSection, QStringLiteral("|4|")));

    setSamplers(samplers);
    // activated() comes from a choice by the user, not from setCurrentIndex(), so refilling the
    // list in setSamplers() does not reach the selector this way.
    connect(ASComboBox, &QComboBox::activated, this, [this](int index) { m_selector.select(index); });
    applyLayoutScale();
}

TFastDataChild::~TFastDataChild() = default;

// Setting the index sends no activated(), so the selector hears of the start through open() alone.
void TFastDataChild::start()
{
    ASComboBox->setCurrentIndex(0);
    m_selector.open();
}

void TFastDataChild::setSamplers(const QStringList &samplers)
{
    const int selected = m_selector.selection();
    // Read before the list is cleared, since the name is the only way to see whether the same
    // sampler still stands at this index.
    const QString selectedName = ASComboBox->itemText(selected);
    ASComboBox->clear();
    ASComboBox->addItem(QStringLiteral("Fastmode OFF"));
    ASComboBox->addItems(samplers);
    // Place and name must both match. A sampler selected at index 2 that is now at index 3 counts
    // as gone.
    if (selected > 0 && ASComboBox->itemText(selected) == selectedName) {
        ASComboBox->setCurrentIndex(selected);
    } else {
        ASComboBox->setCurrentIndex(0);
        // The sampler in fast mode has left its place: fast mode ends for all.
        if (selected > 0)
            m_selector.select(0);
    }
}

void TFastDataChild::addLevel(int level, const QDateTime &time)
{
    // At the limit, the key of the second-oldest point is the cut: removeBefore() drops what is
    // strictly older, which makes room for the new point. If the two oldest share a key nothing
    // goes this time, and the next call cuts one place further on.
    const double key = keyOf(time);
    QSharedPointer<QCPGraphDataContainer> data = Series1->data();
    if (data->size() >= kMaxPoints)
        data->removeBefore(data->at(data->size() - kMaxPoints + 1)->key);
    // Points come in time order; a burst that interleaves with the previous
    // one is sorted in by the container.
    data->add(QCPGraphData(key, level));
    // Points may come slightly out of order, so both ends of the span are compared.
    if (m_first == 0 || key < m_first)
        m_first = key;
    if (key > m_last)
        m_last = key;
    if (!m_replotQueued) {
        // One redraw per pass of the event loop, however many levels came.
        m_replotQueued = true;
        // Queued with this window as context, so the call is dropped if the window is deleted
        // first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared first, so a level that arrives after this pass can queue the next
                // redraw.
                m_replotQueued = false;
                if (!m_zoomed)
                    fitAll();
                m_plot->replot(QCustomPlot::rpQueuedReplot);
            },
            Qt::QueuedConnection);
    }
}

// The span is reset before undoZoom(), because fitAll() reads it to choose the range for an empty
// chart.
void TFastDataChild::clear()
{
    Series1->data()->clear();
    m_first = m_last = 0;
    undoZoom();
}

int TFastDataChild::pointCount() const
{
    return Series1->dataCount();
}

QString TFastDataChild::timeFormat() const
{
    // The cast is unchecked, here and in onRangeChanged(): the x axis must keep a
    // QCPAxisTickerDateTime as its ticker.
    return static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data())->dateTimeFormat();
}

void TFastDataChild::setRange(double min, double max)
{
    m_settingRange = true;
    m_plot->xAxis->setRange(min, max);
    // The axis sends no signal when the range stays the same, so the tick format is brought up to
    // date by a direct call. It must run before the flag is cleared, or it would count as a zoom.
    onRangeChanged();
    m_settingRange = false;
}

void TFastDataChild::fitAll()
{
    if (m_first == 0) {
        // Without points the chart shows the last minute and leaves the level axis as it is.
        const double now = keyOf(Clock::now());
        setRange(now - 60, now);
        return;
    }
    // At least one second wide, since a single point would otherwise give a range of no width.
    setRange(m_first, std::max(m_last, m_first + 1.0));
    bool found = false;
    // The level axis covers 35 to 110 and grows only for data near or beyond its ends: levels from
    // 32 to 88 give 27 to 110.
    const QCPRange levels = Series1->getValueRange(found);
    if (found)
        m_plot->yAxis->setRange(std::min(35.0, levels.lower - 5), std::max(110.0, levels.upper + 5));
}

void TFastDataChild::undoZoom()
{
    // Stays false through fitAll(), whose range changes run under m_settingRange.
    m_zoomed = false;
    fitAll();
    m_nav->setButtonsShown(false);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void TFastDataChild::onRangeChanged()
{
    if (!m_settingRange && !m_zoomed) {
        // The user zoomed or panned.
        m_zoomed = true;
        m_nav->setButtonsShown(true);
    }
    const QCPRange r = m_plot->xAxis->range();
    auto *ticker = static_cast<QCPAxisTickerDateTime *>(m_plot->xAxis->ticker().data());
    // Chosen anew for each range: a view of 2 seconds gets milliseconds added, one of 5 seconds
    // does not.
    QString format = fastchart::timeFormatFor(timeOfKey(r.lower), timeOfKey(r.upper));
    // Ticks closer than a second need their milliseconds to tell them apart.
    if (r.size() < 5.0)
        format += QStringLiteral(".zzz");
    ticker->setDateTimeFormat(format);
}

void TFastDataChild::navigate(daychart::Nav button)
{
    const daychart::Window w{m_plot->xAxis->range().lower, m_plot->xAxis->range().upper, false};
    const daychart::Window next = daychart::navigate(button, w, m_first, m_last, 0);
    // Moving by button goes through setRange() and leaves m_zoomed as it was, so a zoomed view
    // stays zoomed and is not refitted by new levels.
    setRange(next.min, next.max);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

bool TFastDataChild::eventFilter(QObject *watched, QEvent *event)
{
    // A double click shows every point again (undoes the zoom).
    if (watched == m_plot && event->type() == QEvent::MouseButtonDblClick) {
        undoZoom();
        // The event ends here and the plot never handles the double click itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFastDataChild::applyLayoutScale()
{
    const chartstyle::Scale s = chartstyle::scaleFor(size());
    chartstyle::applyScale(s, m_plot, m_nav);
    QFont f = font();
    // One point smaller than the scale's font but never below 8: 12 gives 11, and 8 stays 8.
    f.setPointSize(std::max(8, s.font - 1));
    ASComboBox->setFont(f);
}

void TFastDataChild::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayoutScale();
}

void TFastDataChild::closeEvent(QCloseEvent *event)
{
    // A window can get more than one close event; the selector is closed and closed() sent for the
    // first one only. The selector goes first, so receivers of closed() find it already shut.
    if (!m_closed) {
        m_closed = true;
        m_selector.close();
        Q_EMIT closed();
    }
    QWidget::closeEvent(event);
}

} // namespace kelvora
