#include "data/assample.h"

#include "data/daytime.h"

namespace kelvora {

QDateTime timeOfSecond(const QDate &day, int second)
{
    // The wall second's first moment on that day; a second the clock skips
    // has none, and reads as the wall time it names.
    const QDateTime t = dayLayout(day).timeOfSlot(second);
    if (t.isValid())
        return t;
    return QDateTime(day, QTime(second / 3600, (second / 60) % 60, second % 60));
}

QString dayKey(qint64 longAddress, const QDate &day)
{
    return QString::number(longAddress) + QStringLiteral("-%1-%2-%3")
                                              .arg(day.day(), 2, 10, QLatin1Char('0'))
                                              .arg(day.month(), 2, 10, QLatin1Char('0'))
                                              .arg(day.year(), 4, 10, QLatin1Char('0'));
}

} // namespace kelvora
