#pragma once

#include "base/ttimer.h"
#include "map/mapline.h"

#include <QObject>
#include <QString>

class QTcpSocket;

namespace kelvora::map {

// The map's connection to Kelvora's data server. Connects, checks that the
// peer greets as Kelvora, cuts what it sends into lines and announces each
// line; when the connection fails or ends it tries again after a back-off
// delay that doubles up to kMaxRetryMSecs. Never waits on the network: every
// read takes at most kReadBatch bytes and hands the event loop back before
// the next one, and the socket buffers at most kReadBufferSize bytes, so a
// flooding server is slowed down by TCP itself.
class MapConnection : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,        // not started, or stopped
        Connecting,  // waiting for the TCP connection
        Greeting,    // connected, waiting for "Kelvora <version>"
        Connected,   // greeted; lines flow
        Waiting,     // the retry timer runs
    };

    static constexpr int kFirstRetryMSecs = 1000;
    static constexpr int kMaxRetryMSecs = 10000;
    static constexpr int kConnectTimeoutMSecs = 5000;
    static constexpr int kGreetingTimeoutMSecs = 10000;
    static constexpr qint64 kReadBatch = 64 * 1024;
    static constexpr qint64 kReadBufferSize = 256 * 1024;
    // Malformed lines written to the log per connection; the rest are counted.
    static constexpr int kLoggedMalformedLines = 10;

    explicit MapConnection(QObject *parent = nullptr);
    ~MapConnection() override;

    // Changing the server of a running connection reconnects at once.
    void setServer(const QString &host, quint16 port);
    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }

    void start();
    void stop();

    State state() const { return m_state; }
    const QString &peerVersion() const { return m_version; }
    // Why the last connection ended or failed.
    const QString &lastError() const { return m_lastError; }
    // Delay of the last scheduled retry, and when it is due on the program
    // clock; the delay the next failure in a row will wait.
    int retryDelayMSecs() const { return m_retryDelay; }
    int nextRetryDelayMSecs() const { return m_nextRetryDelay; }
    qint64 retryDueMSecs() const { return m_retryDue; }

    quint64 linesReceived() const { return m_lines; }
    quint64 malformedLines() const { return m_malformed; }

    TTimer &retryTimer() { return m_retryTimer; }
    TTimer &connectTimer() { return m_connectTimer; }
    TTimer &greetingTimer() { return m_greetingTimer; }

Q_SIGNALS:
    void stateChanged(kelvora::map::MapConnection::State state);
    // Every well-formed line after the greeting.
    void lineReceived(const kelvora::map::MapLine &line);
    void malformedLine(const QString &reason, const QByteArray &excerpt);
    // Something worth a line in the map's log.
    void logLine(const QString &text);

private:
    void connectNow();
    void onConnected();
    void onReadyRead();
    void drain();
    void handleLine(const QByteArray &line, bool overlong);
    void countMalformed(const QString &reason, const QByteArray &line);
    // Ends the connection (if any) and schedules the next attempt.
    void fail(const QString &why);
    void setState(State s);

    QTcpSocket *m_socket = nullptr;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_port = 6001;
    State m_state = State::Idle;
    LineSplitter m_splitter;
    QString m_version;
    QString m_lastError;
    bool m_drainQueued = false;
    int m_retryDelay = 0;
    int m_nextRetryDelay = kFirstRetryMSecs;
    qint64 m_retryDue = 0;
    quint64 m_lines = 0;
    quint64 m_malformed = 0;
    int m_loggedThisConnection = 0;
    TTimer m_retryTimer;
    TTimer m_connectTimer;
    TTimer m_greetingTimer;
};

} // namespace kelvora::map
