#pragma once

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kelvora {

class AppEnvironment;
class ReportService;

// File > Report…: a sampler or all of them, the days, PDF or CSV, and the
// file. The report is written on the service's worker thread while the
// dialog shows its progress; the main window and the intake go on.
// Closing the dialog cancels a run under way.
class ReportDialog : public QDialog
{
    Q_OBJECT
public:
    ReportDialog(ReportService &service, const AppEnvironment &env, QWidget *parent = nullptr);

    QComboBox *DeviceCombo = nullptr;
    QDateEdit *FromEdit = nullptr;
    QDateEdit *ToEdit = nullptr;
    QRadioButton *PdfRadio = nullptr;
    QRadioButton *CsvRadio = nullptr;
    QLineEdit *FileEdit = nullptr;
    QPushButton *BrowseButton = nullptr;
    QProgressBar *Progress = nullptr;
    QLabel *StatusLabel = nullptr;
    QPushButton *CreateButton = nullptr;
    QPushButton *CancelButton = nullptr;

    // Starts the report as the Create button does.
    void create();

protected:
    void reject() override;

private:
    QString text(const char *key) const;
    void setRunning(bool running);
    void suggestFileName();
    void onFinished(bool ok, const QString &message);

    ReportService &m_service;
    QString m_section;
    const AppEnvironment &m_env;
    bool m_running = false;
};

} // namespace kelvora
