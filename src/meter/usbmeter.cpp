/*
 * Finds the meters by vendor and product id through libusb and carries bulk transfers to and from
 * them. GetNumDevices, GetProductString and Open each list the devices afresh, so an index is a
 * position in the list of that call. Open turns an index into a handle, which Write, Read and
 * Close look up in a map. Failed libusb calls go through fail, which keeps their text for
 * lastError.
 */
#include "meter/usbmeter.h"

#include <libusb.h>

#include <algorithm>

namespace kelvora {

namespace {
constexpr int kInterface = 0;
constexpr int kMaxDevices = 256;

// The matching devices of a fresh list, referenced; the caller unrefs them.
int matching(libusb_context *ctx, uint16_t vendor, uint16_t product, libusb_device **out, int max)
{
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    // A negative count is a libusb error code and is passed on; no list has to be freed then.
    if (n < 0)
        return static_cast<int>(n);
    int found = 0;
    for (ssize_t i = 0; i < n && found < max; ++i) {
        libusb_device_descriptor d {};
        if (libusb_get_device_descriptor(list[i], &d) != 0)
            continue;
        // The extra reference keeps the device valid after the list is freed below, which drops
        // the list's own references.
        if (d.idVendor == vendor && d.idProduct == product)
            out[found++] = libusb_ref_device(list[i]);
    }
    libusb_free_device_list(list, 1);
    return found;
}

// Gives back the references taken by matching on every way out of a method. The count is set after
// the error check, so a negative result leaves it at 0.
struct DeviceList
{
    libusb_device *devices[kMaxDevices] = {};
    int count = 0;
    ~DeviceList()
    {
        for (int i = 0; i < count; ++i)
            libusb_unref_device(devices[i]);
    }
};
} // namespace

LibusbMeterLayer::LibusbMeterLayer(uint16_t vendorId, uint16_t productId) : m_vendor(vendorId), m_product(productId)
{
    // With a null context, the calls that list devices return -1 at once, and no handle can come
    // into being for Write or Read.
    if (libusb_init(&m_ctx) != 0) {
        m_ctx = nullptr;
        m_lastError = QStringLiteral("libusb could not be initialised");
    }
}

LibusbMeterLayer::~LibusbMeterLayer()
{
    // Open devices must be closed before libusb_exit. Close erases the map entry, so the loop
    // takes the new first one each time until none is left.
    while (!m_open.empty())
        Close(m_open.begin()->first);
    if (m_ctx)
        libusb_exit(m_ctx);
}

int LibusbMeterLayer::fail(int rc, const char *what)
{
    m_lastError = QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLatin1(libusb_strerror(rc));
    // A zero code becomes -1, because 0 would tell the caller that the call had succeeded.
    return rc == 0 ? -1 : rc;
}

int LibusbMeterLayer::GetNumDevices(int *count)
{
    if (!m_ctx)
        return -1;
    DeviceList l;
    const int n = matching(m_ctx, m_vendor, m_product, l.devices, kMaxDevices);
    if (n < 0)
        return fail(n, "device list");
    l.count = n;
    *count = n;
    return 0;
}

int LibusbMeterLayer::GetProductString(int index, QString *text, int kind)
{
    if (!m_ctx)
        return -1;
    DeviceList l;
    const int n = matching(m_ctx, m_vendor, m_product, l.devices, kMaxDevices);
    if (n < 0)
        return fail(n, "device list");
    l.count = n;
    if (index < 0 || index >= n)
        return fail(LIBUSB_ERROR_NOT_FOUND, "device index");
    libusb_device_descriptor d {};
    int rc = libusb_get_device_descriptor(l.devices[index], &d);
    if (rc != 0)
        return fail(rc, "device descriptor");
    // Any kind other than kSerialString reads the product string. In a USB descriptor, string
    // index 0 means that the device has no such string.
    const uint8_t stringIndex = kind == kSerialString ? d.iSerialNumber : d.iProduct;
    if (stringIndex == 0)
        return fail(LIBUSB_ERROR_NOT_FOUND, "identification string");
    // Reading a string takes an open device; this short-lived handle is closed before the result
    // is checked and does not enter the map.
    libusb_device_handle *h = nullptr;
    rc = libusb_open(l.devices[index], &h);
    if (rc != 0)
        return fail(rc, "open for the identification string");
    unsigned char buf[128] = {};
    // On success rc is the number of characters, and the text is built from that length rather
    // than from a terminator.
    rc = libusb_get_string_descriptor_ascii(h, stringIndex, buf, sizeof buf - 1);
    libusb_close(h);
    if (rc < 0)
        return fail(rc, "identification string");
    *text = QString::fromLatin1(reinterpret_cast<const char *>(buf), rc);
    return 0;
}

int LibusbMeterLayer::SetTimeouts(int readMs, int writeMs)
{
    // Zero is accepted and means no time limit in libusb. New values apply from the next transfer,
    // also on handles already open.
    if (readMs < 0 || writeMs < 0)
        return -1;
    m_readTimeout = static_cast<unsigned int>(readMs);
    m_writeTimeout = static_cast<unsigned int>(writeMs);
    return 0;
}

int LibusbMeterLayer::Open(int index, Handle *handle)
{
    if (!m_ctx)
        return -1;
    DeviceList l;
    const int n = matching(m_ctx, m_vendor, m_product, l.devices, kMaxDevices);
    if (n < 0)
        return fail(n, "device list");
    l.count = n;
    if (index < 0 || index >= n)
        return fail(LIBUSB_ERROR_NOT_FOUND, "device index");
    Open_ o;
    int rc = libusb_open(l.devices[index], &o.device);
    if (rc != 0)
        return fail(rc, "open");
    // Endpoints: the first bulk OUT and IN of interface 0.
    libusb_config_descriptor *config = nullptr;
    // If this fails, both endpoints stay 0 and the check below reports the error; a descriptor
    // without both bulk directions gives LIBUSB_ERROR_NOT_SUPPORTED instead.
    rc = libusb_get_active_config_descriptor(l.devices[index], &config);
    if (rc == 0 && config->bNumInterfaces > kInterface && config->interface[kInterface].num_altsetting > 0) {
        const libusb_interface_descriptor &alt = config->interface[kInterface].altsetting[0];
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!o.inEndpoint)
                    o.inEndpoint = ep.bEndpointAddress;
            } else if (!o.outEndpoint) {
                o.outEndpoint = ep.bEndpointAddress;
            }
        }
    }
    if (config)
        libusb_free_config_descriptor(config);
    if (!o.inEndpoint || !o.outEndpoint) {
        libusb_close(o.device);
        return fail(rc != 0 ? rc : LIBUSB_ERROR_NOT_SUPPORTED, "bulk endpoints");
    }
    // Has to come before the claim: libusb then detaches a kernel driver while claiming and
    // attaches it again on release. The result is not looked at, as the claim decides whether the
    // device can be used.
    libusb_set_auto_detach_kernel_driver(o.device, 1);
    rc = libusb_claim_interface(o.device, kInterface);
    if (rc != 0) {
        libusb_close(o.device);
        return fail(rc, "claim interface");
    }
    o.claimed = true;
    // Numbers count up and are not reused after Close, so an old handle is not found rather than
    // reaching another device. The open device holds its own reference and outlives the local
    // list.
    const Handle h = m_nextHandle++;
    m_open.emplace(h, o);
    *handle = h;
    return 0;
}

