#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace kelvora {

// A long address from its 8 bytes as received, byte 0 least significant.
qint64 longAddressFromBytes(const uint8_t *bytes);
void longAddressToBytes(qint64 address, uint8_t *bytes);

// Eight bytes from the most significant, two lower-case hex digits each,
// joined by ":" (23 characters).
QString FormatLongAddress(qint64 address);

// The long addresses a text can stand for: as the program shows them
// ("00:13:a2:00:40:a1:b2:c3"), as sixteen hexadecimal digits, or as the
// decimal number of the day files' names. Sixteen decimal digits are both.
QList<qint64> longAddressesOf(const QString &text);

} // namespace kelvora
