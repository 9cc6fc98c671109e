/*
 * Shows the alarm episodes in a docked table and lets the user acknowledge them with an optional
 * comment. The table model works on its own copy of the episodes. Signals from the episode list
 * either overwrite one row in place or have all rows read again, after which selection, title and
 * buttons are brought up to date. Acknowledging runs from the selection or the whole list to a set
 * of episode ids, then through a prompt, then back into the episode list, whose signals refresh
 * the table. Ids rather than rows or pointers are carried across these steps, because rows can
 * move at any reset.
 */
#include "outputs/ui/alarmlistpane.h"

#include "base/appenvironment.h"
#include "base/clock.h"
#include "outputs/alarmtexts.h"

#include <QAbstractTableModel>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvora {

namespace {

// The order here is the order on screen. The header texts and the width table in the pane's
// constructor are positional, so a new column needs an entry at the same place in both, and
// ColumnCount has to stay last.
enum Column { ColDevice, ColLocation, ColStart, ColHighest, ColCurrent, ColThreshold, ColDuration, ColMail, ColState,
              ColumnCount };

// Hours are neither padded nor wrapped into days: 3725 s gives 1:02:05 and 90000 s gives 25:00:00.
QString durationText(qint64 secs)
{
    // The span is negative when the end lies before the start, for example after the PC clock was
    // set back; it then shows as 0:00:00.
    secs = qMax<qint64>(0, secs);
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600)
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

// A level that is not a number shows as a dash. Others get one decimal with the system's decimal
// separator, so 85.25 never appears with its second decimal.
QString levelText(double level)
{
    return qIsNaN(level) ? QStringLiteral("\u2013") : QLocale::system().toString(level, 'f', 1);
}

// Applied by AcknowledgeDialog to itself, separately from the pane's own style sheet.
const QString kDialogSheet = QStringLiteral(
    "QDialog { background: #1b1b1b; } QLabel { color: #e0e0e0; }"
    "QLineEdit { background: #101010; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 4px; }"
    "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 18px; }"
    "QPushButton:default { border-color: #6fae6f; }"
    "QPushButton:hover { background: #353535; }");

} // namespace

// The rows of the pane: the episodes of the list, newest first.
class AlarmListModel : public QAbstractTableModel
{
public:
    // Texts are looked up once here and kept, so painting a cell needs no lookup. The final reload
    // fills the rows, so the model is complete before a view is attached.
    AlarmListModel(AlarmEpisodes &episodes, const AppEnvironment &env, QObject *parent)
        : QAbstractTableModel(parent), m_episodes(episodes)
    {
        m_headers = {alarmText(env, "|A3|", "Device"),       alarmText(env, "|A4|", "Location"),
                     alarmText(env, "|A5|", "Start"),        alarmText(env, "|A6|", "Highest LAeq"),
                     alarmText(env, "|A7|", "Current LAeq"), alarmText(env, "|A8|", "Threshold"),
                     alarmText(env, "|A9|", "Duration"),     alarmText(env, "|A10|", "Mail"),
                     alarmText(env, "|A11|", "State")};
        m_active = alarmText(env, "|A12|", "Active");
        m_activeAck = alarmText(env, "|A13|", "Active, acknowledged");
        m_over = alarmText(env, "|A14|", "Over, not acknowledged");
        m_sending = alarmText(env, "|A15|", "sending\u2026");
        m_escalated = alarmText(env, "|A16|", "escalated: %1");
        m_noAddress = alarmText(env, "|A17|", "no address");
        m_sent = alarmText(env, "|A18|", "sent");
        reload();
    }

    // A model reset makes attached views drop their selection and current cell. A caller that
    // wants the selection to survive must save the ids first and select them again afterwards, as
    // the pane does.
    void reload()
    {
        // The rows may only be replaced between the begin and end calls; otherwise views would
        // keep using indexes into the old list.
        beginResetModel();
        m_rows = m_episodes.listed();
        endResetModel();
    }

    // One episode's new values; false when it has no row (a reload is due).
    bool update(const AlarmEpisode &e)
    {
        // Rows are found by id, not by position, because the position of an episode shifts as
        // others come and go.
        for (int r = 0; r < m_rows.size(); ++r) {
            if (m_rows[r].id != e.id)
                continue;
            // A changed state is refused and the row left as it was. If the row says Active and
            // the new values say acknowledged, the result is false and the pane does its full
            // reload, which also refreshes the title and buttons.
            if (m_rows[r].state() != e.state())
                return false;
            m_rows[r] = e;
            Q_EMIT dataChanged(index(r, 0), index(r, ColumnCount - 1));
            return true;
        }
        return false;
    }

