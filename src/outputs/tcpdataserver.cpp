#include "outputs/tcpdataserver.h"

#include "app/appshell.h"
#include "app/clock.h"
#include "app/datetimetext.h"
#include "devices/longaddress.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace kelvora {

TcpDataServer::TcpDataServer(AppShell &shell, const QString &version, QObject *parent)
    : QObject(parent), m_shell(shell), m_greeting(("Kelvora " + version + QStringLiteral("\r\n")).toLatin1())
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &TcpDataServer::onNewConnection);
    m_shell.WriteLog(QStringLiteral("TCP server created"));
}

TcpDataServer::~TcpDataServer()
{
    for (QTcpSocket *s : std::as_const(m_clients)) {
        s->disconnect(this);
        s->abort();
    }
    m_clients.clear();
    m_server->close();
    m_shell.WriteLog(QStringLiteral("TCP server destroyed"));
}

bool TcpDataServer::Start(quint16 port, const QHostAddress &address)
{
    if (m_server->isListening())
        m_server->close();
    if (!m_server->listen(address, port)) {
        m_shell.WriteLog(QStringLiteral("TCP server cannot listen on %1 port %2: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(m_server->errorString()));
        return false;
    }
    m_shell.WriteLog(QStringLiteral("TCP server listening"));
    return true;
}

bool TcpDataServer::isListening() const
{
    return m_server->isListening();
}

quint16 TcpDataServer::serverPort() const
{
    return m_server->serverPort();
}

void TcpDataServer::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        s->setParent(this);
        // A small kernel buffer per client keeps a stalled client's backlog
        // where the server can see and bound it.
        s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
        // Nothing a client sends is acted on.
        connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (m_clients.removeOne(s))
                Q_EMIT clientCountChanged(clientCount());
            s->deleteLater();
        });
        s->write(m_greeting);
        s->flush();
        m_clients.append(s);
        Q_EMIT clientCountChanged(clientCount());
    }
}

void TcpDataServer::drop(QTcpSocket *s, const QString &why)
{
    m_shell.WriteLog(QStringLiteral("TCP client %1:%2 dropped: %3")
                         .arg(s->peerAddress().toString())
                         .arg(s->peerPort())
                         .arg(why));
    m_clients.removeOne(s);
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    Q_EMIT clientCountChanged(clientCount());
}

void TcpDataServer::SendToAll(const QByteArray &line)
{
    const QList<QTcpSocket *> clients = m_clients;
    for (QTcpSocket *s : clients) {
        if (s->bytesToWrite() + line.size() > kMaxBacklog) {
            drop(s, QStringLiteral("it stopped reading"));
            continue;
        }
        // Qt hands the bytes to the kernel from the event loop, one write
        // per client for all lines of that moment.
        if (s->write(line) != line.size())
            drop(s, s->errorString());

    }
}

QByteArray TcpDataServer::dataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time)
{
    const float level = laeq <= 45.0f ? 45.0f : laeq;
    return QString::asprintf("%s;%s;%s;%.1f;%.1f\r\n", history ? "HDATA" : "DATA",
                             dateTimeText(time).toLatin1().constData(),
                             FormatLongAddress(longAddress).toLatin1().constData(), static_cast<double>(level),
                             static_cast<double>(lcpeak))
        .toLatin1();
}

void TcpDataServer::SendDataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time)
{
    if (history && !m_transmitHistory)
        return;
    if (m_clients.isEmpty())
        return;
    SendToAll(dataLine(history, laeq, lcpeak, longAddress, time));
}

void TcpDataServer::TcpServerTimerTimer()
{
    if (m_clients.isEmpty())
        return;
    const QDateTime now = Clock::now();
    const QByteArray nowText = dateTimeText(now).toLatin1();
    if (controllerConnected && !controllerConnected())
        SendToAll("NOCONN;" + nowText + ";CC\r\n");
    const int n = deviceCount ? deviceCount() : 0;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (int p = 0; p < n; ++p) {
        const qint64 last = deviceLastDataMSecs ? deviceLastDataMSecs(p) : 0;
        if (last != 0 && nowMs - last <= 10000)
            continue;
        SendToAll("NOCONN;" + nowText + ";AS;" + FormatLongAddress(deviceLongAddress(p)).toLatin1() + ";\r\n");
    }
}

} // namespace kelvora
