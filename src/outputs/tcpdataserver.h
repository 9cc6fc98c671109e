#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace kelvora {

class AppShell;

// Serves measurements as text lines to any number of TCP clients (above all
// the noise-map program): a greeting, a line per stored measurement, and
// every 5 seconds a line for the controller and for each quiet device.
// Clients only listen; what they send is read and thrown away. Sends never
// block: a client that stops reading and lets more than kMaxBacklog bytes
// pile up is dropped, so it cannot hold up the measurements.
class TcpDataServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBacklog = 1024 * 1024;

    TcpDataServer(AppShell &shell, const QString &version, QObject *parent = nullptr);
    ~TcpDataServer() override;

    // Stops listening if listening, then listens on the address and port.
    bool Start(quint16 port, const QHostAddress &address);
    bool isListening() const;
    quint16 serverPort() const;

    void setTransmitHistoryData(bool on) { m_transmitHistory = on; }

    void SendDataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time);
    void SendToAll(const QByteArray &line);

    // The 5-second lines: the controller while it is not connected, and each
    // panel device quiet for more than 10 seconds.
    void TcpServerTimerTimer();
    std::function<bool()> controllerConnected;
    std::function<int()> deviceCount;
    // Long address of a panel device and the PC time (ms since 1970) of its
    // last stored measurement, 0 when it has none.
    std::function<qint64(int position)> deviceLongAddress;
    std::function<qint64(int position)> deviceLastDataMSecs;

    int clientCount() const { return static_cast<int>(m_clients.size()); }

    static QByteArray dataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time);

Q_SIGNALS:
    // A client came or went.
    void clientCountChanged(int count);

private:
    void onNewConnection();
    void drop(QTcpSocket *socket, const QString &why);

    AppShell &m_shell;
    QByteArray m_greeting;
    QTcpServer *m_server = nullptr;
    QList<QTcpSocket *> m_clients;
    bool m_transmitHistory = false;
};

} // namespace kelvora
