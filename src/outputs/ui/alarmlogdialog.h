#pragma once

#include "outputs/alarmlog.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace kelvora {

// The alarm episodes of the alarm log in a sortable table, filtered by
// device and date range, with an export of what is shown to CSV.
class AlarmLogDialog : public QDialog
{
    Q_OBJECT
public:
    AlarmLogDialog(AlarmLog &log, QWidget *parent = nullptr);

    // Reads the log file again and refills the table.
    void reload();
    // The episodes the filters let through, in the table's order.
    QList<AlarmLog::Episode> shownEpisodes() const;
    bool exportTo(const QString &path, QString *error) const;

    QComboBox *DeviceCombo = nullptr;
    QDateEdit *FromDateEdit = nullptr;
    QDateEdit *ToDateEdit = nullptr;
    QTableView *EpisodeTable = nullptr;
    QPushButton *ExportButton = nullptr;
    QLabel *SummaryLabel = nullptr;

private:
    void applyFilter();

    AlarmLog &m_log;
    QList<AlarmLog::Episode> m_episodes;
    QStandardItemModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
};

} // namespace kelvora
