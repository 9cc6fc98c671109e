/*
 * Talks to one USB sound level meter in 11-byte packets and converts its raw data. The pointer,
 * read and write requests all pass through transaction, which sends m_packet and replaces it with
 * the answer, so each request rebuilds the packet first. SetPointer has to come before a block
 * request, as ReadBlock and WriteBlock send no address.
 */
#include "meter/quibra.h"

#include <cmath>
#include <cstring>

namespace kelvora {

TQuibra::TQuibra(UsbMeterLayer &driver, int deviceIndex) : m_driver(driver)
{
    m_driver.SetTimeouts(kTimeoutMs, kTimeoutMs);
    m_open = m_driver.Open(deviceIndex, &m_handle) == 0;
}

TQuibra::~TQuibra()
{
    if (m_open)
        m_driver.Close(m_handle);
}

bool TQuibra::transaction()
{
    if (!m_open) {
        std::memset(m_packet, 0, sizeof m_packet);
        return false;
    }
    int written = 0;
    const bool wrote = m_driver.Write(m_handle, m_packet, kPacketSize, &written) == 0 && written == kPacketSize;
    // The request is cleared so that none of its bytes can pass for an answer. The read is tried
    // even after a failed write, but both must succeed.
    std::memset(m_packet, 0, sizeof m_packet);
    int read = 0;
    const bool answered = m_driver.Read(m_handle, m_packet, kPacketSize, &read) == 0 && read == kPacketSize;
    if (!answered)
        std::memset(m_packet, 0, sizeof m_packet);
    return wrote && answered;
}

bool TQuibra::SetPointer(int address)
{
    std::memset(m_packet, 0, sizeof m_packet);
    m_packet[0] = kSetPointer;
    // Low byte first: kIdentityAddress, 0xFDF2, goes out as F2, FD.
    m_packet[1] = static_cast<uint8_t>(address & 0xFF);
    m_packet[2] = static_cast<uint8_t>((address >> 8) & 0xFF);
    return transaction();
}

bool TQuibra::ReadBlock(uint8_t block[8])
{
    std::memset(m_packet, 0, sizeof m_packet);
    m_packet[0] = kReadBlock;
    const bool ok = transaction();
    // Copied even on failure, when the packet holds zeros, so the block is never left unset.
    std::memcpy(block, m_packet + 3, 8);
    return ok;
}

bool TQuibra::WriteBlock(const uint8_t block[8])
{
    std::memset(m_packet, 0, sizeof m_packet);
    m_packet[0] = kWriteBlock;
    std::memcpy(m_packet + 3, block, 8);
    return transaction();
}

bool TQuibra::ReadIdentity(uint8_t identity[8])
{
    const bool pointer = SetPointer(kIdentityAddress);
    return ReadBlock(identity) && pointer;
}

bool TQuibra::WriteIdentity(const uint8_t identity[8])
{
    const bool pointer = SetPointer(kIdentityAddress);
    return WriteBlock(identity) && pointer;
}

// A raw value of 0 must not come here, as its logarithm is minus infinity. Raw 1000 with the wheel
// at 80 gives 30 + 80 - 17.5 = 92.5.
float TQuibra::level(uint16_t raw, int wheel)
{
    return 10.0f * std::log10(static_cast<float>(raw)) + static_cast<float>(wheel) - 17.5f;
}

std::array<uint16_t, 4> TQuibra::valuesOf(const uint8_t block[8])
{
    std::array<uint16_t, 4> v {};
    for (int i = 0; i < 4; ++i)
        v[i] = static_cast<uint16_t>((block[2 * i] << 8) | block[2 * i + 1]);
    return v;
}

QString TQuibra::nameOf(qint64 longAddress)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>((static_cast<quint64>(longAddress) >> (8 * i)) & 0xFF);
    if (!hasTag(bytes))
        return QStringLiteral("Quibra %1").arg(QString::number(static_cast<quint64>(longAddress), 16).toUpper());
    // The identity the program gives a meter: the tag and its number, least
    // significant byte first.
    uint32_t number = 0;
    // Bytes 39 30 00 00 (hexadecimal) after the tag give 0x3039, which is 12345.
    for (int i = 7; i >= 4; --i)
        number = (number << 8) | bytes[i];
    return QStringLiteral("Quibra %1").arg(number);
}

bool TQuibra::hasTag(const uint8_t identity[8])
{
    return std::memcmp(identity, "Qbra", 4) == 0;
}

std::array<uint8_t, 8> TQuibra::newIdentity(uint32_t secs)
{
    std::array<uint8_t, 8> id {'Q', 'b', 'r', 'a', 0, 0, 0, 0};
    // The same low-byte-first order that nameOf reads back.
    for (int i = 0; i < 4; ++i)
        id[4 + i] = static_cast<uint8_t>((secs >> (8 * i)) & 0xFF);
    return id;
}

} // namespace kelvora
