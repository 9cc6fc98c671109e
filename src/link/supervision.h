#pragma once

#include "base/ttimer.h"
#include "link/supervisionstate.h"

#include <QObject>

namespace kelvora {

class AppShell;
class ComControllerLink;
class DeviceConfigSender;
class DevicePanel;
class TDeviceManager;

// Keeps the radio network supervised: a start-up sequence driven by one
// timer and by the controller's answers, periodic time setting, discovery
// and "PC started" announcements, bindings and indicator thresholds sent
// again and again, and a ping watchdog that notices a lost controller. It
// alone writes its state and drives its timers: the link's response handler
// only reports the answers (discovery, the controller's clock, pings), and
// the link reports the ping it sends when it opens a port. Others ask
// connected() and state().
class NetworkSupervision : public QObject
{
    Q_OBJECT
public:
    NetworkSupervision(AppShell &shell, ComControllerLink &link, TDeviceManager &registry, DevicePanel &panel,
                       DeviceConfigSender &config, QObject *parent = nullptr);

    void RunSequenceStep(int state);
    void SendSetTime();
    void SendGetTime();
    void SendDiscover();
    void SendPCStarted();
    void SendPCStopped();
    void SendNextBinding();
    void SendNextAlarmLevel();
    void ForceDiscoverNetworkClick();
    void ForceSetComcontrollertimeClick();

    // The controller answered and the sequence runs (until the watchdog
    // gives it up or the controller is deleted).
    bool connected() const { return m_state.sequenceRunning; }
    const SupervisionState &state() const { return m_state; }

    // Stops every timer of the supervision, the ping watchdog included
    // (shutdown); the state stays as it is.
    void stop();

    void SystemStartUpTimerTimer();
    void DiscoverNetworkTimerTimer();
    void PingTimeOutTimerTimer();
    void SetCCTimeTimerTimer();
    void SendPCStartedTimerTimer();

    // The ping watchdog (2 s: armed by each ping to the controller, stopped
    // by its answer), the sequence's steps (2 s), discovery (20 s), the
    // controller's clock (15 s) and "PC started" (30 s).
    TTimer PingTimeOutTimer;
    TTimer SystemStartUpTimer;
    TTimer DiscoverNetworkTimer;
    TTimer SetCCTimeTimer;
    TTimer SendPCStartedTimer;

Q_SIGNALS:
    // Step 0: the controller is lost (or deleted) and the port search takes
    // over (StartDeviceSearch).
    void deviceSearchWanted();
    // The controller answered and the sequence runs, or it was lost (step 0).
    void connectionChanged(bool connected);

private:
    QString text(const char *key) const;
    // The response handler's reports.
    void onDiscoveryAnswered(uint16_t shortAddress);
    void onPingAnswered(uint16_t shortAddress);

    AppShell &m_shell;
    ComControllerLink &m_link;
    TDeviceManager &m_registry;
    DevicePanel &m_panel;
    DeviceConfigSender &m_config;
    SupervisionState m_state;
};

} // namespace kelvora
