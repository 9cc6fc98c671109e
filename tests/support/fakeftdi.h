/*
 * Replaces the FTDI driver by a plain list that a test fills, and offers a helper that takes
 * written line bytes apart again. Callers go from the count to an index, from the index to a
 * serial, and use the serial for everything else. A result of 0 means success; on any other result
 * the output arguments are left as they were.
 */
#pragma once

#include "link/ftdi.h"

#include <QList>

namespace kelvora::test {

// A list of FTDI adapters as a test describes them.
class FakeFtdi : public FtdiLayer
{
public:
    struct Device
    {
        QString serial;
        QString description;
        int port = 0;
        QByteArray userArea;
    };
    QList<Device> devices;
    bool countFails = false;

    int FtdiGetDeviceCount(int *count) override
    {
        if (countFails)
            return 1;
        *count = static_cast<int>(devices.size());
        return 0;
    }
    int FtdiGetSerialByIndex(int index, QString *serial) override
    {
        if (index < 0 || index >= devices.size())
            return 1;
        *serial = devices[index].serial;
        return 0;
    }
    int FtdiReadDeviceInfo(const QString &serial, DeviceInfo *info) override
    {
        // The first device with the serial wins, here and in the methods below, so a test that
        // lists a serial twice reaches only the first.
        for (const Device &d : devices)
            if (d.serial == serial) {
                info->description = d.description;
                info->serial = d.serial;
                return 0;
            }
        return 2;
    }
    int FtdiGetComPort(const QString &serial, int *port) override
    {
        for (const Device &d : devices)
            if (d.serial == serial) {
                *port = d.port;
                return 0;
            }
        return 2;
    }
    int FtdiWriteUserArea(const QString &serial, int16_t v1, int16_t v2, int16_t v3) override
    {
        for (Device &d : devices)
            if (d.serial == serial) {
                // Kept in its formatted form, so that reading back goes through parseUserArea()
                // and a test can also put in bytes of its own.
                d.userArea = formatUserArea(v1, v2, v3);
                return 0;
            }
        return 2;
    }
    int FtdiReadUserArea(const QString &serial, int16_t *v1, int16_t *v2, int16_t *v3) override
    {
        for (const Device &d : devices)
            if (d.serial == serial) {
                parseUserArea(d.userArea, v1, v2, v3);
                return 0;
            }
        return 2;
    }
};

// Cuts the bytes written to the line into frame bodies (check byte removed).
inline QList<QByteArray> framesOf(const QByteArray &wire)
{
    QList<QByteArray> frames;
    QByteArray cur;
    bool esc = false;
    for (char ch : wire) {
        const auto b = static_cast<uint8_t>(ch);
        if (esc) {
            // C3 C4 stands for a C0 within the data and C3 C5 for a C3; another byte after C3 is
            // taken as it is.
            cur.append(static_cast<char>(b == 0xC4 ? 0xC0 : b == 0xC5 ? 0xC3 : b));
            esc = false;
        } else if (b == 0xC0) {
            // C0 both opens and closes a frame, so nothing lies between two in a row. C0 01 02 03
            // C0 gives the one body 01 02, with 03 dropped as the check byte.
            if (!cur.isEmpty())
                frames << cur.left(cur.size() - 1);
            cur.clear();
        } else if (b == 0xC3) {
            esc = true;
        } else {
            cur.append(ch);
        }
    }
    // Bytes after the last C0 belong to an unfinished frame and are not returned.
    return frames;
}

} // namespace kelvora::test
