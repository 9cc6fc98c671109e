/*
 * Keeps the program's time behind one mutex, either as a fixed moment or as the system clock plus
 * an offset. now() and nowSecs() derive from nowMSecs(), so they follow whichever mode is set.
 */
#include "base/clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace kelvora {

namespace {
QMutex g_lock;
bool g_fixed = false;
qint64 g_fixedMSecs = 0;
qint64 g_offsetMSecs = 0;
} // namespace

QDateTime Clock::now()
{
    return QDateTime::fromMSecsSinceEpoch(nowMSecs());
}

qint64 Clock::nowSecs()
{
    return nowMSecs() / 1000;
}

qint64 Clock::nowMSecs()
{
    QMutexLocker lock(&g_lock);
    if (g_fixed)
        return g_fixedMSecs;
    return QDateTime::currentMSecsSinceEpoch() + g_offsetMSecs;
}

void Clock::setNow(const QDateTime &moment)
{
    QMutexLocker lock(&g_lock);
    g_fixed = true;
    g_fixedMSecs = moment.toMSecsSinceEpoch();
}

void Clock::advanceMSecs(qint64 ms)
{
    QMutexLocker lock(&g_lock);
    // A running clock is first pinned at the system time and stands still from then on; later
    // calls add to that moment.
    if (!g_fixed) {
        g_fixed = true;
        g_fixedMSecs = QDateTime::currentMSecsSinceEpoch();
    }
    g_fixedMSecs += ms;
}

void Clock::useSystemClock()
{
    QMutexLocker lock(&g_lock);
    g_fixed = false;
    g_offsetMSecs = 0;
}

void Clock::runFrom(const QDateTime &moment)
{
    QMutexLocker lock(&g_lock);
    g_fixed = false;
    // Stores the distance, not the moment: for a moment one hour ahead the offset is 3,600,000,
    // and time runs on from there.
    g_offsetMSecs = moment.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch();
}

bool Clock::isFixed()
{
    QMutexLocker lock(&g_lock);
    return g_fixed;
}

} // namespace kelvora
