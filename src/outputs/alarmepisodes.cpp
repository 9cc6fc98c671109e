/*
 * Follows each alarm of the panel as an episode from its start to its end, acknowledgement and log
 * record. The panel's signals raise, update and end episodes, users acknowledge them, and the
 * mailer reports back through setMail and setEscalation. Each of these paths finishes in settle
 * where it may have completed the episode; settle writes the record and forgets what is closed.
 * Slots may call back in at once, so the methods work on copies and look episodes up again by id.
 */
#include "outputs/alarmepisodes.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/configkeys.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"
#include "outputs/outputkeys.h"

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace kelvora {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A text from outside (a front end, a user) as kept: one line, no control
// characters, at most max characters.
QString cleanText(const QString &text, int max)
{
    QString out;
    out.reserve(qMin(text.size(), qsizetype(max) + 1));
    for (const QChar c : text) {
        // The cut comes before the trim, so the result can be shorter than max: with max 4, a
        // space followed by "abcd" gives "abc".
        if (out.size() >= max)
            break;
        out.append(c.category() == QChar::Other_Control ? QChar(QLatin1Char(' ')) : c);
    }
    return out.trimmed();
}

bool sameLevel(double a, double b)
{
    // NaN does not equal itself; without the first test, a device that keeps reporting NaN would
    // count as changed at each reading.
    return (qIsNaN(a) && qIsNaN(b)) || a == b;
}

} // namespace

AlarmEpisode::State AlarmEpisode::state() const
{
    // Closed takes both the end and the acknowledgement, in either order. An ended alarm that
    // nobody acknowledged is Over and stays in the list.
    if (active())
        return isAcknowledged() ? State::ActiveAcknowledged : State::Active;
    return isAcknowledged() ? State::Closed : State::Over;
}

AlarmLog::Episode AlarmEpisode::record(AlarmLog::Kind kind) const
{
    AlarmLog::Episode r;
    r.device = device;
    r.longAddress = longAddress;
    r.start = start;
    r.end = end;
    r.highest = highest;
    r.threshold = threshold;
    r.count = count;
    r.mail = mail;
    r.acknowledged = acknowledged;
    r.acknowledgedBy = acknowledgedBy;
    r.comment = comment;
    // An empty outcome means that the answer is still awaited, so the field then holds the time
    // and "in flight".
    if (escalated.isValid())
        r.escalated = escalated.toString(kTimeFormat) + QLatin1Char(' ')
            + (escalation.isEmpty() ? QStringLiteral("in flight") : escalation);
    r.kind = kind;
    return r;
}

AlarmEpisodes::AlarmEpisodes(AppShell &shell, AlarmLog &log, QObject *parent)
    : QObject(parent),
      EscalationTimer(QStringLiteral("AlarmEscalationTimer"), 5000, false, this),
      m_shell(shell),
      m_log(log)
{
    EscalationTimer.setOnTimer([this] { checkEscalations(); });
}

AlarmEpisodes::~AlarmEpisodes() = default;

void AlarmEpisodes::applyConfig(const Config &config)
{
    setLatch(config.read(cfg::AlarmLatch));
    int minutes = config.read(cfg::AlarmEscalateAfterMinutes);
    if (minutes < 0) {
        m_shell.WriteLog(QStringLiteral("[Alarm] EscalateAfterMinutes cannot be negative, escalation is off: %1")
                             .arg(minutes));
        minutes = 0;
    }
    setEscalateAfterMinutes(minutes);
}

void AlarmEpisodes::setEscalateAfterMinutes(int minutes)
{
    // Zero turns escalation off and stops the timer too. applyConfig has logged a negative value
    // before it gets here; the clamp covers direct callers.
    m_escalateMinutes = qMax(0, minutes);
    EscalationTimer.setEnabled(m_escalateMinutes > 0);
}

