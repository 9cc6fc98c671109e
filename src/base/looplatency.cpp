#include "base/looplatency.h"

#include <algorithm>

namespace kelvora {

LoopLatencyWatchdog::LoopLatencyWatchdog(QObject *parent)
    : QObject(parent), LoopLatencyTimer(QStringLiteral("LoopLatencyTimer"), kTickMs, false, this)
{
    LoopLatencyTimer.setOnTimer([this] { tick(m_clock.elapsed()); });
}

void LoopLatencyWatchdog::start()
{
    m_clock.start();
    m_lastTick = 0;
    m_minuteStart = 0;
    m_longestThisMinute = 0;
    LoopLatencyTimer.setEnabled(true);
}

void LoopLatencyWatchdog::stop()
{
    LoopLatencyTimer.setEnabled(false);
}

void LoopLatencyWatchdog::tick(qint64 nowMs)
{
    if (m_lastTick >= 0 && nowMs >= m_lastTick) {
        // A tick due kTickMs after the last one that comes later shows how
        // long nothing else could run.
        const qint64 late = nowMs - m_lastTick - kTickMs;
        const int stall = static_cast<int>(std::clamp<qint64>(late, 0, 24LL * 3600 * 1000));
        m_longestThisMinute = std::max(m_longestThisMinute, stall);
        m_longestEver = std::max(m_longestEver, stall);
        if (stall >= kLongStallMs)
            Q_EMIT longStall(stall);
    }
    m_lastTick = nowMs;
    if (nowMs - m_minuteStart >= kReportEveryMs) {
        const int minute = m_longestThisMinute;
        m_minuteStart = nowMs;
        m_longestThisMinute = 0;
        Q_EMIT minuteReport(minute, m_longestEver);
    }
}

} // namespace kelvora
