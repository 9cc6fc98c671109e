/*
 * Gives the web view its alarms as JSON and passes acknowledgements back to the episodes. The
 * constructor registers the object as the view's alarm source and connects the episode signals, so
 * changes are pushed through alarmChanged(), while alarms() returns the whole list when asked.
 * Both build an episode with toJson(), so its fields are the same either way.
 */
#include "web/webalarms.h"

#include "outputs/alarmepisodes.h"

#include <cmath>

namespace kelvora {

WebAlarms::WebAlarms(AlarmEpisodes &episodes, WebView &view, QObject *parent) : QObject(parent), m_episodes(episodes)
{
    view.setAlarmSource(this);
    const auto changed = [&view](const AlarmEpisode &e) { view.alarmChanged(toJson(e)); };
    // The view is also the context object, so these connections end with it and the captured
    // reference is not used after that.
    connect(&episodes, &AlarmEpisodes::episodeStarted, &view, changed);
    connect(&episodes, &AlarmEpisodes::episodeEnded, &view, changed);
    connect(&episodes, &AlarmEpisodes::episodeAcknowledged, &view, changed);
    connect(&episodes, &AlarmEpisodes::episodeRemoved, &view, [&view](quint64 id) {
        // A removed episode is sent as its id and a flag only, without the fields of toJson().
        view.alarmChanged(QJsonObject{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("removed"), true}});
    });
}

QJsonObject WebAlarms::toJson(const AlarmEpisode &e)
{
    // Rounds to one decimal: 83.46 becomes 834.6, then 835, then 83.5. Zero, negative and
    // non-finite levels become null.
    const auto level = [](double v) { return std::isfinite(v) && v > 0 ? QJsonValue(std::round(v * 10) / 10) : QJsonValue(); };
    const auto time = [](const QDateTime &t) { return t.isValid() ? QJsonValue(WebView::timeText(t)) : QJsonValue(); };
    QString state;
    switch (e.state()) {
    case AlarmEpisode::State::Active: state = QStringLiteral("active"); break;
    case AlarmEpisode::State::ActiveAcknowledged: state = QStringLiteral("active, acknowledged"); break;
    case AlarmEpisode::State::Over: state = QStringLiteral("over, not acknowledged"); break;
    case AlarmEpisode::State::Closed: state = QStringLiteral("over, acknowledged"); break;
    }
    // While the episode is active its end is sent as null, whatever e.end holds.
    const QDateTime until = e.active() ? QDateTime() : e.end;
    // The id goes as a string, since a JSON number read as a double loses digits above 2^53;
    // acknowledge() turns it back.
    return QJsonObject{{QStringLiteral("id"), QString::number(e.id)},
                       {QStringLiteral("address"), WebView::hexAddress(e.longAddress)},
                       {QStringLiteral("device"), e.device},
                       {QStringLiteral("location"), e.location},
                       {QStringLiteral("start"), time(e.start)},
                       {QStringLiteral("end"), time(until)},
                       {QStringLiteral("highest"), level(e.highest)},
                       {QStringLiteral("current"), level(e.current)},
                       {QStringLiteral("threshold"), e.threshold},
                       {QStringLiteral("mail"), e.mailKnown ? QJsonValue(e.mail) : QJsonValue(QStringLiteral("sending"))},
                       {QStringLiteral("active"), e.active()},
                       {QStringLiteral("acknowledged"), e.isAcknowledged()},
                       {QStringLiteral("acknowledged_at"), time(e.acknowledged)},
                       {QStringLiteral("acknowledged_by"), e.acknowledgedBy},
                       {QStringLiteral("comment"), e.comment},
                       {QStringLiteral("escalated"), e.escalated.isValid() ? QJsonValue(e.escalation) : QJsonValue()},
                       {QStringLiteral("state"), state}};
}

QJsonArray WebAlarms::alarms() const
{
    QJsonArray a;
    for (const AlarmEpisode &e : m_episodes.listed())
        a.append(toJson(e));
    return a;
}

bool WebAlarms::acknowledge(const QString &id, const QString &by, const QString &comment, QString *error)
{
    bool ok = false;
    const quint64 n = id.toULongLong(&ok);
    // Catches text that is no number, such as an empty id or 12a. Whether a number belongs to an
    // episode is left to m_episodes.
    if (!ok) {
        *error = QStringLiteral("no such alarm");
        return false;
    }
    return m_episodes.acknowledge(n, by, comment, error);
}

} // namespace kelvora
