/*
 * Carries SIGTERM and SIGINT from the signal handler into Qt's event loop: the handler writes a
 * byte to one end of a socket pair, and a notifier on the other end reads it and emits
 * terminationRequested(). The pair is global because a handler is given no object, so one watcher
 * at a time can be active.
 */
#include "map/terminationwatcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvora::map {

#ifdef Q_OS_UNIX
namespace {
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the socket pair.
void onSignal(int sig)
{
    const char c = static_cast<char>(sig);
    if (g_pipe[0] >= 0) {
        // This end is non-blocking, so a full buffer drops the byte instead of hanging the
        // handler.
        const ssize_t n = ::write(g_pipe[0], &c, 1);
        (void)n;
    }
}
} // namespace
#endif

TerminationWatcher::TerminationWatcher(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        if (::read(g_pipe[1], &c, 1) == 1)
            Q_EMIT terminationRequested();
    });
    // The handlers go in last, when the pair and notifier are ready.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
#endif
}

TerminationWatcher::~TerminationWatcher()
{
#ifdef Q_OS_UNIX
    // A watcher that set nothing up must not close another's pair.
    if (!m_notifier)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

} // namespace kelvora::map
