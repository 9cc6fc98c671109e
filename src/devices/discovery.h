#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

namespace kelvora {

class AppShell;
class DevicePanel;
class PromptQueue;
class TDeviceManager;
struct DeviceType;

// Decides what happens to a device reported by a discovery answer or by the
// device search: a known device keeps its place and gets its new short
// address, a new device of a known type is added (within its type's limit)
// and configured, an unknown type is only announced. What each type gets is
// its row of the device-type table.
//
// Reports arrive inside frame handlers, so the configuration dialog and the
// refusal boxes are queued: they are shown after the handler has returned,
// and whatever follows a dialog runs once it has closed.
class DeviceDiscovery
{
public:
    DeviceDiscovery(AppShell &shell, TDeviceManager &registry, DevicePanel &panel, PromptQueue &prompts);

    void DeviceDiscovered(uint16_t shortAddress, const uint8_t *addressBytes, int type);
    void UpdateDeviceShortAddress(int registryIndex, int shortAddress);

    QString text(const char *key) const { return m_texts.value(QLatin1String(key)); }

    // The name a new device of that type gets until the user gives it one:
    // a Mirelo meter's serial number ("MR0417"), "Quibra" and the number of
    // a Quibra meter; empty for the network's devices, which are named in
    // their configuration dialog.
    static QString defaultName(int type, qint64 longAddress);

private:
    struct Report
    {
        uint16_t shortAddress = 0;
        qint64 longAddress = 0;
        int type = 0;
        QString addressText;
        QString typeText;
        QString shortAddressText;
        bool known = false;
    };

    // The walk over the registry from the given index; it goes on after a
    // known Quibra meter's dialog has closed.
    void walkRegistry(Report report, int from);
    void addNewDevice(const Report &report, const DeviceType &type);
    // Index of the first device of that type and long address that is not
    // deleted, or -1.
    int liveIndexOf(qint64 longAddress, int type) const;
    // Selects the reported device when nothing is selected.
    void finish(const Report &report);

    AppShell &m_shell;
    TDeviceManager &m_registry;
    DevicePanel &m_panel;
    PromptQueue &m_prompts;
    QHash<QString, QString> m_texts;
};

} // namespace kelvora
