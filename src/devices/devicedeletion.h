#pragma once

#include <QObject>
#include <QString>

namespace kelvora {

class AppShell;
class TDeviceManager;
class UserPrompts;

// Removing devices from the registry, as the delete dialog does it: the
// device is marked deleted at once and its partner unbound; the registry is
// saved and rebuilt only when the user is done, so that indices stay put
// while the dialog is open.
class DeviceDeletion : public QObject
{
    Q_OBJECT
public:
    DeviceDeletion(AppShell &shell, TDeviceManager &registry, UserPrompts &prompts, QObject *parent = nullptr);

    // A new round of deletions (the dialog is shown).
    void begin() { m_deleted = false; }
    // Asks the user (Yes/No) and deletes registry device `index`. Deleting
    // the Com Controller announces comControllerDeleted before returning;
    // any other device's partner loses its binding (the network hears of it
    // on the next start-up sequence). False when the answer was No.
    bool deleteDevice(int index, const QString &question, const QString &caption);
    // Saves the registry and announces devicesDeleted when something was
    // deleted in this round; nothing otherwise.
    void finish();

    bool somethingDeleted() const { return m_deleted; }

Q_SIGNALS:
    // The network start-up sequence has to begin again.
    void comControllerDeleted();
    // The registry was saved without the deleted devices; registry and
    // panel are to be rebuilt from the device file.
    void devicesDeleted();

private:
    AppShell &m_shell;
    TDeviceManager &m_registry;
    UserPrompts &m_prompts;
    bool m_deleted = false;
};

} // namespace kelvora
