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

// The record codes in a record's first byte: a second's levels, or the
// levels of a sampler in fast mode (40 a second).
inline constexpr uint8_t kDspRecordCode = 0xDC;
inline constexpr uint8_t kFastRecordCode = 0xBD;
inline constexpr int kDspRecordSize = 13;

// The fields of a measurement record.
struct DspFields
{
    uint32_t time = 0; // seconds since 1970
    float laeq = 0.0f;
    float level2 = 0.0f;
    float lcpeak = 0.0f;
    uint8_t mode = 0;
    uint8_t aux = 0;
    uint8_t range = 0;
};

// Decodes a measurement record: false when it is too short to hold one. A
// level field whose type code is unknown is skipped; a field missing from
// the record leaves its level at 0.
bool decodeDspRecord(const uint8_t *bytes, int length, DspFields *fields);

// The levels of a fast record, whole dB, in the order measured (25 ms
// apart); complete two-byte fields only, an odd trailing byte is ignored.
// At most `max` levels are written to `levels`; returns how many.
int decodeFastLevels(const uint8_t *bytes, int length, int *levels, int max);

} // namespace kelvora
