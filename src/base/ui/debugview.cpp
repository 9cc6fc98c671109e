/*
 * Shows the shell's debug lines in a capped list and lets a mouse press on a label switch them.
 * Lines reach the list through the shell's signal, while the switch acts straight on the shell and
 * the view, which it holds by reference, so both must outlive it.
 */
#include "base/ui/debugview.h"

#include "base/appshell.h"

#include <QFontDatabase>
#include <QMouseEvent>

namespace kelvora {

DebugLogView::DebugLogView(AppShell &shell, QWidget *parent) : QListWidget(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // One line each: the view lays out a new line without measuring the others.
    setUniformItemSizes(true);
    setVisible(false);
    setStyleSheet(QStringLiteral("background: #0a0a0a; color: #b8e0b8;"));
    connect(&shell, &AppShell::debugLineAdded, this, &DebugLogView::addLine);
}

void DebugLogView::addLine(const QString &text)
{
    addItem(text);
    // Drops from the top: with 1001 items extra is 1 and item 0 goes. takeItem hands over
    // ownership, so the item is deleted here.
    for (int extra = count() - kMaxLines; extra > 0; --extra)
        delete takeItem(0);
    scrollToItem(item(count() - 1), QAbstractItemView::PositionAtTop);
}

DebugSwitch::DebugSwitch(AppShell &shell, DebugLogView &view, QWidget *parent)
    : QLabel(parent), m_shell(shell), m_view(view)
{
}

void DebugSwitch::switchOver(Qt::KeyboardModifiers mods)
{
    m_shell.setDebugOn(!m_shell.debugOn());
    if ((mods & Qt::ControlModifier) && (mods & Qt::AltModifier)) {
        // Overrides the toggle above, so the traces are on after a Ctrl+Alt press even when that
        // press hides the view.
        m_shell.setDebugOn(true);
        m_view.setVisible(!m_view.isVisible());
    }
}

void DebugSwitch::mousePressEvent(QMouseEvent *event)
{
    switchOver(event->modifiers());
}

} // namespace kelvora
