#pragma once

#include "data/dayrecorder.h"

namespace kelvora {
enum class SampleOrigin { Live, History, Fast, Meter };
struct AcceptedSample {
    qint64 longAddress = 0;     // the device's long address
    int shortAddress = -1;      // radio short address, -1 for meters
    int position = -1;          // panel place
    Sample sample;              // data/dayrecorder.h: time (local QDateTime), laeq, lcpeak, ...
    SampleOrigin origin = SampleOrigin::Live;
};
}
