#pragma once

#include "calibration/calibrationrecord.h"

#include <cstdint>
#include <optional>

namespace kelvora {

// What calibration needs of a kind of device: reading its three values,
// trying values out and writing them for good. The radio samplers have one
// (SamplerCalibrationDevice); directly connected meters bring their own.
class CalibrationDevice
{
public:
    virtual ~CalibrationDevice() = default;

    // Starts reading the values of the device with that short address. A
    // device that knows its values at once returns them; otherwise they
    // arrive later through CalibrationControl::valuesReceived.
    virtual std::optional<CalibrationValues> readValues(uint16_t shortAddress) = 0;
    // The answer to a read that returned nothing has arrived.
    virtual void readAnswered() {}
    // Values that take effect now, while the device is being calibrated.
    virtual void tryValues(uint16_t shortAddress, const CalibrationValues &values) = 0;
    // Values the device keeps from now on.
    virtual void writeValues(uint16_t shortAddress, const CalibrationValues &values) = 0;
};

} // namespace kelvora
