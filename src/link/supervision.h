#pragma once

#include "base/ttimer.h"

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
// again and again, and a ping watchdog that notices a lost controller. The
// controller's answers move the sequence through the link's response
// handler.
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

    void SystemStartUpTimerTimer();
    void DiscoverNetworkTimerTimer();
    void PingTimeOutTimerTimer();
    void SetCCTimeTimerTimer();
    void SendPCStartedTimerTimer();

    // The sequence's steps (2 s), discovery (20 s), the controller's clock
    // (15 s) and "PC started" (30 s); the ping watchdog is the link's.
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

    AppShell &m_shell;
    ComControllerLink &m_link;
    TDeviceManager &m_registry;
    DevicePanel &m_panel;
    DeviceConfigSender &m_config;
    TTimer &m_ping;
};

} // namespace kelvora
