#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace kelvora {

class AppShell;

// What alarmed when: an episode begins when a sampler's alarm count is
// reached (the moment its mail would go out) and ends when its level falls
// below the high threshold. Each ended episode becomes one line of a CSV
// file in the data folder; episodes still open are closed at exit.
class AlarmLog : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kFileName = "KVRAlarmLog.csv";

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
    };

    explicit AlarmLog(AppShell &shell, QObject *parent = nullptr);
    ~AlarmLog() override;

    QString path() const;

    // A new episode of the device; returns its number. A device has at most
    // one open episode: an open one is ended first.
    quint64 begin(qint64 longAddress, const QString &device, const QDateTime &start, double level, int threshold,
                  int count);
    // A level measured while the episode is open.
    void level(quint64 id, double level);
    // The mail's outcome. An episode that already ended waits for it.
    void setMail(quint64 id, const QString &outcome);
    // Ends the episode; it is written once its mail's outcome is known.
    void end(quint64 id, const QDateTime &end);
    // The open episode of a device, or 0.
    quint64 openEpisode(qint64 longAddress) const;
    // Ends every open episode at that time and writes everything pending
    // (a mail still in flight is written as such).
    void closeAll(const QDateTime &end);

    // The episodes of a log file, oldest first. Lines that cannot be read
    // are skipped and counted.
    static QList<Episode> read(const QString &path, int *skipped = nullptr, QString *error = nullptr);
    // One CSV line (no line end) and the header line.
    static QString csvLine(const Episode &e);
    static QString csvHeader();
    // Writes episodes to a CSV file of the user's choice; false with error.
    static bool exportCsv(const QString &path, const QList<Episode> &episodes, QString *error);

Q_SIGNALS:
    void episodeWritten(const kelvora::AlarmLog::Episode &episode);

private:
    struct Open
    {
        Episode e;
        bool ended = false;
        bool mailKnown = false;
    };
    void writeIfDone(quint64 id);
    bool append(const Episode &e);

    AppShell &m_shell;
    QHash<quint64, Open> m_open;
    quint64 m_next = 1;
};

} // namespace kelvora
