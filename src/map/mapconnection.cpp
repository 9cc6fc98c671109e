/*
 * Runs the TCP link to the data server as a state machine driven by socket signals and three
 * timers. connectNow() begins an attempt, onConnected() starts the wait for the greeting, and
 * drain() passes received bytes through the line splitter to handleLine(). fail() moves a live
 * attempt to Waiting, from where the retry timer calls connectNow() again; stop() goes to Idle,
 * and no retry follows. Both change m_state before they abort the socket, because the handlers use
 * it to ignore late signals.
 */
#include "map/mapconnection.h"

#include "base/clock.h"

#include <QTcpSocket>

namespace kelvora::map {

namespace {

// A line as it may be shown in the log: printable ASCII, the rest escaped.
QString excerptText(const QByteArray &line)
{
    QString out;
    // One unprintable byte becomes four characters, so 0x09 is shown as \x09 and 80 bytes can give
    // up to 320 characters before the dots.
    const int n = static_cast<int>(qMin<qsizetype>(line.size(), 80));
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    if (line.size() > n)
        out += QStringLiteral("...");
    return out;
}

} // namespace

MapConnection::MapConnection(QObject *parent)
    : QObject(parent),
      m_retryTimer(QStringLiteral("MapRetryTimer"), kFirstRetryMSecs, false, this),
      m_connectTimer(QStringLiteral("MapConnectTimer"), kConnectTimeoutMSecs, false, this),
      m_greetingTimer(QStringLiteral("MapGreetingTimer"), kGreetingTimeoutMSecs, false, this)
{
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadBufferSize);
    connect(m_socket, &QTcpSocket::connected, this, &MapConnection::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &MapConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // What arrived before the end still counts; Qt holds at most
        // kReadBufferSize bytes of it.
        if (m_state == State::Greeting || m_state == State::Connected) {
            // One drain() takes a single batch, so a full buffer of 256 KB needs four rounds. The
            // state is tested each time because a line may end the connection; fail() below then
            // returns without effect.
            while (m_socket->bytesAvailable() > 0 && (m_state == State::Greeting || m_state == State::Connected))
                drain();
        }
        fail(QStringLiteral("Kelvora closed the connection"));
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            return; // handled by disconnected, after the last bytes
        fail(m_socket->errorString());
    });

    // The timer is switched off before connectNow(), which may fail at once and arm it again;
    // switching it off afterwards would cancel that new retry. The state checks here and in the
    // next two handlers drop a tick that comes too late.
    m_retryTimer.setOnTimer([this] {
        m_retryTimer.setEnabled(false);
        if (m_state == State::Waiting)
            connectNow();
    });
    m_connectTimer.setOnTimer([this] {
        m_connectTimer.setEnabled(false);
        if (m_state == State::Connecting)
            fail(QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMSecs / 1000));
    });
    m_greetingTimer.setOnTimer([this] {
        m_greetingTimer.setEnabled(false);
        if (m_state == State::Greeting)
            fail(QStringLiteral("no greeting within %1 s").arg(kGreetingTimeoutMSecs / 1000));
    });
}

MapConnection::~MapConnection()
{
    // Cut the links first: otherwise abort() could run the disconnected handler, and fail() would
    // arm the retry timer and emit signals during destruction.
    m_socket->disconnect(this);
    m_socket->abort();
}

void MapConnection::setServer(const QString &host, quint16 port)
{
    if (host == m_host && port == m_port)
        return;
    m_host = host;
    m_port = port;
    // A restart also brings the back-off down to its first delay. While Idle the new server is
    // only stored for the next start().
    if (m_state != State::Idle) {
        stop();
        start();
    }
}

void MapConnection::start()
{
    if (m_state != State::Idle)
        return;
    m_nextRetryDelay = kFirstRetryMSecs;
    connectNow();
}

void MapConnection::stop()
{
    m_retryTimer.setEnabled(false);
    m_connectTimer.setEnabled(false);
    m_greetingTimer.setEnabled(false);
    setState(State::Idle); // before abort(), whose signals then change nothing
    m_socket->abort();
    // A half-received line is dropped without being counted as malformed, unlike in fail(), since
    // the end was asked for here.
    m_splitter.reset();
}

void MapConnection::connectNow()
{
    // Half a line left from the last connection would be joined to the new greeting and make it
    // unreadable.
    m_splitter.reset();
    m_version.clear();
    m_loggedThisConnection = 0;
    // Set directly and not through setState(), so that a failure inside connectToHost() announces
    // Waiting and no outdated Connecting follows it. The timer starts before that call so that
    // such a failure can switch it off.
    m_state = State::Connecting;
    m_connectTimer.setEnabled(true);
    m_socket->abort();
    m_socket->connectToHost(m_host, m_port);
    // connectToHost() may already have failed and scheduled the next try.
    if (m_state == State::Connecting)
        Q_EMIT stateChanged(m_state);
}

void MapConnection::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_connectTimer.setEnabled(false);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    setState(State::Greeting);
    m_greetingTimer.setEnabled(true);
}

void MapConnection::onReadyRead()
{
    // The queued drain() will read these bytes too; reading here as well would take more than one
    // batch per turn of the event loop.
    if (m_drainQueued)
        return;
    drain();
}