void AlarmEpisodes::watch(DevicePanel &panel)
{
    m_panel = &panel;
    DevicePanel *p = &panel;
    // The signals carry a position, so the device is looked up at each one and a position without
    // a device is ignored. A device without a name appears under its formatted address.
    connect(p, &DevicePanel::alarmRaised, this, [this, p](int position, double level) {
        if (const TPanelDevice *d = p->place(position))
            raise(d->longAddress, d->name.isEmpty() ? FormatLongAddress(d->longAddress) : d->name, d->location,
                  d->alarmEmail, Clock::now(), level, d->alarmHigh, d->alarmHighCount);
    });
    connect(p, &DevicePanel::alarmLevel, this, [this, p](int position, double level) {
        // The parameter hides the method of the same name, hence the explicit this.
        if (const TPanelDevice *d = p->place(position))
            this->level(d->longAddress, level);
    });
    connect(p, &DevicePanel::alarmEnded, this, [this, p](int position) {
        if (const TPanelDevice *d = p->place(position))
            end(d->longAddress, Clock::now());
    });
    connect(p, &DevicePanel::earChanged, this, [this, p](int position) {
        if (const TPanelDevice *d = p->place(position))
            currentLevel(d->longAddress, d->level);
    });
    // A rebuilt panel shows the standing alarms again.
    connect(p, &DevicePanel::placeAdded, this, [this, p](int position) {
        if (const TPanelDevice *d = p->place(position))
            if (standing(d->longAddress))
                p->setAlarmStanding(d->longAddress, true);
    });
}

quint64 AlarmEpisodes::raise(qint64 longAddress, const QString &device, const QString &location,
                             const QString &alarmEmail, const QDateTime &start, double level, int threshold,
                             int count)
{
    // An alarm still active for this address ends at the moment the new one starts, so an address
    // has at most one active episode.
    if (activeEpisode(longAddress))
        end(longAddress, start);
    AlarmEpisode e;
    e.id = m_next++;
    e.longAddress = longAddress;
    e.device = device;
    e.location = location;
    e.alarmEmail = alarmEmail;
    e.start = start;
    e.highest = level;
    e.current = level;
    e.threshold = threshold;
    e.count = count;
    // No mail can go out without an address, so the outcome is settled here; otherwise settle
    // would wait for a setMail call before writing the record.
    if (!alarmEmail.contains(QLatin1Char('@'))) {
        e.mail = QStringLiteral("no address");
        e.mailKnown = true;
    }
    m_episodes.insert(e.id, e);
    Q_EMIT episodeStarted(e);
    countMaybeChanged();
    return e.id;
}

void AlarmEpisodes::level(qint64 longAddress, double level)
{
    // Zero from activeEpisode stands for none. Levels up to the highest are ignored here: after
    // 82, a level of 80 changes nothing and 85 becomes both highest and current.
    const auto it = m_episodes.find(activeEpisode(longAddress));
    if (it == m_episodes.end() || level <= it->highest)
        return;
    it->highest = level;
    it->current = level;
    Q_EMIT episodeChanged(*it);
}

void AlarmEpisodes::currentLevel(qint64 longAddress, double level)
{
    // Ids are collected first and signalled afterwards, so a slot that removes episodes cannot
    // upset the loop over the map. Episodes that are over but still listed follow the device's
    // level as well.
    QList<quint64> changed;
    for (auto it = m_episodes.begin(); it != m_episodes.end(); ++it) {
        if (it->longAddress != longAddress || it->state() == AlarmEpisode::State::Closed
            || sameLevel(it->current, level))
            continue;
        it->current = level;
        changed << it.key();
    }
    for (quint64 id : std::as_const(changed))
        if (const AlarmEpisode *e = episode(id))
            Q_EMIT episodeChanged(*e);
}

void AlarmEpisodes::end(qint64 longAddress, const QDateTime &at)
{
    const quint64 id = activeEpisode(longAddress);
    const auto it = m_episodes.find(id);
    if (it == m_episodes.end())
        return;
    it->end = at;
    // The copy outlives whatever the slots do to the map. The panel's standing mark is updated
    // before observers hear of the end.
    const AlarmEpisode e = *it;
    updateStanding(longAddress);
    Q_EMIT episodeEnded(e);
    // An acknowledged episode is closed by its end and leaves the list now, although it may stay
    // in the map until its mail outcome is known.
    if (e.isAcknowledged())
        Q_EMIT episodeRemoved(id);
    settle(id);
}

void AlarmEpisodes::setMail(quint64 id, const QString &outcome)
{
    const auto it = m_episodes.find(id);
    if (it == m_episodes.end())
        return;
    it->mail = outcome;
    it->mailKnown = true;
    // Observers were already told that a closed episode is gone; its outcome still goes into the
    // record that settle writes.
    if (it->state() != AlarmEpisode::State::Closed)
        Q_EMIT episodeChanged(*it);
    settle(id);
}

