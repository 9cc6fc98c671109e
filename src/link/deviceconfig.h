#pragma once

#include "devices/networkconfig.h"

#include <QtGlobal>

#include <cstdint>

namespace kelvora {

class DIZI;
class TDeviceManager;

// What the device dialogs and the network supervision do to the network: a
// device's alarm threshold, and the binding of a sampler and an indicator,
// kept in the registry and sent as DIZI requests. Requests are fire and
// forget; the supervision sends every threshold and binding again on its
// cycle.
class DeviceConfigSender final : public NetworkConfig
{
public:
    DeviceConfigSender(TDeviceManager &registry, DIZI &dizi);

    // BindDevice(a, b) to bind, BindDevice(a, 0xFFFF) to unbind.
    void SendBinding(bool bind, uint16_t a, uint16_t b);
    // SetConfig(a, parameter, value).
    void SendAlarmLevel(uint16_t a, uint8_t parameter, uint16_t value);

    // A threshold in whole dB as the network takes it: the low or high
    // alarm parameter with the level in tenths of a dB.
    void sendAlarmThreshold(int shortAddress, AlarmThreshold which, int level);
    // A device's binding as the network takes it: its partner's short
    // address, or 0xFFFF when it is not bound.
    void sendBindingOf(int shortAddress, bool bound, qint64 partner);

    // SetConfig to the device's short address; BindDevice(sampler,
    // indicator); BindDevice(sampler, 0xFFFF).
    bool storeAlarmLevel(int index, AlarmThreshold which, int level) override;
    bool bindDevices(int samplerIndex, int indicatorIndex) override;
    bool unbindDevice(int samplerIndex) override;

private:
    TDeviceManager &m_registry;
    DIZI &m_dizi;
};

} // namespace kelvora
