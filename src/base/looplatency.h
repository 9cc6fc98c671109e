#pragma once

#include "base/ttimer.h"

#include <QElapsedTimer>
#include <QObject>

namespace kelvora {

// Watches the event loop of the thread it lives on without waking it: the
// thread's event dispatcher says when the loop wakes up (awake) and when it
// is about to wait again (aboutToBlock); the time in between is a turn of
// the loop, during which no new event (a byte on the line, a TCP client, a
// click) can be served. The longest turn is the longest stall. A loop that
// never waits (one busy event after another) ends a turn at each wake-up.
// The longest stall of each minute is reported, and the longest since the
// start is kept.
class LoopLatencyWatchdog : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kReportEveryMs = 60000;
    // A stall this long is reported the moment it is seen.
    static constexpr int kLongStallMs = 100;

    explicit LoopLatencyWatchdog(QObject *parent = nullptr);

    // Starts measuring from now.
    void start();
    void stop();

    // A turn of the loop began (it woke up) or ended (it is about to wait)
    // at `nowMs` of a monotonic clock (the watchdog's, or a test's).
    void turnBegan(qint64 nowMs);
    void turnEnded(qint64 nowMs);
    // The minute's report at `nowMs` (LoopLatencyTimer, or a test).
    void report(qint64 nowMs);

    int longestStallMs() const { return m_longestEver; }
    int longestStallThisMinuteMs() const { return m_longestThisMinute; }

    // Once a minute: the report.
    TTimer LoopLatencyTimer;

Q_SIGNALS:
    // Once a minute: the longest stall of the minute past, in milliseconds.
    void minuteReport(int longestStallMs, int longestEverMs);
    // A stall of kLongStallMs or more, just ended.
    void longStall(int stallMs);

private:
    QElapsedTimer m_clock;
    qint64 m_turnStart = -1;
    int m_longestThisMinute = 0;
    int m_longestEver = 0;
    QMetaObject::Connection m_awake;
    QMetaObject::Connection m_aboutToBlock;
};

} // namespace kelvora
