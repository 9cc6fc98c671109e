#pragma once

#include "app/heartbeat.h"
#include "base/appshell.h"
#include "base/looplatency.h"
#include "link/linkstatus.h"
#include "base/promptqueue.h"
#include "calibration/calibrationcore.h"
#include "base/ttimer.h"
#include "data/daystore.h"
#include "data/intake.h"
#include "data/samplejournal.h"
#include "devices/devicedeletion.h"
#include "devices/devicefile.h"
#include "devices/devicepanel.h"
#include "devices/discovery.h"
#include "link/comlink.h"
#include "link/deviceconfig.h"
#include "link/ftdi.h"
#include "link/portsearch.h"
#include "link/supervision.h"
#include "meter/metersources.h"
#include "meter/usbmeter.h"
#include "outputs/alarmepisodes.h"
#include "outputs/alarmlog.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"
#include "outputs/mqtt/mqttpassword.h"
#include "outputs/mqtt/mqttpublisher.h"
#include "outputs/noisemaplauncher.h"
#include "outputs/smtpmailer.h"
#include "reports/reportservice.h"
#include "outputs/tcpdataserver.h"
#include "service/simulatedincomingdata.h"
#include "web/webalarms.h"
#include "web/webreports.h"
#include "web/webview.h"

#include <QObject>

namespace kelvora {

// The main window's logic without the window: the start-up values, the
// window's timers and the start-up and shutdown sequences of the core. The
// main window owns one, shows its state and forwards the user's commands.
class UserPrompts;

class MainCore : public QObject
{
    Q_OBJECT
public:
    // The FTDI layer defaults to the system's adapters and the USB meter
    // driver to libusb; tests and the demo pass fakes.
    MainCore(AppEnvironment env, UserPrompts &prompts, FtdiLayer *ftdi = nullptr, QObject *parent = nullptr,
             UsbMeterLayer *usbMeter = nullptr);
    ~MainCore() override;

    AppShell &shell() { return m_shell; }
    const Config &config() const { return m_shell.config(); }

    // Start-up, construction steps of the core (data folder, values, version).
    void startUp();
    // Start-up, window show step of the core.
    void onShow();
    // Shutdown steps of the core; the window adds its own geometry.
    void shutDown();
    // After shutDown(): empty when every stored second reached its day
    // file; else one line saying how many did not and where they are kept
    // (the program then ends with a non-zero status).
    const QString &exitProblem() const { return m_exitProblem; }

    // Rebuilds registry and panel from the device file (after a deletion).
    void ReloadDeviceOnPanel();

    int comPort() const { return m_search->currentPort(); }
    void setComPort(int port) { m_search->setCurrentPort(port); }
    int serverPort() const { return m_tcp->configuredPort(); }
    bool transmitHistoryData() const { return m_tcp->transmitHistoryData(); }
    // An output: started after the program is up, fed every second of the
    // stream of accepted samples, stopped on the way out (in reverse order).
    // It must outlive the core's shutDown().
    void addOutput(Output &output);
    const std::vector<Output *> &outputs() const { return m_outputs; }
    bool isShutDown() const { return m_shutDown; }

    ComControllerLink &link() { return *m_link; }
    // Thresholds and bindings the dialogs store and send.
    DeviceConfigSender &deviceConfig() { return *m_deviceConfig; }
    DeviceFile &deviceFile() { return m_deviceFile; }
    DevicePanel &panel() { return *m_panel; }
    DeviceDiscovery &discovery() { return *m_discovery; }
    TDeviceManager &registry() { return m_registry; }
    UserPrompts &prompts() { return m_prompts; }
    // What the core asks of the user goes through this queue, so no handler
    // waits for an answer.
    PromptQueue &promptQueue() { return m_promptQueue; }
    LinkStatus &linkStatus() { return *m_linkStatus; }
    DayStore &dayStore() { return m_dayStore; }
    MeasurementIntake &intake() { return *m_intake; }
    NetworkSupervision &supervision() { return *m_supervision; }
    DeviceSearch &search() { return *m_search; }
    TcpDataServer &tcpServer() { return *m_tcp; }
    SampleJournal &journal() { return m_journal; }
    AlarmMail &alarmMail() { return *m_alarmMail; }
    AlarmLog &alarmLog() { return *m_alarmLog; }
    // The alarm episodes: the alarm list, acknowledgement, latching, escalation.
    AlarmEpisodes &alarmEpisodes() { return *m_alarmEpisodes; }
    MailPassword &mailPassword() { return *m_mailPassword; }
    ReportService &reports() { return *m_reports; }
    NoiseMapLauncher &noiseMap() { return *m_noiseMap; }
    // The web view (off unless [Web] Enabled).
    WebView &webView() { return *m_web; }
    Heartbeat &heartbeat() { return *m_heartbeat; }
    // Every stored second to an MQTT broker, when the Mqtt settings say so.
    MqttPublisher &mqtt() { return *m_mqtt; }
    MqttPassword &mqttPassword() { return *m_mqttPassword; }
    // The test dialog's simulated measurements (off until switched on).
    SimulatedIncomingData &simulatedIncoming() { return *m_simulated; }
    // Deletions from the delete dialog.
    DeviceDeletion &deletion() { return *m_deletion; }
    // The sources of the directly connected meters (createMeterSources).
    const MeterSources &meterSources() const { return m_meters; }

