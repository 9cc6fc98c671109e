#pragma once

#include <QString>

namespace kelvora {

// Everything the core asks of the person at the screen. The main window
// implements it with message boxes and dialogs; tests record the calls.
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // An information box with an OK button.
    virtual void information(const QString &text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool question(const QString &text, const QString &caption) = 0;
    // Whether the delete or the configuration dialog is on the screen.
    virtual bool deviceDialogVisible() const = 0;
    // Shows the configuration dialog modally with that device preselected.
    virtual void showConfigDialog(qint64 preselectLongAddress) = 0;
};

} // namespace kelvora
