#pragma once

namespace kelvora {

// Device type codes, the same in memory, in the device file and in the
// discovery answer.
namespace devtype {
inline constexpr int AudioSampler = 1;
inline constexpr int AudioLevelIndicator = 2;
inline constexpr int ComController = 3;
inline constexpr int MireloMeter = 4;
inline constexpr int QuibraMeter = 5;
} // namespace devtype

// When discovery shows the status line of a new device of a type: before it
// looks at the type's limit (so a refused device has shown it too), or only
// once the device has been added.
enum class DiscoveryStatus { BeforeLimitTest, AfterAdding };

// What the program does with the devices of one type. A new kind of device
// is one more row of kDeviceTypes.
struct DeviceType
{
    int code;
    const char *name; // for the event log
    // Measures sound: gets a place (an ear) on the device panel.
    bool panelPlace;
    // A newly discovered device is refused once the registry holds this many
    // of its type; 0 for no limit.
    int discoveryLimit;
    // Discovery's status line for a new device: the translated key
    // (section MainDialog), then the literal before the address text.
    const char *foundKey;
    const char *addressLabel;
    DiscoveryStatus statusWhen;
    // The information box of a refused device (section MainDialog).
    const char *refusalKey;
    // A known device of this type found again is configured again (a meter
    // whose recording is read out after its dialog).
    bool configureWhenFoundAgain;
    // The configuration dialog: the type text (section ConfigDeviceDialog)
    // and the groups of fields it shows.
    const char *typeTextKey;
    bool alarmThresholds;  // alarm low and high with the ear pictures
    bool alarmMail;        // the alarm count and the alarm e-mail
    bool recordingReadout; // the level and end time of a stored recording
    // A new device of this type gets its readable name and its panel place
    // as soon as it is found (a meter sends data at once), not only when
    // its configuration dialog has closed.
    bool placeAtOnce;
    // Calibrated against a calibrator: the configuration dialog shows its
    // last successful calibration.
    bool calibrated;
};

inline constexpr DeviceType kDeviceTypes[] = {
    {devtype::AudioSampler, "Audio Sampler", true, 10, "|S8|", "MacAddr = ", DiscoveryStatus::BeforeLimitTest,
     "|S19|", false, "|9|", true, true, false, false, true},
    {devtype::AudioLevelIndicator, "Audio Level Indicator", false, 10, "|S9|", "LA = ",
     DiscoveryStatus::AfterAdding, "|S20|", false, "|10|", true, false, false, false, false},
    {devtype::ComController, "Com Controller", false, 1, "|S10|", "MacAddr = ", DiscoveryStatus::AfterAdding,
     "|S18|", false, "|11|", false, false, false, false, false},
    {devtype::MireloMeter, "Mirelo meter", true, 50, "|S22|", "MacAddr = ", DiscoveryStatus::BeforeLimitTest,
     "|S21|", false, "|16|", true, true, false, true, true},
    {devtype::QuibraMeter, "Quibra meter", true, 0, "|S23|", "MacAddr = ", DiscoveryStatus::BeforeLimitTest,
     nullptr, true, "|17|", false, false, true, true, false},
};

// The row of a type code; null for a code no row knows.
constexpr const DeviceType *deviceType(int code)
{
    for (const DeviceType &t : kDeviceTypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

namespace devtype {
// Devices that measure sound and get a place on the device panel.
constexpr bool hasPanelPlace(int type)
{
    const DeviceType *t = deviceType(type);
    return t && t->panelPlace;
}
} // namespace devtype

} // namespace kelvora
