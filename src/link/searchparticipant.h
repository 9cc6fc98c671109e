#pragma once

#include <QString>

namespace kelvora {

// A serial port the device search found on an FTDI adapter: its port
// number, the adapter's serial number and its description ("Com Controller",
// or the name of the device behind it).
struct FoundPort
{
    int number = -1;
    QString serial;
    QString description;
};

// What takes part in the periodic device search besides the Com Controller:
// a source of devices connected directly to this PC. At every tick it looks
// for its own devices, and it may take a port the search found; a port taken
// is never tried as the controller's.
class SearchParticipant
{
public:
    virtual ~SearchParticipant() = default;

    // Once per tick, before the ports are looked at. Nothing here may wait:
    // a search that takes time runs elsewhere and reports when it is done.
    virtual void searchTick() = 0;
    // A port found in this tick and not taken by an earlier participant;
    // true when it is this participant's device.
    virtual bool claimPort(const FoundPort &port) = 0;
};

} // namespace kelvora
