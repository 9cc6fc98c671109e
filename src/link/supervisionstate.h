#pragma once

namespace kelvora {

// State of the network supervision. NetworkSupervision alone writes it; the
// controller's answers reach it as the response handler's reports.
struct SupervisionState
{
    int sequenceState = 0;      // the step the sequence runs next, 0..9
    bool sequenceRunning = false;
    bool discoverPending = false;
    int sequenceIndex = 0;      // position in the device list in steps 6, 7, 8
    int pingRetries = 0;        // pings sent since the last discovery tick
};

} // namespace kelvora
