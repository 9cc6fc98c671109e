#pragma once

#include "base/userprompts.h"

namespace kelvora {

// The core's door to a person, set once the program knows who answers: the
// main window, or the headless decisions. The core is made first and holds
// this router; main() points it at the answerer before the event loop runs.
class PromptRouter : public UserPrompts
{
public:
    void setTarget(UserPrompts *target) { m_target = target; }
    UserPrompts *target() const { return m_target; }

    void information(const QString &text) override;
    bool question(const QString &text, const QString &caption) override;
    bool deviceDialogVisible() const override;
    void showConfigDialog(qint64 preselectLongAddress) override;

private:
    UserPrompts *m_target = nullptr;
};

} // namespace kelvora
