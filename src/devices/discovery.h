#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

namespace kelvora {

class AppShell;
class DevicePanel;
class UserPrompts;

// Decides what happens to a device reported by a discovery answer or by the
// device search: a known device keeps its place and gets its new short
// address, a new device of a known type is added (within its type's limit)
// and configured, an unknown type is only announced.
class DeviceDiscovery
{
public:
    DeviceDiscovery(AppShell &shell, DevicePanel &panel, UserPrompts &prompts);

    void DeviceDiscovered(uint16_t shortAddress, const uint8_t *addressBytes, int type);
    void UpdateDeviceShortAddress(int registryIndex, int shortAddress);

    QString text(const char *key) const { return m_texts.value(QLatin1String(key)); }

private:
    AppShell &m_shell;
    DevicePanel &m_panel;
    UserPrompts &m_prompts;
    QHash<QString, QString> m_texts;
};

} // namespace kelvora
