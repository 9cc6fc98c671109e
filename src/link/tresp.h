#pragma once

#include "link/dizi.h"
#include "link/supervisionstate.h"

#include <QObject>

namespace kelvora {

class AppShell;
class TTimer;

// The main window's response handler: turns the controller's answers into
// actions. What others do with them (discovery, measurement data,
// calibration values, the sequence steps) they receive as signals. The
// signals that carry bytes hand out the frame's own buffer, valid only
// during the emission: connect them directly.
class TResp : public QObject, public DIZIResp
{
    Q_OBJECT
public:
    TResp(AppShell &shell, TTimer &pingTimeOutTimer, SupervisionState &state, QObject *parent = nullptr);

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
    // An answer moves the supervision's start-up sequence: run this step.
    void sequenceStepDue(int step);
    // The controller's report has set the sequence running (it was not).
    void sequenceStarted();

private:
    void debugLine(const QString &text);

    AppShell &m_shell;
    TTimer &m_ping;
    SupervisionState &m_state;
};

} // namespace kelvora
