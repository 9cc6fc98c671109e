/*
 * Takes the read permission from a file and, for root, the root rights from the process, then
 * tries whether the file really stays shut. The destructor goes back in the opposite order.
 */
#include "support/unreadable.h"

#include <QDirIterator>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora::test {

void openUp(const QString &root, const QString &except)
{
    ::chmod(QFile::encodeName(root).constData(), 0777);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p == except)
            continue;
        ::chmod(QFile::encodeName(p).constData(), it.fileInfo().isDir() ? 0777 : 0666);
    }
}

UnreadableScope::UnreadableScope(const QString &file, const QString &root) : m_file(file), m_root(root)
{
    if (::chmod(QFile::encodeName(file).constData(), 0) != 0)
        return;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            return;
        // Has to happen while still root: "nobody" could not change the modes of files it does not
        // own.
        openUp(root, file);
        m_savedUid = ::geteuid();
        if (::seteuid(nobody->pw_uid) != 0)
            return;
        m_droppedRoot = true;
    }
    QFile probe(file);
    // The attempt to open the file decides, not the success of the calls before it.
    m_active = !probe.open(QIODevice::ReadOnly);
}

UnreadableScope::~UnreadableScope()
{
    // The old user comes first, as the mode below can only be set with its rights.
    if (m_droppedRoot && ::seteuid(m_savedUid) != 0)
        qFatal("cannot return to the test's own user");
    ::chmod(QFile::encodeName(m_file).constData(), 0644);
}

} // namespace kelvora::test
