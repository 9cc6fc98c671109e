#pragma once

#include "base/appenvironment.h"
#include "charts/comparelogic.h"
#include "charts/daychartlogic.h"

#include <QDate>
#include <QWidget>

class QAction;
class QCPGraph;
class QCustomPlot;
class QMenu;
class QToolButton;

namespace kelvora {

class ChartExporter;
class ChartNavigationBar;
class DayStore;
class UserPrompts;

// Overlays the LAeq of up to ten sampler-days on the time of day of one
// base date, the date on which the window was made. Reads the store only.
class TCompareDataChild : public QWidget
{
    Q_OBJECT
public:
    TCompareDataChild(const AppEnvironment &env, DayStore &store, UserPrompts &prompts, QWidget *parent = nullptr);
    ~TCompareDataChild() override;

    // Adds the sampler's day as the next line, titled `name`; false (with a
    // message) when the day has no file or ten lines are shown.
    bool addDay(const QString &name, const QDate &day, qint64 longAddress);
    void clear();
    void navigate(daychart::Nav button);

    int seriesUsed() const { return m_used; }
    QCPGraph *series(int index) const { return m_series.value(index); }
    const QDate &baseDate() const { return m_baseDate; }
    double firstTime() const { return m_first; }
    double lastTime() const { return m_last; }
    QCustomPlot *chart() const { return m_plot; }
    QString timeFormat() const;
    bool navigationShown() const;

    ChartExporter *exporter() const { return m_exporter; }

    QAction *ExportJpegAction = nullptr;
    QAction *ClearAction = nullptr;

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onRangeChanged();
    void applyLayoutScale();

    AppEnvironment m_env;
    DayStore &m_store;
    UserPrompts &m_prompts;
    QDate m_baseDate;
    int m_used = 0;
    double m_first = 0, m_last = 0;
    QString m_fullText, m_noDataText;
    bool m_settingRange = false;

    QCustomPlot *m_plot = nullptr;
    QList<QCPGraph *> m_series; // Series1 … Series10
    ChartNavigationBar *m_nav = nullptr;
    QToolButton *CompareToolImage = nullptr;
    QMenu *CompareDisplayPopupMenu = nullptr;
    ChartExporter *m_exporter = nullptr;
};

} // namespace kelvora
