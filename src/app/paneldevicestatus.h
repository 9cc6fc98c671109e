#pragma once

#include "outputs/tcpdataserver.h"

namespace kelvora {

class ComControllerLink;
class DevicePanel;
class MeasurementIntake;

// The data server's view of the network: the controller's connection from
// the link, the devices from the panel, and their last data from the intake.
class PanelDeviceStatus : public TcpDeviceStatus
{
public:
    PanelDeviceStatus(ComControllerLink &link, const DevicePanel &panel, const MeasurementIntake &intake)
        : m_link(link), m_panel(panel), m_intake(intake)
    {
    }

    bool controllerConnected() const override;
    int deviceCount() const override;
    qint64 deviceLongAddress(int position) const override;
    qint64 deviceLastDataMSecs(int position) const override;

private:
    ComControllerLink &m_link;
    const DevicePanel &m_panel;
    const MeasurementIntake &m_intake;
};

} // namespace kelvora
