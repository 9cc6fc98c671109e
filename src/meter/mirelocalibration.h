#pragma once

#include "calibration/calibrationdevice.h"

namespace kelvora {

class AppShell;
class MireloMeterLink;

// Calibration of a Mirelo meter: it knows its values at once (those it was
// opened with), tries values with a calibration record on its own port, and
// keeps values in the user area of its USB chip. Storing closes the meter's
// port first; the next device search opens it again with the new values.
class MireloCalibrationDevice final : public CalibrationDevice
{
public:
    MireloCalibrationDevice(AppShell &shell, MireloMeterLink &meters) : m_shell(shell), m_meters(meters) {}

    std::optional<CalibrationValues> readValues(uint16_t shortAddress) override;
    void tryValues(uint16_t shortAddress, const CalibrationValues &values) override;
    void writeValues(uint16_t shortAddress, const CalibrationValues &values) override;

private:
    AppShell &m_shell;
    MireloMeterLink &m_meters;
};

} // namespace kelvora
