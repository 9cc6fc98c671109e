#pragma once

#include <QObject>

#include <functional>

namespace kelvora {

class AppShell;
class ComControllerLink;
class FtdiLayer;
class TTimer;

// The periodic device search: every 5 seconds it looks for the USB sound
// level meter, and tries every FTDI adapter that is not a Mirelo meter as the
// Com Controller until the network answers.
class DeviceSearch : public QObject
{
    Q_OBJECT
public:
    DeviceSearch(AppShell &shell, ComControllerLink &link, FtdiLayer &ftdi, TTimer &searchTimer,
                 QObject *parent = nullptr);

    void StartDeviceSearch();
    void DeviceSearchTimerTimer();

    int lastTriedPort() const { return m_lastTried; }
    int currentPort() const { return m_current; }
    void setCurrentPort(int port) { m_current = port; }

    // Meter parts of the search, set by the meter link.
    std::function<void()> searchUsbMeter;
    std::function<void()> pruneMeters;
    std::function<void(int port, const QString &serial)> openMirelo;

private:
    AppShell &m_shell;
    ComControllerLink &m_link;
    FtdiLayer &m_ftdi;
    TTimer &m_timer;
    int m_lastTried = 0;
    int m_current = 1;
};

} // namespace kelvora