    // Only the duration cell of active rows is announced as changed. Episodes that are over have a
    // fixed end, so their duration stands still.
    void tick()
    {
        for (int r = 0; r < m_rows.size(); ++r)
            if (m_rows[r].active())
                Q_EMIT dataChanged(index(r, ColDuration), index(r, ColDuration));
    }

    // Returns 0 for a row outside the list, so 0 serves as "no episode" for the callers.
    quint64 idAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows[row].id : 0; }
    int rowOf(quint64 id) const
    {
        for (int r = 0; r < m_rows.size(); ++r)
            if (m_rows[r].id == id)
                return r;
        return -1;
    }
    // The pointer leads into the model's own rows and is good only until the next reload. It is
    // null for a row outside the list, including the -1 of an invalid index.
    const AlarmEpisode *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The table is flat: a valid parent is a cell, and cells have no children. Qt expects 0
        // there from table models.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
            return m_headers.value(section);
        return {};
    }

    // Builds the mail text, plus an escalation part once the escalation has a valid time. A sent
    // mail with an escalation still lacking a result reads "sent · escalated: sending…" in the
    // default texts.
    QString mailText(const AlarmEpisode &e) const
    {
        // The two known results are translated; any other result text, such as one starting with
        // "failed", is shown as it stands.
        QString t = !e.mailKnown ? m_sending
            : e.mail == QLatin1String("sent") ? m_sent
            : e.mail == QLatin1String("no address") ? m_noAddress
                                                    : e.mail;
        if (e.escalated.isValid()) {
            const QString outcome = e.escalation.isEmpty() ? m_sending
                : e.escalation == QLatin1String("sent") ? m_sent
                                                         : e.escalation;
            t += QStringLiteral(" \u00B7 ") + m_escalated.arg(outcome);
        }
        return t;
    }

    QString text(const AlarmEpisode &e, int column) const
    {
        switch (column) {
        case ColDevice: return e.device;
        case ColLocation: return e.location;
        case ColStart:
            // An episode that began today shows only its time. The date is compared at each paint,
            // so the same row gains its date once midnight has passed and it is drawn again.
            return e.start.date() == Clock::now().date() ? e.start.toString(QStringLiteral("HH:mm:ss"))
                                                         : e.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case ColHighest: return levelText(e.highest);
        case ColCurrent: return levelText(e.current);
        case ColThreshold: return QString::number(e.threshold);
        // An active episode is measured up to now, which is why the tick has to repaint this cell;
        // one that is over is measured up to its end.
        case ColDuration: return durationText(e.start.secsTo(e.active() ? Clock::now() : e.end));
        case ColMail: return mailText(e);
        case ColState:
            switch (e.state()) {
            case AlarmEpisode::State::Active: return m_active;
            case AlarmEpisode::State::ActiveAcknowledged: return m_activeAck;
            default: return m_over;
            }
        }
        return {};
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const AlarmEpisode *e = at(index.row());
        if (!e)
            return {};
        switch (role) {
        case Qt::DisplayRole: return text(*e, index.column());
        // The mail column repeats its full text, since the cell may cut it off, and the start
        // column always gives the date. Elsewhere an acknowledged episode tells when, by whom and,
        // if there is one, with what comment.
        case Qt::ToolTipRole:
            if (index.column() == ColMail)
                return mailText(*e);
            if (index.column() == ColStart)
                return e->start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (e->isAcknowledged())
                return e->acknowledged.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(", ")
                    + e->acknowledgedBy + (e->comment.isEmpty() ? QString() : QStringLiteral(": ") + e->comment);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == ColHighest || index.column() == ColCurrent || index.column() == ColThreshold
                || index.column() == ColDuration)
                return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            if (index.column() == ColState || index.column() == ColDevice) {
                switch (e->state()) {
                case AlarmEpisode::State::Active: return QColor(255, 96, 88);
                case AlarmEpisode::State::Over: return QColor(255, 184, 64);
                default: return QColor(150, 200, 150);
                }
            }
            // The test looks for "failed" at the start of the stored result, not of the translated
            // cell text, so it works in any language. A failed escalation colours the cell even
            // when the first mail was sent.
            if (index.column() == ColMail && (e->mail.startsWith(QLatin1String("failed"))
                                              || e->escalation.startsWith(QLatin1String("failed"))))
                return QColor(255, 138, 128);
            return {};
        case Qt::FontRole:
            // Bold depends on acknowledgement alone, so an episode that is over but still
            // unacknowledged stays bold.
            if (index.column() == ColState && !e->isAcknowledged()) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        default: return {};
        }
    }

