#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include "base/ttimer.h"

class QSocketNotifier;
class QTcpServer;

namespace kelvora {

class AppShell;

// What the data server asks about the network for its 5-second lines.
class TcpDeviceStatus
{
public:
    virtual ~TcpDeviceStatus() = default;
    virtual bool controllerConnected() const = 0;
    // The devices of the panel, in panel order.
    virtual int deviceCount() const = 0;
    virtual qint64 deviceLongAddress(int position) const = 0;
    // PC time (ms since 1970) of the device's last stored measurement, or of
    // the moment its chart opened; 0 when there is none.
    virtual qint64 deviceLastDataMSecs(int position) const = 0;
};

// Serves measurements as text lines to any number of TCP clients (above all
// the noise-map program): a greeting, a line per stored measurement, and
// every 5 seconds a line for the controller and for each quiet device.
// Clients only listen; what they send is read and thrown away, and a client
// that has shut its sending side is served on until it closes (a closed
// client shows itself when a line cannot be sent to it).
//
// Sends never block: lines wait in the client's queue until its socket takes
// them, sent from the event loop. A client that stays behind (its socket
// refusing more bytes, and the client not having caught up since) for more
// than kMaxBehindMs, or that lets more than kMaxBacklog bytes pile up (a
// burst of history), is dropped and logged, so that clients that stop
// reading neither hold up the measurements, nor fill the memory, nor keep
// their places from others for long. A slow turn of the program's own event
// loop does not count against its clients.
//
// Clients are the server's own sockets (Qt's socket closes a connection
// whose peer has only shut its sending side). They are registered before
// anything is written to them and deleted from the event loop, never inside
// a call that reports them gone. At most maxClients() are served at once:
// while the list is full the server stops accepting, and an accept that
// fails (no file descriptors left) pauses accepting until
// TcpAcceptRetryTimer tries again. QTcpServer only listens: it would retry a
// failing accept in a busy loop without telling anyone, so the server
// accepts by itself.
class TcpDataServer : public QObject
{
    Q_OBJECT
public:
    // How long a client may stay behind.
    static constexpr qint64 kMaxBehindMs = 10000;
    // Bytes waiting for one client at most (500 such clients: 64 MB).
    static constexpr qint64 kMaxBacklog = 128 * 1024;
    // The kernel's send buffer per client.
    static constexpr int kSendBufferBytes = 32 * 1024;
    static constexpr int kDefaultMaxClients = 64;
    static constexpr int kAcceptRetryMs = 1000;
    // Connections accepted in one turn of the event loop.
    static constexpr int kAcceptBatch = 16;
    static constexpr qint64 kFullLogEveryMs = 60000;

    // The status source must outlive the server.
    TcpDataServer(AppShell &shell, const QString &version, const TcpDeviceStatus &devices, QObject *parent = nullptr);
    ~TcpDataServer() override;

    // Stops listening if listening, then listens on the address and port.
    bool Start(quint16 port, const QHostAddress &address);
    bool isListening() const;
    quint16 serverPort() const;

    void setTransmitHistoryData(bool on) { m_transmitHistory = on; }
    // Values below 1 leave the limit unchanged.
    void setMaxClients(int n);
    int maxClients() const { return m_maxClients; }
    // True while new connections wait in the system's queue (list full or
    // accept failing).
    bool acceptingPaused() const { return m_pausedFull || m_pausedError; }

    void SendDataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time);
    void SendToAll(const QByteArray &line);

    // The 5-second lines: the controller while it is not connected, and each
    // panel device quiet for more than 10 seconds.
    void TcpServerTimerTimer();

    int clientCount() const { return static_cast<int>(m_clients.size()); }
    // Bytes waiting in the server for all clients together.
    qint64 backlogBytes() const;

    // Tries accepting again after a failed accept.
    TTimer TcpAcceptRetryTimer;
    // The 5-second lines (TcpServerTimerTimer); runs from the start.
    TTimer TcpServerTimer;
    // Stops both timers (shutdown): no more 5-second lines or accept
    // retries. The clients stay connected until the server goes.
    void stop();

    static QByteArray dataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time);

Q_SIGNALS:
    // A client came or went.
    void clientCountChanged(int count);

private:
    class Client;

    void acceptPending();
    void addClient(qintptr fd);
    void acceptFailed(int error);
    void TcpAcceptRetryTimerTimer();
    void readFrom(Client *client);
    void flush(Client *client);
    // Drops the clients that are too far behind.
    void dropLaggards();
    // Out of the list, its socket closed; deleted from the event loop. A
    // reason is logged.
    void removeClient(Client *client, const QString &why = QString());
    void updateAccepting();

    AppShell &m_shell;
    const TcpDeviceStatus &m_devices;
    QByteArray m_greeting;
    QTcpServer *m_server = nullptr;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QList<Client *> m_clients;
    bool m_transmitHistory = false;
    int m_maxClients = kDefaultMaxClients;
    bool m_pausedFull = false;
    bool m_pausedError = false;
    int m_failedAccepts = 0;
    QElapsedTimer m_fullLogged;
};

} // namespace kelvora
