#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace kelvora {

// One connection to an MQTT broker over libmosquitto. The library's network
// thread does the socket work; a worker thread of our own makes and ends the
// connections (name lookup and the connect call may wait). Nothing here
// waits for the network on the caller's thread: results come back as queued
// signals. publish() only hands the message to the library.
//
// Every open() is a session of its own: a failure or loss ends it, and what
// the library still held for it is dropped with it (the owner publishes
// again what was not acknowledged). The library never reconnects by itself.
class MqttConnection : public QObject
{
    Q_OBJECT
public:
    enum class Failure { None, Unreachable, Login, Tls, Protocol, Lost };
    Q_ENUM(Failure)

    struct Params
    {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile; // empty: the system's certificate store
        QString user;
        QString password;
        QString clientId;
        // The retained last will, sent by the broker when the connection
        // ends without a DISCONNECT; none when the topic is empty.
        QByteArray willTopic;
        QByteArray willPayload;
        int keepAliveSeconds = 30;
    };

    // A session that is neither up nor refused by then has failed (a TLS
    // handshake the broker or we broke off ends without a word from the
    // library).
    static constexpr int kConnectTimeoutMs = 8000;

    explicit MqttConnection(QObject *parent = nullptr);
    // Ends the connection (DISCONNECT: the will is not sent).
    ~MqttConnection() override;

    // Ends any session and begins a new one; connected() or failed() follows.
    void open(const Params &params);
    // Ends the session politely: the broker does not send the will. A
    // message published just before it is sent first where the library
    // still can.
    void close();
    bool isConnected() const { return m_connected; }

    // The message id, or 0 when there is no connection or the library
    // refused it. QoS 1 messages are confirmed by acknowledged().
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);

    // The library's name for a CONNACK refusal code, and for an error code.
    static QString connackText(int code);
    static QString errorText(int code);

Q_SIGNALS:
    void connected();
    // The session could not be made (or was refused); it is over.
    void failed(kelvora::MqttConnection::Failure kind, const QString &text);
    // An established session ended; it is over.
    void lost(const QString &text);
    // PUBACKs of QoS 1 messages (and the sending of QoS 0 ones).
    void acknowledged(const QVector<int> &messageIds);

private:
    struct Session;
    struct Worker;
    void onConnect(quint64 generation, int rc);
    void onDisconnect(quint64 generation, int rc, const QString &lastError);
    void onAcks(quint64 generation);
    void dropSession();
    void onConnectTimeout(quint64 generation);

    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<Session> m_session;
    quint64 m_generation = 0;
    bool m_connected = false;
};

} // namespace kelvora
