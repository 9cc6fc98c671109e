#pragma once

#include "base/appenvironment.h"
#include "charts/daychartlogic.h"
#include "charts/fastmode.h"

#include <QDateTime>
#include <QWidget>

class QAction;
class QCPGraph;
class QComboBox;
class QCustomPlot;
class QMenu;
class QToolButton;

namespace kelvora {

class ChartExporter;
class ChartNavigationBar;

// The levels of one sampler in fast mode, 25 ms apart, as one line. The
// sampler list picks the sampler; the window asks for the fast-mode
// commands through its selector's signals.
class TFastDataChild : public QWidget
{
    Q_OBJECT
public:
    // Most points kept: six hours of 40 levels a second. Older ones go.
    static constexpr int kMaxPoints = 6 * 3600 * 40;

    TFastDataChild(const AppEnvironment &env, const QStringList &samplers, QWidget *parent = nullptr);
    ~TFastDataChild() override;

    FastModeSelector &selector() { return m_selector; }
    // Every sampler off; called once the selector's signals are connected.
    void start();
    // New panel: the list is filled again; a selected sampler that is no
    // longer at its place ends fast mode.
    void setSamplers(const QStringList &samplers);

    void addLevel(int level, const QDateTime &time);
    void clear();
    void navigate(daychart::Nav button);
    // Back to every point received.
    void undoZoom();

    int pointCount() const;
    double firstTime() const { return m_first; }
    double lastTime() const { return m_last; }
    QCustomPlot *chart() const { return m_plot; }
    QCPGraph *series() const { return Series1; }
    QString timeFormat() const;
    bool zoomed() const { return m_zoomed; }

    ChartExporter *exporter() const { return m_exporter; }

    QComboBox *ASComboBox = nullptr;
    QAction *ExportExcelAction = nullptr;
    QAction *ExportJpegAction = nullptr;
    QAction *ClearAction = nullptr;

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onRangeChanged();
    void fitAll();
    void setRange(double min, double max);
    void applyLayoutScale();

    AppEnvironment m_env;
    FastModeSelector m_selector;
    double m_first = 0, m_last = 0;
    bool m_zoomed = false;
    bool m_settingRange = false;
    bool m_replotQueued = false;
    bool m_closed = false;

    QCustomPlot *m_plot = nullptr;
    QCPGraph *Series1 = nullptr;
    ChartNavigationBar *m_nav = nullptr;
    QToolButton *FastToolImage = nullptr;
    QMenu *FastDataDisplayPopupMenu = nullptr;
    ChartExporter *m_exporter = nullptr;
};

} // namespace kelvora
