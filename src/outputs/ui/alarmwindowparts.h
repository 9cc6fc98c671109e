#pragma once

#include "base/appenvironment.h"

#include <QObject>
#include <QString>

class QAction;
class QLabel;
class QMainWindow;

namespace kelvora {

class AlarmEpisodes;
class AlarmListPane;

// The alarms in the main window: the alarm list docked below the work
// area, View > Alarms that shows and hides it, and the count of alarms not
// acknowledged in the window's title and on the status line. The list is
// out of the way until there is an alarm; each new alarm brings it up.
class AlarmWindowParts : public QObject
{
    Q_OBJECT
public:
    // The View menu goes before `menuBefore`; `title` is the window's own
    // title, which the count leads.
    AlarmWindowParts(AlarmEpisodes &episodes, const AppEnvironment &env, QMainWindow &window, QAction *menuBefore,
                     const QString &title);
    // Takes the pane down with it.
    ~AlarmWindowParts() override;

    AlarmListPane &pane() { return *m_pane; }
    QAction *viewAction() const { return m_viewAction; }
    QLabel *statusLabel() const { return m_statusLabel; }

    // The window's compact view has no room for the list: it hides and
    // comes back (or comes up for an alarm that started meanwhile) when
    // the full view returns.
    void setCompactView(bool on);

private:
    void showCount(int count);

    AlarmEpisodes &m_episodes;
    AppEnvironment m_env;
    QMainWindow &m_window;
    QString m_title;
    AlarmListPane *m_pane = nullptr;
    QAction *m_viewAction = nullptr;
    QLabel *m_statusLabel = nullptr;
    bool m_compact = false;
    bool m_shownInFullView = true;
};

} // namespace kelvora
