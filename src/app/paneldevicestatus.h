#pragma once

#include "outputs/tcpdataserver.h"

namespace kelvora {

class DevicePanel;
class MeasurementIntake;
class NetworkSupervision;

// The data server's view of the network: the controller's connection from
// the supervision, the devices from the panel, and their last data from the
// intake.
class PanelDeviceStatus : public TcpDeviceStatus
{
public:
    PanelDeviceStatus(const NetworkSupervision &supervision, const DevicePanel &panel,
                      const MeasurementIntake &intake)
        : m_supervision(supervision), m_panel(panel), m_intake(intake)
    {
    }

    bool controllerConnected() const override;
    int deviceCount() const override;
    qint64 deviceLongAddress(int position) const override;
    qint64 deviceLastDataMSecs(int position) const override;

private:
    const NetworkSupervision &m_supervision;
    const DevicePanel &m_panel;
    const MeasurementIntake &m_intake;
};

} // namespace kelvora
