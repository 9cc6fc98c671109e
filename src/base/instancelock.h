#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace kelvora {

// One running Kelvora per data folder: the windowed and the headless
// program hold "Kelvora.lock" in the data folder while they run, so a
// second copy on the same folder can stop before it opens a serial port or
// the data server (two copies would split the serial stream between them
// and each lose half the seconds). The lock goes with the process, a
// crash included: a lock whose process is gone is taken over.
class InstanceLock
{
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    static QString fileName() { return QStringLiteral("Kelvora.lock"); }

    // True when this process now holds the data folder. False with
    // holder() saying who holds it, or why it could not be taken.
    bool acquire(const QString &dataFolder);
    bool isHeld() const;

    // "process 1234 (kelvora) on host" of the copy that holds the folder,
    // or the reason the lock could not be taken.
    QString holder() const { return m_holder; }
    // Whether the failure is another running copy (and not, say, a
    // data folder that cannot be written).
    bool heldByAnother() const { return m_heldByAnother; }

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_holder;
    bool m_heldByAnother = false;
};

} // namespace kelvora
