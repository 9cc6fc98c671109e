/*
 * Packs and unpacks the measurement records of a sampler. A level is a 12-bit number of tenths of
 * a dB that shares two bytes with a 4-bit type code; encoder and decoders use the same layout.
 * Neither decoder looks at the record code in the first byte, so the caller has to choose the
 * right one by it.
 */
#include "link/dsprecord.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

void putLevelField(uint8_t *p, int type, double level)
{
    // Limits the level to 0 to 409.5 dB, what 12 bits hold. 85.3 gives 853, or 0x355, and with
    // type 1 the bytes 51 35.
    const int raw = std::clamp(static_cast<int>(std::lround(level * 10.0)), 0, 4095);
    p[0] = static_cast<uint8_t>((type & 0x0F) | ((raw & 0x0F) << 4));
    p[1] = static_cast<uint8_t>(raw >> 4);
}

QByteArray encodeDspRecord(uint32_t time, double laeq, double level2, double lcpeak, int mode, int aux, int range)
{
    QByteArray r(13, 0);
    auto *b = reinterpret_cast<uint8_t *>(r.data());
    b[0] = 0xDC;
    b[1] = static_cast<uint8_t>(time);
    b[2] = static_cast<uint8_t>(time >> 8);
    b[3] = static_cast<uint8_t>(time >> 16);
    b[4] = static_cast<uint8_t>(time >> 24);
    putLevelField(b + 5, 1, laeq);
    putLevelField(b + 7, 2, level2);
    putLevelField(b + 9, 3, lcpeak);
    b[11] = static_cast<uint8_t>(((mode & 3) << 4) | ((aux & 3) << 6));
    b[12] = static_cast<uint8_t>(range & 3);
    return r;
}

bool decodeDspRecord(const uint8_t *b, int n, DspFields *f)
{
    if (n < kDspRecordSize)
        return false;
    f->time = static_cast<uint32_t>(b[1]) | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]) << 16
              | static_cast<uint32_t>(b[4]) << 24;
    f->laeq = f->level2 = f->lcpeak = 0.0f;
    // Runs on over the status bytes from offset 11; the encoder leaves the low nibble there 0, so
    // they match no level type. If a type occurs twice, the later field wins.
    for (int off = 5; off < n; off += 2) {
        const uint8_t p0 = b[off];
        const uint8_t p1 = off + 1 < n ? b[off + 1] : 0;
        const int raw = (p0 >> 4) + (p1 << 4);
        const float level = static_cast<float>(raw) * 0.1f;
        switch (p0 & 0x0F) {
        case 1: f->laeq = level; break;
        case 2: f->level2 = level; break;
        case 3: f->lcpeak = level; break;
        default: break;
        }
    }
    f->mode = (b[11] >> 4) & 0x03;
    f->aux = (b[11] >> 6) & 0x03;
    f->range = b[12] & 0x03;
    return true;
}

int decodeFastLevels(const uint8_t *b, int n, int *levels, int max)
{
    int count = 0;
    // Levels start at offset 3. The type nibble is ignored and the division cuts off: 859 tenths
    // become 85.
    for (int off = 3; off + 1 < n && count < max; off += 2)
        levels[count++] = ((b[off] >> 4) + (b[off + 1] << 4)) / 10;
    return count;
}

} // namespace kelvora
