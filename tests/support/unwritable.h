#pragma once

#include <QString>

#include <sys/types.h>

namespace kelvora::test {

// Makes one folder unwritable for this process while the object lives, as a
// folder without permission would be: its mode is set to 0555. A process
// running as root writes there all the same, so there the scope also runs
// under the effective user "nobody", with the folders from `root` down and
// their files opened up to that user. Everything is put back when the
// scope ends.
class UnwritableScope
{
public:
    UnwritableScope(const QString &folder, const QString &root);
    ~UnwritableScope();
    UnwritableScope(const UnwritableScope &) = delete;
    UnwritableScope &operator=(const UnwritableScope &) = delete;

    // False when the folder could not be made unwritable.
    bool active() const { return m_active; }

private:
    QString m_folder;
    bool m_active = false;
    bool m_droppedRoot = false;
    uid_t m_savedUid = 0;
};

} // namespace kelvora::test
