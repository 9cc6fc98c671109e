#pragma once

#include <QString>

#include <cstdint>

namespace kelvora {

// A long address from its 8 bytes as received, byte 0 least significant.
qint64 longAddressFromBytes(const uint8_t *bytes);
void longAddressToBytes(qint64 address, uint8_t *bytes);

// Eight bytes from the most significant, two lower-case hex digits each,
// joined by ":" (23 characters).
QString FormatLongAddress(qint64 address);

} // namespace kelvora
