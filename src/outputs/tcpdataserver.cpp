/*
 * Text lines are served over TCP to a limited number of clients, all from the event loop and
 * without blocking on a socket. Start() lets QTcpServer open the listening socket, but connections
 * are accepted here, so that accepting can pause at the client limit or after an error. A line
 * passes from SendDataLine() or the periodic timer through SendToAll() into each client's buffer,
 * and flush() empties that buffer when the socket is writable. Clients that fall too far behind
 * are dropped by dropLaggards(). While serving, a client leaves through removeClient(), which also
 * lets waiting connections in again.
 */
#include "outputs/tcpdataserver.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/datetimetext.h"
#include "devices/longaddress.h"

#include <QSocketNotifier>
#include <QTcpServer>

#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvora {

namespace {

#ifdef Q_OS_WIN
// An interrupted call counts as "try later" here; the POSIX versions below repeat it themselves.
bool wouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
bool goneBeforeAccept(int e) { return e == WSAECONNRESET; }
// The peer closed or reset the connection: it left, nothing to log.
bool peerGone(int e) { return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN; }
void closeDescriptor(qintptr fd) { ::closesocket(static_cast<SOCKET>(fd)); }
int lastError() { return ::WSAGetLastError(); }
// Winsock takes the length as an int, so one call is capped at 1 GiB; flush() loops for whatever
// remains.
long long sendSome(qintptr fd, const char *data, qint64 n)
{
    return ::send(static_cast<SOCKET>(fd), data, static_cast<int>(qMin<qint64>(n, 1 << 30)), 0);
}
long long receiveSome(qintptr fd, char *data, int n) { return ::recv(static_cast<SOCKET>(fd), data, n, 0); }
void makeNonBlocking(qintptr fd)
{
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}
#else
// POSIX allows the two codes to differ, so both are tested. EINTR is absent because the loops
// around send, recv and accept repeat the call on it.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
// The peer gave up between the connection and its acceptance.
bool goneBeforeAccept(int e) { return e == ECONNABORTED || e == EPROTO || e == EPERM; }
bool peerGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ETIMEDOUT; }
void closeDescriptor(qintptr fd) { ::close(static_cast<int>(fd)); }
// To be read straight after the failed call, as a later system call may overwrite errno.
int lastError() { return errno; }
// MSG_NOSIGNAL turns a write to a closed connection into the error EPIPE; otherwise SIGPIPE would
// by default end the program. May send fewer bytes than asked, and returns -1 on error.
long long sendSome(qintptr fd, const char *data, qint64 n)
{
    for (;;) {
        const ssize_t r = ::send(static_cast<int>(fd), data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}
// Returns the bytes read, 0 when the peer has shut its sending side, or -1 on error.
long long receiveSome(qintptr fd, char *data, int n)
{
    for (;;) {
        const ssize_t r = ::recv(static_cast<int>(fd), data, static_cast<size_t>(n), MSG_DONTWAIT);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}
// The current flags are read first so that the others are kept. Sockets from accept4 already have
// O_NONBLOCK, and the second call is skipped.
void makeNonBlocking(qintptr fd)
{
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
}
#endif

// "address:port" of the peer, for the log.
QString peerText(qintptr fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof ss;
#ifdef Q_OS_WIN
    if (::getpeername(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr *>(&ss), &len) != 0)
#else
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&ss), &len) != 0)
#endif
        return QStringLiteral("(unknown peer)");
    QHostAddress address(reinterpret_cast<const sockaddr *>(&ss));
    quint16 port = 0;
    // Ports are stored in network byte order: without ntohs, port 6001 (0x1771) would read as
    // 28951 (0x7117) on a little-endian machine.
    if (ss.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&ss)->sin_port);
    else if (ss.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_port);
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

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
        // Sets both flags in the same step as the accept, so a program started by another thread
        // in between cannot inherit the socket.
        const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
        // The new socket may still be blocking here; addClient() makes it non-blocking.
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

