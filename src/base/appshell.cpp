#include "base/appshell.h"

#include "base/clock.h"
#include "base/datetimetext.h"
#include "base/descriptorlimit.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace kelvora {

AppShell::AppShell(AppEnvironment env, QObject *parent)
    : QObject(parent),
      m_env(std::move(env)),
      m_config(m_env.configPath()),
      m_statusTimer(QStringLiteral("StatusBarTextTimer"), 10000, false, this)
{
    // The event log's descriptor of last resort.
    fdlimit::holdSpare();
    m_statusTimer.setOnTimer([this] {
        setStatus(QString());
        m_statusTimer.setEnabled(false);
    });
}

void AppShell::mirrorToStandardError(QByteArray line) const
{
    if (!m_logToStandardError)
        return;
    line.chop(2);
    line += '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

void AppShell::WriteLog(const QString &text)
{
    QByteArray line = (dateTimeText(Clock::now()) + QStringLiteral(": ") + text).toUtf8();
    line.replace('\r', ' ');
    line.replace('\n', ' ');
    line += "\r\n";
    QFile f(logPath());
    bool opened = f.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!opened && (errno == EMFILE || errno == ENFILE) && fdlimit::releaseSpare()) {
        // Every descriptor is taken: the spare one kept for this is used
        // for the line, and taken again afterwards.
        opened = f.open(QIODevice::WriteOnly | QIODevice::Append);
        const bool written = opened && f.write(line) == line.size() && f.flush();
        f.close();
        fdlimit::holdSpare();
        if (written) {
            mirrorToStandardError(line);
            return;
        }
        opened = false;
    }
    if (opened && f.write(line) == line.size() && f.flush()) {
        mirrorToStandardError(line);
        return;
    }
    // The log itself cannot be written (no descriptors, full disk): the
    // line still goes somewhere a person or a service manager can see it.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

void AppShell::ShowStatusText(const QString &text)
{
    if (m_displayStatus)
        setStatus(text);
    m_statusTimer.setEnabled(true);
}

void AppShell::setStatusTextDirect(const QString &text)
{
    setStatus(text);
}

void AppShell::setStatus(const QString &text)
{
    m_statusText = text;
    Q_EMIT statusTextChanged(text);
}

void AppShell::AddDebugLine(const QString &text)
{
    Q_EMIT debugLineAdded(text);
}

} // namespace kelvora
