/*
 * Formats levels, time spans and a sampler's state as display text; status() builds its line from
 * level() and duration().
 */
#include "map/maptext.h"

#include "map/mapmodel.h"

namespace kelvora::map::maptext {

QString level(double dB)
{
    return QString::number(dB, 'f', 1);
}

QString duration(qint64 msecs)
{
    // Cuts to whole seconds and shows a negative span as "0 s". 125000 ms is 125 s, which gives "2
    // min 05 s".
    const qint64 s = qMax<qint64>(0, msecs / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s < 86400)
        return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 d %2 h").arg(s / 86400).arg((s % 86400) / 3600);
}

QString status(const MapSampler &s, bool connected, qint64 nowMSecs)
{
    const bool current = connected && !s.silent && s.hasValue;
    if (current)
        return QStringLiteral("LAeq %1 dB · LCpeak %2 dB").arg(level(s.laeq), level(s.lcpeak));
    // Tested before the age is asked for, since a sampler that never had a value has no age to
    // show.
    if (!s.hasValue)
        return connected ? QStringLiteral("no data yet") : QStringLiteral("no data: Kelvora not connected");
    return QStringLiteral("no data for %1").arg(duration(s.valueAgeMSecs(nowMSecs)));
}

} // namespace kelvora::map::maptext
