#pragma once

#include "outputs/alarmepisodes.h"

#include <QDialog>
#include <QDockWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace kelvora {

class AlarmListModel;
class AppEnvironment;

// Asks for the optional comment of an acknowledgement.
class AcknowledgeDialog : public QDialog
{
    Q_OBJECT
public:
    AcknowledgeDialog(const AppEnvironment &env, const QString &what, const QString &user, QWidget *parent = nullptr);
    QString comment() const;

    QLineEdit *CommentEdit = nullptr;
    QPushButton *AcknowledgeButton = nullptr;
};

// The alarm list: a pane of the main window with one row per alarm episode
// that is active or not yet acknowledged, newest first. Rows are
// acknowledged with the button, a double-click or Enter; the pane's title
// counts the alarms not acknowledged.
class AlarmListPane : public QDockWidget
{
    Q_OBJECT
public:
    AlarmListPane(AlarmEpisodes &episodes, const AppEnvironment &env, QWidget *parent = nullptr);
    ~AlarmListPane() override;

    // Asks for a comment and acknowledges the selected rows (or all rows
    // not acknowledged); false when the user cancelled or nothing was left.
    bool acknowledgeSelected();
    bool acknowledgeAll();
    // Acknowledges these episodes as the user this program runs as.
    int acknowledgeEpisodes(const QList<quint64> &ids, const QString &comment);

    // Replaces the comment dialog (tests): returns false to cancel.
    using CommentPrompt = std::function<bool(const QString &what, QString *comment)>;
    void setCommentPrompt(CommentPrompt prompt) { m_prompt = std::move(prompt); }

    // The episode shown in a row of the table, or 0.
    quint64 episodeAt(int row) const;
    int rowCount() const;
    // The text of a cell as shown.
    QString cellText(int row, int column) const;

    QTableView *AlarmTable = nullptr;
    QPushButton *AcknowledgeButton = nullptr;
    QPushButton *AcknowledgeAllButton = nullptr;
    QLabel *SummaryLabel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ask(const QString &what, QString *comment);
    void updateTitle();
    void updateButtons();
    QList<quint64> selectedEpisodes() const;

    AlarmEpisodes &m_episodes;
    const AppEnvironment &m_env;
    AlarmListModel *m_model = nullptr;
    QTimer *m_tick = nullptr;
    CommentPrompt m_prompt;
    QString m_title;
    QString m_titleCount;
};

} // namespace kelvora
