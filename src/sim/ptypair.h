#pragma once

#include <QString>

namespace kelvora {

// A pseudo-terminal pair for a simulated serial line: the master end is
// served by the simulator, the slave end is what the program opens as its
// serial port. A holder descriptor keeps the slave side alive while the
// program closes and reopens its port.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();

    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    const QString &slavePath() const { return m_slavePath; }

    // Makes <prefix><n> a symbolic link to the slave, so that the program
    // finds the line as COM port n. Replaces an older link of that name.
    bool linkAs(const QString &prefix, int n);

    // Closes the master end: to the program it looks like an unplugged device.
    void closeMaster();

private:
    int m_master = -1;
    int m_holder = -1;
    QString m_slavePath;
    QString m_link;
};

} // namespace kelvora
