/*
 * Shows the alarm log as a table that can be sorted, narrowed by device and days, and exported to
 * CSV. reload reads the log into m_episodes and builds one model row per episode; EpisodeFilter
 * sits between model and view and decides order and visibility. A row finds its record through the
 * position in m_episodes stored on its device cell, so list and model have to be refilled
 * together. applyFilter copies the filter widgets into the proxy, and shownEpisodes turns the
 * visible rows back into records for the export. An episode written to the log while the dialog
 * exists triggers reload again.
 */
#include "outputs/ui/alarmlogdialog.h"

#include "base/clock.h"
#include "devices/longaddress.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace kelvora {

namespace {

// The header labels, the cells built in reload and the loops that stop before ColEscalated rely on
// this order, so a new column has to be placed alike in each. ColCount is the column headed
// "Count"; ColCount_ is the number of columns, 13.
enum Column { ColDevice, ColAddress, ColStart, ColEnd, ColDuration, ColHighest, ColThreshold, ColCount, ColMail,
              ColAcknowledged, ColAcknowledgedBy, ColComment, ColEscalated, ColCount_ };
// Qt::UserRole already holds the sort key, so the position in m_episodes gets the next role. Only
// the ColDevice cell carries it.
constexpr int kEpisodeRole = Qt::UserRole + 1;

// Hours are not wrapped into days and get no leading zero: 3725 seconds give 1:02:05, 360000 give
// 100:00:00.
QString durationText(qint64 secs)
{
    // An end before the start shows as 0:00:00, while the sort key set in reload keeps the
    // negative number.
    if (secs < 0)
        secs = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600)
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

// Text and sort key are kept apart so that numbers and times sort by value; as text, 10.0 would
// come before 9.5. The item has no owner until its row is appended to the model.
QStandardItem *cell(const QString &text, const QVariant &sortKey)
{
    auto *i = new QStandardItem(text);
    i->setData(sortKey, Qt::UserRole);
    i->setEditable(false);
    return i;
}

// Filters on device and date range; sorts by the cells' sort keys.
class EpisodeFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // The proxy does not notice changes to these plain fields, so refresh has to follow them. An
    // empty device lets all devices through.
    QString device;
    QDate from;
    QDate to;
    // invalidateFilter is protected in the base class; this opens it to the dialog.
    void refresh() { invalidateFilter(); }

protected:
    // Compares the sort keys, not the shown text, so ColDevice has to carry a string there and
    // ColStart and ColEnd a QDateTime, as reload sets them.
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const QModelIndex start = sourceModel()->index(row, ColStart, parent);
        const QModelIndex dev = sourceModel()->index(row, ColDevice, parent);
        const QModelIndex end = sourceModel()->index(row, ColEnd, parent);
        if (!device.isEmpty() && dev.data(Qt::UserRole).toString() != device)
            return false;
        // An episode is shown when it overlaps the chosen days.
        const QDate s = start.data(Qt::UserRole).toDateTime().date();
        const QDate e = end.data(Qt::UserRole).toDateTime().date();
        // Both limits are inclusive whole days. With days 10 to 12 chosen, an episode from 23:50
        // on day 9 to 00:10 on day 10 is shown, and one that ends on day 9 is not.
        return !(e < from || s > to);
    }
};

} // namespace

