#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>

namespace kelvora {

class DeviceFile;

// Device files and devices for trying the program without a radio
// network.
namespace testdevices {

// The device file with no devices at all.
bool writeNoDevices(DeviceFile &file);
// Four samplers, four indicators and a Com Controller.
bool writeFourPairsAndController(DeviceFile &file);
// Ten samplers.
bool writeTenSamplers(DeviceFile &file);

} // namespace testdevices

// Devices announced as if the network had discovered them: the n-th (from
// 0) has short address n + 4 and a long address whose first byte is n + 16
// and whose other bytes are 0.
class SimulatedDevices
{
public:
    struct Announcement
    {
        uint16_t shortAddress = 0;
        std::array<uint8_t, 8> longAddress{};
        int type = 0;
    };

    // The next device of that type; the count goes up by one.
    Announcement next(int type);
    int count() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace kelvora
