/*
 * Stores device settings in the registry and sends them to the network as DIZI requests. The
 * operations that take an index look up the short address, change the registry and then send;
 * those that take a short address only send. No answer is awaited, so a returned bool speaks for
 * the registry and not for the device. A negative short address means that nothing is sent, though
 * the registry may still change.
 */
#include "link/deviceconfig.h"

#include "devices/devicemanager.h"
#include "link/dizi.h"

namespace kelvora {

DeviceConfigSender::DeviceConfigSender(TDeviceManager &registry, DIZI &dizi) : m_registry(registry), m_dizi(dizi) {}

void DeviceConfigSender::SendBinding(bool bind, uint16_t a, uint16_t b)
{
    // When unbinding, b is ignored: BROADCAST in the partner's place is what asks for it.
    m_dizi.BindDevice(a, bind ? b : dizi::BROADCAST);
}

void DeviceConfigSender::SendAlarmLevel(uint16_t a, uint8_t parameter, uint16_t value)
{
    m_dizi.SetConfig(a, parameter, value);
}

void DeviceConfigSender::sendAlarmThreshold(int shortAddress, AlarmThreshold which, int level)
{
    // Tested before the cast, since -1 as 16 bits would become 0xFFFF, the broadcast address. A
    // level of 85 goes out as 850.
    if (shortAddress < 0)
        return; // the device has no address in the network now
    // The command's field holds 16 bits of tenths; a level from the device
    // file may be any 32-bit number, so the product is formed in 64 bits.
    SendAlarmLevel(static_cast<uint16_t>(shortAddress),
                   which == AlarmThreshold::High ? dizi::PARAM_ALARM_HIGH : dizi::PARAM_ALARM_LOW,
                   static_cast<uint16_t>(static_cast<int64_t>(level) * 10));
}

void DeviceConfigSender::sendBindingOf(int shortAddress, bool bound, qint64 partner)
{
    if (shortAddress < 0)
        return; // the device has no address in the network now
    SendBinding(bound, static_cast<uint16_t>(shortAddress), static_cast<uint16_t>(partner));
}

bool DeviceConfigSender::storeAlarmLevel(int index, AlarmThreshold which, int level)
{
    int shortAddress = 0;
    // Without an address entry nothing is stored or sent. An entry with a negative address still
    // gets its level stored, and sendAlarmThreshold then skips the request.
    if (!m_registry.GetShortAddress(index, &shortAddress))
        return false;
    if (which == AlarmThreshold::High)
        m_registry.SetAlarmLevelHigh(index, level);
    else
        m_registry.SetAlarmLevelLow(index, level);
    sendAlarmThreshold(shortAddress, which, level);
    return true;
}

bool DeviceConfigSender::bindDevices(int samplerIndex, int indicatorIndex)
{
    int s = 0, d = 0;
    m_registry.GetShortAddress(samplerIndex, &s);
    m_registry.GetShortAddress(indicatorIndex, &d);
    // Each side stores the other's short address. Both writes are made before the results are
    // combined, so a failed first one does not skip the second.
    const bool samplerStored = m_registry.SetDeviceBinding(samplerIndex, d);
    const bool indicatorStored = m_registry.SetDeviceBinding(indicatorIndex, s);
    if (s >= 0)
        SendBinding(true, static_cast<uint16_t>(s), static_cast<uint16_t>(d));
    return samplerStored && indicatorStored;
}

bool DeviceConfigSender::unbindDevice(int samplerIndex)
{
    int s = 0;
    m_registry.GetShortAddress(samplerIndex, &s);
    bool bound = false, cleared = false;
    qint64 partner = 0;
    int partnerIndex = -1;
    // The registry names the partner by short address, so it is turned back into an index. Both
    // entries are cleared together, or neither when a lookup fails.
    if (m_registry.GetDeviceBinding(samplerIndex, &bound, &partner)
        && m_registry.GetDeviceIndexByShortAddress(static_cast<int>(partner), &partnerIndex)) {
        m_registry.ClearDeviceBinding(samplerIndex);
        m_registry.ClearDeviceBinding(partnerIndex);
        cleared = true;
    }
    // Sent whether or not the registry was cleared, so false can be returned although the request
    // went out.
    if (s >= 0)
        SendBinding(false, static_cast<uint16_t>(s), dizi::BROADCAST);
    return cleared;
}

} // namespace kelvora
