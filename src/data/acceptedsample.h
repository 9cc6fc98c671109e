#pragma once

#include "data/dayrecorder.h"

namespace kelvora {

// Where an accepted second came from.
enum class SampleOrigin {
    Live,    // a second of the network as it was measured
    History, // a second the controller kept while the PC was away
    Fast,    // a level of a sampler in fast mode
    Meter,   // a directly connected meter's second or its readout
};

// One second that is now in its day set, with what an output needs to know
// about it: every output (TCP lines, alarms, MQTT, the web view, charts,
// calibration, ...) follows this one stream. Fast levels come the same way
// and are not stored: an output of stored seconds skips them (stored()).
struct AcceptedSample
{
    qint64 longAddress = 0;
    int shortAddress = -1; // the radio's address; -1 where there is none
    int position = -1;     // the place on the device panel
    Sample sample;
    SampleOrigin origin = SampleOrigin::Live;
    // A single missing second filled with the mean of its neighbours when
    // the second after it arrived (announced just before that one).
    bool interpolated = false;
    // The LAeq as the record carried it; the stored one (sample.laeq) is
    // raised to the store's floor of 45 dB.
    float receivedLaeq = 0.0f;

    // True for a second in its day set; false for a fast level, which is
    // only shown (its position is -1 and its long address 0 when its
    // sender is not on the device panel).
    bool stored() const { return origin != SampleOrigin::Fast; }
};

} // namespace kelvora

Q_DECLARE_METATYPE(kelvora::AcceptedSample)
