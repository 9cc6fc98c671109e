#pragma once

#include "base/configkeys.h"

// The serial link's settings ([Communication]).
namespace kelvora::cfg {

// Communication
inline constexpr IntKey ComPort{"Communication", "ComPort", 1};
// Device path prefix of COM port numbers on systems without COM names.
inline constexpr TextKey PortPathPrefix{"Communication", "PortPathPrefix", "/dev/ttyUSB"};

} // namespace kelvora::cfg
