/*
 * Takes the write permission from a folder, drops root rights where needed, and lets a trial file
 * decide whether the scope is active.
 */
#include "support/unwritable.h"

#include "support/unreadable.h"

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora::test {

UnwritableScope::UnwritableScope(const QString &folder, const QString &root) : m_folder(folder)
{
    const bool asRoot = ::geteuid() == 0;
    // Opening the tree needs root, so it comes before the change of user.
    if (asRoot)
        openUp(root, folder);
    if (::chmod(QFile::encodeName(folder).constData(), 0555) != 0)
        return;
    if (asRoot) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            return;
        m_savedUid = ::geteuid();
        if (::seteuid(nobody->pw_uid) != 0)
            return;
        m_droppedRoot = true;
    }
    QFile probe(folder + QStringLiteral("/.probe"));
    m_active = !probe.open(QIODevice::WriteOnly);
    // The folder was writable after all, so the probe now exists and must not be left behind.
    if (!m_active)
        probe.remove();
}

UnwritableScope::~UnwritableScope()
{
    // Only the folder's owner or root may change its mode, so the user is restored first.
    if (m_droppedRoot && ::seteuid(m_savedUid) != 0)
        qFatal("cannot return to the test's own user");
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
}

} // namespace kelvora::test
