#pragma once

#include "meter/usbmeter.h"

#include <QList>

#include <array>
#include <cstdint>

namespace kelvora {

// One open USB sound level meter: the driver handle and the 11-byte packet
// of its transactions. Construction sets both time-outs and opens the
// device; destruction closes it.
class TQuibra
{
public:
    static constexpr int kPacketSize = 11;
    static constexpr int kTimeoutMs = 5000;
    static constexpr int kIdentityAddress = 65010; // 0xFDF2
    static constexpr int kRecordingBytes = 65000;
    static constexpr int kMaxBlocks = kRecordingBytes / 8; // 8125
    static constexpr uint8_t kSetPointer = 0x41; // "A"
    static constexpr uint8_t kReadBlock = 0x52;  // "R"
    static constexpr uint8_t kWriteBlock = 0x57; // "W"

    TQuibra(UsbMeterLayer &driver, int deviceIndex);
    ~TQuibra();

    TQuibra(const TQuibra &) = delete;
    TQuibra &operator=(const TQuibra &) = delete;

    bool isOpen() const { return m_open; }

    // Each is one transaction: a write of the packet and a read of the
    // answer into it. False when the driver reported a failure; a failed
    // read leaves zeros.
    bool SetPointer(int address);
    bool ReadBlock(uint8_t block[8]);
    bool WriteBlock(const uint8_t block[8]);
    bool ReadIdentity(uint8_t identity[8]);
    bool WriteIdentity(const uint8_t identity[8]);

    // Level of a raw value (1 to 65535) with the meter's wheel at `wheel` dB:
    // 10 log10(v) + wheel - 17.5, in single precision.
    static float level(uint16_t raw, int wheel);
    // The four raw values of a block, most significant byte first.
    static std::array<uint16_t, 4> valuesOf(const uint8_t block[8]);
    // Whether an identity record carries the tag "Qbra".
    static bool hasTag(const uint8_t identity[8]);
    // The name a new meter is registered under: "Quibra" and the number of
    // its identity ("Quibra 12345"), or its long address in hexadecimal
    // when the identity has no tag.
    static QString nameOf(qint64 longAddress);
    // A new identity: "Qbra" and the time, little-endian.
    static std::array<uint8_t, 8> newIdentity(uint32_t secondsSince1970);

private:
    bool transaction();

    UsbMeterLayer &m_driver;
    UsbMeterLayer::Handle m_handle = 0;
    bool m_open = false;
    uint8_t m_packet[kPacketSize] = {};
};

} // namespace kelvora