void AlarmEpisodes::setEscalation(quint64 id, const QString &outcome)
{
    const auto it = m_episodes.find(id);
    if (it == m_episodes.end() || !it->escalated.isValid())
        return;
    // An empty outcome is replaced, because settle and record read an empty text as still in
    // flight and the episode would be held back.
    it->escalation = outcome.isEmpty() ? QStringLiteral("done") : outcome;
    const AlarmEpisode e = *it;
    // The record is already in the log, so the outcome follows as an entry of its own. Otherwise
    // the main record will contain it.
    if (e.written)
        m_log.append(e.record(AlarmLog::Kind::Escalated));
    if (e.state() != AlarmEpisode::State::Closed)
        Q_EMIT episodeChanged(e);
    settle(id);
}

bool AlarmEpisodes::acknowledge(quint64 id, const QString &user, const QString &comment, QString *error)
{
    const auto it = m_episodes.find(id);
    // A closed episode can still be in the map, waiting for its mail or escalation, but counts as
    // gone for the user.
    if (it == m_episodes.end() || it->state() == AlarmEpisode::State::Closed) {
        if (error)
            *error = QStringLiteral("This alarm is no longer in the list.");
        return false;
    }
    if (it->isAcknowledged()) {
        if (error)
            *error = QStringLiteral("This alarm was acknowledged already.");
        return false;
    }
    it->acknowledged = Clock::now();
    it->acknowledgedBy = cleanText(user, kMaxUser);
    it->comment = cleanText(comment, kMaxComment);
    const AlarmEpisode e = *it;
    m_shell.WriteLog(QStringLiteral("Alarm of ") + e.device + QStringLiteral(" since ") + e.start.toString(kTimeFormat)
                     + QStringLiteral(" acknowledged by ") + e.acknowledgedBy
                     + (e.comment.isEmpty() ? QString() : QStringLiteral(": ") + e.comment));
    // With the record already written, as happens without latching, the acknowledgement gets its
    // own entry. Otherwise settle writes one record with everything in it.
    if (e.written)
        m_log.append(e.record(AlarmLog::Kind::Acknowledged));
    updateStanding(e.longAddress);
    Q_EMIT episodeAcknowledged(e);
    if (!e.active())
        Q_EMIT episodeRemoved(id);
    countMaybeChanged();
    settle(id);
    return true;
}

int AlarmEpisodes::acknowledgeAll(const QString &user, const QString &comment)
{
    int n = 0;
    // The loop runs over the copy that listed returns, since acknowledge may erase episodes from
    // the map.
    for (const AlarmEpisode &e : listed())
        if (!e.isAcknowledged() && acknowledge(e.id, user, comment))
            ++n;
    return n;
}

void AlarmEpisodes::stop()
{
    EscalationTimer.setEnabled(false);
}

void AlarmEpisodes::closeAll(const QDateTime &at)
{
    EscalationTimer.setEnabled(false);
    // The ids are a copy too, because settle erases closed episodes during the loop.
    const QList<quint64> ids = m_episodes.keys();
    for (quint64 id : ids) {
        const auto it = m_episodes.find(id);
        if (it == m_episodes.end())
            continue;
        if (it->active())
            it->end = at;
        // Outcomes still awaited are filled in, because settle holds back the record of an episode
        // whose mail or escalation is open.
        if (!it->mailKnown) {
            it->mail = QStringLiteral("in flight at exit");
            it->mailKnown = true;
        }
        if (it->escalated.isValid() && it->escalation.isEmpty())
            it->escalation = QStringLiteral("in flight at exit");
        // Closing lets a latched episode be written without acknowledgement. It is then Over, not
        // Closed, so settle leaves it in the map and the clear below removes it.
        settle(id, true);
    }
    m_episodes.clear();
    countMaybeChanged();
}

QList<AlarmEpisode> AlarmEpisodes::listed() const
{
    QList<AlarmEpisode> out;
    for (const AlarmEpisode &e : m_episodes)
        if (e.state() != AlarmEpisode::State::Closed)
            out << e;
    std::sort(out.begin(), out.end(), [](const AlarmEpisode &a, const AlarmEpisode &b) {
        // Newest first; with equal start times the higher id, raised later, comes first, which
        // keeps the order fixed.
        return a.start != b.start ? a.start > b.start : a.id > b.id;
    });
    return out;
}

const AlarmEpisode *AlarmEpisodes::episode(quint64 id) const
{
    const auto it = m_episodes.constFind(id);
    // Closed episodes are hidden here as in listed. The pointer leads into the map and holds until
    // the episode is erased.
    return it == m_episodes.cend() || it->state() == AlarmEpisode::State::Closed ? nullptr : &*it;
}

