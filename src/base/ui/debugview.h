#pragma once

#include <QLabel>
#include <QListWidget>

namespace kelvora {

class AppShell;

// The debug view: the latest debug lines of the program, one a line.
// Lines come all the time (every mail session, every minute's stall
// figure), and a list laid out again for each new line would hold the
// window longer and longer: the view keeps the latest lines only.
class DebugLogView : public QListWidget
{
    Q_OBJECT
public:
    // Lines the view keeps; older ones make room.
    static constexpr int kMaxLines = 1000;

    // Follows the shell's debug lines; hidden until switched on.
    DebugLogView(AppShell &shell, QWidget *parent);

    void addLine(const QString &text);
};

// The invisible label whose mouse press switches the debug traces on and
// off; with Ctrl+Alt it also shows or hides the debug view.
class DebugSwitch : public QLabel
{
    Q_OBJECT
public:
    DebugSwitch(AppShell &shell, DebugLogView &view, QWidget *parent);

    void switchOver(Qt::KeyboardModifiers modifiers);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    AppShell &m_shell;
    DebugLogView &m_view;
};

} // namespace kelvora
