#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kelvora::test {

// Opens `root` and everything below it except `except` to every user
// (folders 0777, files 0666), so a scope that runs as "nobody" reaches them.
void openUp(const QString &root, const QString &except);

// Makes one file unreadable for this process while the object lives, as a
// file held by another program or without permission would be: its mode is
// set to 000. A process running as root reads such files all the same, so
// there the scope also runs under the effective user "nobody", with the
// folders from `root` down and their other files opened up to that user.
// Everything is put back when the scope ends.
class UnreadableScope
{
public:
    UnreadableScope(const QString &file, const QString &root);
    ~UnreadableScope();
    UnreadableScope(const UnreadableScope &) = delete;
    UnreadableScope &operator=(const UnreadableScope &) = delete;

    // False when the file could not be made unreadable.
    bool active() const { return m_active; }

private:
    QString m_file;
    QString m_root;
    bool m_active = false;
    bool m_droppedRoot = false;
    uid_t m_savedUid = 0;
};

} // namespace kelvora::test