quint64 AlarmEpisodes::activeEpisode(qint64 longAddress) const
{
    for (const AlarmEpisode &e : m_episodes)
        if (e.active() && e.longAddress == longAddress)
            return e.id;
    return 0;
}

int AlarmEpisodes::unacknowledgedCount() const
{
    int n = 0;
    // Closed episodes cannot add to this number, since being closed includes being acknowledged.
    for (const AlarmEpisode &e : m_episodes)
        n += e.isAcknowledged() ? 0 : 1;
    return n;
}

bool AlarmEpisodes::standing(qint64 longAddress) const
{
    // Without latching no mark remains after an alarm ends. With it, one ended and unacknowledged
    // episode is enough.
    if (!m_latch)
        return false;
    for (const AlarmEpisode &e : m_episodes)
        if (e.longAddress == longAddress && e.state() == AlarmEpisode::State::Over)
            return true;
    return false;
}

QString AlarmEpisodes::osUserName()
{
#ifdef Q_OS_UNIX
    // The account comes from the effective user id. The environment is asked when that gives no
    // name, and empty variables are passed over.
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    for (const char *name : {"USER", "USERNAME", "LOGNAME"})
        if (const QString v = qEnvironmentVariable(name); !v.isEmpty())
            return v;
    return QStringLiteral("unknown");
}

void AlarmEpisodes::checkEscalations()
{
    if (m_escalateMinutes <= 0)
        return;
    const QDateTime now = Clock::now();
    QList<quint64> due;
    // The limit itself counts: with 10 minutes, 599 seconds are not yet due and 600 are. The wide
    // type keeps the product from overflowing for large settings.
    for (const AlarmEpisode &e : std::as_const(m_episodes))
        if (!e.isAcknowledged() && !e.escalated.isValid() && e.start.secsTo(now) >= qint64(m_escalateMinutes) * 60)
            due << e.id;
    std::sort(due.begin(), due.end());
    // The mailer may answer at once (no settings): each episode is looked up anew.
    for (quint64 id : std::as_const(due)) {
        const auto it = m_episodes.find(id);
        if (it == m_episodes.end() || it->isAcknowledged() || it->escalated.isValid())
            continue;
        // Set before the signals go out: setEscalation rejects an episode without this time, and
        // the answer may come from within escalationDue. It also keeps the next tick from
        // escalating the episode again.
        it->escalated = now;
        const AlarmEpisode e = *it;
        m_shell.WriteLog(QStringLiteral("Alarm of ") + e.device + QStringLiteral(" since ")
                         + e.start.toString(kTimeFormat)
                         + QStringLiteral(" not acknowledged after %1 minutes: escalated").arg(m_escalateMinutes));
        Q_EMIT episodeChanged(e);
        Q_EMIT escalationDue(e);
    }
}

// Called after each change that may complete an episode; it does nothing while something is
// missing. Writing and erasing are separate steps, because without latching an ended alarm is
// written at once but stays listed until acknowledged.
void AlarmEpisodes::settle(quint64 id, bool closing)
{
    const auto it = m_episodes.find(id);
    if (it == m_episodes.end())
        return;
    const bool escalationOpen = it->escalated.isValid() && it->escalation.isEmpty();
    // The record waits for the end, the mail outcome and any escalation under way. With latching
    // it also waits for the acknowledgement, unless the program is closing.
    if (!it->written && !it->active() && it->mailKnown && !escalationOpen
        && (!m_latch || it->isAcknowledged() || closing)) {
        // Written once, even when the file refused it: the event log has
        // the line then, and a second try would come out of order.
        it->written = true;
        m_log.append(it->record());
    }
    // Looked up again after the append, so the erase does not rely on the earlier iterator still
    // being valid.
    const auto again = m_episodes.find(id);
    if (again != m_episodes.end() && again->written && again->state() == AlarmEpisode::State::Closed
        && !escalationOpen)
        m_episodes.erase(again);
}

void AlarmEpisodes::updateStanding(qint64 longAddress)
{
    // Worked out from all episodes of the address: with two ended alarms, acknowledging one leaves
    // the mark on for the other.
    if (m_panel)
        m_panel->setAlarmStanding(longAddress, standing(longAddress));
}

void AlarmEpisodes::countMaybeChanged()
{
    const int n = unacknowledgedCount();
    // Callers need not know whether the number moved; observers hear of real changes, such as 3 to
    // 2, and not of repeats.
    if (n == m_lastCount)
        return;
    m_lastCount = n;
    Q_EMIT unacknowledgedCountChanged(n);
}

} // namespace kelvora
