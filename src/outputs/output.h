#pragma once

#include <QString>

namespace kelvora {

struct AcceptedSample;

// What takes the program's measurements and alarms somewhere else: the TCP
// data server, alarm mail, the MQTT publisher, the web view. An output
// owns its timers, connections and settings (it reads its own section of
// the configuration when it starts); it gets the device registry, panel
// and day store read-only through its constructor.
//
// MainCore creates each output, adds it with addOutput() (one line), starts
// them all once the program is up, feeds each every second of the stream of
// accepted samples, and stops them in reverse order on the way out. Nothing
// here waits for the network or a person: start() begins connecting and
// returns, onSampleAccepted() queues.
//
// A new output is a folder or file set under src/outputs/ (or its own
// subsystem, as the web view) implementing this, plus its addOutput() line.
class Output
{
public:
    virtual ~Output() = default;

    // The output's name in the event log.
    virtual QString outputName() const = 0;
    // Reads its settings and begins (listens, connects, arms its timers).
    // An output switched off in its settings does nothing.
    virtual void start() = 0;
    // Ends: timers stopped, connections closed, what it keeps written.
    // Called once, after the last sample; start() is not called again.
    virtual void stop() = 0;
    // One second of the stream (fast levels come too: a consumer of stored
    // seconds skips those, see AcceptedSample::stored()).
    virtual void onSampleAccepted(const AcceptedSample &sample) = 0;
};

} // namespace kelvora
