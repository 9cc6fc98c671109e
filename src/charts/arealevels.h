#pragma once

#include "charts/metrics.h"

#include <QDateTime>
#include <QVector>

namespace kelvora {

class TASDataManager;

// Statistical levels and noise exposure of the seconds between two times.
struct AreaLevels
{
    int seconds = 0;        // seconds with a valid level
    double l10 = 0;         // exceeded in 10 % of them
    double l50 = 0;
    double l90 = 0;
    double dosePercent = 0; // under the curve; seconds without a level add nothing
    double twa = 0;         // steady level over 8 h that gives the same dose
    bool hasTwa = false;    // false when the dose is 0
};

namespace arealevels {
// Level exceeded in `percent` % of the given levels (nearest rank).
double exceeded(QVector<float> levels, double percent);
// The same of levels sorted from the highest (several percentiles, one sort).
double exceededInSorted(const QVector<float> &descending, double percent);
// Dose in percent of the allowed daily dose, one second per level.
double dosePercent(const QVector<float> &levels, const ExchangeCurve &curve);
// Eight-hour time-weighted average of a dose.
double twa(double dosePercent, const ExchangeCurve &curve);
// All figures from the valid levels of the given seconds.
AreaLevels fromLevels(const QVector<float> &levels, const ExchangeCurve &curve);
} // namespace arealevels

// The seconds from `from` up to, not including, `to`, within the day of
// `from` (as the area's other figures).
AreaLevels areaLevels(const TASDataManager &manager, const QDateTime &from, const QDateTime &to,
                      const ExchangeCurve &curve);

} // namespace kelvora
