#include "outputs/noisemaplauncher.h"

#include "base/appshell.h"
#include "base/childenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kelvora {

namespace {

#ifdef Q_OS_WIN
struct WindowWalk
{
    DWORD pid = 0;
    bool close = false;
    int found = 0;
};

BOOL CALLBACK visitWindow(HWND w, LPARAM param)
{
    auto *walk = reinterpret_cast<WindowWalk *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == walk->pid) {
        ++walk->found;
        if (walk->close)
            PostMessageW(w, WM_CLOSE, 0, 0);
        else
            SetForegroundWindow(w);
    }
    return TRUE;
}
#endif

} // namespace

NoiseMapLauncher::NoiseMapLauncher(AppShell &shell, QObject *parent)
    : QObject(parent), m_shell(shell), m_program(defaultProgram())
{
}

QString NoiseMapLauncher::defaultProgram()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("Kelvora_map.exe");
#else
    const QString name = QStringLiteral("Kelvora_map");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

bool NoiseMapLauncher::isRunning() const
{
    if (m_pid <= 0)
        return false;
#ifdef Q_OS_UNIX
    // The process number may have been given to another program since: it
    // counts only while it still runs the program Kelvora started.
    const QString proc = QStringLiteral("/proc/%1/").arg(m_pid);
    if (QFileInfo::exists(proc)) {
        QFile cmdline(proc + QStringLiteral("cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            return false;
        const QByteArray argv0 = cmdline.read(4096).split('\0').value(0);
        QFile stat(proc + QStringLiteral("stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            // A zombie has ended; only its parent has not yet collected it.
            const QByteArray s = stat.read(1024);
            const int close = s.lastIndexOf(')');
            if (close > 0 && s.size() > close + 2 && s.at(close + 2) == 'Z')
                return false;
        }
        return QFileInfo(QString::fromLocal8Bit(argv0)).canonicalFilePath()
            == QFileInfo(m_program).canonicalFilePath();
    }
    // Without /proc: whether a process of that number exists at all.
    return ::kill(static_cast<pid_t>(m_pid), 0) == 0;
#elif defined(Q_OS_WIN)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(m_pid));
    if (!h)
        return false;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
#else
    return false;
#endif
}

NoiseMapLauncher::Result NoiseMapLauncher::ShowNoiseMap()
{
    if (isRunning()) {
#ifdef Q_OS_WIN
        WindowWalk walk{static_cast<DWORD>(m_pid), false, 0};
        EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&walk));
        if (walk.found > 0)
            return Result::AlreadyRunning;
#else
        // Windows of another process cannot be raised from here: the copy
        // that runs is left as it is, and the status line says so.
        m_shell.ShowStatusText(QStringLiteral("The noise map is already running"));
        return Result::AlreadyRunning;
#endif
    }
    const QFileInfo program(m_program);
    qint64 pid = 0;
    // The map gets this program's environment without its secrets.
    QProcess process;
    process.setProgram(program.absoluteFilePath());
    process.setArguments(m_arguments);
    process.setProcessEnvironment(childenv::forChild());
    if (!program.isFile() || !program.isExecutable() || !process.startDetached(&pid)) {
        m_shell.WriteLog(QStringLiteral("The noise map could not be started: ") + m_program);
        Q_EMIT startFailed(failureText());
        return Result::Failed;
    }
    m_pid = pid;
    m_shell.WriteLog(QStringLiteral("Noise map started (process %1): ").arg(pid) + m_program + QLatin1Char(' ')
                     + m_arguments.join(QLatin1Char(' ')));
    return Result::Started;
}

void NoiseMapLauncher::CloseNoiseMap()
{
    if (!isRunning())
        return;
#ifdef Q_OS_UNIX
    ::kill(static_cast<pid_t>(m_pid), SIGTERM);
#elif defined(Q_OS_WIN)
    WindowWalk walk{static_cast<DWORD>(m_pid), true, 0};
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&walk));
#endif
    m_shell.WriteLog(QStringLiteral("Noise map asked to close (process %1)").arg(m_pid));
}

} // namespace kelvora
