/*
 * Connects the calibration interface to the open Mirelo meters by passing each request on to
 * MireloMeterLink by short address. Failures are written to the log, and only readValues() also
 * reports them to its caller.
 */
#include "meter/mirelocalibration.h"

#include "base/appshell.h"
#include "meter/mirelolink.h"

namespace kelvora {

namespace {
QString hex(uint16_t shortAddress)
{
    return QStringLiteral("0x%1").arg(shortAddress, 4, 16, QLatin1Char('0'));
}
} // namespace

std::optional<CalibrationValues> MireloCalibrationDevice::readValues(uint16_t shortAddress)
{
    CalibrationValues v;
    // These are the values the meter was opened with; values sent by tryValues() do not show up
    // here.
    if (!m_meters.calibrationValues(shortAddress, &v.g[0], &v.g[1], &v.g[2])) {
        m_shell.WriteLog(QStringLiteral("Calibration: no Mirelo meter at %1").arg(hex(shortAddress)));
        return std::nullopt;
    }
    return v;
}

void MireloCalibrationDevice::tryValues(uint16_t shortAddress, const CalibrationValues &values)
{
    // Fails when no meter has this address, its port was given up, or the message was not written
    // in full.
    if (!m_meters.sendCalibrationValues(shortAddress, values.g[0], values.g[1], values.g[2]))
        m_shell.WriteLog(QStringLiteral("Calibration: the values could not be sent to the Mirelo meter at %1")
                             .arg(hex(shortAddress)));
}

void MireloCalibrationDevice::writeValues(uint16_t shortAddress, const CalibrationValues &values)
{
    const TMirelo *meter = m_meters.meterByShortAddress(shortAddress);
    if (!meter) {
        m_shell.WriteLog(QStringLiteral("Calibration: no Mirelo meter at %1, values not stored").arg(hex(shortAddress)));
        return;
    }
    const QString serial = meter->serialNumber();
    // The chip's user area is written with the port closed; the meter is
    // opened again, with these values, by the next search.
    m_meters.closeMeterPort(shortAddress);
    // The chip is addressed by serial number, so this works without an open port. On success the
    // link also remembers the values for the next opening.
    if (!m_meters.writeStoredCalibration(serial, values.g[0], values.g[1], values.g[2]))
        m_shell.WriteLog(QStringLiteral("Calibration: the values of Mirelo meter %1 could not be stored").arg(serial));
}

} // namespace kelvora
