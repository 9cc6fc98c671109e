/*
 * Wraps a QTimer so that real ticks and test-driven time both end in fire(), which runs the
 * handler. Each timer enters a shared list while it lives, and advanceManual walks that list,
 * adding to each enabled timer's own elapsed count. syncTimer brings the QTimer in line with the
 * enabled state and keeps it stopped in manual mode.
 */
#include "base/ttimer.h"

#include <QPointer>

#include <atomic>

namespace kelvora {

namespace {
std::atomic<bool> g_manual{false};
// Live timers in creation order, for manual mode (GUI thread only).
QList<TTimer *> &registry()
{
    static QList<TTimer *> timers;
    return timers;
}
} // namespace

TTimer::TTimer(const QString &name, int intervalMs, bool enabled, QObject *parent)
    : QObject(parent), m_name(name), m_interval(intervalMs), m_enabled(enabled)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
    registry().append(this);
    syncTimer();
}

TTimer::~TTimer()
{
    registry().removeOne(this);
}

void TTimer::advanceManual(int ms)
{
    // A handler may create or destroy timers, so the loop walks a copy and looks each pointer up
    // in the live list before using it.
    const QList<TTimer *> timers = registry();
    for (TTimer *t : timers) {
        if (!registry().contains(t) || !t->m_enabled || t->m_interval <= 0)
            continue;
        t->m_elapsed += ms;
        // With an interval of 100 and 250 ms passed, the handler is due twice and 50 stays for the
        // next call.
        while (registry().contains(t) && t->m_enabled && t->m_elapsed >= t->m_interval) {
            t->m_elapsed -= t->m_interval;
            t->fire();
        }
    }
}

void TTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return; // enabling a running timer keeps its count
    m_enabled = on;
    m_elapsed = 0;
    syncTimer();
}

void TTimer::setInterval(int ms)
{
    m_interval = ms;
    m_elapsed = 0;
    m_timer.setInterval(ms);
    if (m_enabled && !g_manual) {
        m_timer.stop();
        m_timer.start();
    }
}

bool TTimer::fire()
{
    if (!m_enabled || m_firing)
        return false;
    if (!m_handler)
        return true;
    // The handler may destroy the timer's owner (a rebuilt panel).
    QPointer<TTimer> alive(this);
    m_firing = true;
    m_handler();
    if (alive)
        m_firing = false;
    return true;
}

void TTimer::syncTimer()
{
    if (m_enabled && !g_manual) {
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

void TTimer::setManualMode(bool manual)
{
    // Timers consult the flag when they are created or changed, so it has to be set before they
    // exist.
    g_manual = manual;
}

bool TTimer::manualMode()
{
    return g_manual;
}

} // namespace kelvora
