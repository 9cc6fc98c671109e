#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace kelvora::map {

// What one message of a Kelvora site said, read defensively.
struct MqttSiteMessage
{
    enum Kind { Ignored, Level, Device, Status };
    Kind kind = Ignored;
    QString site;
    qint64 address = 0;
    // Level
    double laeq = 0;
    double lcpeak = 0;
    QString timeText;
    // Seconds the site sends again from its store ("history", "backfill")
    // say nothing about now.
    bool current = true;
    // Level and device
    QString name;
    // Device
    QString location;
    bool hasThresholds = false;
    int low = 0;
    int high = 0;
    int highCount = 1;
    bool live = true;
    // Status
    bool online = false;
    // Why the message was ignored (one cause, for the log).
    QString problem;
};

// The map's source of levels on an MQTT broker: subscribes to the level,
// device and status topics of every site under a prefix. libmosquitto does
// the network work on a thread of ours; messages come back to the owner's
// thread as queued calls, where they are read and announced. A connection
// that fails or ends is made again after a back-off delay (1 s doubling to
// 60 s). Never waits on the network on the owner's thread.
class MapMqttSource : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Connected, Waiting };

    struct Params
    {
        QString host = QStringLiteral("127.0.0.1");
        int port = 1883;
        bool tls = false;
        QString caFile;
        QString user;
        QString password;
        QString prefix = QStringLiteral("kelvora");
    };

    // Messages larger than this are not read.
    static constexpr int kMaxPayload = 4096;
    // Messages handed to the owner's thread and not yet read; more are dropped.
    static constexpr int kMaxPending = 20000;
    static constexpr int kFirstRetrySecs = 1;
    static constexpr int kMaxRetrySecs = 60;

    explicit MapMqttSource(QObject *parent = nullptr);
    ~MapMqttSource() override;

    void setParams(const Params &params);
    const Params &params() const { return m_params; }
    void start();
    void stop();

    State state() const { return m_state; }
    const QString &lastError() const { return m_lastError; }
    quint64 messagesReceived() const { return m_messages; }
    quint64 messagesIgnored() const { return m_ignored; }

    // Reads one message; exposed for the tests.
    static MqttSiteMessage parse(const QByteArray &prefix, const QByteArray &topic, const QByteArray &payload);
    // A site name as Kelvora publishes it: letters, digits, '-' and '_'.
    static bool validSite(const QString &site);

Q_SIGNALS:
    void stateChanged(kelvora::map::MapMqttSource::State state);
    void messageReceived(const kelvora::map::MqttSiteMessage &message);
    void logLine(const QString &text);

private:
    struct Shared;
    void onState(State s, const QString &error);
    void onMessage(const QByteArray &topic, const QByteArray &payload);
    void onDropped(quint64 count);

    Params m_params;
    std::shared_ptr<Shared> m_shared;
    State m_state = State::Idle;
    QString m_lastError;
    QString m_loggedError;
    QSet<QString> m_loggedProblems;
    quint64 m_messages = 0;
    quint64 m_ignored = 0;
};

} // namespace kelvora::map
