#pragma once

#include "base/ttimer.h"

#include <QHash>
#include <QObject>

namespace kelvora {

class DevicePanel;
class MeasurementIntake;

// The random walk of simulated levels: a whole level of 90 to 92 dB, and
// after more than 30 such ticks a jump to 30 to 129 dB that walks back to
// 90 by 1 to 4 dB per tick (1 dB where a larger step would overshoot).
class SimulatedLevels
{
public:
    explicit SimulatedLevels(quint32 seed = 1) : m_state(seed ? seed : 1) {}
    double next();

private:
    int random(int low, int high); // inclusive
    quint32 m_state;
    int m_normalTicks = 0;
    int m_level = 90;
    bool m_returning = false;
};

// A service aid for trying the program without a radio network: while it
// is on, every device of the panel reports a measurement once a second, at
// the current time, with a level from its own random walk. The records go
// into the intake exactly as records from the network do, so the journal,
// the day files, the TCP clients, the charts and the ears all see them.
class SimulatedIncomingData : public QObject
{
    Q_OBJECT
public:
    // Level2 and LCpeak of every simulated record, in dB. A record carries a
    // level as tenths of a dB: the peak is the raw value 1310. (A peak of
    // 150 dB or more would be refused, as in any record.)
    static constexpr double kLevel2 = 120.0;
    static constexpr double kLCpeak = 131.0;

    SimulatedIncomingData(MeasurementIntake &intake, const DevicePanel &panel, QObject *parent = nullptr);

    void setEnabled(bool on) { SimulatedIncomingDataTimer.setEnabled(on); }
    bool isEnabled() const { return SimulatedIncomingDataTimer.enabled(); }

    // One simulated second for every device of the panel.
    void tick();

    // Ticks once a second while the simulation is on.
    TTimer SimulatedIncomingDataTimer;

private:
    MeasurementIntake &m_intake;
    const DevicePanel &m_panel;
    QHash<qint64, SimulatedLevels> m_walks; // by long address
};

} // namespace kelvora
