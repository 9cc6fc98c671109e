#pragma once

#include "base/configkeys.h"

// The directly connected meters' settings.
namespace kelvora::cfg {

// Quibra: the USB sound level meter is found by its USB vendor and product
// id (a Silicon Labs USBXpress device unless the meter was built otherwise).
inline constexpr IntKey QuibraUsbVendorId{"Quibra", "UsbVendorId", 0x10C4};
inline constexpr IntKey QuibraUsbProductId{"Quibra", "UsbProductId", 0xEA61};

} // namespace kelvora::cfg
