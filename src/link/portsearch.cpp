/*
 * Looks for the controller's serial port once per timer tick. A tick first runs the participants,
 * then walks the adapter list, offers each port to them and opens unclaimed ones as the
 * controller's while the network is not connected; last it retries a port that was lost.
 * m_lastTried keeps the walk from opening the same port twice in a row, and m_reopen holds the
 * lost port until frames arrive. The timer is off during a tick, and the way out of the tick
 * decides whether it starts again.
 */
#include "link/portsearch.h"

#include "base/appshell.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "link/comlink.h"
#include "link/ftdi.h"
#include "link/searchparticipant.h"
#include "link/supervision.h"

#include <QMetaMethod>

namespace kelvora {

DeviceSearch::DeviceSearch(AppShell &shell, ComControllerLink &link, const NetworkSupervision &supervision,
                           FtdiLayer &ftdi, QObject *parent)
    : QObject(parent),
      DeviceSearchTimer(QStringLiteral("DeviceSearchTimer"), 5000, false, this),
      m_shell(shell),
      m_link(link),
      m_supervision(supervision),
      m_ftdi(ftdi)
{
    DeviceSearchTimer.setOnTimer([this] { DeviceSearchTimerTimer(); });
}

void DeviceSearch::addParticipant(SearchParticipant *participant)
{
    if (participant)
        m_participants.push_back(participant);
}

void DeviceSearch::StartDeviceSearch()
{
    DeviceSearchTimer.setEnabled(true);
    // Forgetting the last try lets the same adapter be opened again in the new search.
    m_lastTried = kNoPort;
}

void DeviceSearch::stop()
{
    DeviceSearchTimer.setEnabled(false);
}

void DeviceSearch::ComControllerPortLost(int port)
{
    if (port < 0)
        return;
    // The walk over the adapters may skip this port because m_lastTried still names it; the retry
    // goes through m_reopen instead.
    m_reopen = port;
    m_shell.WriteLog(QStringLiteral("Com Controller port %1 is tried again every %2 s")
                         .arg(m_link.portPath(port))
                         .arg(DeviceSearchTimer.interval() / 1000));
    DeviceSearchTimer.setEnabled(true);
}

bool DeviceSearch::reopenLostPort(bool openedThisTick)
{
    if (m_reopen == kNoPort)
        return false;
    const bool healthy = m_link.port() && !m_link.port()->lineLost();
    if (healthy && m_link.framesSinceOpen() > 0) {
        // Something answers on the open port: the controller is back.
        m_reopen = kNoPort;
        return false;
    }
    // A candidate opened in this tick gets its chance first, and a healthy
    // port on the lost path is left to the ping.
    if (openedThisTick || (healthy && m_link.portNumber() == m_reopen))
        return false;
    // m_reopen stays set after a success too: an open path proves nothing until a frame arrives,
    // and the check above clears it on a later tick.
    if (!m_link.OpenComControllerPort(m_reopen))
        return false;
    m_shell.WriteLog(QStringLiteral("Com Controller port %1 opened again").arg(m_link.portPath(m_reopen)));
    m_current = m_reopen;
    return true;
}

void DeviceSearch::DeviceSearchTimerTimer()
{
    m_shell.ShowStatusText(TTranslate(m_shell.env()).Lookup(QStringLiteral("MainDialog"), QStringLiteral("|S17|")));
    DeviceSearchTimer.setEnabled(false);
    for (SearchParticipant *p : m_participants)
        p->searchTick();
    int count = 0;
    if (m_ftdi.FtdiGetDeviceCount(&count) != 0) {
        // The FTDI search has stopped for good; a lost port is still tried
        // by its path until it is back.
        reopenLostPort(false);
        // Without a lost port the timer stays off until StartDeviceSearch or ComControllerPortLost
        // starts it.
        if (m_reopen != kNoPort)
            DeviceSearchTimer.setEnabled(true);
        return;
    }
    bool opened = false;
    for (int i = count - 1; i >= 0; --i) {
        QString serial;
        if (m_ftdi.FtdiGetSerialByIndex(i, &serial) != 0)
            continue;
        FtdiLayer::DeviceInfo info;
        if (m_ftdi.FtdiReadDeviceInfo(serial, &info) != 0)
            continue;
        int port = 0;
        if (m_ftdi.FtdiGetComPort(serial, &port) != 0)
            continue;
        const FoundPort found{port, serial, info.description};
        bool claimed = false;
        for (SearchParticipant *p : m_participants)
            if ((claimed = p->claimPort(found)))
                break;
        if (claimed) {
            m_shell.ShowStatusText(info.serial);
            continue;
        }
        // A lone unclaimed adapter is opened once and then given time to answer, not opened anew
        // every 5 seconds.
        if (port == m_lastTried || m_supervision.connected())
            continue;
        // Noted before opening, so a port that fails to open counts as tried as well.
        m_lastTried = port;
        if (m_link.OpenComControllerPort(port)) {
            m_current = port;
            opened = true;
        }
    }
    reopenLostPort(opened);
    DeviceSearchTimer.setEnabled(true);
}

} // namespace kelvora
