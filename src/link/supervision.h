#pragma once

#include <QObject>

#include <functional>

namespace kelvora {

class AppShell;
class ComControllerLink;
class DevicePanel;
class MainCore;
class TTimer;

// Keeps the radio network supervised: a start-up sequence driven by one
// timer and by the controller's answers, periodic time setting, discovery
// and "PC started" announcements, bindings and indicator thresholds sent
// again and again, and a ping watchdog that notices a lost controller.
class NetworkSupervision : public QObject
{
    Q_OBJECT
public:
    NetworkSupervision(AppShell &shell, ComControllerLink &link, DevicePanel &panel, TTimer &systemStartUp,
                       TTimer &discoverNetwork, TTimer &pingTimeOut, TTimer &setCCTime, TTimer &sendPCStarted,
                       QObject *parent = nullptr);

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

    // Started by step 0: the port search takes over.
    std::function<void()> StartDeviceSearch;

Q_SIGNALS:
    // The controller answered and the sequence runs, or it was lost (step 0).
    void connectionChanged(bool connected);

private:
    QString text(const char *key) const;

    AppShell &m_shell;
    ComControllerLink &m_link;
    DevicePanel &m_panel;
    TTimer &m_startUp;
    TTimer &m_discover;
    TTimer &m_ping;
    TTimer &m_setTime;
    TTimer &m_pcStarted;
};

} // namespace kelvora
