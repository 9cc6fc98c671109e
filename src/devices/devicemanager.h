#pragma once

#include "devices/kelvoradevice.h"

#include <QHash>
#include <QList>

#include <memory>
#include <vector>

namespace kelvora {

class AppShell;
class TDeviceManager;

// Where the registry is kept between runs (the device file).
class RegistryStore
{
public:
    virtual ~RegistryStore() = default;
    virtual void saveRegistry(const TDeviceManager &registry) = 0;
};

// The registry of devices: a table of at most 100 devices addressed by
// index, in order of addition. One object is the program's registry; its
// owner hands it by reference to everyone who reads or changes devices.
class TDeviceManager
{
public:
    static constexpr int kMaxDevices = 100;
    // The short address of a device whose address the network has given to
    // another device, until the device is reported again: nothing is sent to
    // it and no record is filed under it.
    static constexpr int kNoShortAddress = -1;

    // Whether a short address belongs to one device at a time and moves with
    // the network's reports: not the controller's 0, not the broadcast
    // address, not "no address".
    static bool isMovableShortAddress(int shortAddress) { return shortAddress > 0 && shortAddress < 0xFFFF; }

    // Saves go to the store; failures are written to the shell's event log.
    // Without a store, a save writes nothing and the log says so.
    TDeviceManager(AppShell &shell, RegistryStore *store);
    ~TDeviceManager();

    TDeviceManager(const TDeviceManager &) = delete;
    TDeviceManager &operator=(const TDeviceManager &) = delete;

    // How many devices of each type the registry holds, deleted ones too.
    struct TypeCounts
    {
        QHash<int, int> byType;

        int of(int type) const { return byType.value(type); }
    };

    int AddDevice(int type, const QString &name, qint64 longAddress, int shortAddress,
                  const QString &location, bool isBinded, qint64 bindedTo, int alarmLow, int alarmHigh,
                  int alarmHighCount, const QString &alarmEmail);
    void ClearDevices();
    int GetNumberOfDevices() const;
    int CountDeviceTypes(TypeCounts *counts) const;

    bool GetKVRDeviceData(int index, int *type, QString *name, qint64 *longAddress, int *shortAddress,
                          QString *location) const;
    bool GetKVRDeviceData(int index, int *type, QString *name, qint64 *longAddress, int *shortAddress,
                          QString *location, int *alarmLow, int *alarmHigh) const;
    bool GetKVRDeviceData(int index, int *type, QString *name, qint64 *longAddress, int *shortAddress,
                          QString *location, int *alarmLow, int *alarmHigh, bool *deleted) const;
    // Read-only view of one device; null when the index is out of range.
    const TKelvoraDevice *device(int index) const;

    void SaveKVRDeviceData();

    void SetDeviceName(int index, const QString &name);
    void SetDeviceLocation(int index, const QString &location);
    void SetAlarmLevelLow(int index, int level);
    void SetAlarmLevelHigh(int index, int level);
    void SetAlarmLevelHighCount(int index, int count);
    int GetAlarmLevelHighCount(int index) const;
    void SetAlarmEmail(int index, const QString &email);
    QString GetAlarmEmail(int index) const;
    bool GetDeviceNameByShortAddress(int shortAddress, QString *name) const;
    bool GetDeviceIndexByShortAddress(int shortAddress, int *index) const;
    void MarkDeviceDeleted(int index);
    bool SetDeviceBinding(int index, qint64 partner);
    bool ClearDeviceBinding(int index);
    bool GetDeviceBinding(int index, bool *isBinded, qint64 *partner) const;
    bool GetShortAddress(int index, int *shortAddress) const;
    bool SetShortAddress(int index, int shortAddress);

    // The network has given the short address to the device with that long
    // address (registered or not): every device with another long address
    // that holds it loses it (kNoShortAddress). A partner's binding that
    // named the lost address follows. Returns the indices of the devices
    // that lost it.
    QList<int> ReleaseShortAddress(int shortAddress, qint64 holderLongAddress);
    // Gives the device a new short address; its partner's binding, which
    // named the old one, follows.
    bool ChangeShortAddress(int index, int shortAddress);

private:
    TKelvoraDevice *at(int index);
    // The device bound to the one at index (each naming the other's short
    // address), or null.
    TKelvoraDevice *partnerOf(int index);
    const TKelvoraDevice *at(int index) const;

    AppShell &m_shell;
    RegistryStore *m_store;
    std::vector<std::unique_ptr<TKelvoraDevice>> m_slots;
};

} // namespace kelvora
