#pragma once

#include "link/dizi.h"

#include <QObject>

namespace kelvora {

class AppShell;

// The link's response handler: reports the controller's answers. It keeps
// no state of its own; what others do with an answer (discovery,
// measurement data, calibration values, the supervision's sequence and ping
// watchdog) they do on its signals. The signals that carry bytes hand out
// the frame's own buffer, valid only during the emission: connect them
// directly.
class TResp : public QObject, public DIZIResp
{
    Q_OBJECT
public:
    explicit TResp(AppShell &shell, QObject *parent = nullptr);

    void DiscoverNetworkResp(uint16_t shortAddress, const uint8_t *longAddress, uint8_t type) override;
    void SetTimeResp(uint8_t result) override;
    void GetTimeResp(uint32_t time) override;
    void PingDeviceResp(uint16_t shortAddress) override;
    void AppData(uint16_t shortAddress, const uint8_t *data, int length) override;
    void ForwardCmdAS(int16_t value1, int16_t value2, int16_t value3) override;

    // ctime text of a time in local time ("Wed Mar 16 13:09:04 2016\n").
    static QString ctimeText(uint32_t time);

Q_SIGNALS:
    // A device answered a network discovery (the controller with address 0).
    void deviceDiscovered(uint16_t shortAddress, const uint8_t *longAddress, uint8_t type);
    // Application data of a device: a measurement or fast record.
    void appDataReceived(uint16_t shortAddress, const uint8_t *data, int length);
    // A sampler's calibration values.
    void calibrationValuesReceived(int16_t value1, int16_t value2, int16_t value3);
    // A discovery answer from this address (0: the controller itself), once
    // deviceDiscovered has been handled.
    void discoveryAnswered(uint16_t shortAddress);
    // The controller told its clock (shown in the status line already).
    void controllerTimeReceived(uint32_t time);
    // A device answered a ping (0: the controller).
    void pingAnswered(uint16_t shortAddress);

private:
    void debugLine(const QString &text);

    AppShell &m_shell;
};

} // namespace kelvora
