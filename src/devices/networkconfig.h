#pragma once

namespace kelvora {

enum class AlarmThreshold { Low, High };

// Whether a device's low and high alarm levels go together: 0 means "no
// threshold" and goes with anything, otherwise low is at most high.
constexpr bool alarmLevelsInOrder(int low, int high)
{
    return low == 0 || high == 0 || low <= high;
}

// What the device dialogs change that the network must hear of: an alarm
// threshold of a device and the binding of a sampler and an indicator. Each
// operation stores the change in the registry and sends it at once; the
// link implements it (DeviceConfigSender), so the dialogs never touch the
// port.
class NetworkConfig
{
public:
    virtual ~NetworkConfig() = default;

    // Stores the threshold of registry device `index` (whole dB) and sends
    // it. False, with nothing stored or sent, when the index is not in the
    // registry.
    virtual bool storeAlarmLevel(int index, AlarmThreshold which, int level) = 0;
    // Binds a sampler and an indicator: each stores the other's short
    // address, then the bind command goes out. False when a registry write
    // failed; the command is sent all the same.
    virtual bool bindDevices(int samplerIndex, int indicatorIndex) = 0;
    // Unbinds a sampler and its partner (the first device with the partner
    // short address it holds), then the unbind command goes out. False when
    // no partner was found; the command is sent all the same.
    virtual bool unbindDevice(int samplerIndex) = 0;
};

} // namespace kelvora
