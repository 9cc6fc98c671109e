#pragma once

#include <QDateTime>
#include <QString>

namespace kelvora {

// The platform's default date-and-time text: short date, a blank, long time;
// the time is left out when it is exactly midnight.
QString dateTimeText(const QDateTime &t);

// The long time format of the system locale without a time-zone part.
QString longTimeFormat();
QString shortDateFormat();

} // namespace kelvora
