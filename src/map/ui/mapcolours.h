#pragma once

#include "map/levelcolour.h"

#include <QColor>
#include <QString>

namespace kelvora::map {

// How each colour of the map is drawn: the fill and a text colour that
// reads on it. Green, yellow and red are those of Kelvora's ears, toned so
// that text on them stays legible.
struct ColourLook
{
    QColor fill;
    QColor text;
    QColor edge;
};

inline ColourLook colourLook(LevelColour c)
{
    switch (c) {
    case LevelColour::Green:
        return {QColor(0x1f, 0x8a, 0x3b), Qt::white, QColor(0x14, 0x5e, 0x28)};
    case LevelColour::Yellow:
        return {QColor(0xf5, 0xc8, 0x0f), QColor(0x2b, 0x24, 0x00), QColor(0xb8, 0x93, 0x00)};
    case LevelColour::Red:
        return {QColor(0xd3, 0x2f, 0x2f), Qt::white, QColor(0x93, 0x1d, 0x1d)};
    case LevelColour::Unrated:
        return {QColor(0x3b, 0x78, 0xc2), Qt::white, QColor(0x27, 0x55, 0x8c)};
    case LevelColour::Silent:
        break;
    }
    return {QColor(0x9a, 0xa0, 0xa8), Qt::white, QColor(0x6e, 0x74, 0x7c)};
}

inline QString colourMeaning(LevelColour c)
{
    switch (c) {
    case LevelColour::Green:
        return QStringLiteral("below the low threshold");
    case LevelColour::Yellow:
        return QStringLiteral("at or above the low threshold");
    case LevelColour::Red:
        return QStringLiteral("high threshold reached");
    case LevelColour::Unrated:
        return QStringLiteral("no thresholds in the device file");
    case LevelColour::Silent:
        break;
    }
    return QStringLiteral("no current value");
}

} // namespace kelvora::map
