// The Mirelo meter's record framing: a byte stream without frames, cut into
// 13-byte DSP records that start with 0xDC. Each record found is decoded as
// the intake decodes it. Checked against a plain model of the framing: keep
// the last bytes since the previous record; at 13 bytes, a record when the
// first is 0xDC, otherwise the first byte goes.

#include "fuzzcommon.h"

#include "data/intake.h"
#include "link/dsprecord.h"
#include "meter/mirelo.h"

#include <cstring>
#include <deque>

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TMirelo meter(3, nullptr, QStringLiteral("MRL00042"), {-23, 360, 573});
    std::deque<uint8_t> model;
    for (size_t i = 0; i < size; ++i) {
        const bool record = meter.takeByte(data[i]);
        model.push_back(data[i]);
        bool modelRecord = false;
        uint8_t expected[TMirelo::kRecordSize];
        if (model.size() == TMirelo::kRecordSize) {
            if (model.front() == TMirelo::kRecordStart) {
                std::copy(model.begin(), model.end(), expected);
                model.clear();
                modelRecord = true;
            } else {
                model.pop_front();
            }
        }
        FUZZ_CHECK(record == modelRecord);
        FUZZ_CHECK(meter.bufferCount() == static_cast<int>(model.size()));
        FUZZ_CHECK(meter.bufferCount() >= 0 && meter.bufferCount() < TMirelo::kRecordSize);
        if (!record)
            continue;
        FUZZ_CHECK(std::memcmp(meter.record(), expected, TMirelo::kRecordSize) == 0);
        DspFields f;
        FUZZ_CHECK(decodeDspRecord(meter.record(), TMirelo::kRecordSize, &f));
        FUZZ_CHECK(f.mode <= 3 && f.aux <= 3 && f.range <= 3);
        FUZZ_CHECK(f.laeq >= 0 && f.laeq < 410 && f.level2 >= 0 && f.level2 < 410 && f.lcpeak >= 0 && f.lcpeak < 410);
    }
    return 0;
}
