#pragma once

#include "base/appenvironment.h"
#include "base/userprompts.h"
#include "base/ui/debugview.h"
#include "charts/ui/chartworkspace.h"

#include <QMainWindow>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAction;
class QFrame;
class QLabel;
class QMdiArea;
class QMenu;
class QProgressBar;

namespace kelvora {

class MainCore;
class TAboutBox;
class TBindDeviceDlg;
class TCalibrationForm;
class TConfigDevices;
class TDeleteDevice;
class TTestDialog;
class TSettings;
class AlarmListPane;
class AlarmWindowParts;
class DevicePanelView;
class ReportDialog;

// The application's one top-level window: an MDI frame with the device panel
// across the top, the column of day and time controls on the left, the menus,
// the status line and the history progress bar. Logic lives in MainCore; the
// chart windows and the left column are the chart workspace's.
class TMainForm : public QMainWindow, public UserPrompts
{
    Q_OBJECT
public:
    // The window over a core that main() owns; the window answers the
    // core's prompts once main() points the core's prompt router at it.
    explicit TMainForm(MainCore &core, QWidget *parent = nullptr);
    ~TMainForm() override;

    MainCore &core() { return *m_core; }
    ChartWorkspace &workspace() { return *m_workspace; }
    void setAboutBox(TAboutBox *box) { m_about = box; }

    // Status and discovery texts of the "MainDialog" section, as translated.
    QString text(const QString &key) const;
    const QStringList &discoveryTexts() const { return m_discoveryTexts; }

    bool controlViewOn() const { return m_controlView; }
    void setControlViewOn(bool on) { m_controlView = on; }

    QMdiArea *mdiArea() const { return MdiArea; }
    // Lines the debug view keeps; older ones make room.
    static constexpr int kMaxDebugLines = DebugLogView::kMaxLines;
    QLabel *debugSwitch() const;
    QLabel *statusLabel() const { return m_statusLabel; }
    // The permanent field at the right of the status bar: the link's state.
    QLabel *linkStatusLabel() const { return m_linkStatusLabel; }

    // What the core asks of the user.
    void information(const QString &text) override;
    bool question(const QString &text, const QString &caption) override;
    bool deviceDialogVisible() const override;
    void showConfigDialog(qint64 preselectLongAddress) override;
    // Replaces message boxes by a record, for tests and unattended runs.
    void setPromptRecorder(std::function<void(const QString &)> recorder) { m_recorder = std::move(recorder); }

    DevicePanelView &panelView() { return *m_panelView; }
    TConfigDevices &configDialog() { return *m_config; }
    TBindDeviceDlg &bindDialog() { return *m_bind; }
    TDeleteDevice &deleteDialog() { return *m_delete; }
    TTestDialog &testDialog() { return *m_test; }
    TSettings &settingsDialog() { return *m_settings; }
    TCalibrationForm &calibrationDialog() { return *m_calibrationForm; }
    // The alarm list (View > Alarms).
    AlarmListPane &alarmPane();
    QLabel *alarmStatusLabel() const;

    // The chart windows and the calendar, as the workspace holds them.
    TDataDisplayChild *dayChart(int position) const { return m_workspace->dayChart(position); }
    TCompareDataChild *compareChart() const { return m_workspace->compareChart(); }
    TFastDataChild *fastChart() const { return m_workspace->fastChart(); }
    void PanelPlaceChosen(int position) { m_workspace->PanelPlaceChosen(position); }
    void OpenDayChart(int position) { m_workspace->OpenDayChart(position); }
    void RefreshCalendar()
    {
        if (m_workspace)
            m_workspace->RefreshCalendar();
    }

    void showReportDialog();
    void EarSelectionAreaMouseDown(int position);
    void ControlViewImageClick();
    void FullViewImageClick();

    // Controls, named as the rest of the program refers to them.
    QAction *File1 = nullptr;
    QAction *FileExitItem = nullptr;
    QAction *FileReportItem = nullptr;
    QAction *Device1 = nullptr;
    QAction *BindDevices1 = nullptr;
    QAction *ConFigureDevices1 = nullptr;
    QAction *ShowDeleteDevice1 = nullptr;
    QAction *ShowTestDialogMenuItem = nullptr;
    QAction *FastMenu1 = nullptr;
    QAction *FastMenu2 = nullptr;
    QAction *Settings1 = nullptr;
    QAction *Settings2 = nullptr;
    QAction *ForceDiscoverNetwork = nullptr;
    QAction *ForceSetComcontrollertime = nullptr;
    QAction *CalibrationMenuItem = nullptr;
    QAction *NoiseMap = nullptr;
    QAction *MailSettingsItem = nullptr;
    QAction *WebSettingsItem = nullptr;
    QAction *MqttSettingsItem = nullptr;
    QAction *AlarmLogItem = nullptr;
    QAction *ViewAlarmsItem = nullptr;
    QAction *Shownoisemap1 = nullptr;
    QAction *Window1 = nullptr;
    QAction *WindowCascadeItem = nullptr;
    QAction *WindowTileItem = nullptr;
    QAction *WindowTileItem2 = nullptr;
    QAction *Help1 = nullptr;
    QAction *HelpAboutItem = nullptr;

    QFrame *Panel1 = nullptr;
    QMdiArea *MdiArea = nullptr;
    DebugLogView *ListBoxLogIt = nullptr;
    QProgressBar *CCHistoryDataProgressBar = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildMenus();
    void buildLayout();
    void translate();
    void applyStyle();
    void updateWindowMenu();

    MainCore *m_core = nullptr;
    void construct();
    ChartWorkspace *m_workspace = nullptr;
    DevicePanelView *m_panelView = nullptr;
    TConfigDevices *m_config = nullptr;
    TBindDeviceDlg *m_bind = nullptr;
    TDeleteDevice *m_delete = nullptr;
    TTestDialog *m_test = nullptr;
    TCalibrationForm *m_calibrationForm = nullptr;
    QPointer<ReportDialog> m_reportDialog;
    TSettings *m_settings = nullptr;
    std::function<void(const QString &)> m_recorder;
    QSize m_fullSize;
    TAboutBox *m_about = nullptr;
    DebugSwitch *m_showDebug = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_linkStatusLabel = nullptr;
    AlarmWindowParts *m_alarms = nullptr;
    QMenu *m_windowMenu = nullptr;
    QStringList m_discoveryTexts;
    QHash<QString, QString> m_texts;
    int m_savedTop = 0, m_savedLeft = 0, m_savedWidth = 1280, m_savedHeight = 780;
    bool m_controlView = false;
    bool m_shown = false;
    bool m_closed = false;
};

} // namespace kelvora
