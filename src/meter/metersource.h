#pragma once

#include "data/dayrecorder.h"
#include "link/searchparticipant.h"

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvora {

class CalibrationDevice;

// What the readout of a meter's stored recording takes from the user: the
// level the meter was set to while it recorded, and when the recording ended
// (both from the configuration dialog the announcement shows).
class MeterReadoutSettings
{
public:
    virtual ~MeterReadoutSettings() = default;
    virtual int WheelLevel() const = 0;
    virtual QDateTime RecordingEnd() const = 0;
};

// A source of sound level meters connected directly to this PC (on a serial
// port, on USB), as the core sees it:
// - it takes part in the device search: at every tick it looks for its
//   meters, and it may take a port the search found (searchTick, claimPort);
// - it announces each meter it finds like a network device, with the name a
//   new one gets (deviceAnnounced);
// - it delivers what its meters measured, or what a readout of a meter's
//   memory holds, as decoded samples by the meter's long address
//   (sampleRead): a sample flagged as history is a value of a readout, any
//   other is a reading stamped by the meter's own clock;
// - it stops for good at exit (stop).
// A source with a readout shows its progress and can be cancelled; a source
// whose meters can be calibrated has a CalibrationDevice.
//
// Every signal is emitted on the owner's thread.
class MeterSource : public QObject, public SearchParticipant
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Closes every meter and ends whatever runs (a bring-up, a readout, a
    // worker thread, the source's timers); nothing is delivered afterwards.
    virtual void stop() = 0;

    // The calibration of this source's meters; null when they have none.
    virtual CalibrationDevice *calibrationDevice() { return nullptr; }

    // A readout of a meter's memory: where its settings come from (null:
    // the defaults), cancelling the one under way (what was not stored is
    // dropped), and the status line while it runs, with the seconds left
    // (-1: not known yet).
    virtual bool hasReadout() const { return false; }
    virtual void setReadoutSettings(const MeterReadoutSettings *settings) { Q_UNUSED(settings); }
    virtual void cancelReadout() {}
    virtual QString readoutText(int remainingSecs) const
    {
        Q_UNUSED(remainingSecs);
        return {};
    }

Q_SIGNALS:
    // A meter is there: announce it (its short address, long address and
    // device type) as the network's devices are; a new one is registered
    // under that name.
    void deviceAnnounced(uint16_t shortAddress, qint64 longAddress, int type, const QString &name);
    // A sample of the meter with that long address.
    void sampleRead(qint64 longAddress, const kelvora::Sample &sample);
    // A message for the user ("Mirelo.dat not found").
    void informationWanted(const QString &text);
    // A readout's progress: value of maximum, the seconds left (-1: not
    // known yet); maximum 0 when it is over.
    void readoutProgress(int value, int maximum, int remainingSecs);
    // A readout's values are all stored: new days may have data.
    void readoutStored();
};

using MeterSources = std::vector<std::unique_ptr<MeterSource>>;

// The source of that class among them; null when there is none.
template <class T>
T *findMeterSource(const MeterSources &sources)
{
    for (const auto &s : sources)
        if (auto *t = qobject_cast<T *>(s.get()))
            return t;
    return nullptr;
}

} // namespace kelvora
