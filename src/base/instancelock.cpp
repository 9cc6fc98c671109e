/*
 * Takes a QLockFile in the data folder without waiting and, on failure, turns the lock's error
 * into a text for holder(). Each acquire first clears what the one before reported. The lock
 * object is kept only after success, so m_lock is null after a failed attempt.
 */
#include "base/instancelock.h"

#include <QDir>
#include <QLockFile>

namespace kelvora {

InstanceLock::InstanceLock() = default;

// Defined here, where QLockFile is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
InstanceLock::~InstanceLock() = default;

bool InstanceLock::acquire(const QString &dataFolder)
{
    m_holder.clear();
    m_heldByAnother = false;
    QString folder = dataFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // A lock left from an earlier acquire is released by this assignment, before the new one is
    // tried.
    m_lock = std::make_unique<QLockFile>(folder + fileName());
    // Never stale by age: a copy that runs for months still holds it. A
    // lock of a process that no longer runs is removed by QLockFile.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, app;
        m_heldByAnother = true;
        if (m_lock->getLockInfo(&pid, &host, &app))
            m_holder = QStringLiteral("process %1 (%2) on %3").arg(pid).arg(app.isEmpty() ? QStringLiteral("?") : app,
                                                                             host);
        else
            m_holder = QStringLiteral("a process whose lock cannot be read");
        break;
    }
    case QLockFile::PermissionError:
        m_holder = QStringLiteral("the lock file cannot be made (no permission, or a read-only folder): ")
                   + folder + fileName();
        break;
    default:
        m_holder = QStringLiteral("the lock file cannot be made: ") + folder + fileName();
        break;
    }
    m_lock.reset();
    return false;
}

bool InstanceLock::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

} // namespace kelvora
