#pragma once

#include <QMainWindow>
#include <QSet>
#include <QTimer>

class QLabel;
class QSplitter;

namespace kelvora::map {

class MapCore;
struct MapSampler;
class PlanView;
class SamplerList;

// The noise map's window: the list of samplers beside the site plan, the
// connection state below. Shows the core's model; every change goes through
// the core. Updates are gathered and drawn at most ten times a second, so a
// fast stream of lines costs little drawing.
class MapWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MapWindow(MapCore &core, QWidget *parent = nullptr);
    ~MapWindow() override;

    PlanView *planView() const { return m_view; }
    SamplerList *samplerList() const { return m_list; }
    // Draws pending changes now (the refresh timer does it otherwise).
    void refreshNow();
    // Shows a plan and remembers it; false (and `error`) when it cannot be shown.
    bool openPlan(const QString &path, QString *error);
    QString connectionText() const;
    // The state line of a site's header in the list.
    QString siteStateText(const QString &site) const;
    QString toolTipFor(qint64 address) const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    QWidget *buildSidePanel();
    void buildStatusBar();
    void restoreLayout();
    void showStartPlan();

    void markDirty(qint64 address);
    void refreshSampler(qint64 address);
    void refreshStatus();
    void tick();
    void updateTitle();
    void setHighlight(qint64 address);

    void choosePlan();
    void editServer();
    void showAbout();

    MapCore &m_core;
    PlanView *m_view = nullptr;
    SamplerList *m_list = nullptr;
    QSplitter *m_splitter = nullptr;
    QLabel *m_listHeader = nullptr;
    QLabel *m_connectionLabel = nullptr;
    QLabel *m_controllerLabel = nullptr;
    QLabel *m_countLabel = nullptr;
    QLabel *m_problemLabel = nullptr;
    QTimer m_refreshTimer;
    QTimer m_tickTimer;
    QSet<qint64> m_dirty;
    qint64 m_highlight = 0;
    bool m_hasHighlight = false;
};

} // namespace kelvora::map
