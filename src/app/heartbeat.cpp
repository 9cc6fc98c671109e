/*
 * Counts accepted samples and reports the program's state in the event log. onSampleAccepted()
 * raises the counter, line() combines it with the core's current state, and beat(), run by the
 * timer, logs that line and clears the counter. Controller changes are logged at once, apart from
 * the timer.
 */
#include "app/heartbeat.h"

#include "app/maincore.h"

namespace kelvora {

Heartbeat::Heartbeat(MainCore &core, QObject *parent)
    : QObject(parent), HeartbeatTimer(QStringLiteral("HeartbeatTimer"), kIntervalMs, false, this), m_core(core)
{
    HeartbeatTimer.setOnTimer([this] { beat(); });
}

void Heartbeat::onSampleAccepted(const AcceptedSample &)
{
    ++m_stored;
}

void Heartbeat::stop()
{
    HeartbeatTimer.setEnabled(false);
}

void Heartbeat::controllerChanged(bool connected)
{
    // The state starts as not connected, so a first report of false logs nothing.
    if (connected == m_connected)
        return;
    m_connected = connected;
    m_core.shell().WriteLog(connected ? QStringLiteral("Com Controller answers on %1").arg(m_core.link().portName())
                                      : QStringLiteral("Com Controller lost: no answer on %1")
                                            .arg(m_core.link().portName()));
}

QString Heartbeat::line() const
{
    const WebView &web = m_core.webView();
    // The journal size is rounded up: 1 byte shows as 1 kB, 2048 bytes as 2 kB.
    return QStringLiteral("Heartbeat: Com Controller %1, %2 of %3 samplers live, %4 seconds stored since the last "
                          "heartbeat, %5 TCP clients, %6, MQTT %7, journal %8 kB")
        .arg(m_connected ? QStringLiteral("connected") : QStringLiteral("not connected"))
        .arg(m_core.panel().liveCount())
        .arg(m_core.panel().NumOfDevOnPanel())
        .arg(m_stored)
        .arg(m_core.tcpServer().clientCount())
        .arg(web.isRunning() ? QStringLiteral("%1 web clients").arg(web.clients()) : QStringLiteral("web view off"))
        .arg(m_core.mqtt().isPublishing() ? QStringLiteral("publishing") : QStringLiteral("not publishing"))
        .arg((m_core.journal().fileSize() + 1023) / 1024);
}

void Heartbeat::beat()
{
    // The line must be written before the reset, or it would report 0 seconds.
    m_core.shell().WriteLog(line());
    m_stored = 0;
}

} // namespace kelvora