// One served client: its socket, what waits to be sent to it, and since
// when it has been behind.
class TcpDataServer::Client : public QObject
{
public:
    // The peer's address is stored now because it can no longer be asked for once the connection
    // is gone, and the log needs it then. The write notifier starts disabled: an idle socket is
    // nearly always writable and would keep the event loop busy.
    Client(qintptr descriptor, QObject *parent)
        : QObject(parent),
          fd(descriptor),
          peer(peerText(descriptor)),
          readNotifier(descriptor, QSocketNotifier::Read, this),
          writeNotifier(descriptor, QSocketNotifier::Write, this)
    {
        writeNotifier.setEnabled(false);
    }
    ~Client() override { close(); }

    // Can be called repeatedly, as fd is -1 after the first time. The notifiers are switched off
    // before the descriptor is closed, because the system may give the same number to a new
    // socket.
    void close()
    {
        if (fd < 0)
            return;
        readNotifier.setEnabled(false);
        writeNotifier.setEnabled(false);
        closeDescriptor(fd);
        fd = -1;
    }
    // Only appends and arms the write notifier; the bytes leave in flush().
    void queue(const QByteArray &line)
    {
        out += line;
        writeNotifier.setEnabled(true);
    }
    // With 5000 bytes in out and offset at 3000, 2000 are still waiting.
    qint64 waiting() const { return out.size() - offset; }
    // How long the client has been behind: since its socket first refused
    // bytes without the client having taken everything since; 0 when it is not.
    qint64 behindMs(qint64 nowMs) const { return blockedSince < 0 ? 0 : qMax<qint64>(0, nowMs - blockedSince); }

    qintptr fd;
    const QString peer;
    QSocketNotifier readNotifier;
    QSocketNotifier writeNotifier;
    QByteArray out; // waiting bytes, from out[offset] on
    qsizetype offset = 0;
    // -1 while the client keeps up. The first refused send sets it, and only an emptied buffer
    // resets it.
    qint64 blockedSince = -1; // ms since 1970
    bool readShut = false;
    bool inputLogged = false;
};

// Sets up the timers and the greeting each new client gets as its first line; no port is opened
// until Start().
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

// The notifier goes before the server closes, since it watches the server's descriptor. The
// clients are deleted directly, so clientCountChanged() is not emitted for them.
TcpDataServer::~TcpDataServer()
{
    TcpAcceptRetryTimer.setEnabled(false);
    delete std::exchange(m_acceptNotifier, nullptr);
    qDeleteAll(std::exchange(m_clients, {}));
    m_server->close();
    m_shell.WriteLog(QStringLiteral("TCP server destroyed"));
}

// Ends the timers only; the listening socket and the connected clients stay open until the
// destructor.
void TcpDataServer::stop()
{
    TcpServerTimer.setEnabled(false);
    TcpAcceptRetryTimer.setEnabled(false);
}

// Can be called again to change port or address: the old listener is closed first and the pause
// and failure state is reset, while clients already connected stay. On failure it returns false
// with no accept notifier, a case updateAccepting() allows for.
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

// Values below 1 are ignored. Lowering the limit under the current count drops nobody; new
// connections wait until enough clients have left.
void TcpDataServer::setMaxClients(int n)
{
    if (n < 1)
        return;
    m_maxClients = n;
    updateAccepting();
}

qint64 TcpDataServer::backlogBytes() const
{
    qint64 n = 0;
    for (const Client *c : m_clients)
        n += c->waiting();
    return n;
}

