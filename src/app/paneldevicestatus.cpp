/*
 * Answers the data server's questions about the network by passing each one to the object that
 * holds the state, with 0 for the address or time where a position yields no device or recorder.
 */
#include "app/paneldevicestatus.h"

#include "data/intake.h"
#include "devices/devicepanel.h"
#include "link/supervision.h"

namespace kelvora {

bool PanelDeviceStatus::controllerConnected() const
{
    return m_supervision.connected();
}

int PanelDeviceStatus::deviceCount() const
{
    return m_panel.NumOfDevOnPanel();
}

qint64 PanelDeviceStatus::deviceLongAddress(int position) const
{
    const TPanelDevice *p = m_panel.place(position);
    return p ? p->longAddress : 0;
}

qint64 PanelDeviceStatus::deviceLastDataMSecs(int position) const
{
    const DayRecorder *r = m_intake.existingRecorder(position);
    return r ? r->lastDataMSecs() : 0;
}

} // namespace kelvora
