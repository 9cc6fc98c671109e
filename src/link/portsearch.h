#pragma once

#include "base/ttimer.h"

#include <QObject>

#include <vector>

namespace kelvora {

class AppShell;
class ComControllerLink;
class FtdiLayer;
class NetworkSupervision;
class SearchParticipant;

// The periodic device search: every 5 seconds it gives each participant (the
// sources of directly connected devices) its tick and the FTDI adapters
// found, and tries every adapter no participant took as the Com Controller
// until the network answers. A controller port whose line hung up is tried
// again by its path on every tick until something answers on an open port,
// so a controller on any serial device (a pseudo-terminal, an adapter the
// FTDI list does not show) comes back by itself. Whether the network answers
// it asks the supervision.
class DeviceSearch : public QObject
{
    Q_OBJECT
public:
    DeviceSearch(AppShell &shell, ComControllerLink &link, const NetworkSupervision &supervision, FtdiLayer &ftdi,
                 QObject *parent = nullptr);

    // Port numbers start at 0 (/dev/ttyUSB0), so "nothing tried" is -1.
    static constexpr int kNoPort = -1;

    void StartDeviceSearch();
    void DeviceSearchTimerTimer();
    // The open controller port hung up (and was closed).
    void ComControllerPortLost(int port);

    int lastTriedPort() const { return m_lastTried; }
    // The lost port waiting to be reopened, kNoPort when none.
    int reopenPort() const { return m_reopen; }
    int currentPort() const { return m_current; }
    void setCurrentPort(int port) { m_current = port; }

    // Stops the search's tick (shutdown).
    void stop();

    // The search's tick (5 s), enabled while the controller is sought.
    TTimer DeviceSearchTimer;

    // A participant gets every tick, in the order they were added, and is
    // asked about every port an earlier one did not take. It must outlive
    // the search.
    void addParticipant(SearchParticipant *participant);

private:
    AppShell &m_shell;
    ComControllerLink &m_link;
    const NetworkSupervision &m_supervision;
    FtdiLayer &m_ftdi;
    // Tries the lost controller port again; true when it opened.
    bool reopenLostPort(bool openedThisTick);

    std::vector<SearchParticipant *> m_participants;

    int m_lastTried = kNoPort;
    int m_current = 1;
    int m_reopen = kNoPort;
};

} // namespace kelvora
