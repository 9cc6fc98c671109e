#pragma once

#include "base/configkeys.h"

// The web view's settings ([Web]).
namespace kelvora::cfg {

inline constexpr BoolKey WebEnabled{"Web", "Enabled", false};
// Loopback unless the installation opens it up; any other address needs
// an access token (KELVORA_WEB_TOKEN or the credential store).
inline constexpr TextKey WebListenAddress{"Web", "ListenAddress", "127.0.0.1"};
inline constexpr IntKey WebPort{"Web", "Port", 8080};
// Connections served at once (browsers keep a few each).
inline constexpr IntKey WebMaxClients{"Web", "MaxClients", 64};
// Seconds after which a connection that sends nothing is closed.
inline constexpr IntKey WebIdleTimeout{"Web", "IdleTimeout", 30};
// HTTPS: a PEM certificate (chain) and its key; both or neither.
inline constexpr TextKey WebCertFile{"Web", "CertFile", ""};
inline constexpr TextKey WebKeyFile{"Web", "KeyFile", ""};

} // namespace kelvora::cfg
