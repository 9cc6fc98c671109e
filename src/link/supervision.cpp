/*
 * Supervises the controller with a step machine, periodic timers and a ping watchdog. The
 * controller's discovery answer starts the steps, which run 1, 2, 3, 4, 9, 6, 8, 7 and back to 2:
 * time set and read, network discovered, periodic timers started, bindings sent, then low and high
 * alarm levels. m_state.sequenceState names the step due next, which SystemStartUpTimer or an
 * answer from the link sets off. When pings stay unanswered, step 0 ends the sequence and asks for
 * a device search.
 */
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
                                       DevicePanel &panel, DeviceConfigSender &config, QObject *parent)
    : QObject(parent),
      PingTimeOutTimer(QStringLiteral("PingTimeOutTimer"), 2000, false, this),
      SystemStartUpTimer(QStringLiteral("SystemStartUpTimer"), 2000, false, this),
      DiscoverNetworkTimer(QStringLiteral("DiscoverNetworkTimer"), 20000, false, this),
      SetCCTimeTimer(QStringLiteral("SetCCTimeTimer"), 15000, false, this),
      SendPCStartedTimer(QStringLiteral("SendPCStartedTimer"), 30000, false, this),
      m_shell(shell),
      m_link(link),
      m_registry(registry),
      m_panel(panel),
      m_config(config)
{
    SystemStartUpTimer.setOnTimer([this] { SystemStartUpTimerTimer(); });
    DiscoverNetworkTimer.setOnTimer([this] { DiscoverNetworkTimerTimer(); });
    PingTimeOutTimer.setOnTimer([this] { PingTimeOutTimerTimer(); });
    SetCCTimeTimer.setOnTimer([this] { SetCCTimeTimerTimer(); });
    SendPCStartedTimer.setOnTimer([this] { SendPCStartedTimerTimer(); });
    // The link pings the controller on every port it opens: an answer is due.
    connect(&m_link, &ComControllerLink::controllerPinged, this, [this] { PingTimeOutTimer.setEnabled(true); });
    // The answers the link's response handler reports drive the sequence.
    // Each report comes after what the answer means to others (a discovered
    // device is registered before the sequence moves on).
    const TResp &resp = m_link.resp();
    connect(&resp, &TResp::discoveryAnswered, this, &NetworkSupervision::onDiscoveryAnswered);
    // A time answer leads to step 3 whatever step was due; in the normal round it answers the
    // request of step 2.
    connect(&resp, &TResp::controllerTimeReceived, this, [this] { RunSequenceStep(3); });
    connect(&resp, &TResp::pingAnswered, this, &NetworkSupervision::onPingAnswered);
}

void NetworkSupervision::onDiscoveryAnswered(uint16_t shortAddress)
{
    if (shortAddress != 0) {
        // A device answered the discovery of step 3: the sequence goes on.
        if (m_state.discoverPending) {
            m_state.discoverPending = false;
            RunSequenceStep(4);
        }
        return;
    }
    // The Com Controller itself: the sequence starts, or takes its next step
    // at once while it runs.
    PingTimeOutTimer.setEnabled(false);
    // Read before the step runs: the flag is set right after it, and the signal is due only on the
    // change from stopped to running.
    const bool wasRunning = m_state.sequenceRunning;
    RunSequenceStep(wasRunning ? m_state.sequenceState : 1);
    m_state.sequenceRunning = true;
    if (!wasRunning)
        Q_EMIT connectionChanged(true);
}

void NetworkSupervision::onPingAnswered(uint16_t shortAddress)
{
    // Only the controller's answer counts; a late one (after the watchdog
    // gave the controller up) changes nothing.
    if (shortAddress == 0)
        PingTimeOutTimer.setEnabled(false);
}

