#include "outputs/tcpdataserver.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/datetimetext.h"
#include "devices/longaddress.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvora {

namespace {

#ifdef Q_OS_WIN
bool wouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
bool goneBeforeAccept(int e) { return e == WSAECONNRESET; }
void closeDescriptor(qintptr fd) { ::closesocket(static_cast<SOCKET>(fd)); }
#else
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
// The peer gave up between the connection and its acceptance.
bool goneBeforeAccept(int e) { return e == ECONNABORTED || e == EPROTO || e == EPERM; }
void closeDescriptor(qintptr fd) { ::close(static_cast<int>(fd)); }
#endif

// Takes one connection from a listening socket: its descriptor, or -1 and
// the system's error number.
qintptr acceptOne(qintptr listener, int *error)
{
#ifdef Q_OS_WIN
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        *error = ::WSAGetLastError();
        return -1;
    }
    return static_cast<qintptr>(s);
#else
    for (;;) {
#ifdef Q_OS_LINUX
        const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
        const int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        if (fd >= 0)
            return fd;
        if (errno != EINTR) {
            *error = errno;
            return -1;
        }
    }
#endif
}

} // namespace

TcpDataServer::TcpDataServer(AppShell &shell, const QString &version, const TcpDeviceStatus &devices,
                             QObject *parent)
    : QObject(parent),
      TcpAcceptRetryTimer(QStringLiteral("TcpAcceptRetryTimer"), kAcceptRetryMs, false, this),
      TcpServerTimer(QStringLiteral("TcpServerTimer"), 5000, true, this),
      m_shell(shell),
      m_devices(devices),
      m_greeting(("Kelvora " + version + QStringLiteral("\r\n")).toLatin1())
{
    m_server = new QTcpServer(this);
    TcpAcceptRetryTimer.setOnTimer([this] { TcpAcceptRetryTimerTimer(); });
    TcpServerTimer.setOnTimer([this] { TcpServerTimerTimer(); });
    m_shell.WriteLog(QStringLiteral("TCP server created"));
}

TcpDataServer::~TcpDataServer()
{
    TcpAcceptRetryTimer.setEnabled(false);
    delete std::exchange(m_acceptNotifier, nullptr);
    const QList<QPointer<QTcpSocket>> clients = std::exchange(m_clients, {});
    for (const QPointer<QTcpSocket> &s : clients) {
        if (!s)
            continue;
        s->disconnect(this);
        s->abort();
    }
    m_server->close();
    m_shell.WriteLog(QStringLiteral("TCP server destroyed"));
}

