#include "link/ftdi.h"

#include <QSerialPortInfo>

#include <dirent.h>
#include <sys/stat.h>

#include <ftdi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kelvora {

namespace {
constexpr quint16 kFtdiVendor = 0x0403;

QList<QSerialPortInfo> ftdiPorts()
{
    QList<QSerialPortInfo> out;
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
        if (p.hasVendorIdentifier() && p.vendorIdentifier() == kFtdiVendor && !p.serialNumber().isEmpty())
            out << p;
    return out;
}

// What tells the USB-serial adapters of the system apart cheaply: the
// entries of the usb-serial bus (/dev/ttyUSBn's devices) and when each was
// made, read with one directory listing and a stat per adapter. An adapter
// plugged in, pulled out or replaced changes it; while it stays the same,
// the last list of ports is still the system's.
QByteArray usbSerialSignature()
{
    QByteArray sig;
    DIR *dir = ::opendir("/sys/bus/usb-serial/devices");
    if (!dir)
        return QByteArrayLiteral("none");
    // Bounded: a system has a few adapters, never thousands.
    int entries = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        if (++entries > 4096)
            break;
        struct stat st {};
        const QByteArray path = QByteArrayLiteral("/sys/bus/usb-serial/devices/") + e->d_name;
        ::lstat(path.constData(), &st);
        sig += e->d_name;
        sig += ':' + QByteArray::number(static_cast<qint64>(st.st_ctim.tv_sec)) + '.'
               + QByteArray::number(static_cast<qint64>(st.st_ctim.tv_nsec)) + ';';
    }
    ::closedir(dir);
    // The listing's order is the directory's; the signature is the set.
    QList<QByteArray> parts = sig.split(';');
    std::sort(parts.begin(), parts.end());
    return parts.join(';');
}

const QSerialPortInfo *findSerial(const QList<QSerialPortInfo> &ports, const QString &serial)
{
    for (const QSerialPortInfo &p : ports)
        if (p.serialNumber() == serial)
            return &p;
    return nullptr;
}

// An open libftdi context on the device with that serial number.
struct FtdiHandle
{
    ftdi_context *ctx = nullptr;
    bool open = false;
    explicit FtdiHandle(const QSerialPortInfo &port)
    {
        ctx = ftdi_new();
        if (!ctx)
            return;
        // The serial driver gives the device up while the EEPROM is read
        // or written and takes it back afterwards, so its serial port
        // (/dev/ttyUSBn) comes back once the handle is closed.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        const QByteArray serial = port.serialNumber().toLatin1();
        open = ftdi_usb_open_desc(ctx, kFtdiVendor, port.productIdentifier(), nullptr, serial.constData()) == 0;
    }
    ~FtdiHandle()
    {
        if (ctx) {
            if (open)
                ftdi_usb_close(ctx);
            ftdi_free(ctx);
        }
    }
};

constexpr int kEepromSize = 256;
} // namespace

QByteArray FtdiLayer::formatUserArea(int16_t v1, int16_t v2, int16_t v3)
{
    return QByteArray::number(static_cast<uint16_t>(v1)) + 'F' + QByteArray::number(static_cast<uint16_t>(v2)) + 'F'
           + QByteArray::number(static_cast<uint16_t>(v3)) + 'F';
}

void FtdiLayer::parseUserArea(const QByteArray &area, int16_t *v1, int16_t *v2, int16_t *v3)
{
    int pos = 0;
    int16_t *out[3] = {v1, v2, v3};
    for (int f = 0; f < 3; ++f) {
        QByteArray field;
        int taken = 0;
        while (taken < 10 && pos < area.size()) {
            const char c = area[pos++];
            ++taken;
            if (c == 'F')
                break;
            field.append(c);
        }
        *out[f] = static_cast<int16_t>(static_cast<uint16_t>(std::strtol(field.constData(), nullptr, 10) & 0xFFFF));
    }
}

SystemFtdi::SystemFtdi(QString portPrefix) : m_prefix(std::move(portPrefix)) {}