void MapConnection::drain()
{
    // Cleared first so that this run can queue the next one. The state check is needed because a
    // queued call may arrive after the connection has ended.
    m_drainQueued = false;
    if (m_state != State::Greeting && m_state != State::Connected)
        return;
    const QByteArray bytes = m_socket->read(kReadBatch);
    QList<LineSplitter::Piece> pieces;
    m_splitter.feed(bytes, &pieces);
    for (const LineSplitter::Piece &p : std::as_const(pieces)) {
        handleLine(p.line, p.overlong);
        // A line may have ended the connection (a peer that is not Kelvora).
        if (m_state != State::Greeting && m_state != State::Connected)
            return;
    }
    // Qt does not repeat readyRead for bytes it already holds, so without the queued call they
    // would wait until the server sends more. With 150 KB buffered, the runs take 64, 64 and 22
    // KB.
    if (m_socket->bytesAvailable() > 0 && !m_drainQueued) {
        m_drainQueued = true;
        QMetaObject::invokeMethod(this, &MapConnection::drain, Qt::QueuedConnection);
    }
}

void MapConnection::countMalformed(const QString &reason, const QByteArray &line)
{
    // This total runs on across connections, while connectNow() sets the logged count back to 0.
    ++m_malformed;
    if (m_loggedThisConnection < kLoggedMalformedLines) {
        ++m_loggedThisConnection;
        Q_EMIT logLine(QStringLiteral("Malformed line skipped (%1): %2").arg(reason, excerptText(line)));
        if (m_loggedThisConnection == kLoggedMalformedLines)
            Q_EMIT logLine(QStringLiteral("Further malformed lines of this connection are counted, not logged"));
    }
    Q_EMIT malformedLine(reason, line.left(80));
}

void MapConnection::handleLine(const QByteArray &line, bool overlong)
{
    ++m_lines;
    // An overlong piece holds only the start of its line, so it is never parsed; as a first line
    // it cannot be a greeting.
    if (overlong) {
        if (m_state == State::Greeting) {
            fail(QStringLiteral("the server at %1:%2 is not a Kelvora data server").arg(m_host).arg(m_port));
            return;
        }
        countMalformed(QStringLiteral("longer than %1 bytes").arg(LineSplitter::kMaxLineLength), line);
        return;
    }
    const MapLine parsed = parseMapLine(line);
    if (m_state == State::Greeting) {
        // The first line tells whether this is Kelvora at all.
        if (parsed.kind != MapLine::Greeting) {
            fail(QStringLiteral("the server at %1:%2 is not a Kelvora data server").arg(m_host).arg(m_port));
            return;
        }
        m_greetingTimer.setEnabled(false);
        m_version = parsed.version;
        // Only a valid greeting resets the back-off. A peer that accepts connections but never
        // greets keeps the delay growing.
        m_nextRetryDelay = kFirstRetryMSecs;
        m_lastError.clear();
        Q_EMIT logLine(QStringLiteral("Connected to Kelvora %1 at %2:%3").arg(m_version, m_host).arg(m_port));
        setState(State::Connected);
        return;
    }
    if (parsed.kind == MapLine::Malformed) {
        countMalformed(parsed.error, line);
        return;
    }
    if (parsed.kind == MapLine::Greeting) {
        countMalformed(QStringLiteral("a second greeting"), line);
        return;
    }
    Q_EMIT lineReceived(parsed);
}

void MapConnection::fail(const QString &why)
{
    // One breakdown can be reported by a timer, an error and a disconnect. The first report wins
    // and the rest return here, so the delay doubles once per failure.
    if (m_state == State::Idle || m_state == State::Waiting)
        return;
    const bool wasConnected = m_state == State::Connected;
    m_connectTimer.setEnabled(false);
    m_greetingTimer.setEnabled(false);
    // Waiting before abort(): the signals abort() emits find nothing to do.
    m_state = State::Waiting;
    m_socket->abort();
    // Copied before reset() clears it. It counts as malformed only after a greeting; before that,
    // the failure itself says enough.
    const QByteArray partial = m_splitter.partialLine();
    if (m_splitter.reset() && wasConnected)
        countMalformed(QStringLiteral("cut off by the end of the connection"), partial);
    m_lastError = why;
    // Failures in a row wait 1, 2, 4, 8 and then 10 seconds, as 16 is cut to the maximum.
    m_retryDelay = m_nextRetryDelay;
    // The next failure in a row waits twice as long.
    m_nextRetryDelay = qMin(m_nextRetryDelay * 2, kMaxRetryMSecs);
    m_retryDue = Clock::nowMSecs() + m_retryDelay;
    Q_EMIT logLine(QStringLiteral("Connection to %1:%2: %3; next try in %4 s")
                       .arg(m_host)
                       .arg(m_port)
                       .arg(why)
                       .arg(m_retryDelay / 1000.0));
    m_retryTimer.setInterval(m_retryDelay);
    m_retryTimer.setEnabled(true);
    // Announced last, so that listeners find the error, the delay and the due time of this failure
    // already set.
    Q_EMIT stateChanged(m_state);
}

void MapConnection::setState(State s)
{
    if (s == m_state)
        return;
    m_state = s;
    Q_EMIT stateChanged(s);
}

} // namespace kelvora::map
