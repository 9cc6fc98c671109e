/*
 * Ties the alarm episodes to the main window through a docked list, a View menu and a count in
 * title and status bar. A started episode brings the pane up, or is only noted while the compact
 * view is on; a changed count goes to showCount. That note and setCompactView share
 * m_shownInFullView, which decides whether the pane returns with the full view.
 */
#include "outputs/ui/alarmwindowparts.h"

#include "outputs/alarmepisodes.h"
#include "outputs/alarmtexts.h"
#include "outputs/ui/alarmlistpane.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

namespace kelvora {

AlarmWindowParts::AlarmWindowParts(AlarmEpisodes &episodes, const AppEnvironment &env, QMainWindow &window,
                                   QAction *menuBefore, const QString &title)
    : QObject(&window), m_episodes(episodes), m_env(env), m_window(window), m_title(title)
{
    // The pane keeps a reference to its environment, so it gets the member copy and not the
    // caller's object.
    m_pane = new AlarmListPane(episodes, m_env, &window);
    window.addDockWidget(Qt::BottomDockWidgetArea, m_pane);
    window.resizeDocks({m_pane}, {180}, Qt::Vertical);
    auto *view = new QMenu(alarmText(m_env, "|V1|", "&View"), window.menuBar());
    view->setObjectName(QStringLiteral("ViewMenu"));
    window.menuBar()->insertMenu(menuBefore, view);
    m_viewAction = m_pane->toggleViewAction();
    m_viewAction->setObjectName(QStringLiteral("ViewAlarmsItem"));
    m_viewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    view->addAction(m_viewAction);
    m_pane->hide();
    connect(&episodes, &AlarmEpisodes::episodeStarted, this, [this] {
        if (m_compact)
            m_shownInFullView = true;
        else
            m_pane->show();
    });

    m_statusLabel = new QLabel(&window);
    m_statusLabel->setObjectName(QStringLiteral("AlarmStatusText"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #ffb040; font-weight: bold; padding: 0 10px;"));
    m_statusLabel->hide();
    // First of the permanent fields (the status text is the one field before them).
    window.statusBar()->insertPermanentWidget(1, m_statusLabel);
    connect(&episodes, &AlarmEpisodes::unacknowledgedCountChanged, this, &AlarmWindowParts::showCount);
    // The signal reports changes only; this call covers alarms that are already waiting.
    showCount(episodes.unacknowledgedCount());
}

AlarmWindowParts::~AlarmWindowParts()
{
    // Deleted before the members go, because the pane refers to m_env.
    delete m_pane;
}

void AlarmWindowParts::setCompactView(bool on)
{
    if (on == m_compact)
        return;
    m_compact = on;
    if (on) {
        // Has to be read before hide. An episode that starts during the compact view sets it to
        // true, so even a pane the user had closed comes up afterwards.
        m_shownInFullView = m_pane->isVisible();
        m_pane->hide();
    } else if (m_shownInFullView) {
        m_pane->show();
    }
}

void AlarmWindowParts::showCount(int count)
{
    if (count <= 0) {
        // m_title stays free of the count, so each update replaces the number instead of adding
        // another.
        m_window.setWindowTitle(m_title);
        m_statusLabel->hide();
        return;
    }
    const QString text = count == 1 ? alarmText(m_env, "|T2|", "1 alarm not acknowledged")
                                    : alarmText(m_env, "|T3|", "%1 alarms not acknowledged").arg(count);
    // The count leads, so a minimised window still tells.
    m_window.setWindowTitle(alarmText(m_env, "|T1|", "(%1) %2").arg(count).arg(m_title));
    m_statusLabel->setText(QStringLiteral("\u26A0 ") + text);
    m_statusLabel->show();
}

} // namespace kelvora
