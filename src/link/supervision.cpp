#include "link/supervision.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "link/comlink.h"
#include "link/deviceconfig.h"

namespace kelvora {

NetworkSupervision::NetworkSupervision(AppShell &shell, ComControllerLink &link, TDeviceManager &registry,
                                       DevicePanel &panel, DeviceConfigSender &config, TTimer &systemStartUp,
                                       TTimer &discoverNetwork, TTimer &pingTimeOut, TTimer &setCCTime,
                                       TTimer &sendPCStarted, QObject *parent)
    : QObject(parent),
      m_shell(shell),
      m_link(link),
      m_registry(registry),
      m_panel(panel),
      m_config(config),
      m_startUp(systemStartUp),
      m_discover(discoverNetwork),
      m_ping(pingTimeOut),
      m_setTime(setCCTime),
      m_pcStarted(sendPCStarted)
{
    m_startUp.setOnTimer([this] { SystemStartUpTimerTimer(); });
    m_discover.setOnTimer([this] { DiscoverNetworkTimerTimer(); });
    m_ping.setOnTimer([this] { PingTimeOutTimerTimer(); });
    m_setTime.setOnTimer([this] { SetCCTimeTimerTimer(); });
    m_pcStarted.setOnTimer([this] { SendPCStartedTimerTimer(); });
    // The answers of the link's own response handler drive the sequence.
    connect(&m_link.resp(), &TResp::sequenceStepDue, this, &NetworkSupervision::RunSequenceStep);
    connect(&m_link.resp(), &TResp::sequenceStarted, this, [this] { Q_EMIT connectionChanged(true); });
}

QString NetworkSupervision::text(const char *key) const
{
    return TTranslate(m_shell.env()).Lookup(QStringLiteral("MainDialog"), QLatin1String(key));
}

void NetworkSupervision::SendSetTime()
{
    m_shell.ShowStatusText(text("|S14|"));
    m_link.dizi().SetTime(static_cast<uint32_t>(Clock::nowSecs()));
}

void NetworkSupervision::SendGetTime()
{
    m_shell.ShowStatusText(text("|S16|"));
    m_link.dizi().GetTime();
}

void NetworkSupervision::SendDiscover()
{
    m_shell.ShowStatusText(text("|S3|"));
    m_link.state().discoverPending = true;
    m_link.dizi().DiscoverNetwork();
}

void NetworkSupervision::SendPCStarted()
{
    m_link.dizi().PCStarted();
    m_shell.ShowStatusText(QStringLiteral("PC Started"));
}

void NetworkSupervision::SendPCStopped()
{
    m_link.dizi().PCStopped();
    m_shell.ShowStatusText(QStringLiteral("PC Stopped"));
}

void NetworkSupervision::SendNextBinding()
{
    SupervisionState &st = m_link.state();
    if (const TPanelDevice *pl = m_panel.place(st.sequenceIndex)) {
        bool bound = false;
        qint64 partner = 0;
        m_registry.GetDeviceBinding(pl->deviceIndex, &bound, &partner);
        m_config.sendBindingOf(pl->shortAddress, bound, partner);
    }
    ++st.sequenceIndex;
}

void NetworkSupervision::SendNextAlarmLevel()
{
    SupervisionState &st = m_link.state();
    int type = 0, sa = 0, low = 0, high = 0;
    if (m_registry.GetKVRDeviceData(st.sequenceIndex, &type, nullptr, nullptr, &sa, nullptr, &low, &high)
        && type == devtype::AudioLevelIndicator) {
        if (st.sequenceState == 8)
            m_config.sendAlarmThreshold(sa, AlarmThreshold::Low, low);
        else if (st.sequenceState == 7)
            m_config.sendAlarmThreshold(sa, AlarmThreshold::High, high);
    }
    ++st.sequenceIndex;
}

void NetworkSupervision::RunSequenceStep(int state)
{
    SupervisionState &st = m_link.state();
    switch (state) {
    case 0: {
        const bool wasRunning = st.sequenceRunning;
        st.sequenceRunning = false;
        m_setTime.setEnabled(false);
        Q_EMIT deviceSearchWanted();
        m_startUp.setInterval(2000);
        st.sequenceState = 1;
        if (wasRunning)
            Q_EMIT connectionChanged(false);
        break;
    }
    case 1:
        SendSetTime();
        m_startUp.setEnabled(true);
        st.sequenceState = 2;
        break;
    case 2:
        m_startUp.setEnabled(false);
        SendGetTime();
        st.sequenceState = 3;
        break;
    case 3:
        m_startUp.setEnabled(false);
        SendDiscover();
        st.sequenceState = 4;
        break;
    case 4:
        m_startUp.setEnabled(true);
        st.sequenceState = 9;
        break;
    case 5:
        break;
    case 6:
        m_startUp.setEnabled(true);
        if (st.sequenceIndex < m_panel.NumOfDevOnPanel()) {
            SendNextBinding();
            st.sequenceState = 6;
        } else {
            st.sequenceIndex = 0;
            m_shell.ShowStatusText(QStringLiteral("Binding Table Updated"));
            st.sequenceState = 8;
        }
        break;
    case 7:
        m_startUp.setEnabled(true);
        if (st.sequenceIndex < m_registry.GetNumberOfDevices()) {
            st.sequenceState = 7;
            SendNextAlarmLevel();
        } else {
            st.sequenceIndex = 0;
            m_shell.ShowStatusText(QStringLiteral("Display High Treshold Values Updated"));
            st.sequenceState = 2;
        }
        break;
    case 8:
        m_startUp.setEnabled(true);
        if (st.sequenceIndex < m_registry.GetNumberOfDevices()) {
            st.sequenceState = 8;
            SendNextAlarmLevel();
        } else {
            st.sequenceIndex = 0;
            m_shell.ShowStatusText(QStringLiteral("Display Low Treshold Values Updated"));
            st.sequenceState = 7;
        }
        break;
    case 9:
        m_discover.setEnabled(true);
        m_startUp.setEnabled(true);
        m_setTime.setEnabled(true);
        m_pcStarted.setEnabled(true);
        m_pcStarted.setInterval(5000);
        m_startUp.setInterval(10000);
        st.sequenceState = 6;
        break;
    default:
        break;
    }
}

void NetworkSupervision::SystemStartUpTimerTimer()
{
    RunSequenceStep(m_link.state().sequenceState);
}

void NetworkSupervision::DiscoverNetworkTimerTimer()
{
    m_ping.setEnabled(true);
    m_link.state().pingRetries = 1;
    m_link.dizi().PingDevice(0);
    m_link.dizi().DiscoverNetwork();
}

void NetworkSupervision::PingTimeOutTimerTimer()
{
    SupervisionState &st = m_link.state();
    if (st.pingRetries < 6) {
        ++st.pingRetries;
        m_link.dizi().PingDevice(0);
        return;
    }
    m_ping.setEnabled(false);
    RunSequenceStep(0);
}

void NetworkSupervision::SetCCTimeTimerTimer()
{
    SendSetTime();
}

void NetworkSupervision::SendPCStartedTimerTimer()
{
    SendPCStarted();
    m_pcStarted.setInterval(30000);
}

void NetworkSupervision::ForceDiscoverNetworkClick()
{
    m_shell.ShowStatusText(text("|S3|"));
    m_link.dizi().DiscoverNetwork();
}

void NetworkSupervision::ForceSetComcontrollertimeClick()
{
    SendSetTime();
}

} // namespace kelvora