// Takes at most kAcceptBatch connections per call, so a rush of them cannot hold up the event
// loop; the notifier fires again for the rest. The pause is tested on each round because
// addClient() may have just reached the limit.
void TcpDataServer::acceptPending()
{
    for (int i = 0; i < kAcceptBatch && m_acceptNotifier && !acceptingPaused(); ++i) {
        int error = 0;
        const qintptr fd = acceptOne(m_server->socketDescriptor(), &error);
        if (fd < 0) {
            if (wouldBlock(error))
                return;
            // This connection is lost but the listener is fine, so the next one is tried without a
            // pause.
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
        addClient(fd);
    }
}

void TcpDataServer::addClient(qintptr fd)
{
    makeNonBlocking(fd);
    // A small kernel buffer per client keeps a stalled client's backlog
    // where the server can see and bound it.
    const int sendBuffer = kSendBufferBytes;
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&sendBuffer),
                 sizeof sendBuffer);
#else
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
#endif
    auto *c = new Client(fd, this);
    // The client is in the list before anything can report it gone.
    m_clients.append(c);
    connect(&c->readNotifier, &QSocketNotifier::activated, this, [this, c] { readFrom(c); });
    connect(&c->writeNotifier, &QSocketNotifier::activated, this, [this, c] { flush(c); });
    // Sent from the event loop, like every line.
    c->queue(m_greeting);
    // Comes after the append, so the new client counts towards the limit.
    updateAccepting();
    Q_EMIT clientCountChanged(clientCount());
}

// Pauses accepting until the retry timer fires. With an error such as too many open files, the
// connection stays pending and the listener stays readable, so an active notifier would fire
// without end. Only the first failure of a series is logged: five in a row give one line here and
// "after 5 failed attempts" on recovery.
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

// Works as a single shot: it switches itself off, and acceptFailed() starts it again if the next
// attempt fails too.
void TcpDataServer::TcpAcceptRetryTimerTimer()
{
    TcpAcceptRetryTimer.setEnabled(false);
    m_pausedError = false;
    updateAccepting();
}

// The one place that switches the accept notifier: it is on only when neither the client limit nor
// an accept error holds it back. To be called after a change to the client list, the limit or
// m_pausedError.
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

void TcpDataServer::readFrom(Client *c)
{
    // Nothing a client sends is acted on: it is thrown away as it comes, a
    // bounded amount per turn of the event loop, and logged once.
    char scratch[16 * 1024];
    // Four reads of 16 KB bound one turn to 64 KB; what is left makes the notifier fire again.
    for (int i = 0; i < 4 && c->fd >= 0; ++i) {
        const long long n = receiveSome(c->fd, scratch, static_cast<int>(sizeof scratch));
        if (n > 0) {
            if (!c->inputLogged) {
                c->inputLogged = true;
                m_shell.WriteLog(QStringLiteral("TCP client %1 sends data; the server ignores it").arg(c->peer));
            }
            continue;
        }
        if (n == 0) {
            // The client has shut its sending side: it may still be
            // listening, and is served until a line cannot reach it.
            c->readShut = true;
            // A socket at its end of input stays readable, so the notifier would otherwise fire
            // continuously.
            c->readNotifier.setEnabled(false);
            return;
        }
        const int e = lastError();
        if (wouldBlock(e))
            return;
        removeClient(c, peerGone(e) ? QString() : qt_error_string(e));
        return;
    }
}

// Sends until the buffer is empty or the socket refuses more. Partial progress does not reset
// blockedSince, so a client that keeps taking bytes but never catches up still counts as behind.
// After a hard error the client has been removed and must not be used further.
void TcpDataServer::flush(Client *c)
{
    while (c->fd >= 0 && c->offset < c->out.size()) {
        const long long n = sendSome(c->fd, c->out.constData() + c->offset, c->out.size() - c->offset);
        if (n < 0) {
            const int e = lastError();
            if (wouldBlock(e)) {
                // The client is not taking its lines: behind from now,
                // until it has taken everything.
                if (c->blockedSince < 0)
                    c->blockedSince = Clock::nowMSecs();
                break;
            }
            removeClient(c, peerGone(e) ? QString() : qt_error_string(e));
            return;
        }
        c->offset += static_cast<qsizetype>(n);
    }
    if (c->offset >= c->out.size()) {
        c->out.clear();
        c->offset = 0;
        c->blockedSince = -1;
        c->writeNotifier.setEnabled(false);
    } else if (c->offset >= 64 * 1024) {
        // Cuts off the sent part only from 64 KB on, to avoid moving the rest after each small
        // send. With 100000 bytes queued and 70000 sent, 30000 remain from offset 0; waiting()
        // gives the same result before and after.
        c->out.remove(0, c->offset);
        c->offset = 0;
    }
}