int LibusbMeterLayer::Close(Handle handle)
{
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return -1;
    // The interface is released while the device handle is still valid.
    if (it->second.claimed)
        libusb_release_interface(it->second.device, kInterface);
    libusb_close(it->second.device);
    m_open.erase(it);
    return 0;
}

int LibusbMeterLayer::Write(Handle handle, const uint8_t *bytes, int length, int *written)
{
    *written = 0;
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return -1;
    int done = 0;
    // libusb uses one non-const buffer type for both directions; an OUT transfer just reads it. A
    // time-out can come after part of the data went out, so the count is passed on even on
    // failure.
    const int rc = libusb_bulk_transfer(it->second.device, it->second.outEndpoint, const_cast<uint8_t *>(bytes),
                                        length, &done, m_writeTimeout);
    *written = done;
    return rc == 0 ? 0 : fail(rc, "write");
}

int LibusbMeterLayer::Read(Handle handle, uint8_t *bytes, int length, int *read)
{
    *read = 0;
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return -1;
    // A bulk IN transfer takes whole packets: read into a packet-sized
    // buffer and keep what fits.
    uint8_t packet[64] = {};
    int done = 0;
    const int rc = libusb_bulk_transfer(it->second.device, it->second.inEndpoint, packet, sizeof packet, &done,
                                        m_readTimeout);
    // If 64 bytes arrive and 11 were asked for, 11 are copied and the other 53 are dropped, not
    // kept for the next read. Bytes received before an error are handed over too.
    const int n = std::min(done, length);
    std::copy(packet, packet + n, bytes);
    *read = n;
    return rc == 0 ? 0 : fail(rc, "read");
}

} // namespace kelvora
