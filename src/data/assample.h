#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace kelvora {

// One second of a sampler, exactly as it lies in a day file: 16 bytes,
// little-endian, IEEE-754 single floats. Byte 15 is never written.
struct TASSample
{
    float LAeq = 0.0f;
    float Level2 = 0.0f;
    float LCpeak = 0.0f;
    uint8_t Mode = 0;
    uint8_t Aux = 0;
    uint8_t Range = 0;
    uint8_t Spare = 0;
};
static_assert(sizeof(TASSample) == 16, "a sample record is 16 bytes on disk");

inline constexpr int kSecondsPerDay = 86400;
inline constexpr qint64 kDayFileSize = qint64(kSecondsPerDay) * 16;

// Second of the day of a local time: h*3600 + m*60 + s.
inline int secondOfDay(const QDateTime &t)
{
    const QTime tm = t.time();
    return tm.hour() * 3600 + tm.minute() * 60 + tm.second();
}

// The local date-time of a wall second of a day (its first moment, when the
// clock is set back; see daytime.h for the second one).
QDateTime timeOfSecond(const QDate &day, int second);

// "<long address in signed decimal>-dd-mm-yyyy", whatever the locale.
QString dayKey(qint64 longAddress, const QDate &day);

// A whole record as read back: the level filtered (150 dB or more is no sample).
struct SampleRecord
{
    float LAeq = 0.0f;
    float Level2 = 0.0f;
    float LCpeak = 0.0f;
    uint8_t Mode = 0;
    uint8_t Aux = 0;
    uint8_t Range = 0;
};

} // namespace kelvora
