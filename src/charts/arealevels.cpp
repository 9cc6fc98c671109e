#include "charts/arealevels.h"

#include "data/asdatamanager.h"

#include <algorithm>
#include <cmath>

namespace kelvora {
namespace arealevels {

// Percentile levels after ISO 1996-1 (3.4.5, "N percent exceedance level"):
// L_N is the level exceeded for N % of the measurement time. With one
// level per second, sorted from the highest, L_N is the level at rank
// ceil(N/100 · n) (nearest-rank method): L10 of 10 seconds is the highest,
// L50 of 10 seconds the fifth highest.
double exceeded(QVector<float> levels, double percent)
{
    std::sort(levels.begin(), levels.end(), std::greater<float>());
    return exceededInSorted(levels, percent);
}

double exceededInSorted(const QVector<float> &levels, double percent)
{
    if (levels.isEmpty())
        return 0;
    const auto n = static_cast<double>(levels.size());
    const int rank = std::clamp(static_cast<int>(std::ceil(percent / 100.0 * n - 1e-9)), 1,
                                static_cast<int>(levels.size()));
    return levels[rank - 1];
}

// Noise dose of the exchange-rate rule (ISO 9612 / 29 CFR 1910.95
// Appendix A with the curve's values): the allowed time at level L is
// T(L) = Tc / 2^((L − Lc) / X) hours, and the dose is
// D = 100 % · Σ C_i / T(L_i), here with C_i = 1 s = 1/3600 h per second.
double dosePercent(const QVector<float> &levels, const ExchangeCurve &curve)
{
    double sum = 0;
    for (float l : levels)
        if (l > 0.0f && l < 150.0f)
            sum += std::pow(2.0, (l - curve.criterionLevel) / curve.exchangeRate);
    return 100.0 * sum / (3600.0 * curve.criterionTime);
}

// The steady level that gives dose D over 8 hours: from
// D = 100 · 8 / T(TWA) follows TWA = Lc + X · log2(D · Tc / (100 · 8));
// for Tc = 8 h and X = 5 dB this is 29 CFR 1910.95's
// TWA = 16.61 · log10(D / 100) + 90.
double twa(double dose, const ExchangeCurve &curve)
{
    return curve.criterionLevel + curve.exchangeRate * std::log2(dose * curve.criterionTime / 800.0);
}

AreaLevels fromLevels(const QVector<float> &all, const ExchangeCurve &curve)
{
    QVector<float> levels;
    levels.reserve(all.size());
    for (float l : all)
        if (l > 0.0f && l < 150.0f)
            levels.append(l);
    AreaLevels a;
    a.seconds = static_cast<int>(levels.size());
    if (levels.isEmpty())
        return a;
    a.l10 = exceeded(levels, 10);
    a.l50 = exceeded(levels, 50);
    a.l90 = exceeded(levels, 90);
    a.dosePercent = dosePercent(levels, curve);
    a.hasTwa = a.dosePercent > 0;
    if (a.hasTwa)
        a.twa = twa(a.dosePercent, curve);
    return a;
}

} // namespace arealevels

AreaLevels areaLevels(const TASDataManager &manager, const QDateTime &from, const QDateTime &to,
                      const ExchangeCurve &curve)
{
    const QDate day = from.date();
    const int first = from.time().msecsSinceStartOfDay() / 1000;
    const int last = to.date() > day ? 86400 : to.time().msecsSinceStartOfDay() / 1000;
    QVector<float> levels;
    if (last > first)
        levels.reserve(last - first);
    for (int s = first; s < last; ++s)
        levels.append(manager.levelAtSecond(s, day));
    return arealevels::fromLevels(levels, curve);
}

} // namespace kelvora
