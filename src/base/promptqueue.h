#pragma once

#include "base/userprompts.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace kelvora {

class AppShell;

// Shows what the core asks of the user after the code that asked has
// returned: one prompt at a time, in the order asked. A frame handler, a
// timer that feeds data or the intake may raise a prompt and go on at once;
// while a modal dialog is open its nested event loop keeps the link, the
// intake, the supervision and the TCP clients running.
//
// As a UserPrompts it is the window's prompts shown later: information boxes
// and the configuration dialog are queued. A question needs its answer at
// once and goes straight to the window, so only a person's own action (a
// dialog, a menu command) may ask one.
class PromptQueue : public QObject, public UserPrompts
{
    Q_OBJECT
public:
    // Information boxes waiting beyond this number are dropped (and logged),
    // so a refusal repeated every discovery cannot pile up without end.
    static constexpr int kMaxWaiting = 32;

    using Prompt = std::function<void(UserPrompts &)>;

    PromptQueue(AppShell &shell, UserPrompts &prompts, QObject *parent = nullptr);
    ~PromptQueue() override;

    // An information box with an OK button. A text that is already waiting
    // or on the screen is not queued a second time.
    void information(const QString &text) override;
    bool question(const QString &text, const QString &caption) override;
    // Queues the configuration dialog with that device preselected.
    void showConfigDialog(qint64 preselectLongAddress) override;

    // Queues a prompt. It runs with the window's prompts once everything
    // queued before it has been answered; work that must follow the answer
    // belongs at its end. A device dialog (the configuration dialog) counts
    // as visible from the moment it is queued until it has closed.
    void post(Prompt prompt, bool deviceDialog = false);

    // Whether a device dialog is on the screen, or queued to be shown.
    bool deviceDialogVisible() const override;

    int waiting() const { return static_cast<int>(m_items.size()); }
    bool showing() const { return m_showing; }

    // At shutdown: what still waits is dropped (and logged), and nothing
    // new is queued, so no dialog opens after the window has closed.
    void close();

private:
    struct Item
    {
        Prompt prompt;
        bool isInformation = false;
        QString information; // the box's text, for merging repeats
        bool deviceDialog = false;
    };

    void schedule();
    void showNext();

    AppShell &m_shell;
    UserPrompts &m_prompts;
    std::deque<Item> m_items;
    bool m_scheduled = false;
    bool m_showing = false;
    bool m_showingIsInformation = false;
    QString m_showingInformation;
    int m_deviceDialogs = 0; // queued or on the screen
    bool m_closed = false;
};

} // namespace kelvora
