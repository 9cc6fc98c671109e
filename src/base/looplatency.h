#pragma once

#include "base/ttimer.h"

#include <QElapsedTimer>
#include <QObject>

namespace kelvora {

// Watches the event loop of the thread it lives on: a timer that should tick
// every 50 ms measures how late each tick comes. The lateness is how long
// the loop was kept from its events (a stall); the longest stall of each
// minute is reported, and the longest since the start is kept.
class LoopLatencyWatchdog : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 50;
    static constexpr qint64 kReportEveryMs = 60000;
    // A stall this long is reported the moment it is seen.
    static constexpr int kLongStallMs = 100;

    explicit LoopLatencyWatchdog(QObject *parent = nullptr);

    // Starts measuring from now.
    void start();
    void stop();

    // One tick at `nowMs` of a monotonic clock (the timer's, or a test's).
    void tick(qint64 nowMs);

    int longestStallMs() const { return m_longestEver; }
    int longestStallThisMinuteMs() const { return m_longestThisMinute; }

    TTimer LoopLatencyTimer;

Q_SIGNALS:
    // Once a minute: the longest stall of the minute past, in milliseconds.
    void minuteReport(int longestStallMs, int longestEverMs);
    // A stall of kLongStallMs or more, just ended.
    void longStall(int stallMs);

private:
    QElapsedTimer m_clock;
    qint64 m_lastTick = -1;
    qint64 m_minuteStart = 0;
    int m_longestThisMinute = 0;
    int m_longestEver = 0;
};

} // namespace kelvora
