/*
 * Lays out the children of a chart's top row by hand instead of with a Qt layout, so that they can
 * wrap. arrange() is the core: it works out rectangles and a height for a given width and moves
 * nothing, so heightFor() and sizeHint() can ask about a width without side effects. relayout()
 * applies its result to the children and to the header's own height. It runs on resizes, on layout
 * requests and, through the event filter that watch() installs on each child, when a child is
 * shown, hidden or given another font.
 */
#include "charts/ui/daychartheader.h"

#include <QEvent>

#include <algorithm>

namespace kelvora {

namespace {
constexpr int kMarginX = 8;
constexpr int kMarginY = 2;
constexpr int kGroupGap = 20; // between the date, the figures and the selector
constexpr int kPairGap = 15;  // between two figures
constexpr int kLineGap = 2;
constexpr int kMinHeight = 32;

// Asks isHidden() rather than isVisible(): a child of a window that is not open yet is not
// visible, but it still needs its place. A null pointer, such as a selector never set, counts as
// not shown.
bool shown(const QWidget *w)
{
    return w && !w->isHidden();
}
} // namespace

DayChartHeader::DayChartHeader(QWidget *parent) : QFrame(parent)
{
    // The width hint is ignored so that wide children cannot keep the window from getting
    // narrower; the height is fixed because relayout() sets it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(kMinHeight);
}

void DayChartHeader::watch(QWidget *w)
{
    w->setParent(this);
    w->installEventFilter(this);
}

void DayChartHeader::setDate(QWidget *date)
{
    m_date = date;
    watch(date);
}

void DayChartHeader::addFigure(QWidget *pair)
{
    m_figures << pair;
    watch(pair);
}

void DayChartHeader::setSelector(QWidget *selector)
{
    m_selector = selector;
    watch(selector);
}

void DayChartHeader::setTool(QWidget *tool)
{
    m_tool = tool;
    watch(tool);
}

QList<DayChartHeader::Placed> DayChartHeader::arrange(int width, int *height, int *lines) const
{
    const int inner = std::max(0, width - 2 * kMarginX);
    const int right = kMarginX + inner;
    // A child wider than the row is cut to the row's inner width, so every width used below fits
    // on a line by itself. Hidden children count as 0.
    auto widthOf = [inner](const QWidget *w) { return shown(w) ? std::min(w->sizeHint().width(), inner) : 0; };
    // Width of groups side by side, with the gap between those present.
    auto span = [](std::initializer_list<int> widths) {
        int total = 0, count = 0;
        for (int w : widths)
            if (w > 0) {
                total += w;
                ++count;
            }
        return total + kGroupGap * std::max(0, count - 1);
    };

    QList<QWidget *> pairs;
    for (QWidget *p : m_figures)
        if (shown(p))
            pairs << p;
    int figuresW = 0;
    for (QWidget *p : pairs)
        figuresW += widthOf(p);
    figuresW += kPairGap * std::max(0, static_cast<int>(pairs.size()) - 1);
    const int dateW = widthOf(m_date);
    const int selW = widthOf(m_selector);
    const int toolW = widthOf(m_tool);

    // Lines of placed widgets, x already known; y follows from the heights.
    QList<QList<Placed>> rows(1);
    auto put = [&](QWidget *w, int x) { rows.last() << Placed{w, QRect(x, 0, widthOf(w), w->sizeHint().height())}; };

    // The first line: the date at the left, the tool (and the selector when
    // it fits) at the right.
    if (shown(m_date))
        put(m_date, kMarginX);
    int rightEdge = right;
    if (shown(m_tool)) {
        rightEdge -= toolW;
        put(m_tool, rightEdge);
        rightEdge -= kGroupGap;
    }
    // At a width of 500 the inner width is 484. A date of 100, figures of 300 and a tool of 24
    // need 424 plus two gaps of 20, 464, and share one line. At 470 the inner width is 454, so the
    // figures move down.
    const bool oneLine = span({dateW, figuresW, selW, toolW}) <= inner;
    const bool selectorFirst = oneLine || span({dateW, selW, toolW}) <= inner;
    if (shown(m_selector) && selectorFirst) {
        rightEdge -= selW;
        put(m_selector, rightEdge);
        rightEdge -= kGroupGap;
    }

    if (oneLine) {
        // Centred in the row, but never over the date or the selector.
        const int leftEdge = kMarginX + (dateW > 0 ? dateW + kGroupGap : 0);
        int x = kMarginX + (inner - figuresW) / 2;
        // The upper bound is raised to leftEdge when the space is too small, because std::clamp
        // needs its bounds in order.
        x = std::clamp(x, leftEdge, std::max(leftEdge, rightEdge - figuresW));
        for (QWidget *p : pairs) {
            put(p, x);
            x += widthOf(p) + kPairGap;
        }
    } else {
        // The figures on lines of their own, each line centred.
        int i = 0;
        while (i < pairs.size()) {
            int lineW = widthOf(pairs[i]);
            int j = i + 1;
            while (j < pairs.size() && lineW + kPairGap + widthOf(pairs[j]) <= inner) {
                lineW += kPairGap + widthOf(pairs[j]);
                ++j;
            }
            rows.append(QList<Placed>());
            int x = kMarginX + (inner - lineW) / 2;
            for (int k = i; k < j; ++k) {
                put(pairs[k], x);
                x += widthOf(pairs[k]) + kPairGap;
            }
            i = j;
        }
        if (shown(m_selector) && !selectorFirst) {
            rows.append(QList<Placed>());
            put(m_selector, right - selW);
        }
    }

    QList<Placed> out;
    int y = kMarginY;
    int used = 0;
    for (QList<Placed> &row : rows) {
        if (row.isEmpty())
            continue;
        int lineH = 0;
        for (const Placed &p : row)
            lineH = std::max(lineH, p.rect.height());
        if (used > 0)
            y += kLineGap;
        for (Placed &p : row) {
            p.rect.moveTop(y + (lineH - p.rect.height()) / 2);
            out << p;
        }
        y += lineH;
        ++used;
    }
    *height = std::max(kMinHeight, y + kMarginY);
    *lines = std::max(1, used);
    return out;
}

int DayChartHeader::heightFor(int width) const
{
    int h = 0, lines = 0;
    arrange(width, &h, &lines);
    return h;
}

void DayChartHeader::relayout()
{
    // setFixedHeight() below can send a resize event that leads back here; the flag stops that
    // inner call while the children are being placed.
    if (m_placing)
        return;
    m_placing = true;
    int h = 0;
    const QList<Placed> placed = arrange(width(), &h, &m_lines);
    for (const Placed &p : placed)
        p.widget->setGeometry(p.rect);
    if (h != height())
        setFixedHeight(h);
    m_placing = false;
}

QSize DayChartHeader::sizeHint() const
{
    // Before the header has a width of its own, 640 stands in so that a height can be worked out.
    return {width() > 0 ? width() : 640, heightFor(width() > 0 ? width() : 640)};
}

QSize DayChartHeader::minimumSizeHint() const
{
    return {0, kMinHeight};
}

bool DayChartHeader::event(QEvent *e)
{
    // A child's size hint changed (its text or font).
    if (e->type() == QEvent::LayoutRequest)
        relayout();
    return QFrame::event(e);
}

bool DayChartHeader::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::FontChange:
        relayout();
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, e);
}

void DayChartHeader::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    relayout();
}

} // namespace kelvora
