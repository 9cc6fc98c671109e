#include "app/maincore.h"

#include "app/paneldevicestatus.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "base/descriptorlimit.h"
#include "base/ioerror.h"
#include "base/ttranslate.h"
#include "link/linkkeys.h"
#include "calibration/calibrationdevice.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace kelvora {

MainCore::MainCore(AppEnvironment env, UserPrompts &prompts, FtdiLayer *ftdi, QObject *parent,
                   UsbMeterLayer *usbMeter)
    : QObject(parent),
      m_shell(std::move(env), this),
      m_prompts(prompts),
      m_deviceFile(m_shell),
      m_registry(m_shell, &m_deviceFile),
      m_dayStore(m_shell.dataFolder() + QStringLiteral("AudioSamplerData")),
      m_journal(m_shell, m_dayStore),
      m_promptQueue(m_shell, prompts)
{
    // The language files are in place before any part looks a text up: on
    // a first start the discovery texts would otherwise be their raw keys.
    TTranslate::installShippedLanguages(m_shell.env());
    m_panel = std::make_unique<DevicePanel>(m_shell, m_registry, m_promptQueue);
    m_panelAddresses.panel = m_panel.get();
    m_link = std::make_unique<ComControllerLink>(m_shell, m_panelAddresses);
    m_deviceConfig = std::make_unique<DeviceConfigSender>(m_registry, m_link->dizi());
    m_discovery = std::make_unique<DeviceDiscovery>(m_shell, m_registry, *m_panel, m_promptQueue);
    connect(&m_dayStore, &DayStore::logLine, &m_shell, &AppShell::WriteLog);
    m_intake = std::make_unique<MeasurementIntake>(m_shell, *m_panel, m_dayStore);
    m_intake->setJournal(&m_journal);

    // Measurement data goes to the intake; the frame's buffer is lent for
    // the call only, so the connection is direct.
    connect(&m_link->resp(), &TResp::appDataReceived, m_intake.get(),
            [this](uint16_t a, const uint8_t *data, int n) { m_intake->handleRecord(a, data, n); },
            Qt::DirectConnection);
    connect(m_intake.get(), &MeasurementIntake::discoveryRequested, m_link.get(),
            [this] { m_link->dizi().DiscoverNetwork(); });

    m_supervision = std::make_unique<NetworkSupervision>(m_shell, *m_link, m_registry, *m_panel, *m_deviceConfig);
    if (!ftdi) {
        m_ownFtdi = std::make_unique<SystemFtdi>(ComControllerLink::portPath(0, config().read(cfg::PortPathPrefix)).chopped(1));
        ftdi = m_ownFtdi.get();
    }
    m_search = std::make_unique<DeviceSearch>(m_shell, *m_link, *m_supervision, *ftdi);
    connect(m_supervision.get(), &NetworkSupervision::deviceSearchWanted, m_search.get(),
            &DeviceSearch::StartDeviceSearch);
    connect(m_link.get(), &ComControllerLink::portLost, m_search.get(), &DeviceSearch::ComControllerPortLost);

    m_tcpDevices = std::make_unique<PanelDeviceStatus>(*m_supervision, *m_panel, *m_intake);
    // Outputs follow the stream of accepted samples: each is added once
    // and started, fed and stopped with the others.
    connect(m_intake.get(), &MeasurementIntake::sampleAccepted, this, &MainCore::feedOutputs);
    m_tcp = std::make_unique<TcpDataServer>(m_shell, m_shell.env().versionText, *m_tcpDevices);
    addOutput(*m_tcp);
    m_simulated = std::make_unique<SimulatedIncomingData>(*m_intake, *m_panel);
    m_deletion = std::make_unique<DeviceDeletion>(m_shell, m_registry, m_prompts);
    connect(m_deletion.get(), &DeviceDeletion::comControllerDeleted, m_supervision.get(),
            [this] { m_supervision->RunSequenceStep(0); });
    connect(m_deletion.get(), &DeviceDeletion::devicesDeleted, this, &MainCore::ReloadDeviceOnPanel);


    connect(&m_link->resp(), &TResp::deviceDiscovered, this,
            [this](uint16_t a, const uint8_t *bytes, uint8_t type) { m_discovery->DeviceDiscovered(a, bytes, type); },
            Qt::DirectConnection);

    // Alarm decisions of the panel: the alarm log's episodes and the mail,
    // sent on the mailer's own thread.
    m_alarmLog = std::make_unique<AlarmLog>(m_shell);
    m_alarmEpisodes = std::make_unique<AlarmEpisodes>(m_shell, *m_alarmLog);
    m_alarmEpisodes->watch(*m_panel);
    m_mailer = std::make_unique<SmtpMailer>();
    m_mailPassword = std::make_unique<MailPassword>();
    m_alarmMail = std::make_unique<AlarmMail>(m_shell, *m_mailer, *m_mailPassword, *m_alarmEpisodes);
    m_alarmMail->watch(*m_panel);
    addOutput(*m_alarmMail);
    // Reports on a worker thread, and the daily report mail through the
    // same mailer.
    m_reports = std::make_unique<ReportService>(m_shell, m_dayStore, *m_mailer, *m_mailPassword);
    m_noiseMap = std::make_unique<NoiseMapLauncher>(m_shell);
    m_web = std::make_unique<WebView>(m_shell, *m_panel, m_registry, m_dayStore);
    addOutput(*m_web);
    m_webAlarms = std::make_unique<WebAlarms>(*m_alarmEpisodes, *m_web);
    m_webReports = std::make_unique<WebReports>(m_shell, m_dayStore);
    m_web->setReportSource(m_webReports.get());

    // MQTT: the site's state, its samplers and their alarm episodes; the
    // network work is on the publisher's threads.
    m_mqttPassword = std::make_unique<MqttPassword>();
    m_mqtt = std::make_unique<MqttPublisher>(m_shell, m_dayStore, *m_panel, m_registry, *m_mqttPassword);
    m_mqtt->watchAlarms(*m_panel);
    m_mqtt->watchAcknowledgements(*m_alarmEpisodes);
    addOutput(*m_mqtt);
    connect(m_supervision.get(), &NetworkSupervision::connectionChanged, m_mqtt.get(), [this](bool connected) {
        m_mqtt->setControllerState(connected ? QStringLiteral("connected") : QStringLiteral("not connected"));
    });

    // The directly connected meters, every kind the same way: each takes part
    // in the device search, its meters are announced like network devices
    // and their samples go to the intake.
    m_meters = createMeterSources(MeterSourceContext{m_shell, *ftdi, usbMeter, m_promptQueue, *m_panel});
    for (const auto &source : m_meters) {
        MeterSource *s = source.get();
        m_search->addParticipant(s);
        connect(s, &MeterSource::deviceAnnounced, this,
                [this](uint16_t a, qint64 longAddress, int type, const QString &name) {
                    m_discovery->DeviceDiscovered(a, longAddress, type, name);
                },
                Qt::DirectConnection);
        connect(s, &MeterSource::sampleRead, m_intake.get(),
                [this](qint64 longAddress, const Sample &sample) { m_intake->deliverByLongAddress(longAddress, sample); },
                Qt::DirectConnection);
        connect(s, &MeterSource::informationWanted, &m_promptQueue,
                [this](const QString &text) { m_promptQueue.information(text); });
    }

    // Calibration: the marked place's samples and the samplers' values. The
    // samples come from inside the intake; the procedure shows its steps and
    // results in the dialog only, so nothing waits for a person there.
    m_calibration = std::make_unique<CalibrationCore>(m_shell, *m_panel, m_link->dizi());
    connect(m_intake.get(), &MeasurementIntake::sampleAccepted, m_calibration.get(),
            &CalibrationCore::onSampleAccepted);
    connect(&m_link->resp(), &TResp::calibrationValuesReceived, m_calibration.get(),
            [this](int16_t g0, int16_t g1, int16_t g2) { m_calibration->valuesReceived(g0, g1, g2); });
    // The meters' calibration: that of the source whose meters have one.
    for (const auto &source : m_meters)
        if (CalibrationDevice *device = source->calibrationDevice())
            m_calibration->control().setMeterDevice(device);

    // How late the event loop is, every minute.
    connect(&m_watchdog, &LoopLatencyWatchdog::minuteReport, this, [this](int minute, int ever) {
        const QString text = QStringLiteral("Longest stall of the event loop in the last minute: %1 ms "
                                            "(since the start: %2 ms)")
                                 .arg(minute)
                                 .arg(ever);
        m_shell.AddDebugLine(text);
        if (m_statsToLog)
            m_shell.WriteLog(text);
    });
    connect(&m_watchdog, &LoopLatencyWatchdog::longStall, this, [this](int ms) {
        const QString text = QStringLiteral("The event loop was held up for %1 ms").arg(ms);
        m_shell.AddDebugLine(text);
        if (m_statsToLog)
            m_shell.WriteLog(text);
    });
    // The link's state line follows the port, the supervision, the panel
    // and the TCP clients.
    m_linkStatus = std::make_unique<LinkStatus>(m_shell.env());
    connect(m_link.get(), &ComControllerLink::portChanged, m_linkStatus.get(),
            [this] { m_linkStatus->setPort(m_link->portName()); });
    connect(m_supervision.get(), &NetworkSupervision::connectionChanged, m_linkStatus.get(), &LinkStatus::setConnected);
    auto samplers = [this] { m_linkStatus->setSamplers(m_panel->liveCount(), m_panel->NumOfDevOnPanel()); };
    connect(m_panel.get(), &DevicePanel::liveChanged, m_linkStatus.get(), samplers);
    connect(m_panel.get(), &DevicePanel::placeAdded, m_linkStatus.get(), samplers);
    connect(m_panel.get(), &DevicePanel::placesCleared, m_linkStatus.get(), samplers);
    connect(m_tcp.get(), &TcpDataServer::clientCountChanged, m_linkStatus.get(), &LinkStatus::setTcpClients);
    connect(m_mqtt.get(), &MqttPublisher::statusTextChanged, m_linkStatus.get(), &LinkStatus::setBroker);

    m_heartbeat = std::make_unique<Heartbeat>(*this);
    addOutput(*m_heartbeat);
    connect(m_supervision.get(), &NetworkSupervision::connectionChanged, m_heartbeat.get(),
            &Heartbeat::controllerChanged);
}

