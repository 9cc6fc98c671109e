#pragma once

#include <QString>

namespace kelvora::map {

struct MapSampler;

// Texts the map shows, kept apart from the widgets that show them.
namespace maptext {

// A level with one decimal and a point, as Kelvora sends it: "72.3".
QString level(double dB);

// A span of time, coarse as it grows: "8 s", "2 min 05 s", "3 h 12 min", "2 d 4 h".
QString duration(qint64 msecs);

// The line under a sampler's name: its values, or how long it has been quiet.
// `connected`: the map is connected to Kelvora; `nowMSecs`: the program clock.
QString status(const MapSampler &s, bool connected, qint64 nowMSecs);

} // namespace maptext
} // namespace kelvora::map
