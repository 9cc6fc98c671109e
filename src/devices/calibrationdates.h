#pragma once

#include <QDateTime>

namespace kelvora {

// When a device was last calibrated with success, for the device dialogs;
// the calibration's history answers it.
class CalibrationDates
{
public:
    virtual ~CalibrationDates() = default;
    // Invalid when the device has no successful calibration on record.
    virtual QDateTime lastSuccessfulCalibration(qint64 longAddress) const = 0;
};

} // namespace kelvora
