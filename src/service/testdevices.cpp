/*
 * Fills the device file with fixed test rows and makes up device announcements. Each writer
 * empties the data set, appends its rows and saves, so the rows replace what the data set held and
 * the result is that of the save. The announcements use no file: they come from a running count in
 * SimulatedDevices.
 */
#include "service/testdevices.h"

#include "devices/devicefile.h"

#include <QString>

namespace kelvora {

namespace testdevices {

namespace {
constexpr int kAudioSampler = 1;
constexpr int kAudioLevelIndicator = 2;
constexpr int kComController = 3;

struct TestRow
{
    int type;
    const char *name;
    qint64 longAddress;
    int shortAddress;
    const char *location;
    int alarmLow;
    int alarmHigh;
};

bool write(DeviceFile &file, const TestRow *rows, int count)
{
    file.EmptyDeviceDataSet();
    for (int i = 0; i < count; ++i) {
        const TestRow &r = rows[i];
        file.AppendDeviceRow(r.type, QString::fromLatin1(r.name), r.longAddress, r.shortAddress,
                             QString::fromLatin1(r.location), false, 0, r.alarmLow, r.alarmHigh, 1, QString());
    }
    return file.SaveDeviceDataSetToFile();
}
} // namespace

bool writeNoDevices(DeviceFile &file)
{
    return write(file, nullptr, 0);
}

// The long addresses 0 down to -8 tell the rows apart; the short addresses repeat, so they cannot
// serve as a key for this file. A sampler and an indicator of the same number share a location.
bool writeFourPairsAndController(DeviceFile &file)
{
    static const TestRow rows[] = {
        {kAudioSampler, "AS1", 0, 65, "1. Sal", 50, 80},
        {kAudioSampler, "AS2", -1, 2345, "2. Sal", 50, 80},
        {kAudioSampler, "AS3", -2, 1234, "3. Sal", 50, 80},
        {kAudioSampler, "AS4", -3, 2345, "4. Sal", 50, 80},
        {kAudioLevelIndicator, "ALI1", -4, 1234, "1. Sal", 50, 80},
        {kAudioLevelIndicator, "ALI2", -5, 2345, "2. Sal", 50, 80},
        {kAudioLevelIndicator, "ALI3", -6, 1234, "3. Sal", 50, 80},
        {kAudioLevelIndicator, "ALI4", -7, 2345, "4. Sal", 50, 80},
        {kComController, "CC", -8, 2345, "PC", 0, 0},
    };
    return write(file, rows, static_cast<int>(std::size(rows)));
}

// The loop gives AS1 long address 0 and AS10 long address -9. As in the other file, short
// addresses repeat and long ones do not.
bool writeTenSamplers(DeviceFile &file)
{
    file.EmptyDeviceDataSet();
    for (int i = 0; i < 10; ++i) {
        const int shortAddress = i == 0 || i == 2 ? 1234 : 2345;
        file.AppendDeviceRow(kAudioSampler, QStringLiteral("AS%1").arg(i + 1), -i, shortAddress,
                             QStringLiteral("%1. Sal").arg(i + 1), false, 0, 50, 80, 1, QString());
    }
    return file.SaveDeviceDataSetToFile();
}

} // namespace testdevices

// One count serves every type: a sampler followed by an indicator gets short addresses 4 and 5 and
// first bytes 16 and 17.
SimulatedDevices::Announcement SimulatedDevices::next(int type)
{
    Announcement a;
    a.shortAddress = static_cast<uint16_t>(m_count + 4);
    a.longAddress[0] = static_cast<uint8_t>(m_count + 16);
    a.type = type;
    ++m_count;
    return a;
}

} // namespace kelvora
