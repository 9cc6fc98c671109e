/*
 * Lays the seconds of one sampler-day over a base date, so that lines from different days share
 * one time axis. loadDay fills the line and notes its first and last keys; widen then stretches
 * the shared axis limits to take that line in, and an empty line leaves them alone.
 */
#include "charts/comparelogic.h"

#include "data/asdatamanager.h"

#include <QDateTime>

namespace kelvora::compare {

DayLine loadDay(const TASDataManager &manager, const QDate &day, const QDate &baseDate)
{
    DayLine line;
    line.hasFile = manager.openDay(day);
    if (!line.hasFile)
        return line;
    const TASDataSet *set = manager.daySet(day);
    if (!set)
        return line;
    // Keys by offset from midnight, unless the base date has a clock change:
    // then every second is placed through the local time of day.
    const double midnight = static_cast<double>(QDateTime(baseDate, QTime(0, 0)).toSecsSinceEpoch());
    // A base day that loses or gains an hour has 23:59:59 at 82799 or 89999 seconds after midnight
    // instead of 86399, and plain addition would misplace every second after the change.
    const bool evenDay = QDateTime(baseDate, QTime(23, 59, 59)).toSecsSinceEpoch() - midnight == 86399.0;
    line.keys.reserve(86400);
    line.levels.reserve(86400);
    for (int i = 0; i < 86400; ++i) {
        const float level = set->levelAt(i);
        if (!(level > 0.0f))
            continue;
        const double key = evenDay ? midnight + i
                                   : static_cast<double>(
                                         QDateTime(baseDate, QTime(0, 0).addSecs(i)).toSecsSinceEpoch());
        line.keys.append(key);
        line.levels.append(level);
    }
    if (!line.keys.isEmpty()) {
        line.first = line.keys.first();
        line.last = line.keys.last();
    }
    return line;
}

void widen(double *first, double *last, const DayLine &line)
{
    if (line.keys.isEmpty())
        return;
    if (*first == 0 || line.first < *first)
        *first = line.first;
    if (line.last > *last)
        *last = line.last;
}

} // namespace kelvora::compare