private:
    // Held by reference, so the episode list must outlive the model.
    AlarmEpisodes &m_episodes;
    // Copies from the last reload or update. Decisions about acknowledging are taken from the
    // episode list itself, not from these.
    QList<AlarmEpisode> m_rows;
    QStringList m_headers;
    QString m_active, m_activeAck, m_over, m_sending, m_escalated, m_noAddress, m_sent;
};

// The user name is only displayed here. The name that gets recorded is asked for again in
// acknowledgeEpisodes.
AcknowledgeDialog::AcknowledgeDialog(const AppEnvironment &env, const QString &what, const QString &user,
                                     QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AcknowledgeDialog"));
    setWindowTitle(alarmText(env, "|K1|", "Acknowledge alarm"));
    setStyleSheet(kDialogSheet);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 12);
    outer->setSpacing(8);
    auto *heading = new QLabel(what, this);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-weight: bold; color: #f0f0f0;"));
    outer->addWidget(heading);
    outer->addWidget(new QLabel(alarmText(env, "|K2|", "Comment (optional), for example who was told:"), this));
    CommentEdit = new QLineEdit(this);
    CommentEdit->setObjectName(QStringLiteral("CommentEdit"));
    CommentEdit->setMaxLength(AlarmEpisodes::kMaxComment);
    CommentEdit->setMinimumWidth(420);
    outer->addWidget(CommentEdit);
    auto *who = new QLabel(alarmText(env, "|K3|", "Acknowledged as %1, now.").arg(user), this);
    who->setStyleSheet(QStringLiteral("color: #9a9a9a;"));
    outer->addWidget(who);
    auto *buttons = new QDialogButtonBox(this);
    AcknowledgeButton = buttons->addButton(alarmText(env, "|K4|", "Acknowledge"), QDialogButtonBox::AcceptRole);
    // As the default button it is triggered by Enter in the comment field, so an alarm can be
    // acknowledged without the mouse.
    AcknowledgeButton->setDefault(true);
    buttons->addButton(alarmText(env, "|K5|", "Cancel"), QDialogButtonBox::RejectRole);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The text as typed, not trimmed; empty when no comment was entered.
QString AcknowledgeDialog::comment() const
{
    return CommentEdit->text();
}

