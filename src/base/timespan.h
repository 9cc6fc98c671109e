#pragma once

#include <QDateTime>
#include <QString>

namespace kelvora {

// "HHMM" on a day: exactly four digits, hours 0-23, minutes 0-59.
bool ParseTime(const QDate &day, const QString &text, QDateTime *out);

// The span a day chart shows: the fixed start and end when fixed time is on,
// else 00:01 to 23:59 of the day. False when either time does not parse.
bool TimeSpan(const QDate &day, bool fixedTime, const QString &startText, const QString &endText, QDateTime *start,
              QDateTime *end);

// The year of a month that a calendar showing `current` asks about: its
// neighbours across the turn of the year belong to the year before or after.
int yearOfAskedMonth(int askedMonth, const QDate &current);

// Keys a time field takes (digits, editing and navigation keys).
bool timeFieldKeyAllowed(int qtKey);

} // namespace kelvora