// A list still being taken is waited for (a few milliseconds at most).
SystemFtdi::~SystemFtdi() = default;

int SystemFtdi::FtdiGetDeviceCount(int *count)
{
    using namespace std::chrono_literals;
    if (m_next.valid() && m_next.wait_for(0s) == std::future_status::ready) {
        m_ports = m_next.get();
        m_listed = true;
        m_listedSignature = m_nextSignature;
    }
    const QByteArray signature = usbSerialSignature();
    if (!m_listed) {
        m_ports = ftdiPorts();
        m_listed = true;
        m_listedSignature = signature;
    }
    // The system's ports are listed again only when its adapters changed
    // (the listing walks the device tree: thousands of files each time).
    if (!m_next.valid() && signature != m_listedSignature) {
        m_nextSignature = signature;
        m_next = std::async(std::launch::async, ftdiPorts);
    }
    *count = static_cast<int>(m_ports.size());
    return 0;
}

int SystemFtdi::FtdiGetSerialByIndex(int index, QString *serial)
{
    if (index < 0 || index >= m_ports.size())
        return 1;
    *serial = m_ports[index].serialNumber();
    return 0;
}

int SystemFtdi::FtdiReadDeviceInfo(const QString &serial, DeviceInfo *info)
{
    const QSerialPortInfo *p = findSerial(m_ports, serial);
    if (!p)
        return 2;
    info->manufacturer = p->manufacturer();
    info->manufacturerId = QString::number(p->vendorIdentifier(), 16);
    info->description = p->description();
    info->serial = p->serialNumber();
    return 0;
}

int SystemFtdi::FtdiGetComPort(const QString &serial, int *port)
{
    const QSerialPortInfo *p = findSerial(m_ports, serial);
    if (!p)
        return 2;
    const QString path = p->systemLocation();
    if (!path.startsWith(m_prefix))
        return 3;
    bool ok = false;
    const int n = path.mid(m_prefix.size()).toInt(&ok);
    if (!ok)
        return 3;
    *port = n;
    return 0;
}

int SystemFtdi::FtdiWriteUserArea(const QString &serial, int16_t v1, int16_t v2, int16_t v3)
{
    const QList<QSerialPortInfo> ports = ftdiPorts();
    const QSerialPortInfo *p = findSerial(ports, serial);
    if (!p)
        return 2;
    FtdiHandle h(*p);
    if (!h.open || ftdi_read_eeprom(h.ctx) < 0 || ftdi_eeprom_decode(h.ctx, 0) < 0)
        return 3;
    QByteArray record = formatUserArea(v1, v2, v3);
    if (ftdi_set_eeprom_user_data(h.ctx, record.constData(), static_cast<int>(record.size())) < 0
        || ftdi_eeprom_build(h.ctx) < 0 || ftdi_write_eeprom(h.ctx) < 0)
        return 4;
    return 0;
}

int SystemFtdi::FtdiReadUserArea(const QString &serial, int16_t *v1, int16_t *v2, int16_t *v3)
{
    const QList<QSerialPortInfo> ports = ftdiPorts();
    const QSerialPortInfo *p = findSerial(ports, serial);
    if (!p)
        return 2;
    FtdiHandle h(*p);
    if (!h.open || ftdi_read_eeprom(h.ctx) < 0 || ftdi_eeprom_decode(h.ctx, 0) < 0)
        return 3;
    unsigned char buf[kEepromSize] = {};
    int addr = 0;
    if (ftdi_get_eeprom_buf(h.ctx, buf, kEepromSize) < 0 || ftdi_get_eeprom_value(h.ctx, USER_DATA_ADDR, &addr) < 0
        || addr <= 0 || addr >= kEepromSize - 2)
        return 4;
    // The user area runs from its address to the checksum at the end.
    parseUserArea(QByteArray(reinterpret_cast<const char *>(buf + addr), kEepromSize - 2 - addr), v1, v2, v3);
    return 0;
}

} // namespace kelvora