void NetworkSupervision::stop()
{
    SystemStartUpTimer.setEnabled(false);
    DiscoverNetworkTimer.setEnabled(false);
    PingTimeOutTimer.setEnabled(false);
    SetCCTimeTimer.setEnabled(false);
    SendPCStartedTimer.setEnabled(false);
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
    // Set before the request goes out, so that even an immediate answer finds it.
    m_state.discoverPending = true;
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

// Sends the binding of one panel place per call, the one at sequenceIndex. The index moves on even
// when there is no device at that place, otherwise step 6 would never reach its end.
void NetworkSupervision::SendNextBinding()
{
    SupervisionState &st = m_state;
    if (const TPanelDevice *pl = m_panel.place(st.sequenceIndex)) {
        bool bound = false;
        qint64 partner = 0;
        m_registry.GetDeviceBinding(pl->deviceIndex, &bound, &partner);
        m_config.sendBindingOf(pl->shortAddress, bound, partner);
    }
    ++st.sequenceIndex;
}

// Sends at most one alarm level per call, for the device at sequenceIndex. sequenceState picks the
// level, 8 for low and 7 for high, so steps 7 and 8 must set the state before they call. Devices
// of other types send nothing but still use up one call.
void NetworkSupervision::SendNextAlarmLevel()
{
    SupervisionState &st = m_state;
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

// Runs one step and stores the one due next. Steps 2 and 3 switch the start-up timer off because
// their successor waits for an answer. If that answer does not come, the controller's reply to a
// periodic discovery runs the stored step instead, once DiscoverNetworkTimer has been started.
void NetworkSupervision::RunSequenceStep(int state)
{
    SupervisionState &st = m_state;
    switch (state) {
    case 0: {
        const bool wasRunning = st.sequenceRunning;
        // Cleared before the signals go out, so their receivers find the sequence already stopped.
        st.sequenceRunning = false;
        SetCCTimeTimer.setEnabled(false);
        Q_EMIT deviceSearchWanted();
        // Back to the quick pace of the start, which step 9 slows down to 10 s.
        SystemStartUpTimer.setInterval(2000);
        st.sequenceState = 1;
        if (wasRunning)
            Q_EMIT connectionChanged(false);
        break;
    }
    case 1:
        SendSetTime();
        SystemStartUpTimer.setEnabled(true);
        st.sequenceState = 2;
        break;
    case 2:
        SystemStartUpTimer.setEnabled(false);
        SendGetTime();
        st.sequenceState = 3;
        break;
    case 3:
        SystemStartUpTimer.setEnabled(false);
        SendDiscover();
        st.sequenceState = 4;
        break;
    case 4:
        SystemStartUpTimer.setEnabled(true);
        st.sequenceState = 9;
        break;
    case 5:
        break;
    case 6:
        SystemStartUpTimer.setEnabled(true);
        // With 3 places, the runs at index 0, 1 and 2 handle one place each; the fourth sets the
        // index back to 0 for the passes over the devices and goes on to step 8.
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
        SystemStartUpTimer.setEnabled(true);
        if (st.sequenceIndex < m_registry.GetNumberOfDevices()) {
            st.sequenceState = 7;
            SendNextAlarmLevel();
        } else {
            st.sequenceIndex = 0;
            m_shell.ShowStatusText(QStringLiteral("Display High Treshold Values Updated"));
            // The round begins again by reading the time; the time itself is set by SetCCTimeTimer
            // from now on, not by step 1.
            st.sequenceState = 2;
        }
        break;
    case 8:
        SystemStartUpTimer.setEnabled(true);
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
        DiscoverNetworkTimer.setEnabled(true);
        SystemStartUpTimer.setEnabled(true);
        SetCCTimeTimer.setEnabled(true);
        SendPCStartedTimer.setEnabled(true);
        // The first message follows after 5 s; the timer's handler then puts the interval back to
        // 30 s.
        SendPCStartedTimer.setInterval(5000);
        // From here on the timer handles one panel place or device every 10 s, though a discovery
        // answer from the controller can bring a step forward.
        SystemStartUpTimer.setInterval(10000);
        st.sequenceState = 6;
        break;
    default:
        break;
    }
}

void NetworkSupervision::SystemStartUpTimerTimer()
{
    RunSequenceStep(m_state.sequenceState);
}

void NetworkSupervision::DiscoverNetworkTimerTimer()
{
    PingTimeOutTimer.setEnabled(true);
    // The count starts at 1 because the ping sent below is the first try.
    m_state.pingRetries = 1;
    m_link.dizi().PingDevice(0);
    m_link.dizi().DiscoverNetwork();
}

// Runs every 2 s while an answer is due. After a ping from DiscoverNetworkTimerTimer, five ticks
// raise the count from 1 to 6 and send another ping each; the sixth, about 12 s after the first
// ping, gives the controller up through step 0. That is well before the next periodic ping at 20
// s.
void NetworkSupervision::PingTimeOutTimerTimer()
{
    SupervisionState &st = m_state;
    if (st.pingRetries < 6) {
        ++st.pingRetries;
        m_link.dizi().PingDevice(0);
        return;
    }
    PingTimeOutTimer.setEnabled(false);
    RunSequenceStep(0);
}

void NetworkSupervision::SetCCTimeTimerTimer()
{
    SendSetTime();
}

void NetworkSupervision::SendPCStartedTimerTimer()
{
    SendPCStarted();
    SendPCStartedTimer.setInterval(30000);
}

void NetworkSupervision::ForceDiscoverNetworkClick()
{
    m_shell.ShowStatusText(text("|S3|"));
    // discoverPending is left as it is, so this request does not by itself let a device's answer
    // move the sequence; the controller's own answer still does.
    m_link.dizi().DiscoverNetwork();
}

void NetworkSupervision::ForceSetComcontrollertimeClick()
{
    SendSetTime();
}

} // namespace kelvora
