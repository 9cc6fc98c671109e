#pragma once

#include "calibration/calibrationrecord.h"

#include <QString>

namespace kelvora {

// A device that can be calibrated, as the calibration dialog lists it.
struct CalibrationSampler
{
    qint64 longAddress = 0;
    int shortAddress = 0;
    QString name; // the device name, or its long address as text when it has none
};

// The operations the calibration procedure drives, by panel index.
// CalibrationControl carries them out; tests record them.
class CalibrationOperations
{
public:
    virtual ~CalibrationOperations() = default;

    // The devices that can be calibrated, in panel order.
    virtual int samplerCount() const = 0;
    virtual CalibrationSampler sampler(int index) const = 0;

    virtual void markCalibrating(bool on, int index) = 0;
    virtual void requestValues(int index) = 0;
    virtual void adjustValues(int index, int delta) = 0;
    virtual void storeValues(int index) = 0;
    virtual void defaultValues(int index) = 0;

    // The values as last read from the device, and as they are now.
    virtual bool valuesKnown() const = 0;
    // A read of the values is under way (the controller is being switched
    // over for it).
    virtual bool valuesPending() const = 0;
    virtual CalibrationValues readValues() const = 0;
    virtual CalibrationValues currentValues() const = 0;
};

} // namespace kelvora
