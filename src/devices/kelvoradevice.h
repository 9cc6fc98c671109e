#pragma once

#include <QString>

namespace kelvora {

namespace devtype {
inline constexpr int AudioSampler = 1;
inline constexpr int AudioLevelIndicator = 2;
inline constexpr int ComController = 3;
inline constexpr int MireloMeter = 4;
inline constexpr int QuibraMeter = 5;

// Devices that measure sound and get a place on the device panel.
inline bool hasPanelPlace(int type)
{
    return type == AudioSampler || type == MireloMeter || type == QuibraMeter;
}
} // namespace devtype

// One device of the registry.
class TKelvoraDevice
{
public:
    virtual ~TKelvoraDevice() = default;

    void SetDeviceData(int type, const QString &name, qint64 longAddress, int shortAddress,
                       const QString &location, bool isBinded, qint64 bindedTo, int alarmLow,
                       int alarmHigh, int alarmHighCount, const QString &alarmEmail)
    {
        Type = type;
        Name = name;
        LongAddress = longAddress;
        ShortAddress = shortAddress;
        Location = location;
        DeviceIsBinded = isBinded;
        DeviceIsBindedToLongAddress = bindedTo;
        AlarmLevelLow = alarmLow;
        AlarmLevelHigh = alarmHigh;
        AlarmLevelHighCount = alarmHighCount;
        AlarmEmail = alarmEmail;
    }

    int Type = 0;
    QString Name;
    QString Location;
    qint64 LongAddress = 0;
    int ShortAddress = 0;
    int AlarmLevelLow = 0;
    int AlarmLevelHigh = 0;
    int AlarmLevelHighCount = 1;
    QString AlarmEmail;
    bool DeviceIsBinded = false;
    qint64 DeviceIsBindedToLongAddress = 0; // the partner's short address
    bool Deleted = false;
};

} // namespace kelvora
