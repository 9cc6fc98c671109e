#pragma once

#include "base/appenvironment.h"
#include "base/ttimer.h"
#include "charts/daychartlogic.h"
#include "charts/metrics.h"
#include "data/acceptedsample.h"

#include <QDateTime>
#include <QPointF>
#include <QPointer>
#include <QVector>
#include <QWidget>

class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QComboBox;
class QCustomPlot;
class QLabel;
class QMenu;
class QAction;
class QToolButton;
class QFrame;

namespace kelvora {

class ChartExporter;
class ChartNavigationBar;
class DayChartHeader;
class DayRecorder;
struct Sample;

// How the main window wants the day charts drawn.
struct DayChartOptions
{
    int chartView = 0;        // 1: columns, else a line
    bool showLCpeak = false;
    bool fixedTimeOn = false; // live samples are counted but not drawn
};

// The chart window of one sampler: one span of one day as a level-over-time
// chart, the day's figures above it, two markers with their figures below,
// and the allowed-exposure line on demand. It reads the sampler's
// measurements from the store and draws each second its recorder announces;
// it never stores anything. Its running statistics are its own and start
// when it is created.
class TDataDisplayChild : public QWidget
{
    Q_OBJECT
public:
    // A chart out of sight at two ticks in a row (15 to 30 s) lets go of
    // its drawn points and paint buffers.
    static constexpr int kReleaseTickMs = 15000;
    TDataDisplayChild(const AppEnvironment &env, const DayChartOptions &options, QWidget *parent = nullptr);
    ~TDataDisplayChild() override;

    // Applies changed options to what is drawn from now on (a change of the
    // chart view takes a reload to redraw the loaded span).
    void setOptions(const DayChartOptions &options);
    const DayChartOptions &options() const { return m_options; }
    const RunningStats &stats() const { return m_stats; }

    void bind(int position, qint64 longAddress, const DayRecorder *recorder);
    // A second of the stream of accepted samples: one of this chart's
    // device is drawn and counted (others and fast levels are not its).
    void onSampleAccepted(const AcceptedSample &sample);

    bool loadSpan(const QDateTime &start, const QDateTime &end);
    // Now when the chart can be seen; otherwise the span is set and its
    // points are read from the day store when the chart is shown.
    void loadSpanWhenSeen(const QDateTime &start, const QDateTime &end);
    // Redraws the last loaded span (the chart view changed).
    void reload();
    void showNoSignal();

    int position() const { return m_position; }
    const QDate &shownDay() const { return m_shownDay; }
    bool followingLive() const { return m_following; }
    QCustomPlot *chart() const { return m_plot; }
    QString timeFormat() const;
    // The top of the level axis as last drawn.
    double levelAxisTop() const;
    // Draws now instead of at the next pass of the event loop.
    void replotNow();
    // Now when the plot can be seen, otherwise on the paint that shows it.
    void replotWhenSeen();
    // On the next paint of the plot.
    void drawSoon();
    // The first paint of a chart being opened shows the empty plot, and the
    // chart draws itself right after that paint if it can still be seen.
    // Charts opened one after the other (every sampler's at start) lie
    // behind the next one by then and draw nothing until they are shown.
    void deferFirstDraw();
    // Merges the history points waiting for the next pass of the event loop.
    void flushHistory();

    // Markers and exposure line.
    void setMarkersShown(bool on);
    bool markersShown() const { return m_markersOn; }
    void setMarker(bool first, const QDateTime &t, bool dragging);
    QDateTime markerTime(bool first) const { return first ? m_m1 : m_m2; }
    void setExposureShown(bool on);
    bool exposureShown() const { return m_exposureOn; }
    int exposurePoints() const;
    void navigate(daychart::Nav button);
    void setVisibleRange(double min, double max);
    QString figure(const QString &name) const;

    ChartExporter *exporter() const { return m_exporter; }
    // The level series the spreadsheet export writes: the one drawn.
    QCPGraph *exportSeries() const;

