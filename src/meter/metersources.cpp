/*
 * Creates the source for Mirelo meters and then the one for the Quibra meter, and hands both over
 * as one list.
 */
#include "meter/metersources.h"

#include "base/appshell.h"
#include "base/promptqueue.h"
#include "meter/meterkeys.h"
#include "meter/mirelolink.h"
#include "meter/quibrareader.h"
#include "meter/usbmeter.h"

namespace kelvora {

MeterSources createMeterSources(const MeterSourceContext &c)
{
    MeterSources sources;

    auto mirelo = std::make_unique<MireloMeterLink>(c.shell, c.ftdi);
    mirelo->setDialogGate(&c.prompts);
    sources.push_back(std::move(mirelo));

    // A driver from the context is passed by reference; without one the reader is given a libusb
    // layer of its own.
    if (c.usbMeter) {
        sources.push_back(std::make_unique<QuibraReader>(c.shell, *c.usbMeter, c.prompts, c.panel));
    } else {
        // USB ids have 16 bits, so a configured 0x110C4 becomes 0x10C4.
        const auto id = [&c](const cfg::IntKey &k) { return static_cast<uint16_t>(c.shell.config().read(k) & 0xFFFF); };
        sources.push_back(std::make_unique<QuibraReader>(
            c.shell, std::make_unique<LibusbMeterLayer>(id(cfg::QuibraUsbVendorId), id(cfg::QuibraUsbProductId)),
            c.prompts, c.panel));
    }

    return sources;
}

} // namespace kelvora
