#pragma once

#include <QByteArray>

#include <cstdint>

namespace kelvora {

// Writes one level field: type code in the low nibble of the first byte,
// the level in tenths of a dB as a 12-bit value over both bytes.
void putLevelField(uint8_t *field, int typeCode, double level);

// A 13-byte measurement record as a sampler sends it: 0xDC, the time
// (seconds since 1970, little-endian), LAeq, Level2 and LCpeak fields, and
// the status bits.
QByteArray encodeDspRecord(uint32_t time, double laeq, double level2, double lcpeak, int mode = 0, int aux = 0,
                           int range = 0);

} // namespace kelvora
