#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>

struct libusb_context;
struct libusb_device_handle;

namespace kelvora {

// The driver of the USB sound level meter: devices by index, an
// identification string, time-outs, open and close, and 11-byte bulk
// transactions. Every call returns 0 on success. One thread uses it at a
// time (the meter's worker thread).
class UsbMeterLayer
{
public:
    using Handle = int;
    // Kinds of identification string.
    static constexpr int kSerialString = 0;
    static constexpr int kProductString = 1;

    virtual ~UsbMeterLayer() = default;
    virtual int GetNumDevices(int *count) = 0;
    virtual int GetProductString(int index, QString *text, int kind) = 0;
    virtual int SetTimeouts(int readMs, int writeMs) = 0;
    virtual int Open(int index, Handle *handle) = 0;
    virtual int Close(Handle handle) = 0;
    virtual int Write(Handle handle, const uint8_t *bytes, int length, int *written) = 0;
    virtual int Read(Handle handle, uint8_t *bytes, int length, int *read) = 0;
};

// The meter on libusb-1.0: the devices with the configured vendor and
// product id, in the order the system lists them; the first bulk OUT and
// IN endpoints of interface 0 carry the transactions.
class LibusbMeterLayer : public UsbMeterLayer
{
public:
    LibusbMeterLayer(uint16_t vendorId, uint16_t productId);
    ~LibusbMeterLayer() override;

    LibusbMeterLayer(const LibusbMeterLayer &) = delete;
    LibusbMeterLayer &operator=(const LibusbMeterLayer &) = delete;

    int GetNumDevices(int *count) override;
    int GetProductString(int index, QString *text, int kind) override;
    int SetTimeouts(int readMs, int writeMs) override;
    int Open(int index, Handle *handle) override;
    int Close(Handle handle) override;
    int Write(Handle handle, const uint8_t *bytes, int length, int *written) override;
    int Read(Handle handle, uint8_t *bytes, int length, int *read) override;

    // The last libusb error as text (for the event log).
    const QString &lastError() const { return m_lastError; }

private:
    struct Open_
    {
        libusb_device_handle *device = nullptr;
        unsigned char outEndpoint = 0;
        unsigned char inEndpoint = 0;
        bool claimed = false;
    };
    int fail(int rc, const char *what);

    libusb_context *m_ctx = nullptr;
    uint16_t m_vendor;
    uint16_t m_product;
    unsigned int m_readTimeout = 5000;
    unsigned int m_writeTimeout = 5000;
    std::map<Handle, Open_> m_open;
    Handle m_nextHandle = 1;
    QString m_lastError;
};

} // namespace kelvora