AlarmListPane::AlarmListPane(AlarmEpisodes &episodes, const AppEnvironment &env, QWidget *parent)
    : QDockWidget(parent), m_episodes(episodes), m_env(env)
{
    setObjectName(QStringLiteral("AlarmListPane"));
    m_title = alarmText(env, "|A1|", "Alarms");
    m_titleCount = alarmText(env, "|A2|", "Alarms (%1 not acknowledged)");
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea | Qt::RightDockWidgetArea);
    setStyleSheet(QStringLiteral(
        "QDockWidget { color: #9fd89f; font-weight: bold; }"
        "QDockWidget::title { background: #161616; padding: 4px 8px; border-top: 1px solid #2e2e2e; }"
        "#AlarmListBody { background: #000000; }"
        "QTableView { background: #0c0c0c; alternate-background-color: #141414; color: #e0e0e0;"
        "  gridline-color: #262626; border: 1px solid #2e2e2e; font-weight: normal;"
        "  selection-background-color: #2f5f2f; selection-color: #ffffff; }"
        "QHeaderView::section { background: #1c1c1c; color: #9fd89f; border: 0;"
        "  border-right: 1px solid #2e2e2e; padding: 3px 6px; font-weight: bold; }"
        "QLabel { color: #b0b0b0; font-weight: normal; }"
        "QPushButton { background: #262626; color: #e0e0e0; border: 1px solid #4a4a4a; padding: 4px 12px;"
        "  border-radius: 2px; font-weight: normal; }"
        "QPushButton:hover { background: #333333; }"
        "QPushButton:disabled { color: #666666; border-color: #2e2e2e; }"));

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("AlarmListBody"));
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(6, 4, 6, 6);
    outer->setSpacing(4);

    m_model = new AlarmListModel(episodes, env, this);
    AlarmTable = new QTableView(body);
    AlarmTable->setObjectName(QStringLiteral("AlarmTable"));
    AlarmTable->setModel(m_model);
    AlarmTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    AlarmTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AlarmTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AlarmTable->setAlternatingRowColors(true);
    AlarmTable->setWordWrap(false);
    AlarmTable->setTextElideMode(Qt::ElideRight);
    AlarmTable->verticalHeader()->setVisible(false);
    AlarmTable->verticalHeader()->setDefaultSectionSize(22);
    // The last column, the state, takes the room left over, whatever width is set for it below.
    AlarmTable->horizontalHeader()->setStretchLastSection(true);
    AlarmTable->horizontalHeader()->setHighlightSections(false);
    const int widths[ColumnCount] = {150, 130, 130, 100, 105, 80, 80, 230, 170};
    for (int c = 0; c < ColumnCount; ++c)
        AlarmTable->setColumnWidth(c, widths[c]);
    // Lets eventFilter see the table's key presses before the table handles them.
    AlarmTable->installEventFilter(this);
    outer->addWidget(AlarmTable, 1);

    auto *bottom = new QHBoxLayout;
    SummaryLabel = new QLabel(body);
    SummaryLabel->setObjectName(QStringLiteral("AlarmSummary"));
    AcknowledgeButton = new QPushButton(alarmText(env, "|A19|", "&Acknowledge..."), body);
    AcknowledgeButton->setObjectName(QStringLiteral("AcknowledgeButton"));
    AcknowledgeAllButton = new QPushButton(alarmText(env, "|A20|", "Acknowledge a&ll..."), body);
    AcknowledgeAllButton->setObjectName(QStringLiteral("AcknowledgeAllButton"));
    bottom->addWidget(SummaryLabel, 1);
    bottom->addWidget(AcknowledgeButton);
    bottom->addWidget(AcknowledgeAllButton);
    outer->addLayout(bottom);
    setWidget(body);

    connect(AcknowledgeButton, &QPushButton::clicked, this, &AlarmListPane::acknowledgeSelected);
    connect(AcknowledgeAllButton, &QPushButton::clicked, this, &AlarmListPane::acknowledgeAll);
    connect(AlarmTable, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!index.isValid())
            return;
        // Selects the clicked row first, because acknowledgeSelected works from the selection and
        // not from the click.
        AlarmTable->selectRow(index.row());
        acknowledgeSelected();
    });
    // The selection model belongs to the model set on the view, so this connection has to come
    // after setModel; setting another model later would leave it tied to the old one.
    connect(AlarmTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AlarmListPane::updateButtons);

    // A new row, a row that leaves or changes its state: the rows are read
    // anew and the selection kept; anything else changes its row in place.
    auto reload = [this] {
        // Must be read before the reload, which clears the selection. With episodes 7 and 9
        // selected in rows 0 and 1, a new episode on top moves them to rows 1 and 2, and they are
        // found there again by id.
        const QList<quint64> keep = selectedEpisodes();
        m_model->reload();
        for (quint64 id : keep)
            if (const int r = m_model->rowOf(id); r >= 0)
                AlarmTable->selectionModel()->select(m_model->index(r, 0), QItemSelectionModel::Select
                                                                               | QItemSelectionModel::Rows);
        // Comes after the reload because the summary depends on the number of rows. The buttons
        // need an explicit call too: the selection is cleared by a reset without selectionChanged
        // being sent.
        updateTitle();
        updateButtons();
    };
    connect(&episodes, &AlarmEpisodes::episodeStarted, this, reload);
    connect(&episodes, &AlarmEpisodes::episodeEnded, this, reload);
    connect(&episodes, &AlarmEpisodes::episodeAcknowledged, this, reload);
    connect(&episodes, &AlarmEpisodes::episodeRemoved, this, reload);
    connect(&episodes, &AlarmEpisodes::unacknowledgedCountChanged, this, &AlarmListPane::updateTitle);
    connect(&episodes, &AlarmEpisodes::episodeChanged, this, [this, reload](const AlarmEpisode &e) {
        if (!m_model->update(e))
            reload();
    });
    // The duration of active episodes goes on while the device is silent.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, [this] { m_model->tick(); });
    m_tick->start();

    updateTitle();
    updateButtons();
}

AlarmListPane::~AlarmListPane() = default;

// The count in the title comes from the episode list, while "No alarms." depends on the model's
// rows. The notes on latching and escalation are added after whichever sentence was chosen.
void AlarmListPane::updateTitle()
{
    const int n = m_episodes.unacknowledgedCount();
    setWindowTitle(n > 0 ? m_titleCount.arg(n) : m_title);
    QString summary;
    if (m_model->rowCount() == 0)
        summary = alarmText(m_env, "|A21|", "No alarms.");
    else if (n == 0)
        summary = alarmText(m_env, "|A22|", "Every alarm has been acknowledged.");
    else
        summary = alarmText(m_env, "|A23|", "Not acknowledged: %1.").arg(n);
    if (m_episodes.latch())
        summary += QLatin1Char(' ') + alarmText(m_env, "|A24|", "Alarms stand until acknowledged.");
    if (m_episodes.escalateAfterMinutes() > 0)
        summary += QLatin1Char(' ')
            + alarmText(m_env, "|A25|", "Escalated after %1 minutes without acknowledgement.")
                  .arg(m_episodes.escalateAfterMinutes());
    SummaryLabel->setText(summary);
}