// The log is held by reference and has to outlive the dialog.
AlarmLogDialog::AlarmLogDialog(AlarmLog &log, QWidget *parent) : QDialog(parent), m_log(log)
{
    setObjectName(QStringLiteral("AlarmLogDialog"));
    setWindowTitle(QStringLiteral("Alarm log"));
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; } QLabel { color: #e0e0e0; }"
        "QComboBox, QDateEdit { background: #262626; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px; }"
        "QTableView { background: #202020; alternate-background-color: #262626; color: #e8e8e8;"
        " gridline-color: #3a3a3a; selection-background-color: #35593a; }"
        "QHeaderView::section { background: #2d2d2d; color: #9fd89f; border: 0; border-right: 1px solid #3a3a3a;"
        " padding: 4px 6px; font-weight: bold; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 18px; }"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    auto *filters = new QHBoxLayout;
    DeviceCombo = new QComboBox(this);
    DeviceCombo->setMinimumContentsLength(16);
    FromDateEdit = new QDateEdit(this);
    ToDateEdit = new QDateEdit(this);
    for (QDateEdit *d : {FromDateEdit, ToDateEdit}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    filters->addWidget(new QLabel(QStringLiteral("Device:"), this));
    filters->addWidget(DeviceCombo);
    filters->addSpacing(12);
    filters->addWidget(new QLabel(QStringLiteral("From:"), this));
    filters->addWidget(FromDateEdit);
    filters->addWidget(new QLabel(QStringLiteral("To:"), this));
    filters->addWidget(ToDateEdit);
    filters->addStretch(1);
    outer->addLayout(filters);

    m_model = new QStandardItemModel(0, ColCount_, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Device"), QStringLiteral("Long address"),
                                        QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Duration"),
                                        QStringLiteral("Highest LAeq"), QStringLiteral("Threshold"),
                                        QStringLiteral("Count"), QStringLiteral("Mail"),
                                        QStringLiteral("Acknowledged"), QStringLiteral("Acknowledged by"),
                                        QStringLiteral("Comment"), QStringLiteral("Escalated")});
    auto *proxy = new EpisodeFilter(this);
    m_proxy = proxy;
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(Qt::UserRole);
    EpisodeTable = new QTableView(this);
    EpisodeTable->setModel(m_proxy);
    EpisodeTable->setSortingEnabled(true);
    EpisodeTable->setAlternatingRowColors(true);
    EpisodeTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    EpisodeTable->verticalHeader()->setVisible(false);
    EpisodeTable->horizontalHeader()->setStretchLastSection(true);
    EpisodeTable->setWordWrap(false);
    EpisodeTable->setTextElideMode(Qt::ElideRight);
    // Newest start first until the user clicks a header. The proxy sorts dynamically, so rows
    // appended by a later reload fall into the order then in force.
    EpisodeTable->sortByColumn(ColStart, Qt::DescendingOrder);
    outer->addWidget(EpisodeTable, 1);

    auto *bottom = new QHBoxLayout;
    SummaryLabel = new QLabel(this);
    ExportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    bottom->addWidget(SummaryLabel, 1);
    bottom->addWidget(ExportButton);
    bottom->addWidget(close);
    outer->addLayout(bottom);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(DeviceCombo, &QComboBox::currentIndexChanged, this, &AlarmLogDialog::applyFilter);
    connect(FromDateEdit, &QDateEdit::dateChanged, this, &AlarmLogDialog::applyFilter);
    connect(ToDateEdit, &QDateEdit::dateChanged, this, &AlarmLogDialog::applyFilter);
    connect(ExportButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export alarm log"),
                                                          QStringLiteral("alarms.csv"),
                                                          QStringLiteral("CSV files (*.csv)"));
        // A cancelled file dialog returns an empty path, and nothing is written.
        if (path.isEmpty())
            return;
        QString error;
        if (!exportTo(path, &error))
            QMessageBox::warning(this, windowTitle(), QStringLiteral("The alarm log could not be exported to ")
                                                          + path + QStringLiteral(": ") + error);
    });
    // Each written episode makes the dialog read the whole log again. With the dialog as context
    // object the connection ends when it is destroyed.
    connect(&m_log, &AlarmLog::episodeWritten, this, [this] { reload(); });
    resize(1240, 480);
    // Has to come before the width calculation, because reload fits the columns to their contents.
    reload();
    // Wide enough for every column where the screen allows it: the
    // acknowledgement and escalation columns come last.
    int wanted = 2 * EpisodeTable->frameWidth() + 28 + 160;
    // The last column is left out: it stretches over the remaining space, so its present width
    // says nothing about its contents.
    for (int c = 0; c < ColEscalated; ++c)
        wanted += EpisodeTable->columnWidth(c);
    // The dialog only grows from the size set above. On a screen with 1920 usable pixels the
    // widening stops at 1880.
    if (const QScreen *s = screen())
        wanted = qMin(wanted, s->availableGeometry().width() - 40);
    if (wanted > width())
        resize(wanted, height());
}

