#pragma once

#include <QSet>

#include <cstdint>
#include <limits>

namespace kelvora {

// Decides when records from short addresses that no panel place holds start
// a network discovery. A discovery follows more than kRecordsPerDiscovery
// such records, as ever, but discoveries that unknown records ask for are a
// minute apart at least. A discovery answers for every device of the network
// at once: while only devices that a discovery has already covered (refused,
// of an unknown type, or not answering) go on sending, the wait before the
// next one doubles up to an hour; a short address not covered yet brings it
// back to a minute, so a device that has just joined is found soon.
class UnknownDeviceDiscoveries
{
public:
    static constexpr int kRecordsPerDiscovery = 20;
    static constexpr qint64 kMinIntervalSecs = 60;
    static constexpr qint64 kMaxIntervalSecs = 3600;

    // A record from an unknown short address at that moment (seconds since
    // 1970): true when a discovery is to be sent now.
    bool record(uint16_t shortAddress, qint64 nowSecs);

    // Records counted towards the next discovery.
    int counter() const { return m_counter; }
    // The wait after the last discovery while no new address sends.
    qint64 intervalSecs() const { return m_interval; }

private:
    // Short addresses are 16 bits: both hold at most 65536 entries.
    QSet<uint16_t> m_covered; // sent before an earlier discovery
    QSet<uint16_t> m_sending; // sent since the last discovery
    bool m_newAddress = false;
    int m_counter = 0;
    qint64 m_interval = kMinIntervalSecs;
    qint64 m_lastDiscovery = std::numeric_limits<qint64>::min();
};

} // namespace kelvora
