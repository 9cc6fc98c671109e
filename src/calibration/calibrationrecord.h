#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace kelvora {

// The three calibration values of a sampler, in units of 0.1 dB.
struct CalibrationValues
{
    int16_t g[3] = {-48, 263, 585};

    static CalibrationValues defaults() { return {}; }
    // Every value moved by delta (0.1 dB units), kept within 16 bits.
    CalibrationValues shifted(int delta) const;
    bool operator==(const CalibrationValues &) const = default;
};

// The level ratios between the three values that travel with them:
// c01, c02, c12, c10, c20, c21 in this order.
using CalibrationCoefficients = std::array<uint32_t, 6>;

namespace calibration {

inline constexpr uint8_t kRecordMarker = 0xB0;
inline constexpr int kRecordSize = 31;

// For i < j: 2^32 * 10^(-(gj - gi)/100), rounded (a ratio below 1 as a
// 32-bit fraction); for i > j: 10^((gi - gj)/100), rounded. A ratio that
// does not fit in 32 bits (values out of their usual order) is clamped.
CalibrationCoefficients coefficients(const CalibrationValues &v);
// The coefficients of the default values, which every trial record carries.
CalibrationCoefficients defaultCoefficients();

// The 31-byte calibration record, little-endian: 0xB0, g0, g1, g2, then the
// six coefficients.
QByteArray record(const CalibrationValues &v, const CalibrationCoefficients &c);
// Reads a record back; false when it is not one.
bool parseRecord(const QByteArray &bytes, CalibrationValues *v, CalibrationCoefficients *c = nullptr);

} // namespace calibration
} // namespace kelvora
