#pragma once

#include "devices/kelvoradevice.h"

#include <functional>

namespace kelvora {

// Access to the program's one registry of devices: a table of at most 100
// devices addressed by index, in order of addition. Every TDeviceManager
// object reads and writes the same table; the objects carry no state.
class TDeviceManager
{
public:
    static constexpr int kMaxDevices = 100;

    struct TypeCounts
    {
        int comControllers = 0;
        int audioSamplers = 0;
        int indicators = 0;
        int mireloMeters = 0;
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

    // Where saves go and where failures are logged; set once by the owner.
    static void setSaver(std::function<void(const TDeviceManager &)> saver);
    static void setLog(std::function<void(const QString &)> log);

private:
    static TKelvoraDevice *at(int index);
};

} // namespace kelvora
