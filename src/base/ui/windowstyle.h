#pragma once

#include <QString>

namespace kelvora {

// The style sheet of the main window's own parts (menu bar, device panel,
// left column, status line): black with light text and green accents.
// It goes on those parts, not on the window: a sheet applies to every
// widget below the one it is set on, and Qt keeps caches for each of them.
// On the window it would reach every chart in the work area (some 700 KB
// of caches per chart). The work area and its charts get their colours
// from palettes instead (a palette on the window would reach the charts'
// frames, so the window has none).
QString mainWindowStyleSheet();

} // namespace kelvora