void TcpDataServer::dropLaggards()
{
    const qint64 now = Clock::nowMSecs();
    // Iterates over a copy, because removeClient() changes m_clients.
    const QList<Client *> clients = m_clients;
    for (Client *c : clients) {
        if (c->waiting() > kMaxBacklog)
            removeClient(c, QStringLiteral("it stopped reading (%1 KB waiting)").arg(c->waiting() / 1024));
        else if (c->behindMs(now) > kMaxBehindMs)
            removeClient(c, QStringLiteral("it stopped reading (more than %1 s behind)").arg(kMaxBehindMs / 1000));
    }
}

// An empty reason means the peer simply left, and nothing is logged. A client no longer in the
// list is ignored, so a second call has no effect.
void TcpDataServer::removeClient(Client *c, const QString &why)
{
    if (!m_clients.removeOne(c))
        return;
    if (!why.isEmpty())
        m_shell.WriteLog(QStringLiteral("TCP client %1 dropped: %2").arg(c->peer, why));
    c->close();
    c->disconnect(this);
    // Deleted later because this may be running inside a signal of the client's own notifier,
    // which is a member of the object.
    c->deleteLater();
    updateAccepting();
    Q_EMIT clientCountChanged(clientCount());
}

// Queues the line for every client, then drops those too far behind. The loop uses a copy of the
// list since flush() may remove a client.
void TcpDataServer::SendToAll(const QByteArray &line)
{
    if (m_clients.isEmpty())
        return;
    const QList<Client *> clients = m_clients;
    for (Client *c : clients) {
        const bool waiting = c->waiting() > 0;
        c->queue(line);
        // Lines still waiting from before: the socket is tried now, so that
        // one that takes nothing more marks the client behind (the system
        // may not report the socket writable again until it has room).
        if (waiting)
            flush(c);
    }
    dropLaggards();
}

QByteArray TcpDataServer::dataLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time)
{
    // Levels of 45 dB or less are sent as 45.0: a laeq of 38.2 goes out as 45.0, one of 52.34 as
    // 52.3. The peak level is sent without such a floor.
    const float level = laeq <= 45.0f ? 45.0f : laeq;
    return QString::asprintf("%s;%s;%s;%.1f;%.1f\r\n", history ? "HDATA" : "DATA",
                             dateTimeText(time).toLatin1().constData(),
                             FormatLongAddress(longAddress).toLatin1().constData(), static_cast<double>(level),
                             static_cast<double>(lcpeak))
        .toLatin1();
}

// History lines go out only if their transmission is switched on. With no clients the line is not
// even built.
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
    // A client behind is dropped even while no line comes.
    dropLaggards();
    const QDateTime now = Clock::now();
    const QByteArray nowText = dateTimeText(now).toLatin1();
    // Reports a missing controller with the ending CC; the loop below reports silent devices with
    // AS and their address.
    if (!m_devices.controllerConnected())
        SendToAll("NOCONN;" + nowText + ";CC\r\n");
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (int p = 0; p < m_devices.deviceCount(); ++p) {
        // A device is reported when it has no data time (0) or its last data is more than 10
        // seconds old: an age of 10000 ms still passes, 10001 ms does not. The line is repeated on
        // each tick while the silence lasts.
        const qint64 last = m_devices.deviceLastDataMSecs(p);
        if (last != 0 && nowMs - last <= 10000)
            continue;
        SendToAll("NOCONN;" + nowText + ";AS;" + FormatLongAddress(m_devices.deviceLongAddress(p)).toLatin1()
                  + ";\r\n");
    }
}

} // namespace kelvora