    // How long the event loop was kept from its events: the longest stall of
    // each minute goes to the debug view, and with stats on (--stats) to
    // the event log.
    LoopLatencyWatchdog &watchdog() { return m_watchdog; }
    void setStatsToLog(bool on) { m_statsToLog = on; }
    // Calibration of the samplers, with its history.
    CalibrationCore &calibration() { return *m_calibration; }

    // Pause between PCStopped and closing the controller's port at shutdown,
    // so the controller receives the last frame.
    void setClosePauseMs(int ms) { m_closePauseMs = ms; }

private:
    void feedOutputs(const AcceptedSample &sample);
    // Declared in the order of construction, so that they are destroyed in
    // the reverse order: everything that writes to the log while it goes
    // (the TCP server, the link) goes before the shell, and nothing outlives
    // what it refers to. Each subsystem's timers go with it.
    AppShell m_shell;
    UserPrompts &m_prompts;
    DeviceFile m_deviceFile;
    // The program's one registry; it saves to the device file above.
    TDeviceManager m_registry;
    DayStore m_dayStore;
    SampleJournal m_journal;
    // Before the objects that raise prompts, so they can hold it; it drops
    // what still waits when it goes, and no event loop runs in between.
    PromptQueue m_promptQueue;
    // The panel as the link's fast-mode commands see it.
    struct PanelAddressesOfPanel final : PanelAddresses
    {
        const DevicePanel *panel = nullptr;
        int panelCount() const override;
        int panelShortAddress(int position) const override;
    } m_panelAddresses;
    std::unique_ptr<ComControllerLink> m_link;
    std::unique_ptr<DeviceConfigSender> m_deviceConfig;
    std::unique_ptr<DevicePanel> m_panel;
    std::unique_ptr<DeviceDiscovery> m_discovery;
    std::unique_ptr<MeasurementIntake> m_intake;
    std::unique_ptr<NetworkSupervision> m_supervision;
    std::unique_ptr<FtdiLayer> m_ownFtdi;
    // Before the search, which asks them, and the calibration, which holds
    // the calibration device of one: they go after both.
    MeterSources m_meters;
    std::unique_ptr<DeviceSearch> m_search;
    std::unique_ptr<TcpDeviceStatus> m_tcpDevices;
    std::unique_ptr<TcpDataServer> m_tcp;
    std::unique_ptr<SimulatedIncomingData> m_simulated;
    std::unique_ptr<AlarmLog> m_alarmLog;
    std::unique_ptr<AlarmEpisodes> m_alarmEpisodes;
    std::unique_ptr<SmtpMailer> m_mailer;
    std::unique_ptr<MailPassword> m_mailPassword;
    std::unique_ptr<AlarmMail> m_alarmMail;
    std::unique_ptr<ReportService> m_reports;
    std::unique_ptr<NoiseMapLauncher> m_noiseMap;
    std::unique_ptr<WebReports> m_webReports;
    std::unique_ptr<WebView> m_web;
    std::unique_ptr<WebAlarms> m_webAlarms;
    std::unique_ptr<MqttPassword> m_mqttPassword;
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::unique_ptr<DeviceDeletion> m_deletion;
    std::unique_ptr<CalibrationCore> m_calibration;
    // Last: they listen to the objects above and go first.
    std::unique_ptr<LinkStatus> m_linkStatus;
    std::unique_ptr<Heartbeat> m_heartbeat;
    // The limit on open files after start-up raised it (-1: none known).
    int m_fdLimit = -1;
    std::vector<Output *> m_outputs;
    bool m_shutDown = false;
    QString m_exitProblem;
    int m_closePauseMs = 500;
    LoopLatencyWatchdog m_watchdog;
    bool m_statsToLog = false;
};

} // namespace kelvora
