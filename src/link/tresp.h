#pragma once

#include "link/dizi.h"
#include "link/supervisionstate.h"

#include <functional>

namespace kelvora {

class AppShell;
class TTimer;

// The main window's response handler: turns the controller's answers into
// actions. Discovery, measurement data, calibration values and the sequence
// steps are handed on through the hooks that their owners set.
class TResp : public DIZIResp
{
public:
    TResp(AppShell &shell, TTimer &pingTimeOutTimer, SupervisionState &state);

    std::function<void(uint16_t shortAddress, const uint8_t *longAddress, uint8_t type)> onDiscovered;
    std::function<void(uint16_t shortAddress, const uint8_t *data, int length)> onAppData;
    std::function<void(int16_t v1, int16_t v2, int16_t v3)> onCalibrationValues;
    std::function<void(int step)> runSequenceStep;
    // The controller's report has set the sequence running (it was not).
    std::function<void()> sequenceStarted;

    void DiscoverNetworkResp(uint16_t shortAddress, const uint8_t *longAddress, uint8_t type) override;
    void SetTimeResp(uint8_t result) override;
    void GetTimeResp(uint32_t time) override;
    void PingDeviceResp(uint16_t shortAddress) override;
    void AppData(uint16_t shortAddress, const uint8_t *data, int length) override;
    void ForwardCmdAS(int16_t value1, int16_t value2, int16_t value3) override;

    // ctime text of a time in local time ("Wed Mar 16 13:09:04 2016\n").
    static QString ctimeText(uint32_t time);

private:
    void debugLine(const QString &text);
    void step(int n);

    AppShell &m_shell;
    TTimer &m_ping;
    SupervisionState &m_state;
};

} // namespace kelvora
