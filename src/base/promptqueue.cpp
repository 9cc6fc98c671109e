/*
 * Shows prompts one at a time from the event loop, so callers of information and post do not wait
 * for them. Both append an Item and call schedule, which queues a single showNext; that runs the
 * front prompt and schedules the next one after it returns. question bypasses the queue and
 * returns the answer directly. m_scheduled and m_showing keep a nested event loop from starting a
 * second queued prompt over the first.
 */
#include "base/promptqueue.h"

#include "base/appshell.h"
#include "base/userprompts.h"

#include <QPointer>

namespace kelvora {

PromptQueue::PromptQueue(AppShell &shell, UserPrompts &prompts, QObject *parent)
    : QObject(parent), m_shell(shell), m_prompts(prompts)
{
}

// Prompts still waiting are dropped with the queue; their owners go with it.
PromptQueue::~PromptQueue() = default;

void PromptQueue::information(const QString &text)
{
    if (m_closed)
        return;
    // A text on screen or still waiting is not queued again; once its box has closed, the same
    // text may be shown anew.
    if (m_showing && m_showingIsInformation && m_showingInformation == text)
        return;
    int boxes = 0;
    for (const Item &item : m_items) {
        if (!item.isInformation)
            continue;
        if (item.information == text)
            return;
        ++boxes;
    }
    // Only information items count towards the limit; prompts added through post are not limited.
    if (boxes >= kMaxWaiting) {
        m_shell.WriteLog(QStringLiteral("Too many messages waiting to be shown; not shown: ") + text);
        return;
    }
    Item item;
    item.isInformation = true;
    item.information = text;
    item.prompt = [text](UserPrompts &p) { p.information(text); };
    m_items.push_back(std::move(item));
    schedule();
}

bool PromptQueue::question(const QString &text, const QString &caption)
{
    return m_prompts.question(text, caption);
}

void PromptQueue::showConfigDialog(qint64 preselectLongAddress)
{
    post([preselectLongAddress](UserPrompts &p) { p.showConfigDialog(preselectLongAddress); }, true);
}

void PromptQueue::post(Prompt prompt, bool deviceDialog)
{
    if (!prompt || m_closed)
        return;
    Item item;
    item.prompt = std::move(prompt);
    item.deviceDialog = deviceDialog;
    // Counted from here until the prompt has returned, so deviceDialogVisible is already true
    // while the dialog waits.
    if (deviceDialog)
        ++m_deviceDialogs;
    m_items.push_back(std::move(item));
    schedule();
}

void PromptQueue::close()
{
    m_closed = true;
    if (!m_items.empty())
        m_shell.WriteLog(QStringLiteral("%1 messages or dialogs not shown at shutdown").arg(m_items.size()));
    // A dialog now on screen has already left m_items; showNext takes it off the count when it
    // returns.
    for (const Item &item : m_items)
        if (item.deviceDialog)
            --m_deviceDialogs;
    m_items.clear();
}

bool PromptQueue::deviceDialogVisible() const
{
    return m_deviceDialogs > 0 || m_prompts.deviceDialogVisible();
}

void PromptQueue::schedule()
{
    // Nothing is queued while a prompt is showing, since showNext calls schedule again at its end.
    if (m_scheduled || m_showing || m_items.empty())
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &PromptQueue::showNext, Qt::QueuedConnection);
}

void PromptQueue::showNext()
{
    m_scheduled = false;
    // The queue may have been emptied by close after this call was queued.
    if (m_showing || m_items.empty())
        return;
    // Moved out before it runs, because the nested loop may append to m_items or clear it.
    Item item = std::move(m_items.front());
    m_items.pop_front();
    m_showing = true;
    m_showingIsInformation = item.isInformation;
    m_showingInformation = item.information;
    // A modal dialog runs a nested event loop here; the program may be torn
    // down before it returns.
    QPointer<PromptQueue> alive(this);
    item.prompt(m_prompts);
    if (!alive)
        return;
    m_showing = false;
    m_showingIsInformation = false;
    m_showingInformation.clear();
    if (item.deviceDialog)
        --m_deviceDialogs;
    schedule();
}

} // namespace kelvora