bool TcpDataServer::Start(quint16 port, const QHostAddress &address)
{
    delete std::exchange(m_acceptNotifier, nullptr);
    if (m_server->isListening())
        m_server->close();
    m_pausedError = false;
    m_failedAccepts = 0;
    TcpAcceptRetryTimer.setEnabled(false);
    if (!m_server->listen(address, port)) {
        m_shell.WriteLog(QStringLiteral("TCP server cannot listen on %1 port %2: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(m_server->errorString()));
        return false;
    }
    // The listening socket is Qt's; taking connections from it is ours.
    m_server->pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(m_server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &TcpDataServer::acceptPending);
    m_shell.WriteLog(QStringLiteral("TCP server listening"));
    updateAccepting();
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

void TcpDataServer::setMaxClients(int n)
{
    if (n < 1)
        return;
    m_maxClients = n;
    updateAccepting();
}

void TcpDataServer::acceptPending()
{
    for (int i = 0; i < kAcceptBatch && m_acceptNotifier && !acceptingPaused(); ++i) {
        int error = 0;
        const qintptr fd = acceptOne(m_server->socketDescriptor(), &error);
        if (fd < 0) {
            if (wouldBlock(error))
                return;
            if (goneBeforeAccept(error))
                continue;
            acceptFailed(error);
            return;
        }
        if (m_failedAccepts > 0) {
            m_shell.WriteLog(QStringLiteral("TCP server accepts connections again after %1 failed attempts")
                                 .arg(m_failedAccepts));
            m_failedAccepts = 0;
        }
        auto *s = new QTcpSocket(this);
        if (!s->setSocketDescriptor(fd)) {
            m_shell.WriteLog(QStringLiteral("TCP client not served: ") + s->errorString());
            closeDescriptor(fd);
            delete s;
            continue;
        }
        addClient(s);
    }
}

void TcpDataServer::addClient(QTcpSocket *s)
{
    // A small kernel buffer per client keeps a stalled client's backlog
    // where the server can see and bound it.
    s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    s->setReadBufferSize(16 * 1024);
    // The client is in the list before anything can report it gone.
    m_clients.append(s);
    // Nothing a client sends is acted on: it is thrown away as it comes,
    // never more than the read buffer at a time, and logged once.
    connect(s, &QTcpSocket::readyRead, s, [this, s, logged = false]() mutable {
        const qint64 n = s->skip(s->bytesAvailable());
        if (n > 0 && !logged) {
            logged = true;
            m_shell.WriteLog(QStringLiteral("TCP client %1:%2 sends data; the server ignores it")
                                 .arg(s->peerAddress().toString())
                                 .arg(s->peerPort()));
        }
    });
    connect(s, &QTcpSocket::disconnected, this, [this, s] { removeClient(s); });
    // Buffered: the event loop sends it, and a reset shows up there as a
    // disconnection, never inside this call.
    s->write(m_greeting);
    updateAccepting();
    Q_EMIT clientCountChanged(clientCount());
}

void TcpDataServer::acceptFailed(int error)
{
    m_pausedError = true;
    if (m_failedAccepts++ == 0)
        m_shell.WriteLog(QStringLiteral("TCP server cannot accept a connection (%1); it tries again every %2 ms")
                             .arg(qt_error_string(error))
                             .arg(kAcceptRetryMs));
    updateAccepting();
    TcpAcceptRetryTimer.setEnabled(true);
}

void TcpDataServer::TcpAcceptRetryTimerTimer()
{
    TcpAcceptRetryTimer.setEnabled(false);
    m_pausedError = false;
    updateAccepting();
}

void TcpDataServer::updateAccepting()
{
    const bool full = m_clients.size() >= m_maxClients;
    // Clients coming and going at the limit would fill the log: once a minute.
    if (full && !m_pausedFull && (!m_fullLogged.isValid() || m_fullLogged.elapsed() >= kFullLogEveryMs)) {
        m_shell.WriteLog(QStringLiteral("TCP server serves %1 clients, its limit; new connections wait")
                             .arg(m_clients.size()));
        m_fullLogged.start();
    }
    m_pausedFull = full;
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(!m_pausedFull && !m_pausedError);
}

void TcpDataServer::removeClient(QTcpSocket *s)
{
    m_clients.removeIf([s](const QPointer<QTcpSocket> &p) { return p.isNull() || p.data() == s; });
    s->disconnect(this);
    s->deleteLater();
    updateAccepting();
    Q_EMIT clientCountChanged(clientCount());
}

void TcpDataServer::drop(QTcpSocket *s, const QString &why)
{
    m_shell.WriteLog(QStringLiteral("TCP client %1:%2 dropped: %3")
                         .arg(s->peerAddress().toString())
                         .arg(s->peerPort())
                         .arg(why));
    // Out of the list and unhooked first: the abort below reports the
    // disconnection synchronously.
    m_clients.removeIf([s](const QPointer<QTcpSocket> &p) { return p.isNull() || p.data() == s; });
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    updateAccepting();
    Q_EMIT clientCountChanged(clientCount());
}

void TcpDataServer::SendToAll(const QByteArray &line)
{
    const QList<QPointer<QTcpSocket>> clients = m_clients;
    for (const QPointer<QTcpSocket> &p : clients) {
        QTcpSocket *s = p.data();
        if (!s || s->state() != QAbstractSocket::ConnectedState)
            continue; // on its way out; its disconnection removes it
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
    if (!m_devices.controllerConnected())
        SendToAll("NOCONN;" + nowText + ";CC\r\n");
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (int p = 0; p < m_devices.deviceCount(); ++p) {
        const qint64 last = m_devices.deviceLastDataMSecs(p);
        if (last != 0 && nowMs - last <= 10000)
            continue;
        SendToAll("NOCONN;" + nowText + ";AS;" + FormatLongAddress(m_devices.deviceLongAddress(p)).toLatin1()
                  + ";\r\n");
    }
}

} // namespace kelvora
