/*
 * Builds one status line from facts pushed in through the setters. A setter stores its fact and
 * goes on to update(), which composes the whole line again and emits textChanged only if it
 * differs from the last one. The main part of the line follows from state(), derived on demand
 * from the connection flags and the port. After a loss a one-second timer repeats update() so that
 * the elapsed time moves on.
 */
#include "link/linkstatus.h"

#include "base/appenvironment.h"
#include "base/clock.h"
#include "base/ttranslate.h"

namespace kelvora {

namespace {
const QString kSeparator = QStringLiteral(" \u00B7 ");

// The language file's text for the key, or the English default where the
// user's file predates the key.
QString textOf(const TTranslate &tr, const char *key, const char *english)
{
    const QString k = QLatin1String(key);
    const QString t = tr.Lookup(QStringLiteral("MainDialog"), k);
    // A lookup that gives back the key itself counts as a missing text.
    return t == k ? QString::fromUtf8(english) : t;
}
} // namespace

LinkStatus::LinkStatus(const AppEnvironment &env, QObject *parent)
    : QObject(parent), m_agoTimer(QStringLiteral("LinkStatusAgoTimer"), 1000, false, this)
{
    const TTranslate tr(env);
    m_searching = textOf(tr, "|L1|", "Searching for the controller");
    m_waiting = textOf(tr, "|L2|", "Controller %1 \u00B7 waiting for an answer");
    m_connectedText = textOf(tr, "|L3|", "Controller %1 \u00B7 connected");
    m_samplersLive = textOf(tr, "|L4|", "%1 of %2 samplers live");
    m_oneClient = textOf(tr, "|L5|", "1 TCP client");
    m_clients = textOf(tr, "|L6|", "%1 TCP clients");
    m_lost = textOf(tr, "|L7|", "Controller lost %1 ago");
    m_agoTimer.setOnTimer([this] { update(); });
    update();
}

void LinkStatus::stop()
{
    m_agoTimer.setEnabled(false);
}

void LinkStatus::setPort(const QString &path)
{
    m_port = path;
    if (!path.isEmpty())
        m_lastPort = path;
    update();
}

void LinkStatus::setConnected(bool connected)
{
    // A repeated report stops here: a second loss would otherwise restart the elapsed time from
    // zero. It also keeps the timer off until a first connection has ended.
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (!connected) {
        m_lostKnown = true;
        m_lostAtSecs = Clock::nowSecs();
    }
    m_agoTimer.setEnabled(!connected);
    update();
}

void LinkStatus::setSamplers(int live, int total)
{
    m_live = live;
    m_total = total;
    update();
}

void LinkStatus::setTcpClients(int count)
{
    m_tcpClients = count;
    update();
}

void LinkStatus::setBroker(const QString &text)
{
    m_broker = text;
    update();
}

QString LinkStatus::elapsedText(qint64 s)
{
    if (s < 0)
        s = 0;
    // 125 s gives 02:05 and 3725 s gives 1:02:05.
    const qint64 h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    if (h == 0)
        return QString::asprintf("%02lld:%02lld", m, sec);
    return QString::asprintf("%lld:%02lld:%02lld", h, m, sec);
}

LinkStatus::State LinkStatus::state() const
{
    if (m_connected)
        return State::Connected;
    // m_lostKnown is never cleared, so after the first loss an unconnected link reads Lost even
    // while a port is open and waiting.
    if (m_lostKnown)
        return State::Lost;
    return m_port.isEmpty() ? State::Searching : State::Waiting;
}

QString LinkStatus::compose() const
{
    if (!m_broker.isEmpty())
        return composeLink() + kSeparator + m_broker;
    return composeLink();
}

QString LinkStatus::composeLink() const
{
    switch (state()) {
    case State::Connected: {
        // m_lastPort still names the port if setPort has already been given an empty path.
        QString t = m_connectedText.arg(m_lastPort);
        if (m_total > 0)
            t += kSeparator + m_samplersLive.arg(m_live).arg(m_total);
        t += kSeparator + (m_tcpClients == 1 ? m_oneClient : m_clients.arg(m_tcpClients));
        return t;
    }
    case State::Lost:
        // Taken from the clock each time, so a late timer tick adds no error.
        return m_lost.arg(elapsedText(Clock::nowSecs() - m_lostAtSecs));
    case State::Waiting:
        return m_waiting.arg(m_port);
    case State::Searching:
        break;
    }
    return m_searching;
}

void LinkStatus::update()
{
    // Without a port name the gap it leaves is closed.
    const QString t = compose().simplified();
    if (t == m_text)
        return;
    m_text = t;
    Q_EMIT textChanged(m_text);
}

} // namespace kelvora
