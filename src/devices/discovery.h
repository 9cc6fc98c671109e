#pragma once

#include <QHash>
#include <QList>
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
//
// The newest report owns its short address: a device with another long
// address that held it loses it (saved to the device file and logged), so
// that records are filed by the device that holds the address now.
//
// A refused device (its type's limit reached) goes on answering every
// discovery: its refusal is logged once an hour, and its type's refusal box
// shown once an hour.
class DeviceDiscovery
{
public:
    static constexpr qint64 kRefusalRepeatSecs = 3600;
    // Refused devices remembered within the hour; beyond this many the
    // further ones are not logged.
    static constexpr int kMaxRefusalsRemembered = 4096;

    DeviceDiscovery(AppShell &shell, TDeviceManager &registry, DevicePanel &panel, PromptQueue &prompts);

    // A device reported by the network: its 8 address bytes, byte 0 least
    // significant. A new one is named in its configuration dialog.
    void DeviceDiscovered(uint16_t shortAddress, const uint8_t *addressBytes, int type);
    // A device connected directly to this PC (a meter), reported by its
    // source: a new one gets that name at once.
    void DeviceDiscovered(uint16_t shortAddress, qint64 longAddress, int type, const QString &name);
    void UpdateDeviceShortAddress(int registryIndex, int shortAddress);

    // A text of section MainDialog, looked up when it is used: the language
    // file may be put in place after this object was made.
    QString text(const char *key) const;

private:
    struct Report
    {
        uint16_t shortAddress = 0;
        qint64 longAddress = 0;
        int type = 0;
        QString addressText;
        QString typeText;
        QString shortAddressText;
        QString name; // of a new device
        bool known = false;
    };

    // The walk over the registry from the given index; it goes on after the
    // dialog of a known device configured again (a meter with a readout) has
    // closed.
    void walkRegistry(Report report, int from);
    void addNewDevice(const Report &report, const DeviceType &type);
    // Index of the first device of that type and long address that is not
    // deleted, or -1.
    int liveIndexOf(qint64 longAddress, int type) const;
    // Selects the reported device when nothing is selected.
    void finish(const Report &report);
    // Devices with another long address lose the reported short address.
    void releaseShortAddress(const Report &report);
    // The refusal of a device at its type's limit: logged once an hour per
    // device, the box once an hour per type.
    void refuse(const Report &report, const DeviceType &type);

    AppShell &m_shell;
    TDeviceManager &m_registry;
    DevicePanel &m_panel;
    PromptQueue &m_prompts;
    QHash<qint64, qint64> m_refusalLogged; // long address -> when (s since 1970)
    QHash<int, qint64> m_refusalShown;      // type -> when
    bool m_refusalsOverflowLogged = false;
};

} // namespace kelvora
