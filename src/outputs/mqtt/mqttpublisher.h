#pragma once

#include "outputs/output.h"
#include "base/ttimer.h"
#include "data/acceptedsample.h"
#include "outputs/mqtt/backfilldayreader.h"
#include "outputs/mqtt/mqttconnection.h"
#include "outputs/mqtt/mqttmessages.h"
#include "outputs/mqtt/mqttsettings.h"
#include "outputs/mqtt/mqttwatermarks.h"

#include <QHash>
#include <QObject>

#include <deque>
#include <map>
#include <memory>

namespace kelvora {

class AlarmEpisodes;

class AppShell;
class DayStore;
class DevicePanel;
class MqttPassword;
class TDeviceManager;

// Publishes every stored second of every sampler to an MQTT broker, with
// the samplers' descriptions and the site's state retained, and alarm
// episodes as they begin and end.
//
// Store and forward: each sampler's watermark is the newest second up to
// which the broker confirmed every stored second. At every connection the
// seconds after it, up to the moment of connecting and at most BackfillDays
// back, are read from the store (oldest first) and published with origin
// "backfill", a window of unconfirmed messages at a time, while live seconds
// go out as they come. Nothing waits in memory for a broker that is away:
// what it misses is in the store and goes out at the next connection.
class MqttPublisher : public QObject, public Output
{
    Q_OBJECT
public:
    enum class State { Off, Connecting, Connected, Failed };

    // Unconfirmed backfill messages at most; live seconds are not held back.
    // Small on purpose: the library finds each acknowledgement by a walk of
    // its list of messages in flight (20,000 in flight was 9 times slower).
    static constexpr int kBackfillWindow = 500;
    // Unconfirmed messages beyond which the connection counts as stuck: it is
    // dropped and the store sends the rest later.
    static constexpr int kStuckInFlight = 200000;
    static constexpr int kMaxBackoffSeconds = 60;

    MqttPublisher(AppShell &shell, DayStore &store, DevicePanel &panel, const TDeviceManager &registry,
                  MqttPassword &password, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Reads the Mqtt settings and connects when publishing is on; again
    // after the settings changed (an open connection ends first).
    QString outputName() const override { return QStringLiteral("MQTT publisher"); }
    void start() override;
    // Ends publishing: the retained status says offline, the watermarks are
    // written. No will is sent.
    void stop() override;
    void onSampleAccepted(const AcceptedSample &sample) override { publishSample(sample); }

    State state() const { return m_state; }
    const QString &statusText() const { return m_statusText; }
    const MqttSettings &settings() const { return m_settings; }
    bool isPublishing() const { return m_connection.isConnected(); }

    // Version and controller state for the status topic.
    void setVersion(const QString &version) { m_version = version; }
    void setControllerState(const QString &text);

    // Alarm episodes of the panel's places.
    void watchAlarms(DevicePanel &panel);
    // Acknowledged alarm episodes go out on the device's alarm topic too.
    void watchAcknowledgements(AlarmEpisodes &episodes);

    // Seconds of backfill still to go through (days not yet read count as
    // the seconds after their first).
    int backfillJobsLeft() const { return static_cast<int>(m_jobs.size()); }
    int inFlight() const { return static_cast<int>(m_tags.size()); }
    qint64 watermark(qint64 longAddress) const;
    MqttWatermarks &watermarks() { return m_watermarks; }

    // Timers: the reconnection after a back-off, the watermark file's
    // write, and the backfill's turns.
    TTimer &retryTimer() { return m_retryTimer; }
    TTimer &watermarkTimer() { return m_watermarkTimer; }
    TTimer &backfillTimer() { return m_backfillTimer; }
    int backoffSeconds() const { return m_backoff; }

    // Tries settings and password without publishing; testFinished follows.
    void testConnection(const MqttSettings &settings, const QString &password);

public Q_SLOTS:
    // A second now in its day set.
    void publishSample(const kelvora::AcceptedSample &sample);

Q_SIGNALS:
    void statusTextChanged(const QString &text);
    void stateChanged();
    void testFinished(bool ok, const QString &text);
    // The broker confirmed everything of a backfill (tests, benchmark).
    void backfillFinished();

private:
    struct Tag
    {
        qint64 address;
        qint64 secs;
    };
    struct Sampler
    {
        qint64 address = 0;
        QByteArray levelTopic;
        QByteArray nameLiteral;
        qint64 watermark = 0;
        // Published this session and not yet folded into the watermark.
        std::map<qint64, bool> pending;
        // Every stored second up to here was published (or is older than
        // the watermark); the scan goes on up to scanEnd.
        qint64 cursor = 0;
        qint64 scanEnd = 0;
        bool scanDone = true;
        int jobsLeft = 0;
        bool live = false;
        bool deviceSent = false;
    };
    struct Job
    {
        qint64 address;
        QDate day;
        bool requested = false;
        std::shared_ptr<const BackfillDay> seconds;
        size_t next = 0;
    };

    void connectNow();
    void onConnected();
    void onFailed(MqttConnection::Failure kind, const QString &text);
    void onLost(const QString &text);
    void onAcknowledged(const QVector<int> &ids);
    void onDayReady(qint64 address, const QDate &day, std::shared_ptr<const BackfillDay> seconds,
                    const QString &error);
    void scheduleRetry(const QString &cause, const QString &status);
    void endSession();
    void setState(State s, const QString &text);
    QString text(const char *key, const char *english) const;

    Sampler &sampler(qint64 address);
    void refreshNames();
    void planBackfill(Sampler &s, qint64 endSecs);
    void pumpBackfill();
    void finishJob();
    void fold(Sampler &s);
    int publishLevel(Sampler &s, qint64 secs, int offset, float laeq, float lcpeak, mqttmsg::Origin origin);

    void publishStatus();
    void publishDevices(bool all);
    void publishAlarm(int position, mqttmsg::AlarmEvent event, double level);

    AppShell &m_shell;
    DayStore &m_store;
    DevicePanel &m_panel;
    const TDeviceManager &m_registry;
    MqttPassword &m_password;
    MqttConnection m_connection;
    MqttWatermarks m_watermarks;
    BackfillDayReader m_reader;

    MqttSettings m_settings;
    QString m_passwordText;
    QByteArray m_siteTopic;
    QString m_broker; // host:port, for texts
    State m_state = State::Off;
    QString m_statusText;
    QString m_lastCause;
    int m_backoff = 0;
    QString m_version;
    QString m_controller;
    bool m_stopped = true;
    bool m_passwordReadUnderWay = false;

    std::unordered_map<qint64, Sampler> m_samplers;
    QHash<int, Tag> m_tags;
    std::deque<Job> m_jobs;
    bool m_backfillAnnounced = true;

    TTimer m_retryTimer;
    TTimer m_watermarkTimer;
    TTimer m_backfillTimer;

    std::unique_ptr<MqttConnection> m_test;
};

} // namespace kelvora
