#pragma once

#include <QObject>
#include <QStringList>

namespace kelvora {

class AppShell;

// Starts the noise-map program from Kelvora's own folder (never from the
// working folder, where a planted file could run), brings it forward when
// the copy Kelvora started still runs, and asks that copy to end when
// Kelvora closes, without waiting for it. Copies started by hand are left
// alone. The program runs detached, so it outlives nothing it should not.
class NoiseMapLauncher : public QObject
{
    Q_OBJECT
public:
    enum class Result { Started, AlreadyRunning, Failed };

    explicit NoiseMapLauncher(AppShell &shell, QObject *parent = nullptr);

    // <folder of this executable>/Kelvora_map (Kelvora_map.exe on Windows).
    static QString defaultProgram();
    void setProgram(const QString &path) { m_program = path; }
    QString program() const { return m_program; }
    // The command line the program gets (data folder, server port, ...).
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }
    QStringList arguments() const { return m_arguments; }

    // The menu command: raises the running copy or starts a new one.
    Result ShowNoiseMap();
    // Asks the started copy, if it still runs, to end.
    void CloseNoiseMap();

    // Whether the copy Kelvora started still runs.
    bool isRunning() const;
    qint64 processId() const { return m_pid; }

    static QString failureText() { return QStringLiteral("The noise application failed to start... Has it been uninstalled?"); }

Q_SIGNALS:
    // The program could not be started; the window shows failureText().
    void startFailed(const QString &text);

private:
    AppShell &m_shell;
    QString m_program;
    QStringList m_arguments;
    qint64 m_pid = 0;
};

} // namespace kelvora
