#pragma once

#include <QString>

namespace kelvora::fdlimit {

// Open files, day files being written, serial ports, the USB meter, threads'
// event descriptors, the event log and the configuration all need file
// descriptors; TCP clients take one each. At start the soft limit is raised
// to the hard limit, a reserve is kept for everything but the clients, and
// one spare descriptor is held so the event log can still be written when
// all the others are taken.

// Raises the soft limit on open files to the hard limit; the limit now in
// force (-1 where there is none to ask). *note gets a line for the event
// log when the limit could not be raised.
int raiseToHard(QString *note = nullptr);
// The soft limit in force; -1 where there is none to ask.
int current();
// Descriptors kept for everything but TCP clients at a given limit.
int reserveFor(int limit);
// The most TCP clients that fit below the limit with the reserve kept
// (at least 1); `wanted` when no limit is known.
int tcpClientCap(int limit, int wanted);

// The spare descriptor: taken once (by the event log's owner at start),
// given up for one open of the event log when no other is to be had, and
// taken again afterwards.
void holdSpare();
bool releaseSpare();

} // namespace kelvora::fdlimit
