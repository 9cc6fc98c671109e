/*
 * Counts incoming records and returns true when a discovery is due: after more than
 * kRecordsPerDiscovery records and once the wait has passed, which is shortest while an uncovered
 * address is sending.
 */
#include "devices/unknowndevices.h"

#include <algorithm>

namespace kelvora {

bool UnknownDeviceDiscoveries::record(uint16_t a, qint64 now)
{
    ++m_counter;
    m_sending.insert(a);
    if (!m_covered.contains(a))
        m_newAddress = true;
    if (m_counter <= kRecordsPerDiscovery)
        return false;
    const qint64 wait = m_newAddress ? kMinIntervalSecs : m_interval;
    // A clock set back ends the wait.
    if (m_lastDiscovery != std::numeric_limits<qint64>::min() && now >= m_lastDiscovery
        && now - m_lastDiscovery < wait)
        return false;
    // Only a granted discovery changes the wait; without new addresses it doubles up to the
    // maximum.
    m_interval = m_newAddress ? kMinIntervalSecs : std::min(m_interval * 2, kMaxIntervalSecs);
    m_covered.unite(m_sending);
    m_sending.clear();
    m_newAddress = false;
    m_counter = 0;
    m_lastDiscovery = now;
    return true;
}

} // namespace kelvora
