#pragma once

#include <QByteArray>
#include <QString>

namespace kelvora::map {

// What the map takes as a site plan, and the checks made before a plan is
// decoded, so that a huge picture or drawing is refused with its reason
// instead of taking the machine's memory.
namespace planfile {

// Any plan file.
inline constexpr qint64 kMaxFileBytes = 200LL * 1024 * 1024;
// Pictures: their pixels, and the memory their decoded image may take
// (four bytes a pixel; a picture with 16 bits a channel needs twice that).
inline constexpr qint64 kMaxPixels = 120LL * 1000 * 1000;
inline constexpr qint64 kMaxImageBytes = kMaxPixels * 4;
// Drawings are drawn anew at every zoom and pan, element by element: a
// bigger one would make the map slow to move and take hundreds of MB.
inline constexpr qint64 kMaxSvgBytes = 32LL * 1024 * 1024; // its text, a .svgz unpacked
inline constexpr int kMaxSvgElements = 100000;

// Whether the path names an SVG drawing (.svg or .svgz).
bool isSvg(const QString &path);

// Reads an SVG plan's text (a compressed one unpacked) and counts its
// elements. False, with the reason in `error`, when it cannot be read or is
// beyond the bounds; a text that is not XML is left to the SVG reader.
bool readSvg(const QString &path, QByteArray *text, QString *error);

// The memory a decoded image of that size and bits per pixel takes.
qint64 imageBytes(qint64 width, qint64 height, int bitsPerPixel);

} // namespace planfile
} // namespace kelvora::map
