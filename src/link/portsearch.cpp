#include "link/portsearch.h"

#include "base/appshell.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "link/comlink.h"
#include "link/ftdi.h"

namespace kelvora {

DeviceSearch::DeviceSearch(AppShell &shell, ComControllerLink &link, FtdiLayer &ftdi, TTimer &searchTimer,
                           QObject *parent)
    : QObject(parent), m_shell(shell), m_link(link), m_ftdi(ftdi), m_timer(searchTimer)
{
    m_timer.setOnTimer([this] { DeviceSearchTimerTimer(); });
}

void DeviceSearch::StartDeviceSearch()
{
    m_timer.setEnabled(true);
    m_lastTried = 0;
}

void DeviceSearch::DeviceSearchTimerTimer()
{
    m_shell.ShowStatusText(TTranslate(m_shell.env()).Lookup(QStringLiteral("MainDialog"), QStringLiteral("|S17|")));
    m_timer.setEnabled(false);
    if (searchUsbMeter)
        searchUsbMeter();
    if (pruneMeters)
        pruneMeters();
    int count = 0;
    if (m_ftdi.FtdiGetDeviceCount(&count) != 0)
        return; // the search has stopped for good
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
        if (info.description == QLatin1String("Mirelo")) {
            if (openMirelo)
                openMirelo(port, serial);
            m_shell.ShowStatusText(info.serial);
            continue;
        }
        if (port == m_lastTried || m_link.state().sequenceRunning)
            continue;
        m_lastTried = port;
        if (m_link.OpenComControllerPort(port))
            m_current = port;
    }
    m_timer.setEnabled(true);
}

} // namespace kelvora
