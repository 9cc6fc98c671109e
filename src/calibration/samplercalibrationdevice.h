#pragma once

#include "base/ttimer.h"
#include "calibration/calibrationdevice.h"

namespace kelvora {

class DIZI;

// Calibration of the Audio Samplers of the radio network, through the Com
// Controller: the values are read with ForwardCmd 0xF8 (the answer comes as
// FORWARD_CMD_AS), tried out with a calibration record as application data,
// and written for good with ForwardCmd 0xF8 carrying the record.
class SamplerCalibrationDevice : public CalibrationDevice
{
public:
    // Pause between switching the controller over and the read itself.
    static constexpr int kReadPauseMs = 100;

    explicit SamplerCalibrationDevice(DIZI &dizi);

    // PCStopped and ModeSwitch(false) now, the read command after the pause
    // (on a timer: nothing waits). Answers nothing at once.
    std::optional<CalibrationValues> readValues(uint16_t shortAddress) override;
    // PCStarted: the controller goes back to its normal work.
    void readAnswered() override;
    // The record with the default values' coefficients, as application data.
    void tryValues(uint16_t shortAddress, const CalibrationValues &values) override;
    // The record with the values' own coefficients, as ForwardCmd 0xF8.
    void writeValues(uint16_t shortAddress, const CalibrationValues &values) override;

    TTimer &readTimer() { return m_readTimer; }

private:
    DIZI &m_dizi;
    TTimer m_readTimer;
    uint16_t m_readAddress = 0;
};

} // namespace kelvora
