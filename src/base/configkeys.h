#pragma once

#include <QString>

// The shape of a configuration key (section, key, default), and the keys of
// the program as a whole. Each subsystem declares its own keys beside its
// code (link/linkkeys.h, outputs/outputkeys.h, charts/chartkeys.h, ...).
namespace kelvora::cfg {

struct IntKey { const char *section; const char *key; int def; };
struct BoolKey { const char *section; const char *key; bool def; };
struct TextKey { const char *section; const char *key; const char *def; };

// Settings
inline constexpr BoolKey DisplayTextInStatusBarEanabled{"Settings", "DisplayTextInStatusBarEanabled", false};
inline constexpr BoolKey EarViewIcon{"Settings", "EarViewIcon", true};

// Language: the key is the six characters "|lang|".
inline constexpr TextKey LanguageName{"Language", "|lang|", "English"};

// Application
inline constexpr TextKey Version{"Application", "Version", ""};

// MainDialogPosition
inline constexpr IntKey MainTop{"MainDialogPosition", "Top", 0};
inline constexpr IntKey MainLeft{"MainDialogPosition", "Left", 0};
inline constexpr IntKey MainWidth{"MainDialogPosition", "Width", 1280};
inline constexpr IntKey MainHeight{"MainDialogPosition", "Height", 780};

} // namespace kelvora::cfg