MainCore::~MainCore()
{
}

void MainCore::addOutput(Output &output)
{
    m_outputs.push_back(&output);
}

void MainCore::feedOutputs(const AcceptedSample &sample)
{
    for (Output *o : m_outputs)
        o->onSampleAccepted(sample);
}

int MainCore::PanelAddressesOfPanel::panelCount() const
{
    return panel ? panel->NumOfDevOnPanel() : 0;
}

int MainCore::PanelAddressesOfPanel::panelShortAddress(int position) const
{
    const TPanelDevice *p = panel ? panel->place(position) : nullptr;
    return p ? p->shortAddress : -1;
}

void MainCore::ReloadDeviceOnPanel()
{
    m_panel->clearPlaces();
    m_registry.ClearDevices();
    m_shell.WriteLog(QStringLiteral("ReloadDeviceOnPanel: Load device info from XML file"));
    m_deviceFile.LoadKVRDevicesFromXMLFile(m_registry);
    m_panel->LoadDevicesToDevicePanel();
}

void MainCore::startUp()
{
    // The data folder exists already (the environment creates it). Before
    // anything else, samples that a crash kept from their day files reach them.
    // Descriptors first: everything below opens files.
    QString limitNote;
    m_fdLimit = fdlimit::raiseToHard(&limitNote);
    if (!limitNote.isEmpty())
        m_shell.WriteLog(limitNote);
    QDir().mkpath(m_shell.dataFolder());
    QDir().mkpath(m_dayStore.folder());
    // A data folder that cannot be written (a read-only disk, no permission)
    // is said at once, with the system's reason.
    for (const QString &folder : {m_shell.dataFolder(), m_dayStore.folder()}) {
        const QString why = QFileInfo::exists(folder) ? folderUnwritableReason(folder)
                                                      : QStringLiteral("it does not exist and cannot be made");
        if (!why.isEmpty()) {
            m_shell.WriteLog(QStringLiteral("Data folder cannot be written (") + why
                             + QStringLiteral("); no measurement can be stored until it can: ") + folder);
            break;
        }
    }
    if (m_journal.start())
        m_journal.JournalTimer.setEnabled(true);
    m_reports->mailTimer().setEnabled(true);

    m_shell.setDebugOn(false);

    const Config &c = config();
    QString configError;
    if (c.ini().state(&configError) == IniFile::FileState::Unreadable)
        m_shell.WriteLog(QStringLiteral("Configuration file cannot be read (") + configError
                         + QStringLiteral("); defaults are used and the file is not written: ") + c.path());
    // Without its language file every window shows its texts as built in.
    const IniFile language(TTranslate(m_shell.env()).languageFile());
    if (QString why; language.state(&why) == IniFile::FileState::Unreadable)
        m_shell.WriteLog(QStringLiteral("Language file cannot be read (") + why
                         + QStringLiteral("); the windows show their built-in texts: ") + language.path());
    m_search->setCurrentPort(c.read(cfg::ComPort));
    m_shell.setDisplayTextInStatusBar(c.read(cfg::DisplayTextInStatusBarEanabled));
    m_alarmEpisodes->applyConfig(c);

    // The outputs read their own settings: the data server listens now.
    m_mqtt->setVersion(m_shell.env().versionText);
    m_mqtt->setControllerState(QStringLiteral("not connected"));
    for (Output *o : m_outputs)
        o->start();
    const QHostAddress listen = m_tcp->configuredAddress();

    // The Com Controller's port. The frame link channel and the DIZI object
    // with its response handler were wired when the link was created.
    if (!m_link->OpenComControllerPort(m_search->currentPort()))
        m_search->StartDeviceSearch();

    // The noise map reads this program's data folder and data server.
    QStringList mapArguments{QStringLiteral("--data-folder"), m_shell.dataFolder(), QStringLiteral("--port"),
                             QString::number(m_tcp->configuredPort())};
    if (listen != QHostAddress::LocalHost && listen != QHostAddress::Any && listen != QHostAddress::AnyIPv4
        && listen != QHostAddress::AnyIPv6)
        mapArguments << QStringLiteral("--host") << listen.toString();
    if (m_shell.env().programName.endsWith(QLatin1String("-demo")))
        mapArguments << QStringLiteral("--demo");
    m_noiseMap->setArguments(mapArguments);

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
    // Today's day file of every device on the panel is read on a thread
    // now, so the first sample of each finds its day in memory.
    QList<qint64> onPanel;
    for (int p = 0; p < m_panel->NumOfDevOnPanel(); ++p)
        onPanel << m_panel->place(p)->longAddress;
    m_dayStore.readAhead(onPanel, Clock::now().date());
    m_search->StartDeviceSearch();
    m_watchdog.start();
}