// Replaces m_episodes and all model rows in one pass. The chosen device is kept if it still
// occurs, while both dates are set anew to span all episodes.
void AlarmLogDialog::reload()
{
    int skipped = 0;
    QString error;
    // Acknowledgements and escalations written after their episode are
    // shown on the episode's row.
    m_episodes = AlarmLog::merged(AlarmLog::read(m_log.path(), &skipped, &error));
    m_model->removeRows(0, m_model->rowCount());
    QStringList devices;
    // Starting from today gives both date fields a value when the log is empty, and keeps today
    // within the range otherwise.
    QDate first = Clock::now().date();
    QDate last = first;
    for (int n = 0; n < m_episodes.size(); ++n) {
        const AlarmLog::Episode &e = m_episodes[n];
        // The address as every other window shows it; the log file keeps its own form.
        const QString address = FormatLongAddress(e.longAddress);
        QList<QStandardItem *> row;
        // An acknowledgement time that is not set leaves its cell empty, since toString gives an
        // empty text for an invalid QDateTime.
        row << cell(e.device, e.device) << cell(address, address)
            << cell(e.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.start)
            << cell(e.end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.end)
            << cell(durationText(e.start.secsTo(e.end)), e.start.secsTo(e.end))
            << cell(QString::number(e.highest, 'f', 1), e.highest) << cell(QString::number(e.threshold), e.threshold)
            << cell(QString::number(e.count), e.count) << cell(e.mail, e.mail)
            << cell(e.acknowledged.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.acknowledged)
            << cell(e.acknowledgedBy, e.acknowledgedBy) << cell(e.comment, e.comment)
            << cell(e.escalated, e.escalated);
        // This is the index into m_episodes, not a table row: sorting moves the row on screen, but
        // the number moves with it.
        row[0]->setData(n, kEpisodeRole);
        for (int c : {ColHighest, ColThreshold, ColCount, ColDuration})
            row[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row[ColMail]->setToolTip(e.mail);
        row[ColComment]->setToolTip(e.comment);
        row[ColEscalated]->setToolTip(e.escalated);
        // The test is case-sensitive and looks at the beginning only, so "failed" later in the
        // text does not colour the cell.
        if (e.mail.startsWith(QLatin1String("failed")))
            row[ColMail]->setForeground(QColor(0xff, 0x8a, 0x80));
        m_model->appendRow(row);
        if (!devices.contains(e.device))
            devices << e.device;
        first = qMin(first, e.start.date());
        last = qMax(last, e.end.date());
    }
    devices.sort(Qt::CaseInsensitive);
    // Read before the combo box is cleared. If the device is gone, findData returns -1 and qMax
    // turns that into 0, the entry for all devices.
    const QString keep = DeviceCombo->currentData().toString();
    {
        // Without the blockers, clearing, adding and setting the dates would run applyFilter on
        // half-filled widgets. They end with this block, and the single call below does the
        // filtering.
        const QSignalBlocker b1(DeviceCombo), b2(FromDateEdit), b3(ToDateEdit);
        DeviceCombo->clear();
        DeviceCombo->addItem(QStringLiteral("All devices"), QString());
        for (const QString &d : devices)
            DeviceCombo->addItem(d, d);
        DeviceCombo->setCurrentIndex(qMax(0, DeviceCombo->findData(keep)));
        FromDateEdit->setDate(first);
        ToDateEdit->setDate(last);
    }
    if (!error.isEmpty())
        SummaryLabel->setText(QStringLiteral("The alarm log cannot be read: ") + error);
    applyFilter();
    // Has to follow applyFilter, which writes the label anew from the row count.
    if (skipped > 0)
        SummaryLabel->setText(SummaryLabel->text() + QStringLiteral(" (%1 unreadable lines skipped)").arg(skipped));
    // Every column fits its contents but the last, which takes the rest;
    // long texts are cut (their full text is in the tool tip).
    for (int c = 0; c < ColEscalated; ++c) {
        EpisodeTable->resizeColumnToContents(c);
        // A long mail result or comment would otherwise push the columns after it far to the
        // right.
        if (c == ColMail || c == ColComment)
            EpisodeTable->setColumnWidth(c, qMin(EpisodeTable->columnWidth(c), 260));
    }
}

// Runs on each change of a filter widget and once per reload. The rows are counted after refresh,
// so the label and the export button reflect the new filter.
void AlarmLogDialog::applyFilter()
{
    // The cast relies on the constructor having put an EpisodeFilter into m_proxy.
    auto *f = static_cast<EpisodeFilter *>(m_proxy);
    f->device = DeviceCombo->currentData().toString();
    f->from = FromDateEdit->date();
    f->to = ToDateEdit->date();
    f->refresh();
    const int shown = m_proxy->rowCount();
    SummaryLabel->setText(shown == 1 ? QStringLiteral("1 alarm episode")
                                     : QStringLiteral("%1 alarm episodes").arg(shown));
    ExportButton->setEnabled(shown > 0);
}

// Walks the proxy's rows, which gives the filter and sort order seen on screen. The stored index
// is only valid for the m_episodes that the same reload filled.
QList<AlarmLog::Episode> AlarmLogDialog::shownEpisodes() const
{
    QList<AlarmLog::Episode> out;
    for (int r = 0; r < m_proxy->rowCount(); ++r)
        out << m_episodes.value(m_proxy->index(r, ColDevice).data(kEpisodeRole).toInt());
    return out;
}

// Hands over the records themselves and not the cell texts, so the display formatting done in
// reload plays no part in the file.
bool AlarmLogDialog::exportTo(const QString &path, QString *error) const
{
    return AlarmLog::exportCsv(path, shownEpisodes(), error);
}

} // namespace kelvora
