#pragma once

#include <QDate>
#include <QVector>

namespace kelvora {

class TASDataManager;

// What the compare chart draws of one sampler-day, without a window.
namespace compare {

// The chart holds at most this many sampler-days.
constexpr int kMaxSeries = 10;

struct DayLine
{
    bool hasFile = false;
    // Seconds since 1970 of base date + time of day, for every second with a level.
    QVector<double> keys;
    QVector<double> levels;
    double first = 0; // first and last key drawn; 0 when the day has no level
    double last = 0;
};

// Every second of `day` with a level above 0, placed on `baseDate` at its
// time of day, so days of any date overlay each other.
DayLine loadDay(const TASDataManager &manager, const QDate &day, const QDate &baseDate);

// The window's first and last times after a day is added: the first only
// moves earlier (or is set while it is still 0), the last only later.
void widen(double *first, double *last, const DayLine &line);

} // namespace compare
} // namespace kelvora
