#pragma once

#include "base/ttimer.h"
#include "outputs/alarmlog.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtNumeric>

namespace kelvora {

class AppShell;
class Config;
class DevicePanel;

// One alarm episode of a device: from the moment its run of high levels
// reached the alarm count until it is over and, where that is asked for,
// acknowledged.
struct AlarmEpisode
{
    enum class State {
        Active,             // the level is still at or above the threshold
        ActiveAcknowledged, // still high, somebody has seen it
        Over,               // the level fell, nobody has acknowledged it yet
        Closed              // over and acknowledged: it has left the list
    };

    quint64 id = 0;
    qint64 longAddress = 0;
    QString device;
    QString location;
    QString alarmEmail; // the device's recipients when the episode began
    QDateTime start;
    QDateTime end; // invalid while the episode is active
    double highest = 0;
    double current = qQNaN(); // the device's latest level; NaN while it is silent
    int threshold = 0;
    int count = 0;
    QString mail; // outcome of the alarm mail; empty while it is on its way
    bool mailKnown = false;
    QDateTime acknowledged; // invalid until acknowledged
    QString acknowledgedBy;
    QString comment;
    QDateTime escalated; // when the escalation mail was started; invalid: none
    QString escalation;  // its outcome; empty while it is on its way
    bool written = false; // the episode's line is in the alarm log

    bool active() const { return !end.isValid(); }
    bool isAcknowledged() const { return acknowledged.isValid(); }
    State state() const;
    // The episode as a line of the alarm log.
    AlarmLog::Episode record(AlarmLog::Kind kind = AlarmLog::Kind::Episode) const;
};

// The alarm episodes of every device, the one place that knows which alarms
// are active and which still wait for somebody to acknowledge them. It
// follows the alarm decisions of the device panel, writes the alarm log,
// keeps latched alarms standing on the panel and says when an episode is to
// be escalated. Acknowledging is an operation of its own, so that every
// front end (the main window, a web view) calls the same thing.
class AlarmEpisodes : public QObject
{
    Q_OBJECT
public:
    AlarmEpisodes(AppShell &shell, AlarmLog &log, QObject *parent = nullptr);
    ~AlarmEpisodes() override;

    // [Alarm] Latch and EscalateAfterMinutes.
    void applyConfig(const Config &config);
    void setLatch(bool on) { m_latch = on; }
    bool latch() const { return m_latch; }
    // 0 switches escalation off.
    void setEscalateAfterMinutes(int minutes);
    int escalateAfterMinutes() const { return m_escalateMinutes; }

    // Follows the panel's alarm decisions and levels; standing alarms are
    // marked on its ears.
    void watch(DevicePanel &panel);

    // The device's run of high levels reached its count: a new episode
    // (an active one of the device is ended first). Returns its id.
    quint64 raise(qint64 longAddress, const QString &device, const QString &location, const QString &alarmEmail,
                  const QDateTime &start, double level, int threshold, int count);
    // A high level of the device's active episode.
    void level(qint64 longAddress, double level);
    // Any level of the device (NaN: silent), shown as its episodes' current level.
    void currentLevel(qint64 longAddress, double level);
    // The device's level fell below its high threshold.
    void end(qint64 longAddress, const QDateTime &at);
    // The outcome of the episode's alarm mail.
    void setMail(quint64 id, const QString &outcome);
    // The outcome of the episode's escalation mail.
    void setEscalation(quint64 id, const QString &outcome);

    // Acknowledges an episode as seen by that user, with an optional
    // comment; the time is now. False, with the reason, for an episode that
    // is not in the list or was acknowledged already. Nothing measured or
    // stored changes.
    bool acknowledge(quint64 id, const QString &user, const QString &comment, QString *error = nullptr);
    // Acknowledges every episode of the list not yet acknowledged; returns how many.
    int acknowledgeAll(const QString &user, const QString &comment);

    // Ends every episode at that time and writes everything (at exit): a
    // mail still on its way is written as such.
    void closeAll(const QDateTime &at);

    // The episodes of the list (active or not acknowledged), newest first.
    QList<AlarmEpisode> listed() const;
    // An episode of the list, or null.
    const AlarmEpisode *episode(quint64 id) const;
    // The device's active episode, or 0.
    quint64 activeEpisode(qint64 longAddress) const;
    int unacknowledgedCount() const;
    // The device has an episode that is over, not acknowledged, and latched.
    bool standing(qint64 longAddress) const;

    // The name of the user this program runs as.
    static QString osUserName();
    // Longest comment and user name kept; longer ones are cut.
    static constexpr int kMaxComment = 500;
    static constexpr int kMaxUser = 100;

    // Looks every few seconds for episodes due to be escalated.
    TTimer EscalationTimer;
    // Stops looking for escalations (shutdown); the episodes stay as they are.
    void stop();

Q_SIGNALS:
    // Other outputs (MQTT, web) follow the list through these.
    void episodeStarted(const kelvora::AlarmEpisode &episode);
    // Levels, mail and escalation outcomes of an episode.
    void episodeChanged(const kelvora::AlarmEpisode &episode);
    // The level fell below the threshold.
    void episodeEnded(const kelvora::AlarmEpisode &episode);
    void episodeAcknowledged(const kelvora::AlarmEpisode &episode);
    // The episode left the list (over and acknowledged).
    void episodeRemoved(quint64 id);
    void unacknowledgedCountChanged(int count);
    // The episode is not acknowledged N minutes after it began: one more
    // mail is due. Its outcome comes back through setEscalation.
    void escalationDue(const kelvora::AlarmEpisode &episode);

private:
    void checkEscalations();
    // Writes what is due of the episode and drops it when it is done.
    void settle(quint64 id, bool closing = false);
    void updateStanding(qint64 longAddress);
    void countMaybeChanged();

    AppShell &m_shell;
    AlarmLog &m_log;
    DevicePanel *m_panel = nullptr;
    QHash<quint64, AlarmEpisode> m_episodes;
    quint64 m_next = 1;
    bool m_latch = false;
    int m_escalateMinutes = 0;
    int m_lastCount = 0;
};

} // namespace kelvora
