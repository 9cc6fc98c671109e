/*
 * Holds one meter's port and calibration values, cuts its byte stream into records and builds the
 * messages sent to it. Both addresses are computed: the short one from the port number, the long
 * one from the serial number, which nameOf() turns back into text.
 */
#include "meter/mirelo.h"

#include <cstring>

namespace kelvora {

TMirelo::TMirelo(int portNumber, std::unique_ptr<TAsync> port, QString serialNumber,
                 const std::array<int16_t, 3> &values)
    : m_portNumber(portNumber),
      m_port(std::move(port)),
      m_serial(std::move(serialNumber)),
      m_values(values),
      m_calibration(calibrationRecordOf(values))
{
}

TMirelo::~TMirelo()
{
    closePort();
}

void TMirelo::closePort()
{
    if (!m_port)
        return;
    // Notification ends before the port is destroyed. Afterwards port() is null, which callers
    // have to check.
    m_port->setNotify(nullptr, 0, 0);
    m_port->Purge();
    m_port.reset();
}

bool TMirelo::takeByte(uint8_t byte)
{
    m_buffer[m_count++] = byte;
    if (m_count < kRecordSize)
        return false;
    if (m_buffer[0] == kRecordStart) {
        // The bytes stay in the buffer, so record() is valid until the next takeByte() overwrites
        // them.
        m_count = 0;
        return true;
    }
    std::memmove(m_buffer, m_buffer + 1, kRecordSize - 1);
    m_count = kRecordSize - 1;
    return false;
}

uint16_t TMirelo::shortAddressOf(int portNumber)
{
    // Port 3 gives 0xFF03.
    return static_cast<uint16_t>((0xFF00 + portNumber) & 0xFFFF);
}

void TMirelo::longAddressBytes(const QString &serialNumber, uint8_t bytes[8])
{
    const QByteArray s = serialNumber.toLatin1();
    for (int i = 0; i < 8; ++i)
        bytes[i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

qint64 TMirelo::longAddressOf(const QString &serialNumber)
{
    uint8_t b[8];
    longAddressBytes(serialNumber, b);
    uint64_t v = 0;
    // Starts with the last byte so that the first character ends up lowest: "MR0417" gives
    // 0x37313430524D.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return static_cast<qint64>(v);
}

QString TMirelo::nameOf(qint64 longAddress)
{
    // The long address holds the serial number's first 8 characters.
    QString serial;
    for (int i = 0; i < 8; ++i) {
        const auto b = static_cast<uint8_t>((static_cast<quint64>(longAddress) >> (8 * i)) & 0xFF);
        if (b == 0)
            break;
        if (b < 0x20 || b > 0x7e)
            return QString(); // not a serial number after all
        serial.append(QLatin1Char(static_cast<char>(b)));
    }
    return serial;
}

QByteArray TMirelo::timeMessage(uint32_t secs)
{
    // The command byte, then the seconds: 0x12345678 is sent as D4 78 56 34 12.
    QByteArray m(5, 0);
    m[0] = static_cast<char>(kTimeCommand);
    for (int i = 0; i < 4; ++i)
        m[1 + i] = static_cast<char>((secs >> (8 * i)) & 0xFF);
    return m;
}

std::array<uint8_t, TMirelo::kCalibrationRecordSize> TMirelo::calibrationRecordOf(const std::array<int16_t, 3> &values)
{
    std::array<uint8_t, kCalibrationRecordSize> r {};
    for (int i = 0; i < 3; ++i) {
        // The unsigned cast keeps the two's complement bits: -23 is 0xFFE9, stored as E9 FF.
        const auto v = static_cast<uint16_t>(values[i]);
        r[2 * i] = static_cast<uint8_t>(v & 0xFF);
        r[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return r;
}

QByteArray TMirelo::calibrationMessage(int16_t v1, int16_t v2, int16_t v3)
{
    const auto r = calibrationRecordOf({v1, v2, v3});
    QByteArray m(1, static_cast<char>(kCalibrationCommand));
    m.append(reinterpret_cast<const char *>(r.data()), kCalibrationRecordSize);
    return m;
}

} // namespace kelvora
