/*
 * Turns reading, trying and storing a sampler's values into controller commands. A read runs in
 * two halves: readValues switches the controller over and starts a timer, whose handler sends the
 * command; readAnswered must follow to start the controller again. Trying and storing send at once
 * and differ in their coefficients and in the way the record travels.
 */
#include "calibration/samplercalibrationdevice.h"

#include "link/dizi.h"

namespace kelvora {

SamplerCalibrationDevice::SamplerCalibrationDevice(DIZI &dizi)
    : m_dizi(dizi), m_readTimer(QStringLiteral("CalibrationReadTimer"), kReadPauseMs, false)
{
    m_readTimer.setOnTimer([this] {
        // Switched off first, so that one request sends one read command.
        m_readTimer.setEnabled(false);
        m_dizi.SetForwardAddress(m_readAddress);
        m_dizi.ForwardCmd(0, dizi::CMD_CALIBRATION, nullptr);
    });
}

std::optional<CalibrationValues> SamplerCalibrationDevice::readValues(uint16_t a)
{
    m_readAddress = a;
    m_dizi.SetForwardAddress(a);
    m_dizi.PCStopped();
    m_dizi.ModeSwitch(false);
    // A read asked again within the pause replaces the earlier one.
    m_readTimer.setEnabled(false);
    m_readTimer.setEnabled(true);
    // Empty because the read command itself is still waiting for the timer.
    return std::nullopt;
}

void SamplerCalibrationDevice::readAnswered()
{
    m_dizi.PCStarted();
}

void SamplerCalibrationDevice::tryValues(uint16_t a, const CalibrationValues &values)
{
    const QByteArray r = calibration::record(values, calibration::defaultCoefficients());
    m_dizi.ApplicationData(a, reinterpret_cast<const uint8_t *>(r.constData()), static_cast<int>(r.size()));
}

void SamplerCalibrationDevice::writeValues(uint16_t a, const CalibrationValues &values)
{
    const QByteArray r = calibration::record(values, calibration::coefficients(values));
    m_dizi.SetForwardAddress(a);
    m_dizi.ForwardCmd(static_cast<int>(r.size()), dizi::CMD_CALIBRATION,
                      reinterpret_cast<const uint8_t *>(r.constData()));
}

} // namespace kelvora
