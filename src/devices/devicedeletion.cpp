/*
 * Carries out confirmed deletions in the registry and puts off saving until the round ends.
 * deleteDevice() may run several times, each call marking an entry in place so that later indices
 * keep their meaning, and sets a flag they share; finish() reads that flag, saves once and
 * announces the result.
 */
#include "devices/devicedeletion.h"

#include "base/appshell.h"
#include "base/userprompts.h"
#include "devices/devicemanager.h"

namespace kelvora {

namespace {
constexpr int kComController = 3;
} // namespace

DeviceDeletion::DeviceDeletion(AppShell &shell, TDeviceManager &registry, UserPrompts &prompts, QObject *parent)
    : QObject(parent), m_shell(shell), m_registry(registry), m_prompts(prompts)
{
}

bool DeviceDeletion::deleteDevice(int index, const QString &question, const QString &caption)
{
    m_shell.WriteLog(QStringLiteral("Delete Device"));
    if (!m_prompts.question(question, caption))
        return false;
    int type = 0, sa = 0;
    QString name, location;
    qint64 longAddress = 0;
    if (!m_registry.GetKVRDeviceData(index, &type, &name, &longAddress, &sa, &location)) {
        m_shell.WriteLog(QStringLiteral("Delete Device: no device %1 in the registry").arg(index));
        return false;
    }
    // Set before the signal below, so a slot connected directly already finds somethingDeleted()
    // true.
    m_deleted = true;
    if (type == kComController) {
        // The network starts again at once, while the dialog is still open.
        Q_EMIT comControllerDeleted();
        m_registry.MarkDeviceDeleted(index);
        return true;
    }
    bool bound = false;
    qint64 partner = 0;
    int partnerIndex = -1;
    if (m_registry.GetDeviceBinding(index, &bound, &partner) && bound
        && m_registry.GetDeviceIndexByShortAddress(static_cast<int>(partner), &partnerIndex))
        m_registry.ClearDeviceBinding(partnerIndex);
    m_registry.MarkDeviceDeleted(index);
    return true;
}

void DeviceDeletion::finish()
{
    if (!m_deleted)
        return;
    // Cleared ahead of the save and the signal, so a second finish() in the same round does
    // nothing.
    m_deleted = false;
    m_registry.SaveKVRDeviceData();
    Q_EMIT devicesDeleted();
}

} // namespace kelvora
