#pragma once

#include "link/tasync.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace kelvora {

// One open Mirelo meter: a sound indicator on its own USB-serial port that
// sends 13-byte DSP records back to back, without framing. The meter keeps
// the port it was opened on until it is pruned, closed, or its port is
// given up for a recalibration.
class TMirelo
{
public:
    static constexpr int kRecordSize = 13;
    static constexpr int kCalibrationRecordSize = 32;
    static constexpr uint8_t kRecordStart = 0xDC;
    static constexpr uint8_t kWakeUp = 0x61;      // "a"
    static constexpr uint8_t kTimeCommand = 0xD4;
    static constexpr uint8_t kCalibrationCommand = 0xB0;
    static constexpr int kBaud = 38400;
    static constexpr int16_t kDefaultValues[3] = {-23, 360, 573};

    TMirelo(int portNumber, std::unique_ptr<TAsync> port, QString serialNumber,
            const std::array<int16_t, 3> &values);
    ~TMirelo();

    TMirelo(const TMirelo &) = delete;
    TMirelo &operator=(const TMirelo &) = delete;

    int portNumber() const { return m_portNumber; }
    TAsync *port() const { return m_port.get(); }
    // Purges and destroys the port; the meter object stays.
    void closePort();
    const QString &serialNumber() const { return m_serial; }
    uint16_t shortAddress() const { return shortAddressOf(m_portNumber); }
    qint64 longAddress() const { return longAddressOf(m_serial); }

    // The calibration values the meter was given when it was opened.
    const std::array<int16_t, 3> &values() const { return m_values; }
    const std::array<uint8_t, kCalibrationRecordSize> &calibrationRecord() const { return m_calibration; }

    // Records handed over since the last search tick.
    int recordCounter() const { return m_recordCounter; }
    void countRecord() { ++m_recordCounter; }
    void resetRecordCounter() { m_recordCounter = 0; }

    // Record framing: takes one byte of the stream. True when the byte
    // completed a record starting with 0xDC (then record() holds it);
    // otherwise a full buffer drops its first byte, so the next byte is
    // tried as the end of a record that starts one byte later.
    bool takeByte(uint8_t byte);
    const uint8_t *record() const { return m_buffer; }
    int bufferCount() const { return m_count; }

    // 0xFF00 + port number, modulo 65536.
    static uint16_t shortAddressOf(int portNumber);
    // The first 8 characters of the serial number, the first one in the
    // least significant byte; a shorter serial is padded with zero bytes.
    static void longAddressBytes(const QString &serialNumber, uint8_t bytes[8]);
    static qint64 longAddressOf(const QString &serialNumber);
    // The name a new meter is registered under: the serial number its long
    // address holds ("MR0417"); empty when the address holds no text.
    static QString nameOf(qint64 longAddress);

    // The messages to the meter (multi-byte numbers little-endian).
    static QByteArray timeMessage(uint32_t secondsSince1970);
    // 0xB0 and the 32-byte calibration record: the three values, then 26
    // zero bytes.
    static QByteArray calibrationMessage(int16_t v1, int16_t v2, int16_t v3);
    static std::array<uint8_t, kCalibrationRecordSize> calibrationRecordOf(const std::array<int16_t, 3> &values);

private:
    int m_portNumber;
    std::unique_ptr<TAsync> m_port;
    QString m_serial;
    std::array<int16_t, 3> m_values;
    std::array<uint8_t, kCalibrationRecordSize> m_calibration;
    uint8_t m_buffer[kRecordSize] = {};
    int m_count = 0;
    int m_recordCounter = 0;
};

} // namespace kelvora
