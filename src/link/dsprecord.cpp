#include "link/dsprecord.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

void putLevelField(uint8_t *p, int type, double level)
{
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

} // namespace kelvora
