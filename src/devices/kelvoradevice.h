/*
 * Holds one registry device's identity, addresses, alarm settings and binding as open fields that
 * are stored unchecked.
 */
#pragma once

#include "devices/devicetypes.h"

#include <QString>

namespace kelvora {

// One device of the registry.
class TKelvoraDevice
{
public:
    virtual ~TKelvoraDevice() = default;

    // Overwrites every field except Deleted, so a record already marked deleted stays deleted
    // after new data is set.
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

    // 0 matches no row of kDeviceTypes, so deviceType() returns null until a known code is set.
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
    // A record so marked can still occupy an index; discovery's liveIndexOf passes over it.
    bool Deleted = false;
};

} // namespace kelvora
