#include "charts/metrics.h"

#include "base/config.h"
#include "data/asdatamanager.h"

#include <cmath>

namespace kelvora {

namespace {
constexpr int kWindow = 28800; // 8 hours
}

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
    const int b = secondOfDay(time);
    double sum = 0.0;
    int count = 0;
    if (b < n) {
        int c1 = 0, c2 = 0;
        sum += m.validEnergySum(kSecondsPerDay - 1, n - b, time.date().addDays(-1), &c1);
        sum += m.validEnergySum(b, b, time.date(), &c2);
        count = c1 + c2;
    } else {
        sum = m.validEnergySum(b, n, time.date(), &count);
    }
    if (count < n - n / 10 || !(sum > 0.0))
        return std::nullopt;
    return 10.0 * std::log10(sum / count);
}

QVector<ExposurePoint> exposureLine(const TASDataManager &m, const QDate &day, const QDateTime &spanStart,
                                    const QDateTime &spanEnd, const ExchangeCurve &curve)
{
    QVector<ExposurePoint> line;
    const TASDataSet *today = m.daySet(day);
    // 1. The start second.
    int first = -1;
    for (int i = 0; i < 57600; ++i) {
        if (today->levelAt(i) != 0.0f) {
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
            if (i >= kSecondsPerDay - 1)
                return line;
            if (budget == 0) {
                p = first + kWindow;
                break;
            }
            if (today->levelAt(i) == 0.0f && ++zeros > 3600) {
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
    if (p >= kSecondsPerDay)
        return line;

    // 2. The window of the 8 hours before p, partly from the day before.
    const TASDataSet *yesterday = m.daySet(day.addDays(-1));
    // The cache may have been emptied while loading yesterday.
    today = m.daySet(day);
    const double *eToday = today->energies();
    const double *eYesterday = yesterday->energies();
    double s = 0.0;
    for (int k = p - kWindow; k < p; ++k)
        s += k < 0 ? eYesterday[kSecondsPerDay + k] : eToday[k];

    // 3. Slide second by second.
    const int spanFirst = spanStart.date() < day ? 0 : (spanStart.date() > day ? kSecondsPerDay : secondOfDay(spanStart));
    const int spanLast = spanEnd.date() > day ? kSecondsPerDay - 1 : (spanEnd.date() < day ? -1 : secondOfDay(spanEnd));
    int skipped = 0;
    line.reserve(kSecondsPerDay - p);
    for (int i = p; i <= kSecondsPerDay - 2; ++i) {
        if (i >= spanFirst && i <= spanLast && today->levelAt(i) > 0.0f) {
            const double out = i < kWindow ? eYesterday[i + 57600] : eToday[i - kWindow];
            s = s - out + eToday[i];
            const double mean = s / kWindow;
            if (mean > 0.0) {
                const float h = allowedHours(10.0 * std::log10(mean), curve);
                if (h >= 8.0f)
                    line.append({i, 8.0f, true});
                else
                    line.append({i, h, false});
            }
        } else if (++skipped > 3600) {
            break;
        }
    }
    return line;
}

std::optional<ExposurePoint> exposurePoint(const TASDataManager &m, const QDateTime &time, const ExchangeCurve &curve)
{
    const int a = secondOfDay(time);
    double sum = 0.0;
    int count = 0;
    if (a >= kWindow) {
        sum = m.validEnergySum(a, kWindow, time.date(), &count);
        if (count <= 25200)
            return std::nullopt;
    } else {
        int c1 = 0, c2 = 0;
        const double s1 = m.validEnergySum(kSecondsPerDay - 1, kWindow - a, time.date().addDays(-1), &c1);
        const double s2 = m.validEnergySum(a, a, time.date(), &c2);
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
    if (h >= 8.0f)
        return ExposurePoint{a, 8.0f, true};
    return ExposurePoint{a, h, false};
}

} // namespace kelvora
