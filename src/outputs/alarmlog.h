#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace kelvora {

class AppShell;

// The file of alarm episodes, KVRAlarmLog.csv in the data folder: one line
// per episode, written when the episode is over (and, with latching, has
// been acknowledged). The file is only ever appended to: what becomes known
// of an episode after its line was written (an acknowledgement, the outcome
// of its escalation) is a line of its own with the episode's device and
// start and the kind of the news. Files of earlier versions, with the first
// eight columns only, are read as well.
class AlarmLog : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kFileName = "KVRAlarmLog.csv";

    enum class Kind { Episode, Acknowledged, Escalated };

    struct Episode
    {
        QString device;
        qint64 longAddress = 0;
        QDateTime start;
        QDateTime end;
        double highest = 0;
        int threshold = 0;
        int count = 0;
        QString mail; // "sent", "failed: <reason>", "no address", ...
        QDateTime acknowledged; // invalid: not acknowledged
        QString acknowledgedBy;
        QString comment;
        QString escalated; // "<time> <outcome>" of the escalation mail; empty: none
        Kind kind = Kind::Episode;
    };

    explicit AlarmLog(AppShell &shell, QObject *parent = nullptr);
    ~AlarmLog() override;

    QString path() const;

    // Appends one line (and the header to a new file); false, with a line
    // in the event log, when it could not be written.
    bool append(const Episode &e);

    // The lines of a log file, oldest first. Lines that cannot be read are
    // skipped and counted.
    static QList<Episode> read(const QString &path, int *skipped = nullptr, QString *error = nullptr);
    // The episodes of those lines: acknowledgement and escalation lines are
    // folded into the line of their episode (same device and start); one
    // whose episode line is missing stands for the episode itself.
    static QList<Episode> merged(const QList<Episode> &lines);
    // One CSV line (no line end) and the header line.
    static QString csvLine(const Episode &e);
    static QString csvHeader();
    // The header of files written by earlier versions.
    static QString oldCsvHeader();
    static QString kindText(Kind kind);
    // Writes episodes to a CSV file of the user's choice; false with error.
    static bool exportCsv(const QString &path, const QList<Episode> &episodes, QString *error);

Q_SIGNALS:
    // A line was appended to the file.
    void episodeWritten(const kelvora::AlarmLog::Episode &episode);

private:
    AppShell &m_shell;
};

} // namespace kelvora
