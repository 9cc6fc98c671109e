/*
 * Feeds made-up measurements into the intake, one record per panel device on each tick. The timer
 * calls tick(), which finds or creates the level walk kept under the device's long address, takes
 * its next level, encodes it with the fixed peak values and hands the bytes over with the short
 * address. Each walk has its own state, so a device's levels do not depend on how many others are
 * on the panel.
 */
#include "service/simulatedincomingdata.h"

#include "base/clock.h"
#include "data/intake.h"
#include "devices/devicepanel.h"
#include "link/dsprecord.h"

#include <cstdlib>

namespace kelvora {

// The state must not be 0, which xorshift would never leave; the constructor turns a seed of 0
// into 1. The remainder is the offset from low: random(1, 4) adds 0 to 3 to 1.
int SimulatedLevels::random(int low, int high)
{
    // xorshift: repeatable, and good enough for a service aid
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return low + static_cast<int>(m_state % static_cast<quint32>(high - low + 1));
}

double SimulatedLevels::next()
{
    if (m_returning) {
        const int distance = std::abs(m_level - 90);
        int step = random(1, 4);
        if (step > distance)
            step = 1;
        m_level += m_level > 90 ? -step : step;
        // The shortened steps always land exactly on 90, so equality is enough to end the walk.
        if (m_level == 90) {
            m_returning = false;
            m_normalTicks = 0;
        }
        return m_level;
    }
    if (++m_normalTicks > 30) {
        m_level = random(30, 129);
        // A jump that happens to land on 90 needs no way back and simply starts a new normal
        // stretch.
        m_returning = m_level != 90;
        m_normalTicks = 0;
        return m_level;
    }
    m_level = random(90, 92);
    return m_level;
}

SimulatedIncomingData::SimulatedIncomingData(MeasurementIntake &intake, const DevicePanel &panel, QObject *parent)
    : QObject(parent),
      SimulatedIncomingDataTimer(QStringLiteral("SimulatedIncomingDataTimer"), 1000, false, this),
      m_intake(intake),
      m_panel(panel)
{
    SimulatedIncomingDataTimer.setOnTimer([this] { tick(); });
}

void SimulatedIncomingData::tick()
{
    const uint32_t now = static_cast<uint32_t>(Clock::nowSecs());
    // The panel holds at most 70 places. A record may open a chart or
    // start a discovery: the place is read afresh for each record.
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        const TPanelDevice *place = m_panel.place(p);
        if (!place)
            break;
        const qint64 longAddress = place->longAddress;
        const uint16_t shortAddress = static_cast<uint16_t>(place->shortAddress);
        auto walk = m_walks.find(longAddress);
        // Seeded from the low 32 bits of the address, so a device repeats the same levels in each
        // run of the program.
        if (walk == m_walks.end())
            walk = m_walks.insert(longAddress, SimulatedLevels(static_cast<quint32>(longAddress) ^ 0x9E3779B9u));
        const QByteArray record = encodeDspRecord(now, walk->next(), kLevel2, kLCpeak);
        m_intake.handleRecord(shortAddress, reinterpret_cast<const uint8_t *>(record.constData()),
                              static_cast<int>(record.size()));
    }
}

} // namespace kelvora
