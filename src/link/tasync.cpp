/*
 * Moves bytes between a serial device and the Qt thread that owns the port. The constructor opens
 * and configures the device, then starts readerLoop, which polls the device and an eventfd,
 * appends input to m_buffer under m_lock and calls notify. The owner reacts to the event by
 * draining with Read, which also wakes a reader waiting for space. Write bypasses the buffer and
 * runs on the caller's thread. After a failed opening m_fd is -1 and no thread runs.
 */
#include "link/tasync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvora {

// Only the low 12 bits of the message count, which keeps the type inside Qt's user range: 0x1401
// gives 0x401, or 1025, and with QEvent::User at 1000 the type is 2025.
int tasyncEventType(int message)
{
    return QEvent::User + (message & 0xFFF);
}

TAsync::TAsync(const QString &portName, int baud, char parity, int byteSize, int stopBits, LogFn log)
    : m_name(portName.left(80)), m_log(std::move(log))
{
    const char p = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    m_parity = (p == 'E' || p == 'O' || p == 'M') ? p : 'N';
    m_stopBits = stopBits == 2 ? 2 : 1;

    const QByteArray path = m_name.toLocal8Bit();
    // Without O_NONBLOCK the reader would block in read while holding m_lock once the driver ran
    // empty, and Write could not time out.
    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // Exclusive use, as no other program may talk on the same line.
    if (::ioctl(m_fd, TIOCEXCL) != 0 && m_log)
        m_log(QStringLiteral("Serial port %1: exclusive mode not available").arg(m_name));
    if (!configure(baud, byteSize)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_reader = std::thread([this] { readerLoop(); });
}

// Uses m_parity and m_stopBits, so they must be set before. False means the line settings could
// not be read or applied; a refused baud rate is only logged.
bool TAsync::configure(int baud, int byteSize)
{
    termios tio {};
    if (::tcgetattr(m_fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // Clears the fields first because the values below are OR-ed in: CS7 on top of a leftover CS8
    // would still be CS8.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    switch (byteSize) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    if (m_parity == 'E') {
        tio.c_cflag |= PARENB;
    } else if (m_parity == 'O') {
        tio.c_cflag |= PARENB | PARODD;
    } else if (m_parity == 'M') {
#ifdef CMSPAR
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
#endif
    }
    if (m_stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1: an empty non-blocking read reports EAGAIN, so a read of 0
    // bytes means the line hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // Must precede setCustomBaud, which reads the settings back and changes only the speed; in the
    // other order this call would overwrite the custom rate.
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        return false;
    // 307200 baud is no standard rate: set it as a custom one.
    if (!setCustomBaud(m_fd, baud) && m_log)
        m_log(QStringLiteral("Serial port %1: baud rate %2 not set: %3")
                  .arg(m_name)
                  .arg(baud)
                  .arg(QString::fromLocal8Bit(std::strerror(errno))));

    // DTR, then RTS. A pseudo-terminal refuses both while data still flows.
    int bits = TIOCM_DTR;
    const bool dtr = ::ioctl(m_fd, TIOCMBIS, &bits) == 0;
    bits = TIOCM_RTS;
    const bool rts = ::ioctl(m_fd, TIOCMBIS, &bits) == 0;
    if ((!dtr || !rts) && m_log)
        m_log(QStringLiteral("Serial port %1: DTR/RTS not set (%2), line kept")
                  .arg(m_name, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

TAsync::~TAsync()
{
    if (m_fd >= 0) {
        {
            // m_stop ends a reader that waits for buffer space, the eventfd one that sits in poll,
            // so both are needed. The descriptors stay open until the join, as the reader still
            // uses them.
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_spaceFreed.notify_all();
        // A zero byte after the last frame, as the line has always ended.
        const uint8_t zero = 0;
        Write(&zero, 1);
        const uint64_t one = 1;
        const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        (void)n;
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_fd);
        ::close(m_wakeFd);
        m_fd = -1;
        m_wakeFd = -1;
    }
}

bool TAsync::SetDtrRts(bool on)
{
    if (m_fd < 0)
        return false;
    int bits = TIOCM_DTR | TIOCM_RTS;
    return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool TAsync::IsOpen() const
{
    return m_fd >= 0;
}

void TAsync::setNotify(QObject *target, int message, int parameter)
{
    // Once this returns, no further event is posted to the previous target, since notify posts
    // under the same lock.
    std::lock_guard<std::mutex> g(m_notifyLock);
    m_notifyTarget = target;
    m_notifyMessage = message;
    m_notifyParam = parameter;
    m_notifyPosted.store(false, std::memory_order_release);
}

void TAsync::notify(int count, bool always)
{
    if (count <= 0 && !always)
        return;
    // The reader can already hold m_lock here, so the order is m_lock, then m_notifyLock; taking
    // them the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> g(m_notifyLock);
    if (!m_notifyTarget || m_notifyPosted.exchange(true, std::memory_order_acq_rel))
        return; // none wanted, or the owner has not taken the last one: it drains all
    if (m_notifyTarget)
        QCoreApplication::postEvent(m_notifyTarget,
                                    new TAsyncEvent(tasyncEventType(m_notifyMessage), count, m_notifyParam));
}

void TAsync::readerLoop()
{
    pollfd fds[2];
    fds[0].fd = m_fd;
    fds[0].events = POLLIN;
    fds[1].fd = m_wakeFd;
    fds[1].events = POLLIN;
    bool lineLost = false;
    for (;;) {
        {
            // A full buffer leaves further bytes in the driver until the
            // owner has taken some.
            std::unique_lock<std::mutex> g(m_lock);
            m_spaceFreed.wait(g, [this] { return m_stop || m_count < kBufferSize; });
            if (m_stop)
                return;
        }
        fds[0].revents = fds[1].revents = 0;
        // A lost line (device unplugged, other end closed) is only watched
        // for the stop request; the owner sees lineLost() and closes it.
        const int rc = ::poll(lineLost ? fds + 1 : fds, lineLost ? 1 : 2, -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (lineLost)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::unique_lock<std::mutex> g(m_lock);
            for (;;) {
                // Limits each read to the free space: with 65000 of 65536 bytes held, at most 536
                // are taken and the rest waits in the driver.
                const int room = kBufferSize - m_count;
                if (room <= 0)
                    break;
                const ssize_t n = ::read(m_fd, m_buffer + m_count, static_cast<size_t>(room));
                if (n > 0) {
                    m_count += static_cast<int>(n);
                    notify(m_count);
                    continue;
                }
                // EAGAIN only means the driver is empty. After EINTR the next poll returns at once
                // if bytes are still waiting.
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    lineLost = (n == 0 || errno == EIO || errno == ENXIO || errno == EBADF)
                               || (fds[0].revents & (POLLHUP | POLLERR));
                break;
            }
            if (fds[0].revents & POLLNVAL)
                lineLost = true;
        } else if (fds[0].revents & POLLNVAL) {
            lineLost = true;
        }
        if (lineLost) {
            // Set before the event is posted, so the owner finds lineLost() true when handling it.
            // Clearing m_notifyPosted lets this event out even if an earlier one is still untaken.
            m_lineLost.store(true, std::memory_order_release);
            m_notifyPosted.store(false, std::memory_order_release);
            notify(0, true);
        }
    }
}

int TAsync::Read(uint8_t *bytes, int length)
{
    std::lock_guard<std::mutex> g(m_lock);
    const int n = std::min(length, m_count);
    if (n <= 0)
        return 0;
    std::memcpy(bytes, m_buffer, static_cast<size_t>(n));
    m_count -= n;
    // Keeps the oldest byte at index 0: with 10 bytes held and 4 read, bytes 4 to 9 move to 0 to
    // 5. The ranges can overlap, hence memmove.
    if (m_count > 0)
        std::memmove(m_buffer, m_buffer + n, static_cast<size_t>(m_count));
    m_spaceFreed.notify_all();
    return n;
}

// Returns how many bytes the driver took, fewer than length after an error or timeout. The timeout
// covers each wait, so a slow line can hold the caller longer in total.
int TAsync::Write(const uint8_t *bytes, int length)
{
    if (m_fd < 0 || length <= 0)
        return 0;
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The driver's queue is full: wait for room, but never hang the
            // program on a line that stopped taking bytes.
            pollfd p {m_fd, POLLOUT, 0};
            if (::poll(&p, 1, kWriteTimeoutMs) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
        }
        break;
    }
    return done;
}

void TAsync::Purge()
{
    // The driver's queues go first; otherwise the reader could refill the emptied buffer with old
    // bytes. Unsent output is dropped too.
    if (m_fd >= 0)
        ::tcflush(m_fd, TCIOFLUSH);
    ClearInput();
}

void TAsync::ClearInput()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_count = 0;
    }
    m_spaceFreed.notify_all();
}

bool TAsync::IsEmpty() const
{
    return Count() == 0;
}

int TAsync::Count() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_count;
}

} // namespace kelvora
