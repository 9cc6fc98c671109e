#include "app/maincore.h"

#include "app/configkeys.h"
#include "app/ttranslate.h"
#include "data/daysetcache.h"

#include <QDir>
#include <QThread>

namespace kelvora {

MainCore::MainCore(AppEnvironment env, UserPrompts &prompts, FtdiLayer *ftdi, QObject *parent)
    : QObject(parent),
      Timer1(QStringLiteral("Timer1"), 10, true, this),
      SystemStartUpTimer(QStringLiteral("SystemStartUpTimer"), 2000, false, this),
      DiscoverNetworkTimer(QStringLiteral("DiscoverNetworkTimer"), 20000, false, this),
      DeviceSearchTimer(QStringLiteral("DeviceSearchTimer"), 5000, false, this),
      PingTimeOutTimer(QStringLiteral("PingTimeOutTimer"), 2000, false, this),
      SetCCTimeTimer(QStringLiteral("SetCCTimeTimer"), 15000, false, this),
      SendPCStartedTimer(QStringLiteral("SendPCStartedTimer"), 30000, false, this),
      CCHistoryDataProgressBarTimer(QStringLiteral("CCHistoryDataProgressBarTimer"), 5000, false, this),
      TcpServerTimer(QStringLiteral("TcpServerTimer"), 5000, true, this),
      ClearProgressBarTimer(QStringLiteral("ClearProgressBarTimer"), 6000, false, this),
      MLOtimeTimer(QStringLiteral("MLOtimeTimer"), 60000, true, this),
      m_shell(std::move(env), this),
      m_prompts(prompts),
      m_deviceFile(m_shell)
{
    m_link = new ComControllerLink(m_shell, Timer1, PingTimeOutTimer, this);
    m_panel = new DevicePanel(m_shell, m_prompts, this);
    m_discovery = std::make_unique<DeviceDiscovery>(m_shell, *m_panel, m_prompts);
    m_intake = new MeasurementIntake(m_shell, *m_panel, CCHistoryDataProgressBarTimer, ClearProgressBarTimer, this);
    DaySetCache::setFolder(m_shell.dataFolder() + QStringLiteral("AudioSamplerData"));

    m_link->resp().onAppData = [this](uint16_t a, const uint8_t *data, int n) {
        m_intake->handleRecord(a, data, n);
    };
    m_intake->startDiscovery = [this] { m_link->dizi().DiscoverNetwork(); };

    m_supervision = new NetworkSupervision(m_shell, *m_link, *m_panel, SystemStartUpTimer, DiscoverNetworkTimer,
                                           PingTimeOutTimer, SetCCTimeTimer, SendPCStartedTimer, this);
    if (!ftdi) {
        m_ownFtdi = std::make_unique<SystemFtdi>(ComControllerLink::portPath(0, config().read(cfg::PortPathPrefix)).chopped(1));
        ftdi = m_ownFtdi.get();
    }
    m_search = new DeviceSearch(m_shell, *m_link, *ftdi, DeviceSearchTimer, this);
    m_supervision->StartDeviceSearch = [this] { m_search->StartDeviceSearch(); };

    m_tcp = new TcpDataServer(m_shell, m_shell.env().versionText, this);
    m_tcp->controllerConnected = [this] { return m_link->state().sequenceRunning; };
    m_tcp->deviceCount = [this] { return m_panel->NumOfDevOnPanel(); };
    m_tcp->deviceLongAddress = [this](int p) { return m_panel->place(p)->longAddress; };
    m_tcp->deviceLastDataMSecs = [this](int p) {
        const DayRecorder *r = m_intake->existingRecorder(p);
        return r ? r->lastDataMSecs() : qint64(0);
    };
    TcpServerTimer.setOnTimer([this] { m_tcp->TcpServerTimerTimer(); });
    m_intake->tcpLine = [this](bool history, float laeq, float lcpeak, qint64 la, const QDateTime &t) {
        m_tcp->SendDataLine(history, laeq, lcpeak, la, t);
    };

    TDeviceManager::setSaver([this](const TDeviceManager &reg) { m_deviceFile.saveRegistry(reg); });
    TDeviceManager::setLog([this](const QString &t) { m_shell.WriteLog(t); });

    m_link->resp().onDiscovered = [this](uint16_t a, const uint8_t *bytes, uint8_t type) {
        m_discovery->DeviceDiscovered(a, bytes, type);
    };
    m_link->panelCount = [this] { return m_panel->NumOfDevOnPanel(); };
    m_link->panelShortAddress = [this](int i) {
        const TPanelDevice *p = m_panel->place(i);
        return p ? p->shortAddress : -1;
    };
}

MainCore::~MainCore()
{
    TDeviceManager::setSaver({});
    TDeviceManager::setLog({});
    // The subsystems write to the shell and use the panel and the link as
    // they go: they go first, while those are still there.
    delete m_tcp;
    m_tcp = nullptr;
    delete m_search;
    m_search = nullptr;
    delete m_supervision;
    m_supervision = nullptr;
    delete m_intake;
    m_intake = nullptr;
    m_discovery.reset();
    delete m_link;
    m_link = nullptr;
    delete m_panel;
    m_panel = nullptr;
}

void MainCore::ReloadDeviceOnPanel()
{
    m_panel->clearPlaces();
    m_registry.ClearDevices();
    m_shell.WriteLog(QStringLiteral("ReloadDeviceOnPanel: Load device info from XML file"));
    m_deviceFile.LoadKVRDevicesFromXMLFile(m_registry);
    m_panel->LoadDevicesToDevicePanel();
}

QList<TTimer *> MainCore::allTimers()
{
    return {&DeviceSearchTimer,   &SystemStartUpTimer, &DiscoverNetworkTimer,
            &PingTimeOutTimer,    &m_shell.StatusBarTextTimer(), &SetCCTimeTimer,
            &SendPCStartedTimer,  &CCHistoryDataProgressBarTimer, &ClearProgressBarTimer,
            &TcpServerTimer,      &MLOtimeTimer,       &Timer1};
}

void MainCore::startUp()
{
    // The data folder exists already (the environment creates it); the
    // language files ship with the program and are put in place once.
    QDir().mkpath(m_shell.dataFolder());
    TTranslate::installShippedLanguages(m_shell.env());

    m_shell.setDebugOn(false);

    const Config &c = config();
    m_search->setCurrentPort(c.read(cfg::ComPort));
    m_shell.setDisplayTextInStatusBar(c.read(cfg::DisplayTextInStatusBarEanabled));
    m_serverPort = c.read(cfg::ServerPort);
    m_transmitHistory = c.read(cfg::TransmitHistoryData) != 0;

    // The data server, on loopback unless the configuration opens it up.
    QHostAddress listen(c.read(cfg::ServerListenAddress));
    if (listen.isNull()) {
        m_shell.WriteLog(QStringLiteral("ServerListenAddress is not an address, using 127.0.0.1: ")
                         + c.read(cfg::ServerListenAddress));
        listen = QHostAddress::LocalHost;
    }
    m_tcp->setTransmitHistoryData(m_transmitHistory);
    m_tcp->Start(static_cast<quint16>(m_serverPort), listen);

    // The Com Controller's port. The frame link channel and the DIZI object
    // with its response handler were wired when the link was created.
    if (!m_link->OpenComControllerPort(m_search->currentPort()))
        m_search->StartDeviceSearch();

    const QString version = m_shell.env().versionText;
    m_shell.WriteLog(QStringLiteral("Kelvora Started - version: ") + version);
    c.write(cfg::Version, version);
}

void MainCore::onShow()
{
    // The registry starts from the device file and the panel from the registry.
    m_registry.ClearDevices();
    m_deviceFile.LoadKVRDevicesFromXMLFile(m_registry);
    m_panel->LoadDevicesToDevicePanel();
    QDir().mkpath(m_shell.dataFolder() + QStringLiteral("AudioSamplerData"));
    m_search->StartDeviceSearch();
}

void MainCore::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    for (TTimer *t : allTimers())
        t->setEnabled(false);

    m_supervision->SendPCStopped();
    m_shell.StatusBarTextTimer().setEnabled(false); // the text stays until the window goes

    // Every sampler's current day, and every other day that still holds
    // samples not on disk, reaches its file.
    for (int p = 0; p < m_panel->NumOfDevOnPanel(); ++p)
        if (DayRecorder *r = m_intake->existingRecorder(p))
            r->saveToday();
    if (!DaySetCache::saveAllDirty())
        m_shell.WriteLog(QStringLiteral("Some day files could not be written in ") + DaySetCache::folder());
    m_registry.SaveKVRDeviceData();

    if (m_link->port()) {
        if (m_closePauseMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_closePauseMs));
        m_link->closePort();
    }
    config().write(cfg::ComPort, m_search->currentPort());
}

} // namespace kelvora
