/*
 * Converts a sampler's three values to the byte record exchanged with it and back. Ratios are
 * derived pairwise from the values, rounded and clamped in one helper, then packed behind them.
 * Values count tenths of a decibel, hence the division by 100 in each exponent.
 */
#include "calibration/calibrationrecord.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

CalibrationValues CalibrationValues::shifted(int delta) const
{
    CalibrationValues r;
    // The sum is formed in int, so 32760 + 20 is cut to 32767 instead of wrapping to a negative
    // value.
    for (int i = 0; i < 3; ++i)
        r.g[i] = static_cast<int16_t>(std::clamp(static_cast<int>(g[i]) + delta, -32768, 32767));
    return r;
}

namespace calibration {

namespace {

uint32_t roundedRatio(double value)
{
    const double r = std::floor(value + 0.5);
    if (!(r > 0.0))
        return 0;
    // Equal values with i < j give exactly 2^32, one more than fits, and end here.
    if (r >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

uint32_t coefficient(const CalibrationValues &v, int i, int j)
{
    if (i < j)
        return roundedRatio(4294967296.0 * std::pow(10.0, -(v.g[j] - v.g[i]) / 100.0));
    // With the defaults, c10 comes from 263 - (-48) = 311: 10^3.11 is about 1288.2, stored as
    // 1288.
    return roundedRatio(std::pow(10.0, (v.g[i] - v.g[j]) / 100.0));
}

void putLe(QByteArray &b, int offset, uint32_t value, int width)
{
    for (int k = 0; k < width; ++k)
        b[offset + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

uint32_t getLe(const QByteArray &b, int offset, int width)
{
    uint32_t value = 0;
    // The cast to uint8_t keeps a negative char from spreading its sign bits over the higher
    // bytes.
    for (int k = 0; k < width; ++k)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(b[offset + k])) << (8 * k);
    return value;
}

} // namespace

CalibrationCoefficients coefficients(const CalibrationValues &v)
{
    return {coefficient(v, 0, 1), coefficient(v, 0, 2), coefficient(v, 1, 2),
            coefficient(v, 1, 0), coefficient(v, 2, 0), coefficient(v, 2, 1)};
}

CalibrationCoefficients defaultCoefficients()
{
    return coefficients(CalibrationValues::defaults());
}

QByteArray record(const CalibrationValues &v, const CalibrationCoefficients &c)
{
    QByteArray b(kRecordSize, 0);
    b[0] = static_cast<char>(kRecordMarker);
    for (int i = 0; i < 3; ++i)
        putLe(b, 1 + 2 * i, static_cast<uint16_t>(v.g[i]), 2);
    for (int i = 0; i < 6; ++i)
        putLe(b, 7 + 4 * i, c[i], 4);
    return b;
}

bool parseRecord(const QByteArray &b, CalibrationValues *v, CalibrationCoefficients *c)
{
    // Longer input passes and its tail is ignored; on failure neither output is touched.
    if (b.size() < kRecordSize || static_cast<uint8_t>(b[0]) != kRecordMarker)
        return false;
    for (int i = 0; i < 3; ++i)
        v->g[i] = static_cast<int16_t>(static_cast<uint16_t>(getLe(b, 1 + 2 * i, 2)));
    if (c)
        for (int i = 0; i < 6; ++i)
            (*c)[i] = getLe(b, 7 + 4 * i, 4);
    return true;
}

} // namespace calibration
} // namespace kelvora