void MainCore::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_statsToLog)
        m_shell.WriteLog(QStringLiteral("Longest stall of the event loop since the start: %1 ms")
                             .arg(m_watchdog.longestStallMs()));
    m_noiseMap->CloseNoiseMap();
    m_promptQueue.close();
    // Each subsystem stops the timers it drives (the ping watchdog is the
    // supervision's); the outputs stop last, below.
    m_search->stop();
    m_supervision->stop();
    m_shell.StatusBarTextTimer().setEnabled(false);
    m_intake->stop();
    m_link->stop();
    m_journal.stop();
    m_alarmEpisodes->stop();
    m_watchdog.stop();
    m_reports->stop();
    m_simulated->setEnabled(false);
    // The meters stop here: a readout still under way stops, every meter is
    // closed, and what they delivered is saved below.
    for (const auto &source : m_meters)
        source->stop();

    m_supervision->SendPCStopped();
    m_shell.StatusBarTextTimer().setEnabled(false); // the text stays until the window goes

    // Every sampler's current day, and every other day that still holds
    // samples not on disk, reaches its file.
    for (int p = 0; p < m_panel->NumOfDevOnPanel(); ++p)
        if (DayRecorder *r = m_intake->existingRecorder(p))
            r->saveToday();
    const bool daysSaved = m_dayStore.saveAllDirty();
    if (!daysSaved)
        m_shell.WriteLog(QStringLiteral("Some day files could not be written in ") + m_dayStore.folder());
    // Cut when everything reached its day file; kept for the next start if not.
    const bool journalKept = m_journal.isOpen();
    m_journal.close();
    if (!daysSaved) {
        // Never a quiet end when seconds did not reach their day files: how
        // many, and where they are now.
        const qint64 kept = journalKept ? (m_journal.fileSize() - SampleJournal::kHeaderSize) / SampleJournal::kEntrySize
                                        : 0;
        const int lost = m_journal.pendingEntries();
        QStringList parts;
        if (kept > 0)
            parts << QStringLiteral("%1 seconds not in their day files in %2 are kept in the journal %3 and reach "
                                    "their day files at the next start")
                         .arg(kept)
                         .arg(m_dayStore.folder(), m_journal.path());
        if (lost > 0)
            parts << QStringLiteral("%1 seconds could be written neither to their day files nor to the journal %2 "
                                    "and are lost")
                         .arg(lost)
                         .arg(m_journal.path());
        if (!journalKept)
            parts << QStringLiteral("this run kept no journal: the seconds not in their day files in %1 are lost")
                         .arg(m_dayStore.folder());
        if (parts.isEmpty())
            parts << QStringLiteral("some seconds did not reach their day files in %1").arg(m_dayStore.folder());
        m_exitProblem = QStringLiteral("Not everything was saved: ") + parts.join(QStringLiteral("; "));
        m_shell.WriteLog(m_exitProblem);
    }
    m_registry.SaveKVRDeviceData();

    if (m_link->port()) {
        if (m_closePauseMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_closePauseMs));
        m_link->closePort();
    }
    if (!config().write(cfg::ComPort, m_search->currentPort()))
        m_shell.WriteLog(QStringLiteral("Configuration not written: ") + config().path());
    m_linkStatus->stop();
    // Open alarm episodes end now; a mail still on its way is given up.
    m_alarmEpisodes->closeAll(Clock::now());
    m_reports->stop();
    m_reports->cancel();
    m_mailer->stop();
    // The outputs end last, in reverse order: the alarm episodes' ends are
    // published, the broker's retained status says offline, the
    // watermarks reach their file, the web and TCP clients are let go.
    for (auto it = m_outputs.rbegin(); it != m_outputs.rend(); ++it)
        (*it)->stop();
}

} // namespace kelvora
