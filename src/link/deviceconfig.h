#pragma once

#include <QtGlobal>

#include <cstdint>

namespace kelvora {

class DIZI;
class TDeviceManager;

enum class AlarmThreshold { Low, High };

// What the device dialogs and the network supervision do to the network: a
// device's alarm threshold, and the binding of a sampler and an indicator,
// kept in the registry and sent as DIZI requests. Requests are fire and
// forget; the supervision sends every threshold and binding again on its
// cycle.
class DeviceConfigSender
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

    // Stores the threshold of registry device `index` and sends it to the
    // device's short address. False, with nothing stored or sent, when the
    // index is not in the registry.
    bool storeAlarmLevel(int index, AlarmThreshold which, int level);
    // Binds a sampler and an indicator: each stores the other's short
    // address, then BindDevice(sampler, indicator) goes out. False when a
    // registry write failed; the command is sent all the same.
    bool bindDevices(int samplerIndex, int indicatorIndex);
    // Unbinds a sampler and its partner (the first device with the partner
    // short address it holds), then BindDevice(sampler, 0xFFFF) goes out.
    // False when no partner was found in the registry; the command is sent
    // all the same.
    bool unbindDevice(int samplerIndex);

private:
    TDeviceManager &m_registry;
    DIZI &m_dizi;
};

} // namespace kelvora
