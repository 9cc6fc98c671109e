#include "charts/metrics.h"

#include "base/config.h"
#include "data/asdatamanager.h"
#include "data/daytime.h"
#include "charts/chartkeys.h"

#include <cmath>
#include <vector>

namespace kelvora {

namespace {
constexpr int kWindow = 28800; // 8 hours

// A day's energies and levels on the true clock: index i is the moment i
// seconds after the day's start. On a day without a clock change that is
// the day set itself; on the days the clock changes, the repeated hour
// takes its place in time and the skipped hour none.
class Timeline
{
public:
    Timeline(const TASDataSet *set, const QDate &day) : m_set(set), m_layout(dayLayout(day))
    {
        if (!m_layout.hasChange()) {
            m_energies = set->energies();
            return;
        }
        m_own.resize(static_cast<size_t>(m_layout.length));
        for (int i = 0; i < m_layout.length; ++i)
            m_own[static_cast<size_t>(i)] = set->slotEnergy(m_layout.slotOfElapsed(i));
        m_energies = m_own.data();
    }
    int length() const { return m_layout.length; }
    const double *energies() const { return m_energies; }
    const DayLayout &layout() const { return m_layout; }
    int slot(int i) const { return m_layout.hasChange() ? m_layout.slotOfElapsed(i) : i; }
    float levelAt(int i) const { return m_set->levelAt(slot(i)); }
    // The seconds since the day's start of a moment of that day.
    int elapsedOf(const QDateTime &t) const
    {
        return static_cast<int>(std::clamp<qint64>(t.toSecsSinceEpoch() - m_layout.startSecs, 0, m_layout.length - 1));
    }
    // The energy sum of the seconds with a level among the `count` seconds
    // that end at index `i` (included), within the day.
    double validEnergySum(int i, int count, int *valid) const
    {
        if (!m_layout.hasChange())
            return m_set->validEnergySum(i, count, valid);
        double sum = 0.0;
        int n = 0;
        for (int k = std::min(i, m_layout.length - 1); k > i - count && k >= 0; --k) {
            if (levelAt(k) > 0.0f) {
                sum += m_energies[k];
                ++n;
            }
        }
        *valid = n;
        return sum;
    }

private:
    const TASDataSet *m_set;
    DayLayout m_layout;
    std::vector<double> m_own;
    const double *m_energies = nullptr;
};
} // namespace

void RunningStats::add(float laeq, float lcpeak)
{
    if (laeq > max)
        max = laeq;
    if (laeq < min)
        min = laeq;
    if (lcpeak > maxLCpeak)
        maxLCpeak = lcpeak;
    if (laeq > 0.0f && laeq < 150.0f) {
        sum += std::pow(10.0, 0.1 * static_cast<double>(laeq));
        ++count;
    }
}

void RunningStats::refreshAverage()
{
    if (count > 0 && sum > 0.0)
        average = static_cast<float>(10.0 * std::log10(sum / count));
}

ExchangeCurve ExchangeCurve::select(int index, const ExchangeCurve &configured)
{
    switch (index) {
    case 0: return {8, 85, 3};
    case 1: return {8, 90, 3};
    case 2: return {8, 90, 5};
    default: return configured;
    }
}

ExchangeCurve ExchangeCurve::configured(const Config &config)
{
    ExchangeCurve c;
    c.criterionTime = config.read(cfg::CriterionTime);
    c.criterionLevel = config.read(cfg::CriterionLevel);
    c.exchangeRate = config.read(cfg::ExchangeCurve);
    return c;
}

QString ExchangeCurve::name(int index)
{
    switch (index) {
    case 0: return QStringLiteral("3dB / 85dB");
    case 1: return QStringLiteral("3dB / 90dB");
    case 2: return QStringLiteral("5dB / 90dB");
    default: return QString();
    }
}

QString ExchangeCurve::text() const
{
    return QStringLiteral("%1dB / %2dB, %3 h").arg(exchangeRate).arg(criterionLevel).arg(criterionTime);
}

float allowedHours(double level, const ExchangeCurve &c)
{
    // An exchange rate of 0 would divide by zero: a configuration error,
    // read as no halving at all.
    const double x = c.exchangeRate != 0 ? c.exchangeRate : HUGE_VAL;
    return static_cast<float>(c.criterionTime / std::pow(2.0, (level - c.criterionLevel) / x));
}

std::optional<double> shortTermLevel(const TASDataManager &m, int n, const QDateTime &time)
{
    const QDate day = time.date();
    // Today first: when loading yesterday empties the cache, today comes
    // back without emptying it again, and yesterday stays.
    m.daySet(day);
    const Timeline yesterday(m.daySet(day.addDays(-1)), day.addDays(-1));
    const Timeline today(m.daySet(day), day);
    const int b = today.elapsedOf(time);
    double sum = 0.0;
    int count = 0;
    if (b < n) {
        int c1 = 0, c2 = 0;
        sum += yesterday.validEnergySum(yesterday.length() - 1, n - b, &c1);
        sum += today.validEnergySum(b, b, &c2);
        count = c1 + c2;
    } else {
        sum = today.validEnergySum(b, n, &count);
    }
    if (count < n - n / 10 || !(sum > 0.0))
        return std::nullopt;
    return 10.0 * std::log10(sum / count);
}

QVector<ExposurePoint> exposureLine(const TASDataManager &m, const QDate &day, const QDateTime &spanStart,
                                    const QDateTime &spanEnd, const ExchangeCurve &curve)
{
    QVector<ExposurePoint> line;
    const TASDataSet *todaySet = m.daySet(day);
    const DayLayout layout = dayLayout(day);
    const int length = layout.length;
    auto levelAt = [&](int i) { return todaySet->levelAt(layout.hasChange() ? layout.slotOfElapsed(i) : i); };
    // 1. The start second (seconds are counted on the true clock from the
    // day's start: on a day without a clock change, its seconds).
    int first = -1;
    for (int i = 0; i < std::min(57600, length); ++i) {
        if (levelAt(i) != 0.0f) {
            first = i;
            break;
        }
    }
    if (first < 0)
        return line;
    int p;
    if (first < 3600) {
        p = first;
    } else {
        int i = first + 1;
        int budget = kWindow;
        int zeros = 0;
        int restarts = 0;
        for (;;) {
            if (i >= length - 1)
                return line;
            if (budget == 0) {
                p = first + kWindow;
                break;
            }
            if (levelAt(i) == 0.0f && ++zeros > 3600) {
                ++restarts;
                i = restarts * 3600 + 1;
                zeros = 0;
                budget = kWindow;
                continue;
            }
            ++i;
            --budget;
        }
    }
    if (p >= length)
        return line;

    // 2. The window of the 8 hours before p, partly from the day before.
    const Timeline yesterday(m.daySet(day.addDays(-1)), day.addDays(-1));
    // The cache may have been emptied while loading yesterday.
    const Timeline today(m.daySet(day), day);
    const double *eToday = today.energies();
    const double *eYesterday = yesterday.energies();
    const int yLength = yesterday.length();
    double s = 0.0;
    for (int k = p - kWindow; k < p; ++k)
        s += k < 0 ? eYesterday[yLength + k] : eToday[k];

    // 3. Slide second by second.
    const int spanFirst = spanStart.date() < day ? 0 : (spanStart.date() > day ? length : today.elapsedOf(spanStart));
    const int spanLast = spanEnd.date() > day ? length - 1 : (spanEnd.date() < day ? -1 : today.elapsedOf(spanEnd));
    int skipped = 0;
    line.reserve(length - p);
    auto point = [&](int i, float hours, bool white) {
        ExposurePoint pt{today.slot(i) % kSecondsPerDay, hours, white};
        pt.secs = layout.startSecs + i;
        return pt;
    };
    for (int i = p; i <= length - 2; ++i) {
        if (i >= spanFirst && i <= spanLast && today.levelAt(i) > 0.0f) {
            const double out = i < kWindow ? eYesterday[i + yLength - kWindow] : eToday[i - kWindow];
            s = s - out + eToday[i];
            const double mean = s / kWindow;
            if (mean > 0.0) {
                const float h = allowedHours(10.0 * std::log10(mean), curve);
                if (h >= 8.0f)
                    line.append(point(i, 8.0f, true));
                else
                    line.append(point(i, h, false));
            }
        } else if (++skipped > 3600) {
            break;
        }
    }
    return line;
}

std::optional<ExposurePoint> exposurePoint(const TASDataManager &m, const QDateTime &time, const ExchangeCurve &curve)
{
    const QDate day = time.date();
    // Today first: when loading yesterday empties the cache, today comes
    // back without emptying it again, and yesterday stays.
    m.daySet(day);
    const Timeline yesterday(m.daySet(day.addDays(-1)), day.addDays(-1));
    const Timeline today(m.daySet(day), day);
    const int a = today.elapsedOf(time);
    double sum = 0.0;
    int count = 0;
    if (a >= kWindow) {
        sum = today.validEnergySum(a, kWindow, &count);
        if (count <= 25200)
            return std::nullopt;
    } else {
        int c1 = 0, c2 = 0;
        const double s1 = yesterday.validEnergySum(yesterday.length() - 1, kWindow - a, &c1);
        const double s2 = today.validEnergySum(a, a, &c2);
        if (!(c1 > 25200 && c2 > a - 3600))
            return std::nullopt;
        sum = s1 + s2;
        count = c1 + c2;
    }
    if (count <= 0)
        return std::nullopt;
    const double mean = sum / count;
    if (!(mean > 0.0))
        return std::nullopt;
    const float h = allowedHours(10.0 * std::log10(mean), curve);
    ExposurePoint pt{today.slot(a) % kSecondsPerDay, h >= 8.0f ? 8.0f : h, h >= 8.0f};
    pt.secs = time.toSecsSinceEpoch();
    return pt;
}

} // namespace kelvora
