#include "base/appshell.h"

#include "base/clock.h"
#include "base/datetimetext.h"

#include <QFile>

#include <cstdio>

namespace kelvora {

AppShell::AppShell(AppEnvironment env, QObject *parent)
    : QObject(parent),
      m_env(std::move(env)),
      m_config(m_env.configPath()),
      m_statusTimer(QStringLiteral("StatusBarTextTimer"), 10000, false, this)
{
    m_statusTimer.setOnTimer([this] {
        setStatus(QString());
        m_statusTimer.setEnabled(false);
    });
}

void AppShell::WriteLog(const QString &text)
{
    QByteArray line = (dateTimeText(Clock::now()) + QStringLiteral(": ") + text).toUtf8();
    line.replace('\r', ' ');
    line.replace('\n', ' ');
    line += "\r\n";
    QFile f(logPath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(line) == line.size() && f.flush()) {
        if (m_logToStandardError) {
            line.chop(2);
            line += '\n';
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        }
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
