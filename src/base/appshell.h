#pragma once

#include "base/appenvironment.h"
#include "base/config.h"
#include "base/ttimer.h"

#include <QObject>
#include <QString>

namespace kelvora {

// The small outputs that every subsystem writes to: the event log file, the
// status line with its clearing timer, and the debug view with its flag.
// Windows listen to the signals; the core never touches a widget.
class AppShell : public QObject
{
    Q_OBJECT
public:
    explicit AppShell(AppEnvironment env, QObject *parent = nullptr);

    const AppEnvironment &env() const { return m_env; }
    const QString &dataFolder() const { return m_env.dataFolder; }
    const Config &config() const { return m_config; }

    // Appends "<time stamp>: <text>\r\n" to the event log; the file is
    // opened and closed for each line. A line the file does not take goes
    // to the standard error output instead.
    void WriteLog(const QString &text);

    // Shows the text when status texts are enabled; always enables the
    // clearing timer (which keeps its count when already running).
    void ShowStatusText(const QString &text);
    // Puts a text on the status line directly: shown even when status
    // texts are disabled, and without starting the clearing timer.
    void setStatusTextDirect(const QString &text);
    const QString &statusText() const { return m_statusText; }
    void setDisplayTextInStatusBar(bool on) { m_displayStatus = on; }
    bool displayTextInStatusBar() const { return m_displayStatus; }
    TTimer &StatusBarTextTimer() { return m_statusTimer; }

    void AddDebugLine(const QString &text);
    bool debugOn() const { return m_debug; }
    void setDebugOn(bool on) { m_debug = on; }

    QString logPath() const { return m_env.path(QStringLiteral("KVRLog.txt")); }
    // Every event-log line also goes to the standard error output (a
    // service manager's journal shows it).
    void setLogToStandardError(bool on) { m_logToStandardError = on; }

Q_SIGNALS:
    void statusTextChanged(const QString &text);
    void debugLineAdded(const QString &text);

private:
    void setStatus(const QString &text);
    void mirrorToStandardError(QByteArray line) const;

    AppEnvironment m_env;
    Config m_config;
    TTimer m_statusTimer;
    QString m_statusText;
    bool m_displayStatus = false;
    bool m_debug = false;
    bool m_logToStandardError = false;
};

} // namespace kelvora