    QAction *ShowMarkersAction = nullptr;
    QAction *ShowExposureAction = nullptr;
    QComboBox *ExchangeRateComboBox = nullptr;

Q_SIGNALS:
    void chosen(int position);     // click on the window body
    void activated(int position);  // click on the chart
    void closed(int position);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Measurements redraw a chart that someone can see at most once per
    // second; a hidden, minimised or fully covered chart only notes that
    // it is behind and catches up when it is painted again.
    void requestDataReplot();
    bool onScreen() const;
    void buildChart();
    void buildPanels();
    void onSample(const Sample &s, bool interpolated);
    void queueHistory(const Sample &s, bool interpolated);
    double historyKey(const QDateTime &t);
    void mergeHistory(QCPGraph *graph, QVector<QPointF> &points);
    void refreshFigures();
    void refreshMarkerFigures(bool shortTerm);
    // Percentile levels, dose and TWA between the markers.
    void refreshAreaLevels();
    void computeExposure();
    void applyChartView();
    void fitLevelAxis();
    void updateTimeFormat();
    void onRangeChanged();
    void placeMarkerLabels();
    void applyLayoutScale();
    void placeMarkerGroups();
    void setFiguresEnabled(bool on);

    AppEnvironment m_env;
    DayChartOptions m_options;
    TTimer m_replotThrottle{QStringLiteral("ChartReplotThrottle"), 1000, false};
    bool m_replotPending = false;
    // Data came while the throttle holds redraws back.
    bool m_dataPending = false;
    bool m_drawDeferred = false;
    // A chart out of sight for two ticks in a row lets go of its drawn
    // points (a day is megabytes, and with many samplers most charts lie
    // behind the one in front); it loads them again when it is shown.
    TTimer m_releaseTimer{QStringLiteral("ChartReleaseTimer"), kReleaseTickMs, true};
    int m_hiddenTicks = 0;
    bool m_released = false;
    void releaseDrawnData();
    void setSpan(const QDateTime &start, const QDateTime &end);
    RunningStats m_stats;
    int m_position = -1;
    qint64 m_longAddress = 0;
    // The intake owns the recorder and drops it when the panel is rebuilt,
    // which may happen before this window closes.
    QPointer<const DayRecorder> m_recorder;
    QDate m_shownDay;
    QDateTime m_spanStart, m_spanEnd;
    double m_firstSample = 0, m_lastSample = 0;
    bool m_following = false;
    bool m_markersOn = false;
    bool m_exposureOn = false;
    bool m_functionsEnabled = false;
    QDateTime m_m1, m_m2;
    int m_dragging = 0; // 0 none, 1 or 2
    ExchangeCurve m_configured;
    int m_selectedCurve = 0;
    bool m_settingRange = false;
    // History points of the shown day not yet merged into the series.
    static constexpr int kMaxPendingPoints = 20000;
    QVector<QPointF> m_pendingLevels, m_pendingPeaks, m_pendingSaturation; // (key, level)
    bool m_flushQueued = false;
    QDate m_keyDay;
    double m_keyMidnight = -1.0;

    QCustomPlot *m_plot = nullptr;
    QCPGraph *Series6 = nullptr; // LAeq, line
    QCPGraph *Series2 = nullptr; // LAeq, columns
    QCPGraph *Series4 = nullptr; // LCpeak
    QCPGraph *Series1 = nullptr; // saturation points
    QCPGraph *Series3 = nullptr; // exposure line (red), right axis
    QCPGraph *Series3White = nullptr; // its points at 8 hours
    QCPItemStraightLine *ChartTool1 = nullptr;
    QCPItemStraightLine *ChartTool2 = nullptr;
    QCPItemText *m_m1TimeTag = nullptr, *m_m1LevelTag = nullptr, *m_m2TimeTag = nullptr, *m_m2LevelTag = nullptr;

    DayChartHeader *m_top = nullptr;
    QWidget *m_selectorBox = nullptr;
    ChartNavigationBar *m_nav = nullptr;
    QFrame *m_markerPanel = nullptr;
    QLabel *LAeqValueLabel = nullptr, *LAeqMinValueLabel = nullptr, *LAeqMaxValueLabel = nullptr,
           *LAeqAverageValueLabel = nullptr, *LCPeakValueLabel = nullptr, *GraphStartTimeLabel = nullptr;
    QLabel *m_exchangeLabel = nullptr;
    QToolButton *DataDisplayToolImage = nullptr;
    QMenu *m_popup = nullptr;
    ChartExporter *m_exporter = nullptr;
    QAction *m_exportExcel = nullptr, *m_exportJpeg = nullptr;
    QHash<QString, QLabel *> m_markerFigures;
    QList<QWidget *> m_markerGroups;
    QList<QLabel *> m_captions;
};

} // namespace kelvora
