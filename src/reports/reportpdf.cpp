// The PDF of a report: A4 pages drawn with QPainter on Qt's PDF writer, so
// every text is real, selectable text.
#include "reports/reportbuilder.h"

#include "devices/longaddress.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace kelvora {

namespace {

// px() converts millimetres to dots with this value, so it must be the resolution writePdf gives
// the writer; otherwise the whole layout is scaled.
constexpr int kDpi = 300;
constexpr double kPageWidth = 210.0;
constexpr double kPageHeight = 297.0;
constexpr double kMargin = 16.0;
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
// Tied to the layout of drawSummaryPage: on the first page the rows start at 45.5 mm, and 44 rows
// of 5 mm end at 265.5 mm. The footer rule lies at 285 mm, and the closing note needs the space
// between, so a taller row or header calls for a smaller number.
constexpr int kSummaryRowsPerPage = 44;

const QColor kInk(0x20, 0x24, 0x2a);
const QColor kMuted(0x5f, 0x66, 0x70);
const QColor kRule(0xc8, 0xcd, 0xd3);
const QColor kAccent(0x1f, 0x5a, 0x7a);
const QColor kBand(0xee, 0xf2, 0xf5);
const QColor kDayBar(0x4f, 0x8d, 0xb5);
const QColor kEveningBar(0x3a, 0x6a, 0x8f);
const QColor kNightBar(0x24, 0x3f, 0x5e);
const QColor kLow(0xe0, 0x8a, 0x1e);
const QColor kHigh(0xc6, 0x28, 0x28);

double px(double mm)
{
    // An inch is 25.4 mm, so 10 mm become about 118 dots.
    return mm * kDpi / 25.4;
}

QRectF box(double x, double y, double w, double h)
{
    return QRectF(px(x), px(y), px(w), px(h));
}

QString dB(const std::optional<double> &v)
{
    // A dash marks a figure that does not exist, which is different from a level of 0.0.
    // QString::number writes a decimal point whatever the system's locale.
    return v ? QString::number(*v, 'f', 1) : QStringLiteral("–");
}

QString secondsText(const std::optional<int> &v)
{
    // Empty means there is no threshold to count against. From one minute on the time is added as
    // hours, minutes and seconds: 3725 becomes "3725 s (1:02:05)", while 59 stays "59 s".
    if (!v)
        return QStringLiteral("–");
    const int s = *v;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 s (%2:%3:%4)")
        .arg(s)
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString hh(int h)
{
    return QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
}

// Drawing helpers that take page positions in millimetres from the top left corner of the sheet,
// and the page counter behind the footer. Painter and writer belong to the caller and must outlive
// this object. The total is needed up front because each footer is drawn when its page begins.
class Pages
{
public:
    Pages(QPainter &p, QPdfWriter &w, int total) : m_p(p), m_w(w), m_total(total) {}

    QFont font(double pt, bool bold = false) const
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        // The style hint lets Qt choose another sans-serif face where the named family is not
        // installed.
        f.setStyleHint(QFont::SansSerif);
        f.setPointSizeF(pt);
        f.setBold(bold);
        return f;
    }

    void text(double x, double y, double w, double h, const QString &t, double pt, int flags = Qt::AlignLeft,
              const QColor &colour = kInk, bool bold = false)
    {
        // Font and pen stay changed on the shared painter, so code that draws on it directly must
        // set its own after calling this. Vertical centring is added here; callers pass the
        // horizontal alignment.
        m_p.setFont(font(pt, bold));
        m_p.setPen(colour);
        m_p.drawText(box(x, y, w, h), flags | Qt::AlignVCenter, t);
    }

    void rule(double x1, double y, double x2, const QColor &c = kRule, double widthMm = 0.25)
    {
        m_p.setPen(QPen(c, px(widthMm)));
        m_p.drawLine(QPointF(px(x1), px(y)), QPointF(px(x2), px(y)));
    }

    void fill(double x, double y, double w, double h, const QColor &c)
    {
        m_p.fillRect(box(x, y, w, h), c);
    }

    // A new page (but the first) with the footer line.
    void begin(const QString &site)
    {
        // The writer already has its first page open when painting starts, so asking for a new one
        // there would leave a blank sheet in front.
        if (m_page > 0)
            m_w.newPage();
        ++m_page;
        rule(kMargin, kPageHeight - 12, kPageWidth - kMargin);
        text(kMargin, kPageHeight - 11.5, kContentWidth / 2, 5, QStringLiteral("Kelvora · %1").arg(site), 7,
             Qt::AlignLeft, kMuted);
        text(kMargin + kContentWidth / 2, kPageHeight - 11.5, kContentWidth / 2, 5,
             QStringLiteral("Page %1 of %2").arg(m_page).arg(m_total), 7, Qt::AlignRight, kMuted);
    }

    QPainter &painter() { return m_p; }

private:
    QPainter &m_p;
    QPdfWriter &m_w;
    int m_total;
    int m_page = 0;
};

// The low end of a chart's level axis: 10 dB steps around the day's levels
// and thresholds.
void levelRange(const ReportDay &day, double *low, double *high)
{
    // The low end starts above the high end, so that the first value taken replaces both, and lo
    // still above hi after the loops means there was no value at all.
    double lo = 1000;
    double hi = 0;
    auto take = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    for (const auto &h : day.figures.hourly)
        if (h)
            take(*h);
    for (const auto &line : day.curve)
        for (const auto &pt : line)
            take(pt.level);
    // Thresholds widen the axis so that their lines fall inside the chart even on a quiet day; 0
    // means none and must not pull the axis down.
    if (day.device.thresholds.low > 0)
        take(day.device.thresholds.low);
    if (day.device.thresholds.high > 0)
        take(day.device.thresholds.high);
    // With neither a level nor a threshold, 30 and 90 pass through the same rounding and give an
    // empty chart from 20 to 100 dB. For real values of 42 to 71 dB the rounding gives 30 to 80.
    if (hi < lo) {
        lo = 30;
        hi = 90;
    }
    *low = std::max(0.0, std::floor((lo - 5) / 10) * 10);
    *high = std::ceil((hi + 5) / 10) * 10;
    // A single value of 50 dB would give 40 to 60; the axis is stretched to 40 to 70. The minimum
    // span also keeps the division in Plot::yAt away from zero.
    if (*high - *low < 30)
        *high = *low + 30;
}

// A chart's frame and scales. The frame is in millimetres, but xAt and yAt return device dots,
// ready for the painter and not for the helpers of Pages.
struct Plot
{
    double x, y, w, h; // mm
    double low, high;  // dB
    double hours;      // width of the x axis
    double xAt(double hour) const { return px(x + w * hour / hours); }
    double yAt(double level) const
    {
        // Levels outside the axis are drawn on its edge and not beyond the frame. Device y grows
        // downwards, so the height is subtracted from the bottom: on an axis of 30 to 80, a level
        // of 55 lies halfway up.
        const double v = std::clamp(level, low, high);
        return px(y + h - h * (v - low) / (high - low));
    }
};

void drawAxes(Pages &pg, const Plot &pl, int hourStep, const QString &yTitle)
{
    QPainter &p = pg.painter();
    // The small margin keeps the top grid line from being lost to rounding in the floating-point
    // steps.
    for (double l = pl.low; l <= pl.high + 0.01; l += 10) {
        p.setPen(QPen(kRule, px(0.15)));
        p.drawLine(QPointF(px(pl.x), pl.yAt(l)), QPointF(px(pl.x + pl.w), pl.yAt(l)));
        // yAt gives dots while text() wants millimetres, hence the division by px(1). Taking off 2
        // mm centres the 4 mm box on its grid line.
        pg.text(pl.x - 10, (pl.yAt(l) / px(1)) - 2, 8.5, 4, QString::number(l, 'f', 0), 6.5, Qt::AlignRight, kMuted);
    }
    p.setPen(QPen(kInk, px(0.25)));
    p.drawLine(QPointF(px(pl.x), px(pl.y + pl.h)), QPointF(px(pl.x + pl.w), px(pl.y + pl.h)));
    p.drawLine(QPointF(px(pl.x), px(pl.y)), QPointF(px(pl.x), px(pl.y + pl.h)));
    // With steps of 3, a day of 24 or 25 hours is labelled up to 24 and a day of 23 hours up to
    // 21.
    for (int hr = 0; hr <= pl.hours; hr += hourStep)
        pg.text(pl.x + pl.w * hr / pl.hours - 5, pl.y + pl.h + 0.8, 10, 3.5, QString::number(hr), 6.5,
                Qt::AlignHCenter, kMuted);
    // The origin moves to the middle of the axis and the page turns by 90 degrees, so the title
    // reads upwards and its box is as wide as the plot is high. Without the restore, everything
    // drawn later would be turned as well.
    p.save();
    p.translate(px(pl.x - 12.5), px(pl.y + pl.h / 2));
    p.rotate(-90);
    p.setFont(pg.font(6.5));
    p.setPen(kMuted);
    p.drawText(QRectF(-px(pl.h / 2), -px(2), px(pl.h), px(4)), Qt::AlignCenter, yTitle);
    p.restore();
}

void drawThresholds(Pages &pg, const Plot &pl, const DayThresholds &t)
{
    QPainter &p = pg.painter();
    const std::pair<int, QColor> lines[] = {{t.low, kLow}, {t.high, kHigh}};
    for (const auto &[level, colour] : lines) {
        // A threshold outside the axis has to be skipped, because yAt would clamp it and draw its
        // line at the edge as if it were that level.
        if (level <= 0 || level < pl.low || level > pl.high)
            continue;
        p.setPen(QPen(colour, px(0.35), Qt::DashLine));
        p.drawLine(QPointF(px(pl.x), pl.yAt(level)), QPointF(px(pl.x + pl.w), pl.yAt(level)));
        pg.text(pl.x + pl.w + 0.8, pl.yAt(level) / px(1) - 2, 14, 4, QStringLiteral("%1 dB").arg(level), 6.5,
                Qt::AlignLeft, colour, true);
    }
}

QColor periodColour(int hour, const ReportPeriods &periods)
{
    if (hour >= periods.dayStart && hour < periods.eveningStart)
        return kDayBar;
    if (hour >= periods.eveningStart && hour < periods.nightStart)
        return kEveningBar;
    // Covers the hours from nightStart on and those before dayStart. The bars of the early hours
    // are not part of this page's Lnight, which takes the early hours of the next day instead.
    return kNightBar;
}

void drawTableRow(Pages &pg, double x, double y, double w, const QString &label, const QString &value, bool shaded,
                  bool strong = false)
{
    if (shaded)
        pg.fill(x, y, w, 4.6, kBand);
    pg.text(x + 1.5, y, w * 0.58, 4.6, label, 8, Qt::AlignLeft, kInk, strong);
    pg.text(x + w * 0.55, y, w * 0.45 - 1.5, 4.6, value, 8, Qt::AlignRight, kInk, strong);
}

// Lays out one page from top to bottom with y as the running position in millimetres. The caller
// must have started the page with Pages::begin. Blocks of varying height move y, and whatever
// follows moves with it.
void drawDayPage(Pages &pg, const ReportDay &day, const ReportContext &ctx)
{
    const DayIndicators &f = day.figures;
    // The C locale gives English day and month names on every system, matching the fixed English
    // texts of the page.
    const QLocale c = QLocale::c();
    double y = kMargin;

    // Title band.
    pg.text(kMargin, y, kContentWidth * 0.6, 8, QStringLiteral("Daily noise report"), 16, Qt::AlignLeft, kAccent, true);
    pg.text(kMargin + kContentWidth * 0.4, y, kContentWidth * 0.6, 8, ctx.site, 11, Qt::AlignRight, kInk, true);
    y += 9;
    pg.text(kMargin, y, kContentWidth, 6,
            QStringLiteral("%1 — %2").arg(reports::deviceLabel(day.device), c.toString(f.date, QStringLiteral("dddd d MMMM yyyy"))),
            11, Qt::AlignLeft, kInk);
    y += 7;
    pg.rule(kMargin, y, kPageWidth - kMargin, kAccent, 0.5);
    y += 2;

    // Header facts in two columns.
    const QString calibration = day.lastCalibration.isValid()
        ? c.toString(day.lastCalibration.date(), QStringLiteral("yyyy-MM-dd"))
        : QStringLiteral("none on record");
    // The order decides the place: entries with an even index go to the left column, those with an
    // odd index beside them on the right. An entry added in the middle moves all later ones to the
    // other side.
    const QList<std::pair<QString, QString>> facts{
        {QStringLiteral("Site"), ctx.site},
        {QStringLiteral("Sampler"), reports::deviceLabel(day.device)},
        {QStringLiteral("Location"), day.device.location.isEmpty() ? QStringLiteral("–") : day.device.location},
        {QStringLiteral("Long address"), FormatLongAddress(day.device.longAddress)},
        {QStringLiteral("Date"), f.date.toString(Qt::ISODate)
             + (f.secondsOfDay != 86400 ? QStringLiteral(" (%1 h, clock change)").arg(f.secondsOfDay / 3600) : QString())},
        {QStringLiteral("Periods"), ctx.periods.text()},
        {QStringLiteral("Last calibration"), calibration},
        {QStringLiteral("Generated"), c.toString(ctx.generatedAt, QStringLiteral("yyyy-MM-dd HH:mm"))
             + QStringLiteral(" · Kelvora ") + ctx.version},
    };
    // The left column holds short facts; the right one the long ones.
    const double leftColumn = 78;
    for (int i = 0; i < facts.size(); ++i) {
        const bool right = i % 2 == 1;
        const double fx = kMargin + (right ? leftColumn : 0);
        const double fw = right ? kContentWidth - leftColumn : leftColumn;
        const double fy = y + (i / 2) * 4.8;
        pg.text(fx, fy, 26, 4.8, facts[i].first, 7.5, Qt::AlignLeft, kMuted);
        // The text is measured for the painter's device, since widths in dots depend on the
        // resolution and screen metrics would cut at the wrong place.
        const QString value = QFontMetricsF(pg.font(8), pg.painter().device())
                                  .elidedText(facts[i].second, Qt::ElideRight, px(fw - 27));
        pg.text(fx + 24, fy, fw - 25, 4.8, value, 8, Qt::AlignLeft, kInk);
    }
    // Rounds up to whole rows: the eight facts fill four, which take 19.2 mm plus 3 mm of space.
    y += 4.8 * ((facts.size() + 1) / 2) + 3;

    // The indicators (left) and the hourly levels (right).
    const double tableTop = y;
    const double leftW = 84;
    pg.text(kMargin, y, leftW, 5, QStringLiteral("Indicators"), 9, Qt::AlignLeft, kAccent, true);
    y += 5.5;
    const DayThresholds &t = day.device.thresholds;
    QList<std::tuple<QString, QString, bool>> rows{
        {QStringLiteral("Coverage"), QStringLiteral("%1 %").arg(f.coveragePercent, 0, 'f', 1), false},
        {QStringLiteral("LAeq 24h"), dB(f.laeq24) + QStringLiteral(" dB"), true},
        {QStringLiteral("Lday"), dB(f.lday) + QStringLiteral(" dB"), false},
        {QStringLiteral("Levening"), dB(f.levening) + QStringLiteral(" dB"), false},
        {QStringLiteral("Lnight") + (f.nextDayMissing ? QStringLiteral(" *") : QString()),
         dB(f.lnight) + QStringLiteral(" dB"), false},
        {QStringLiteral("Lden"), dB(f.lden) + QStringLiteral(" dB"), true},
        {QStringLiteral("LAmax 1s"), dB(f.lamax) + QStringLiteral(" dB"), false},
        {QStringLiteral("LCpeak max"), dB(f.lcpeakMax) + QStringLiteral(" dB"), false},
        {QStringLiteral("LA10 / LA50 / LA90"),
         QStringLiteral("%1 / %2 / %3 dB").arg(dB(f.la10), dB(f.la50), dB(f.la90)), false},
        {t.low > 0 ? QStringLiteral("Time ≥ %1 dB (low)").arg(t.low) : QStringLiteral("Time above low"),
         t.low > 0 ? secondsText(f.aboveLow) : QStringLiteral("no threshold"), false},
        {t.high > 0 ? QStringLiteral("Time ≥ %1 dB (high)").arg(t.high) : QStringLiteral("Time above high"),
         t.high > 0 ? secondsText(f.aboveHigh) : QStringLiteral("no threshold"), false},
        {QStringLiteral("Alarm episodes"), QString::number(f.alarmEpisodes), false},
    };
    // The rows depend on the section being on for this sampler, not on there being a result: a
    // shift without levels still gets its rows, with dashes.
    if (day.exposure) {
        rows.append({QStringLiteral("LEX,8h (shift %1–%2)")
                         .arg(ctx.exposure.shiftStart.toString(QStringLiteral("HH:mm")),
                              ctx.exposure.shiftEnd.toString(QStringLiteral("HH:mm"))),
                     dB(f.lex8h) + QStringLiteral(" dB"), true});
        rows.append({QStringLiteral("Dose (%1)").arg(ctx.exposure.curveName),
                     f.dosePercent ? QStringLiteral("%1 %").arg(*f.dosePercent, 0, 'f', 1) : QStringLiteral("–"),
                     false});
    }
    for (int i = 0; i < rows.size(); ++i) {
        const auto &[label, value, strong] = rows[i];
        drawTableRow(pg, kMargin, y, leftW, label, value, i % 2 == 0, strong);
        y += 4.6;
    }
    const double leftBottom = y;

    // Hourly table: two blocks of twelve hours.
    const double rx = kMargin + leftW + 8;
    const double rw = kContentWidth - leftW - 8;
    double ry = tableTop;
    pg.text(rx, ry, rw, 5, QStringLiteral("Hourly LAeq, dB"), 9, Qt::AlignLeft, kAccent, true);
    ry += 5.5;
    const double blockW = rw / 2 - 2;
    for (int i = 0; i < 12; ++i) {
        for (int block = 0; block < 2; ++block) {
            // The left block holds hours 0 to 11 and the right one 12 to 23. The remainder in the
            // label makes the last row end at 00:00.
            const int h = block * 12 + i;
            const double bx = rx + block * (blockW + 4);
            if (i % 2 == 0)
                pg.fill(bx, ry, blockW, 4.6, kBand);
            pg.text(bx + 1.5, ry, blockW / 2, 4.6, QStringLiteral("%1–%2").arg(hh(h), hh((h + 1) % 24)), 8,
                    Qt::AlignLeft, kMuted);
            pg.text(bx + blockW / 2, ry, blockW / 2 - 1.5, 4.6, dB(f.hourly[static_cast<size_t>(h)]), 8,
                    Qt::AlignRight, kInk);
        }
        ry += 4.6;
    }
    // Both columns start at the same height with twelve rows of 4.6 mm, but the two workplace rows
    // make the left one 9.2 mm longer, so the charts start below the longer column.
    y = std::max(leftBottom, ry) + 5;

    // Bar chart of the hourly levels with the thresholds.
    double low = 0;
    double high = 0;
    // Both charts use this one range, so that bar and curve heights can be compared.
    levelRange(day, &low, &high);
    pg.text(kMargin, y, kContentWidth, 5, QStringLiteral("Hourly LAeq"), 9, Qt::AlignLeft, kAccent, true);
    {
        // Legend of the bar colours.
        const std::pair<QString, QColor> legend[] = {{QStringLiteral("day"), kDayBar},
                                                     {QStringLiteral("evening"), kEveningBar},
                                                     {QStringLiteral("night"), kNightBar}};
        // Three entries of 22 mm each end at the right margin.
        double lx = kMargin + kContentWidth - 66;
        for (const auto &[name, colour] : legend) {
            pg.fill(lx, y + 1.5, 3, 2.4, colour);
            pg.text(lx + 4, y, 16, 5, name, 7, Qt::AlignLeft, kMuted);
            lx += 22;
        }
    }
    y += 6;
    // The 13 mm on the left hold the axis title and numbers, the 14 mm on the right the labels of
    // the thresholds.
    const Plot bars{kMargin + 13, y, kContentWidth - 13 - 14, 52, low, high, 24};
    drawAxes(pg, bars, 3, QStringLiteral("LAeq, dB"));
    QPainter &p = pg.painter();
    for (int h = 0; h < 24; ++h) {
        const auto &v = f.hourly[static_cast<size_t>(h)];
        if (!v)
            continue;
        // A bar covers the middle 76 % of its hour, which leaves a gap to its neighbours.
        const double x0 = bars.xAt(h + 0.12);
        const double x1 = bars.xAt(h + 0.88);
        p.fillRect(QRectF(QPointF(x0, bars.yAt(*v)), QPointF(x1, bars.yAt(low))), periodColour(h, ctx.periods));
    }
    // Drawn after the bars so that the dashed lines stay visible across them.
    drawThresholds(pg, bars, t);
    y += 52 + 5;
    pg.text(kMargin + 13, y - 1, bars.w, 4, QStringLiteral("hour of the day"), 6.5, Qt::AlignHCenter, kMuted);
    y += 5;

    // The day's level curve, minute by minute.
    pg.text(kMargin, y, kContentWidth, 5, QStringLiteral("Level over the day (LAeq of each minute)"), 9, Qt::AlignLeft,
            kAccent, true);
    y += 6;
    // The axis is as long as the day really was, 23, 24 or 25 hours, because the points of the
    // curve are placed by elapsed time.
    const Plot curve{kMargin + 13, y, kContentWidth - 13 - 14, 48, low, high, f.secondsOfDay / 3600.0};
    drawAxes(pg, curve, 3, QStringLiteral("LAeq, dB"));
    // Has to come after drawAxes, which leaves the painter with another pen.
    p.setPen(QPen(kAccent, px(0.22)));
    for (const auto &line : day.curve) {
        // A path of a single point has no segment to stroke, so a lone minute between two gaps is
        // drawn as a dot.
        if (line.size() == 1) {
            p.drawPoint(QPointF(curve.xAt(line.front().hours), curve.yAt(line.front().level)));
            continue;
        }
        QPainterPath path;
        path.moveTo(curve.xAt(line.front().hours), curve.yAt(line.front().level));
        for (size_t i = 1; i < line.size(); ++i)
            path.lineTo(curve.xAt(line[i].hours), curve.yAt(line[i].level));
        p.drawPath(path);
    }
    // The axes are drawn on such a day too, scaled by the thresholds or the default range.
    if (day.curve.empty())
        pg.text(curve.x, curve.y, curve.w, curve.h, QStringLiteral("No measurements on this day"), 9,
                Qt::AlignHCenter, kMuted);
    drawThresholds(pg, curve, t);
    y += 48 + 5;
    pg.text(kMargin + 13, y - 1, curve.w, 4,
            f.secondsOfDay != 86400 ? QStringLiteral("hours since midnight (a day of %1 hours)").arg(f.secondsOfDay / 3600)
                                    : QStringLiteral("hour of the day"),
            6.5, Qt::AlignHCenter, kMuted);
    y += 5;

    // Definitions.
    const double footTop = std::max(y + 1, kPageHeight - 14 - 27.0);
    pg.rule(kMargin, footTop, kPageWidth - kMargin);
    // The first arg() call fills %1 to %3 together; each later one replaces the lowest marker
    // left, so the hours must follow in the order day, evening, night.
    QString notes = QStringLiteral(
        "Levels are energy averages (A-weighted, dB re 20 µPa) of the seconds that hold a valid level; hours without "
        "any are left empty (–). LAeq 24h: 00:00–24:00 of the day. Lday %1–%2, Levening %2–%3, Lnight %3 of the "
        "day to %1 of the next day. Lden = 10·lg((%4·10^(Lday/10) + %5·10^((Levening+5)/10) + %6·10^((Lnight+10)/10))/24) "
        "(EU Directive 2002/49/EC, ISO 1996-1). LAmax 1s: highest one-second LAeq. LA10/LA50/LA90: levels exceeded in "
        "10/50/90 % of the measured seconds (nearest rank). Coverage: seconds with a valid level ÷ seconds of the day. "
        "Time above a threshold: seconds at or above it (thresholds of the device file). Alarm episodes: begun on "
        "this day, from the alarm log.")
                        .arg(hh(ctx.periods.dayStart), hh(ctx.periods.eveningStart), hh(ctx.periods.nightStart))
                        .arg(ctx.periods.dayHours())
                        .arg(ctx.periods.eveningHours())
                        .arg(ctx.periods.nightHours());
    if (day.exposure)
        notes += QStringLiteral(" LEX,8h = LAeq over the shift + 10·lg(Te/8 h) (ISO 9612); dose of the exchange-rate curve "
                                "over the measured seconds of the shift.");
    // Explains the star that the indicator table puts after Lnight under the same condition.
    if (f.nextDayMissing)
        notes += QStringLiteral(" * The next day holds no measurements: Lnight is of the seconds that exist.");
    p.setFont(pg.font(6.5));
    p.setPen(kMuted);
    p.drawText(box(kMargin, footTop + 1.5, kContentWidth, kPageHeight - 14 - footTop - 1.5),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, notes);
}

// Draws the rows from index first up to a full page or the end of the list. Heading and column
// titles are repeated on each page; the line with periods and time of creation appears on the
// first page alone, so rows on later pages start 6 mm higher.
void drawSummaryPage(Pages &pg, const std::vector<ReportDay> &days, size_t first, const ReportRequest &request,
                     const ReportContext &ctx, bool firstPage)
{
    const QLocale c = QLocale::c();
    double y = kMargin;
    pg.text(kMargin, y, kContentWidth * 0.6, 8, QStringLiteral("Noise report summary"), 16, Qt::AlignLeft, kAccent, true);
    pg.text(kMargin + kContentWidth * 0.4, y, kContentWidth * 0.6, 8, ctx.site, 11, Qt::AlignRight, kInk, true);
    y += 9;
    const QString range = request.from == request.to
        ? c.toString(request.from, QStringLiteral("dddd d MMMM yyyy"))
        : QStringLiteral("%1 to %2").arg(request.from.toString(Qt::ISODate), request.to.toString(Qt::ISODate));
    pg.text(kMargin, y, kContentWidth, 6,
            QStringLiteral("%1 · %2 sampler%3").arg(range).arg(request.devices.size())
                .arg(request.devices.size() == 1 ? QString() : QStringLiteral("s")),
            11, Qt::AlignLeft, kInk);
    y += 7;
    pg.rule(kMargin, y, kPageWidth - kMargin, kAccent, 0.5);
    y += 2;
    if (firstPage) {
        pg.text(kMargin, y, kContentWidth, 4.8,
                QStringLiteral("%1 · Generated %2 · Kelvora %3")
                    .arg(ctx.periods.text(), c.toString(ctx.generatedAt, QStringLiteral("yyyy-MM-dd HH:mm")), ctx.version),
                7.5, Qt::AlignLeft, kMuted);
        y += 6;
    }

    struct Col
    {
        QString title;
        double width;
    };
    const Col cols[] = {{QStringLiteral("Sampler"), 28},  {QStringLiteral("Date"), 18},     {QStringLiteral("Cov. %"), 13},
                        {QStringLiteral("LAeq 24h"), 14}, {QStringLiteral("Lday"), 11},     {QStringLiteral("Levening"), 12},
                        {QStringLiteral("Lnight"), 12},   {QStringLiteral("Lden"), 11},     {QStringLiteral("LAmax"), 12},
                        {QStringLiteral("LA90"), 11},     {QStringLiteral("≥ low s"), 13},  {QStringLiteral("≥ high s"), 14},
                        {QStringLiteral("Alarms"), 11}};
    double x = kMargin;
    pg.fill(kMargin, y, kContentWidth, 5.5, kAccent);
    for (const Col &col : cols) {
        // The exact comparison is sound because x still holds the very value of kMargin in the
        // first round; it picks out the sampler column.
        pg.text(x + 0.8, y, col.width - 1.6, 5.5, col.title, 6.5, x == kMargin ? Qt::AlignLeft : Qt::AlignRight,
                Qt::white, true);
        x += col.width;
    }
    y += 5.5;
    const size_t end = std::min(days.size(), first + kSummaryRowsPerPage);
    for (size_t i = first; i < end; ++i) {
        const DayIndicators &f = days[i].figures;
        // Counted from the first row of the page, so that each page begins with an unshaded row.
        if ((i - first) % 2 == 1)
            pg.fill(kMargin, y, kContentWidth, 5, kBand);
        // Must match cols in number and order: the loop below runs over cols and reads the cell
        // with the same index.
        const QString cells[] = {reports::deviceLabel(days[i].device),
                                 f.date.toString(Qt::ISODate),
                                 QString::number(f.coveragePercent, 'f', 1),
                                 dB(f.laeq24),
                                 dB(f.lday),
                                 dB(f.levening),
                                 dB(f.lnight),
                                 dB(f.lden),
                                 dB(f.lamax),
                                 dB(f.la90),
                                 f.aboveLow ? QString::number(*f.aboveLow) : QStringLiteral("–"),
                                 f.aboveHigh ? QString::number(*f.aboveHigh) : QStringLiteral("–"),
                                 QString::number(f.alarmEpisodes)};
        x = kMargin;
        for (size_t k = 0; k < std::size(cols); ++k) {
            QString t = cells[k];
            // The sampler's name is the one cell of free length, so it is shortened to its column.
            if (k == 0)
                t = QFontMetricsF(pg.font(7.5), pg.painter().device())
                        .elidedText(t, Qt::ElideRight, px(cols[k].width - 1.6));
            // The test uses the unrounded coverage: 89.96 is printed as 90.0 and is still red.
            pg.text(x + 0.8, y, cols[k].width - 1.6, 5, t, 7.5, k == 0 ? Qt::AlignLeft : Qt::AlignRight,
                    f.coveragePercent < 90.0 && k == 2 ? kHigh : kInk);
            x += cols[k].width;
        }
        y += 5;
    }
    pg.rule(kMargin, y, kPageWidth - kMargin);
    // The legend follows the last row of the whole list, not of each page.
    if (end == days.size()) {
        y += 2;
        QString note = QStringLiteral(
            "Levels in dB (A-weighted energy averages of the seconds with a valid level; – where there is none). "
            "Coverage below 90 % is marked red. ≥ low / ≥ high: seconds at or above the device's thresholds. "
            "Each day follows on a page of its own with the hourly levels, the charts and the definitions.");
        // Each note is closed with a full stop here, so the notes themselves should come without
        // one.
        for (const QString &n : ctx.notes)
            note += QLatin1Char(' ') + n + QLatin1Char('.');
        QPainter &p = pg.painter();
        p.setFont(pg.font(6.5));
        p.setPen(kMuted);
        p.drawText(box(kMargin, y, kContentWidth, 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, note);
    }
}

} // namespace

// Returns false both on failure and when cancelled, but sets *error for a failure alone; after a
// cancel it is left as it was.
bool ReportBuilder::writePdf(const std::vector<ReportDay> &days, const ReportRequest &request, QIODevice *out,
                             QString *error)
{
    QPdfWriter writer(out);
    writer.setResolution(kDpi);
    // Page margins are zero because Pages measures from the edge of the sheet and kMargin already
    // keeps the distance. The layout is set before the painter begins, so that it holds for the
    // first page too.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                     QPageLayout::Millimeter));
    writer.setTitle(QStringLiteral("Noise report %1 – %2")
                        .arg(request.from.toString(Qt::ISODate), request.to.toString(Qt::ISODate)));
    writer.setCreator(QStringLiteral("Kelvora %1").arg(m_context.version));
    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("cannot write %1: the PDF could not be started").arg(request.output);
        return false;
    }
    // A report of a single day consists of its day page alone.
    const bool summary = days.size() > 1;
    // Rounds up: 44 days need one summary page and 45 need two, which makes 47 pages in all for 45
    // days.
    const int summaryPages = summary ? static_cast<int>((days.size() + kSummaryRowsPerPage - 1) / kSummaryRowsPerPage) : 0;
    const int total = summaryPages + static_cast<int>(days.size());
    Pages pages(painter, writer, total);
    int done = 0;
    for (int s = 0; s < summaryPages; ++s) {
        pages.begin(m_context.site);
        drawSummaryPage(pages, days, static_cast<size_t>(s) * kSummaryRowsPerPage, request, m_context, s == 0);
    }
    for (const ReportDay &day : days) {
        // Checked before each day page. Ending the painter closes the document early, so the
        // output then holds just the pages drawn so far.
        if (cancelled()) {
            painter.end();
            return false;
        }
        pages.begin(m_context.site);
        drawDayPage(pages, day, m_context);
        // Progress counts finished days, not pages, so it ends at the number of days whether or
        // not there is a summary.
        step(++done, static_cast<int>(days.size()));
    }
    // Ending the painter is what completes the document, so its result is checked before success
    // is reported.
    if (!painter.end()) {
        *error = QStringLiteral("cannot write %1").arg(request.output);
        return false;
    }
    return true;
}

} // namespace kelvora
