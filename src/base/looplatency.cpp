/*
 * Times each turn of the event loop from two dispatcher signals and reports the longest. awake
 * leads to turnBegan and aboutToBlock to turnEnded; they share m_turnStart, which is -1 while no
 * turn is open. turnEnded raises both maxima, and report passes them on but clears only the
 * minute's.
 */
#include "base/looplatency.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>

namespace kelvora {

LoopLatencyWatchdog::LoopLatencyWatchdog(QObject *parent)
    : QObject(parent),
      LoopLatencyTimer(QStringLiteral("LoopLatencyTimer"), static_cast<int>(kReportEveryMs), false, this)
{
    LoopLatencyTimer.setOnTimer([this] { report(m_clock.elapsed()); });
}

void LoopLatencyWatchdog::start()
{
    // Drops earlier connections, so a second start does not handle each signal twice.
    stop();
    m_clock.start();
    m_turnStart = -1;
    m_longestThisMinute = 0;
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(thread())) {
        // Direct, because a queued call would run only in a later pass of the loop and read the
        // clock too late.
        m_awake = connect(d, &QAbstractEventDispatcher::awake, this, [this] { turnBegan(m_clock.elapsed()); },
                          Qt::DirectConnection);
        m_aboutToBlock = connect(d, &QAbstractEventDispatcher::aboutToBlock, this,
                                 [this] { turnEnded(m_clock.elapsed()); }, Qt::DirectConnection);
    }
    LoopLatencyTimer.setEnabled(true);
}

void LoopLatencyWatchdog::stop()
{
    LoopLatencyTimer.setEnabled(false);
    disconnect(m_awake);
    disconnect(m_aboutToBlock);
    m_turnStart = -1;
}

void LoopLatencyWatchdog::turnBegan(qint64 nowMs)
{
    // Woken again without having waited: the turn before ends here.
    if (m_turnStart >= 0)
        turnEnded(nowMs);
    m_turnStart = nowMs;
}

void LoopLatencyWatchdog::turnEnded(qint64 nowMs)
{
    // No turn is open when the loop blocks for the first time after start, as no awake came
    // before.
    if (m_turnStart < 0)
        return;
    const qint64 turn = nowMs - m_turnStart;
    m_turnStart = -1;
    // A clock that went back is no stall.
    const int stall = static_cast<int>(std::clamp<qint64>(turn, 0, 24LL * 3600 * 1000));
    m_longestThisMinute = std::max(m_longestThisMinute, stall);
    m_longestEver = std::max(m_longestEver, stall);
    // Woken at 1000 and about to wait at 1130 gives a stall of 130, which is signalled at once.
    if (stall >= kLongStallMs)
        Q_EMIT longStall(stall);
}

void LoopLatencyWatchdog::report(qint64 nowMs)
{
    Q_UNUSED(nowMs);
    const int minute = m_longestThisMinute;
    // Cleared before the signal, so a stall measured while a slot runs counts for the next minute.
    m_longestThisMinute = 0;
    Q_EMIT minuteReport(minute, m_longestEver);
}

} // namespace kelvora
