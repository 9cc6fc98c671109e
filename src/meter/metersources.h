#pragma once

#include "meter/metersource.h"

namespace kelvora {

class AppShell;
class DevicePanel;
class FtdiLayer;
class PromptQueue;
class UsbMeterLayer;

// What the meter sources are made with: the FTDI adapters the device search
// sees, the USB meter driver (null: libusb, with the ids the configuration
// gives), the prompts the sources wait behind, and the panel a readout is
// filed on.
struct MeterSourceContext
{
    AppShell &shell;
    FtdiLayer &ftdi;
    UsbMeterLayer *usbMeter = nullptr;
    PromptQueue &prompts;
    const DevicePanel &panel;
};

// Every kind of directly connected meter the program reads, one source each,
// in the order they take part in the device search. A new kind of meter is
// one more line here.
MeterSources createMeterSources(const MeterSourceContext &context);

} // namespace kelvora