// One unacknowledged episode in the selection is enough to enable the first button;
// acknowledgeSelected leaves out the others. The second button ignores the selection.
void AlarmListPane::updateButtons()
{
    bool selectedOpen = false;
    for (quint64 id : selectedEpisodes())
        if (const AlarmEpisode *e = m_episodes.episode(id); e && !e->isAcknowledged())
            selectedOpen = true;
    AcknowledgeButton->setEnabled(selectedOpen);
    AcknowledgeAllButton->setEnabled(m_episodes.unacknowledgedCount() > 0);
}

// Gives ids in the order the selection model reports the rows, which need not be the order on
// screen.
QList<quint64> AlarmListPane::selectedEpisodes() const
{
    QList<quint64> out;
    for (const QModelIndex &i : AlarmTable->selectionModel()->selectedRows())
        if (const quint64 id = m_model->idAt(i.row()))
            out << id;
    return out;
}

// A prompt set in m_prompt replaces the dialog and its answer is passed on unchanged. In the
// dialog's case the comment is written only on acceptance; false means the caller must acknowledge
// nothing.
bool AlarmListPane::ask(const QString &what, QString *comment)
{
    if (m_prompt)
        return m_prompt(what, comment);
    AcknowledgeDialog dlg(m_env, what, AlarmEpisodes::osUserName(), this);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    *comment = dlg.comment();
    return true;
}

bool AlarmListPane::acknowledgeSelected()
{
    // Selected episodes that are gone or already acknowledged are left out, so the prompt counts
    // just those still open. With three selected and one acknowledged, it speaks of 2 alarms.
    QList<quint64> ids;
    for (quint64 id : selectedEpisodes())
        if (const AlarmEpisode *e = m_episodes.episode(id); e && !e->isAcknowledged())
            ids << id;
    if (ids.isEmpty())
        return false;
    QString what;
    if (ids.size() == 1) {
        // This pointer is used only to build the text and is not touched after the prompt, when it
        // might no longer be valid.
        const AlarmEpisode *e = m_episodes.episode(ids.first());
        what = alarmText(m_env, "|K6|", "Alarm of %1 since %2, highest %3 dB")
                   .arg(e->device, e->start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), levelText(e->highest));
    } else {
        what = alarmText(m_env, "|K7|", "%1 alarms").arg(ids.size());
    }
    QString comment;
    // The dialog runs an event loop: the episodes may have moved on meanwhile.
    if (!ask(what, &comment))
        return false;
    return acknowledgeEpisodes(ids, comment) > 0;
}

bool AlarmListPane::acknowledgeAll()
{
    // The ids are fixed before the prompt opens. If three alarms are open and a fourth starts
    // while the user types, only the three that were announced get acknowledged.
    QList<quint64> ids;
    for (const AlarmEpisode &e : m_episodes.listed())
        if (!e.isAcknowledged())
            ids << e.id;
    if (ids.isEmpty())
        return false;
    QString comment;
    if (!ask(alarmText(m_env, "|K7|", "%1 alarms").arg(ids.size()), &comment))
        return false;
    return acknowledgeEpisodes(ids, comment) > 0;
}

// Returns how many acknowledgements the episode list accepted, so the callers report success if at
// least one was. The ids are a separate list, so rows being reset during the loop do not disturb
// it.
int AlarmListPane::acknowledgeEpisodes(const QList<quint64> &ids, const QString &comment)
{
    const QString user = AlarmEpisodes::osUserName();
    int n = 0;
    for (quint64 id : ids)
        n += m_episodes.acknowledge(id, user, comment) ? 1 : 0;
    return n;
}

quint64 AlarmListPane::episodeAt(int row) const
{
    return m_model->idAt(row);
}

int AlarmListPane::rowCount() const
{
    return m_model->rowCount();
}

// A row or column outside the table gives an invalid index and so an empty string.
QString AlarmListPane::cellText(int row, int column) const
{
    return m_model->index(row, column).data().toString();
}

bool AlarmListPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == AlarmTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            // The key is consumed even when nothing could be acknowledged, so Space and Enter
            // never reach the table's own key handling. All other keys do.
            acknowledgeSelected();
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

} // namespace kelvora
