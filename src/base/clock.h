#pragma once

#include <QDateTime>

namespace kelvora {

// The one source of "now" for the whole program. Production code reads the
// system clock; tests pin it to a moment and move it forward by hand, so that
// anything depending on the time of day is deterministic.
class Clock
{
public:
    static QDateTime now();      // local date-time
    static qint64 nowSecs();     // seconds since 1970-01-01 00:00:00 UTC
    static qint64 nowMSecs();    // milliseconds since 1970-01-01 00:00:00 UTC

    static void setNow(const QDateTime &moment);
    static void advanceMSecs(qint64 ms);
    static void useSystemClock();
    // The system clock, running, but shifted so that it reads `moment` now
    // (benchmarks that must pass midnight without waiting for it).
    static void runFrom(const QDateTime &moment);
    static bool isFixed();
};

} // namespace kelvora
