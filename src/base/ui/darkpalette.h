#pragma once

#include <QColor>
#include <QPalette>

class QLabel;

namespace kelvora {

// The dark colours of the charts as a palette. Charts take their colours
// from palettes rather than style sheets: a style sheet makes Qt keep
// caches for every widget below the one it is set on, which for dozens of
// open charts is tens of megabytes.
struct DarkColours
{
    QColor window{0, 0, 0};
    QColor text{0xd8, 0xd8, 0xd8};
    QColor button{0x1e, 0x1e, 0x1e};
    QColor buttonText{0xe0, 0xe0, 0xe0};
    QColor base{0x10, 0x10, 0x10};
    QColor baseText{0xe8, 0xe8, 0xe8};
    QColor border{0x3c, 0x3c, 0x3c};
    QColor highlight{0x2f, 0x5f, 0x2f};
    QColor disabledText{0x6a, 0x6a, 0x6a};
};

QPalette darkPalette(const QPalette &from, const DarkColours &colours = DarkColours());

// A popup menu's palette: a lighter window than the chart's, so the menu
// stands out from the chart it opens over.
QPalette darkMenuPalette(const QPalette &from);

// The program's one look, set once at start before any window exists: the
// Fusion style over a dark palette, so that every dialog, message box,
// file dialog, menu, tool tip and drop-down list is dark with light text
// (a platform style would draw some of them light, whatever the palette).
void applyDarkLook();
// The palette applyDarkLook() gives the application.
QPalette darkApplicationPalette();

// Text of a label in a colour of its own (a figure, a marker's values).
void setLabelColour(QLabel *label, const QColor &colour);

} // namespace kelvora
