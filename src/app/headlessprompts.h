#pragma once

#include "base/userprompts.h"

namespace kelvora {

class AppShell;
class DevicePanel;
class TDeviceManager;

// The answers of a program without a window: nobody is asked, every
// decision goes to the event log. A new device keeps the empty name it was
// registered with and is saved to the device file at once; information
// boxes become log lines; questions are answered No.
class HeadlessPrompts : public UserPrompts
{
public:
    HeadlessPrompts(AppShell &shell, TDeviceManager &registry, DevicePanel &panel);

    void information(const QString &text) override;
    bool question(const QString &text, const QString &caption) override;
    bool deviceDialogVisible() const override { return false; }
    void showConfigDialog(qint64 preselectLongAddress) override;

private:
    AppShell &m_shell;
    TDeviceManager &m_registry;
    DevicePanel &m_panel;
};

} // namespace kelvora
