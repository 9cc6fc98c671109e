/*
 * Carries SIGTERM and SIGINT from the signal handler to the Qt event loop through a socket pair.
 * The handler writes the signal number as one byte to g_fds[0]; the notifier on g_fds[1] reads it
 * and emits terminationRequested. The pair is global, so the code serves one watcher at a time.
 */
#include "app/unixsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvora {

namespace {
int g_fds[2] = {-1, -1};

// A handler may call only async-signal-safe functions; write() is one, emitting a Qt signal is
// not.
void onSignal(int sig)
{
    const char c = static_cast<char>(sig);
    if (g_fds[0] >= 0) {
        const ssize_t n = ::write(g_fds[0], &c, 1);
        (void)n;
    }
}
} // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0)
        return;
    ::fcntl(g_fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_fds[1], F_SETFD, FD_CLOEXEC);
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        if (::read(g_fds[1], &c, 1) == 1)
            Q_EMIT terminationRequested(static_cast<int>(c));
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// The default actions return before the descriptors close, so that a late signal does not write to
// a closed one.
UnixSignalWatcher::~UnixSignalWatcher()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (g_fds[0] >= 0) {
        ::close(g_fds[0]);
        ::close(g_fds[1]);
        g_fds[0] = g_fds[1] = -1;
    }
}

} // namespace kelvora
