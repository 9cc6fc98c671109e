#pragma once

#include "charts/ui/comparechartwindow.h"
#include "charts/ui/daychartwindow.h"
#include "charts/ui/fastchartwindow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QCalendarWidget;
class QCheckBox;
class QFrame;
class QLineEdit;
class QListWidget;
class QMdiArea;
class QPushButton;

namespace kelvora {

class AppShell;
class ChartExporter;
class DayStore;
class DevicePanel;
class MeasurementIntake;
class UserPrompts;
struct AcceptedSample;

// The chart windows of the work area and the column of day and time
// controls on the left of the main window. It keeps one day chart per
// panel place (opened on a device's first sample, or on demand), passes
// each accepted sample to its place's chart and fast levels to the fast
// chart, holds the one compare chart, marks the calendar's days that have
// data, and checks and applies the fixed time span of the day charts.
class ChartWorkspace : public QObject
{
    Q_OBJECT
public:
    // Builds the left column in `columnParent` and the work area the chart
    // windows go into in `workAreaParent`. Messages go to `prompts`.
    ChartWorkspace(AppShell &shell, DevicePanel &panel, MeasurementIntake &intake, DayStore &store,
                   UserPrompts &prompts, QWidget *columnParent, QWidget *workAreaParent, QObject *parent = nullptr);
    // Takes its chart windows down (while the core they read still exists).
    ~ChartWorkspace() override;

    // The left column: calendar, device list, Add To Compare, fixed time.
    QFrame *column() const { return Panel2; }
    // The work area of the chart windows.
    QMdiArea *workArea() const { return m_mdi; }
    // Texts of the "MainDialog" section this part shows, as translated.
    QString text(const QString &key) const;

    // Chart windows.
    TDataDisplayChild *dayChart(int position) const { return m_charts.value(position); }
    TCompareDataChild *compareChart() const { return m_compare; }
    TFastDataChild *fastChart() const { return m_fast; }
    // Selects the place and shows its chart (opened if need be) at its day.
    void PanelPlaceChosen(int position);
    void OpenDayChart(int position);
    // The place's chart, opened if need be, maximized.
    void showDayChartMaximized(int position);
    // Adds the selected device's calendar day to the compare chart, made on first use.
    void AddToCompareButtonClick();
    // Opens the one fast chart, or brings it to the front.
    void ShowFastDataDisplay();
    // The main window closes: no chart opens any more, and the fast chart
    // closes (its samplers leave fast mode while the link still runs).
    void beginClose();
    // Every chart window closes.
    void closeAll();

    // How the day charts draw: the settings' chart view and LCpeak switch,
    // and the fixed-time switch.
    DayChartOptions chartOptions() const;
    void setChartLook(int chartView, bool showLCpeak);
    // Every day chart redraws its span (the chart view changed).
    void reloadCharts();

    // The calendar and the time span of the day charts.
    bool TimeSpanOf(int position, QDateTime *start, QDateTime *end) const;
    bool FixedTimeOn() const;
    void CalendarDayChosen(const QDate &date);
    void MarkDaysWithData(int year, int month);
    void RefreshCalendar();
    void FixedTimeChanged();
    void UpdateGraph();
    // False when the key is refused (the field gets its last good text back).
    bool TimeFieldKey(QLineEdit *field, int key);
    // The controls as the window first shows them.
    void resetControls();

    // Window > Tile and Cascade for the windows shown.
    void tile(bool bands);
    void cascade();
    // Where Tile and Cascade put `count` windows in a work area.
    static QList<QRect> tileRects(const QSize &area, int count, bool bands);
    static QList<QRect> cascadeRects(const QSize &area, int count);

    // Controls, named as the rest of the program refers to them.
    QFrame *Panel2 = nullptr;
    QCalendarWidget *MonthCalendar1 = nullptr;
    QListWidget *DeviceNameListBox = nullptr;
    QPushButton *AddToCompareButton = nullptr;
    QCheckBox *FixedTimeCheckBox = nullptr;
    QLineEdit *GraphStartTimeEdit = nullptr;
    QLineEdit *GraphEndTimeEdit = nullptr;
    QPushButton *UpdateGraphButton = nullptr;

Q_SIGNALS:
    // The fast chart's sampler choice, for the link.
    void allFastModeOffRequested();
    void fastModeOnRequested(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildColumn(QWidget *parent);
    // The log and the status line tell where a chart export was written.
    void watchExports(ChartExporter *exporter);
    void connectCore();
    void onSampleAccepted(const AcceptedSample &sample);
    void openNextFirstSampleChart();
    void applyChartOptions();
    void loadSpans();
    QStringList fastSamplerNames() const;

    AppShell &m_shell;
    DevicePanel &m_panel;
    MeasurementIntake &m_intake;
    DayStore &m_store;
    UserPrompts &m_prompts;
    QMdiArea *m_mdi = nullptr;

    QHash<int, TDataDisplayChild *> m_charts;
    // Devices whose first sample came in and whose chart is still to open,
    // by long address (panel positions move when devices go).
    QList<qint64> m_chartsToOpen;
    bool m_chartOpenScheduled = false;
    bool m_closed = false;
    QPointer<TCompareDataChild> m_compare;
    // Fast levels are passed on only while it exists.
    QPointer<TFastDataChild> m_fast;
    int m_chartView = 0;
    bool m_showLCpeak = false;
    QHash<QLineEdit *, QString> m_lastGoodTime;
    bool m_dayMarking = false;
};

} // namespace kelvora
