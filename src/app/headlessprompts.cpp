/*
 * Answers the program's prompts by writing them to the event log. runHeadless() builds it from
 * parts of the core and makes it the router's target before the core starts up, so prompts raised
 * during start-up already end here.
 */
#include "app/headlessprompts.h"

#include "base/appshell.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

namespace kelvora {

// Only references are kept, so the core that owns these parts must outlive this object.
HeadlessPrompts::HeadlessPrompts(AppShell &shell, TDeviceManager &registry, DevicePanel &panel)
    : m_shell(shell), m_registry(registry), m_panel(panel)
{
}

void HeadlessPrompts::information(const QString &text)
{
    m_shell.WriteLog(QStringLiteral("Headless, not shown: ") + text);
}

bool HeadlessPrompts::question(const QString &text, const QString &caption)
{
    m_shell.WriteLog(QStringLiteral("Headless, answered No: ") + caption + QStringLiteral(": ") + text);
    return false;
}

void HeadlessPrompts::showConfigDialog(qint64 preselectLongAddress)
{
    // What closing the configuration dialog does, without the dialog: the
    // registry is saved and the panel follows it.
    m_registry.SaveKVRDeviceData();
    m_panel.UpdatePanelAfterConfigChange();
    m_shell.WriteLog(QStringLiteral("Headless: device ") + FormatLongAddress(preselectLongAddress)
                     + QStringLiteral(" registered without a name and saved to the device file"));
}

} // namespace kelvora
