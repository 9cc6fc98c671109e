/*
 * Opens a pseudo-terminal, names its slave end through a symbolic link and closes both ends. The
 * object owns both descriptors and the link; users of masterFd() only borrow it. When openpty
 * fails, the members keep their defaults and isOpen() is false.
 */
#include "sim/ptypair.h"

#include <QFile>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kelvora {

PtyPair::PtyPair()
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    termios tio {};
    // Raw mode keeps the terminal layer from echoing or translating bytes, which would corrupt
    // binary frames.
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_holder = slave;
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_holder >= 0)
        ::close(m_holder);
    if (!m_link.isEmpty())
        QFile::remove(m_link);
}

bool PtyPair::linkAs(const QString &prefix, int n)
{
    const QString link = prefix + QString::number(n);
    // QFile::link does not replace an existing name, so an old link has to go first.
    QFile::remove(link);
    if (!QFile::link(m_slavePath, link))
        return false;
    m_link = link;
    return true;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

} // namespace kelvora
