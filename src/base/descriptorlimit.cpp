/*
 * Raises the soft limit on open files and works out how many TCP clients fit below it. One
 * descriptor on /dev/null is kept in g_spare, which holdSpare fills and releaseSpare empties, so
 * that one more open can succeed when the rest are used up. raiseToHard takes that spare itself,
 * whether or not the limit could be raised.
 */
#include "base/descriptorlimit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kelvora::fdlimit {

namespace {
#ifdef Q_OS_UNIX
// The spare descriptor, owned here; -1 while none is held.
std::atomic<int> g_spare{-1};
#endif
// A limit too large to be an int is as good as none.
constexpr unsigned long long kLargest = 1ULL << 30;
} // namespace

int raiseToHard(QString *note)
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) {
            // Changed only on success, so after a refusal the value returned below is still the
            // old soft limit.
            limit = wanted;
        } else if (note) {
            *note = QStringLiteral("The limit on open files could not be raised from %1 to %2 (%3)")
                        .arg(static_cast<qulonglong>(limit.rlim_cur))
                        .arg(static_cast<qulonglong>(limit.rlim_max))
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    holdSpare();
    return limit.rlim_cur == RLIM_INFINITY || static_cast<unsigned long long>(limit.rlim_cur) > kLargest ? static_cast<int>(kLargest)
                                                                        : static_cast<int>(limit.rlim_cur);
#else
    Q_UNUSED(note);
    return -1;
#endif
}

int current()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<unsigned long long>(limit.rlim_cur) > kLargest ? static_cast<int>(kLargest)
                                                                        : static_cast<int>(limit.rlim_cur);
#else
    return -1;
#endif
}

int reserveFor(int limit)
{
    // A quarter of the limit, at least 64 and at most 512.
    return std::clamp(limit / 4, 64, 512);
}

int tcpClientCap(int limit, int wanted)
{
    if (limit < 0)
        return wanted;
    // With a limit of 1024 the reserve is 256, leaving at most 768 clients. With a limit of 64 the
    // reserve takes all 64, and the result is lifted from 0 to 1.
    return std::max(1, std::min(wanted, limit - reserveFor(limit)));
}

void holdSpare()
{
#ifdef Q_OS_UNIX
    if (g_spare.load() >= 0)
        return;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Another thread may have stored a spare since the check above; the loser closes its own, so
    // no descriptor leaks.
    int expected = -1;
    if (!g_spare.compare_exchange_strong(expected, fd))
        ::close(fd);
#endif
}

bool releaseSpare()
{
#ifdef Q_OS_UNIX
    // Taken out in one step, so two callers cannot close the same descriptor.
    const int fd = g_spare.exchange(-1);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    return false;
#endif
}

} // namespace kelvora::fdlimit
