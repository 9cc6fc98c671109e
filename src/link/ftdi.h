#pragma once

#include <QByteArray>
#include <QList>
#include <QSerialPortInfo>
#include <QString>

#include <cstdint>
#include <future>

namespace kelvora {

// The FTDI USB-serial layer: device list, identity, COM port number and the
// EEPROM user area. Every operation returns 0 on success.
class FtdiLayer
{
public:
    struct DeviceInfo
    {
        QString manufacturer;
        QString manufacturerId;
        QString description;
        QString serial;
    };

    virtual ~FtdiLayer() = default;
    virtual int FtdiGetDeviceCount(int *count) = 0;
    virtual int FtdiGetSerialByIndex(int index, QString *serial) = 0;
    virtual int FtdiReadDeviceInfo(const QString &serial, DeviceInfo *info) = 0;
    virtual int FtdiGetComPort(const QString &serial, int *port) = 0;
    virtual int FtdiWriteUserArea(const QString &serial, int16_t v1, int16_t v2, int16_t v3) = 0;
    virtual int FtdiReadUserArea(const QString &serial, int16_t *v1, int16_t *v2, int16_t *v3) = 0;

    // "%dF%dF%dF" with the values as unsigned 16-bit numbers.
    static QByteArray formatUserArea(int16_t v1, int16_t v2, int16_t v3);
    // Three fields of up to 10 characters, each ended by "F"; the low 16
    // bits of each number, signed.
    static void parseUserArea(const QByteArray &area, int16_t *v1, int16_t *v2, int16_t *v3);
};

// The system's USB-serial adapters of vendor 0x0403; COM port n is the one
// whose device path is the configured prefix followed by n. The EEPROM user
// area goes through libftdi1.
//
// Listing the system's serial ports walks the device tree (udev), which
// takes milliseconds to tens of them. The list is therefore taken on a
// thread of its own: each count answers from the list taken last and
// starts taking the next one, so a device plugged in is seen one search
// later; only the very first count waits for its list. The calls about one
// device answer from the same list as the count before them. A new list is
// taken only when the system's USB-serial adapters changed (one directory
// listing tells), so an idle search costs next to nothing.
class SystemFtdi : public FtdiLayer
{
public:
    explicit SystemFtdi(QString portPrefix);
    ~SystemFtdi() override;

    int FtdiGetDeviceCount(int *count) override;
    int FtdiGetSerialByIndex(int index, QString *serial) override;
    int FtdiReadDeviceInfo(const QString &serial, DeviceInfo *info) override;
    int FtdiGetComPort(const QString &serial, int *port) override;
    int FtdiWriteUserArea(const QString &serial, int16_t v1, int16_t v2, int16_t v3) override;
    int FtdiReadUserArea(const QString &serial, int16_t *v1, int16_t *v2, int16_t *v3) override;

private:
    QString m_prefix;
    QList<QSerialPortInfo> m_ports;
    bool m_listed = false;
    std::future<QList<QSerialPortInfo>> m_next;
    // The adapters as they were when the list (and the next) was taken.
    QByteArray m_listedSignature;
    QByteArray m_nextSignature;
};

} // namespace kelvora
