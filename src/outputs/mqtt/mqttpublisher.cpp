/*
 * Publishes levels, device descriptions, status and alarms over one MqttConnection, and catches up
 * from the stored days after a connect. start() loads settings, watermarks and password, then
 * connectNow() opens a session; onConnected() queues a job per sampler and day, which
 * pumpBackfill() sends in turns beside the live samples of publishSample(). Each level message is
 * tagged with its sampler and second; the acknowledgement marks that second in the sampler's
 * pending map, and fold() moves the watermark over the confirmed front. A failed or lost session
 * drops jobs, tags and pending seconds, and the next one starts again from the watermarks.
 */
#include "outputs/mqtt/mqttpublisher.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttranslate.h"
#include "data/daystore.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/devicetypes.h"
#include "outputs/alarmepisodes.h"
#include "outputs/mqtt/mqttpassword.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kelvora {

namespace {
// How long one turn of the backfill may hold the event loop.
constexpr qint64 kTurnBudgetNs = 4'000'000;
// Longer than MqttConnection's own limit of 8000 ms, so that its failure, which names a cause,
// normally comes first. The |T5| text states the same 10 s.
constexpr int kTestTimeoutMs = 10000;

// Fast samples are reported as live. Backfill has no counterpart here: pumpBackfill() passes that
// origin itself.
mqttmsg::Origin originOf(SampleOrigin o)
{
    switch (o) {
    case SampleOrigin::History:
        return mqttmsg::Origin::History;
    case SampleOrigin::Meter:
        return mqttmsg::Origin::Meter;
    case SampleOrigin::Live:
    case SampleOrigin::Fast:
        break;
    }
    return mqttmsg::Origin::Live;
}
} // namespace

MqttPublisher::MqttPublisher(AppShell &shell, DayStore &store, DevicePanel &panel, const TDeviceManager &registry,
                             MqttPassword &password, QObject *parent)
    : QObject(parent),
      m_shell(shell),
      m_store(store),
      m_panel(panel),
      m_registry(registry),
      m_password(password),
      m_watermarks(shell.dataFolder() + QLatin1String(MqttWatermarks::kFileName)),
      m_reader(store),
      m_retryTimer(QStringLiteral("MqttRetryTimer"), 1000, false, this),
      m_watermarkTimer(QStringLiteral("MqttWatermarkTimer"), 2000, false, this),
      m_backfillTimer(QStringLiteral("MqttBackfillTimer"), 0, false, this)
{
    connect(&m_connection, &MqttConnection::connected, this, &MqttPublisher::onConnected);
    connect(&m_connection, &MqttConnection::failed, this, &MqttPublisher::onFailed);
    connect(&m_connection, &MqttConnection::lost, this, &MqttPublisher::onLost);
    connect(&m_connection, &MqttConnection::acknowledged, this, &MqttPublisher::onAcknowledged);
    connect(&m_reader, &BackfillDayReader::dayReady, this, &MqttPublisher::onDayReady);
    // Saving is tried again and again by the watermark timer, so an unchanged cause is logged
    // once. The prefix keeps it apart from the connection causes that share m_lastCause.
    connect(&m_watermarks, &MqttWatermarks::writeFailed, this, [this](const QString &why) {
        const QString cause = QStringLiteral("watermarks: ") + why;
        if (cause != m_lastCause) {
            m_lastCause = cause;
            m_shell.WriteLog(QStringLiteral("MQTT: the watermark file could not be written (") + why
                             + QStringLiteral("): ") + m_watermarks.path());
        }
    });
    // Switched off before connecting, so that one scheduleRetry() leads to one attempt; the next
    // failure sets the timer anew.
    m_retryTimer.setOnTimer([this] {
        m_retryTimer.setEnabled(false);
        connectNow();
    });
    m_watermarkTimer.setOnTimer([this] { m_watermarks.saveSoon(); });
    m_backfillTimer.setOnTimer([this] { pumpBackfill(); });
    // The status message carries the number of live samplers, so it goes out again together with
    // the devices that changed.
    connect(&m_panel, &DevicePanel::liveChanged, this, [this] {
        publishDevices(false);
        publishStatus();
    });
    connect(&m_panel, &DevicePanel::placeAdded, this, [this] { publishDevices(false); });
    // Makes publishDevices(false) send each device again once it is back on the panel, even with
    // an unchanged live state.
    connect(&m_panel, &DevicePanel::placesCleared, this, [this] {
        for (auto &[a, s] : m_samplers)
            s.deviceSent = false;
    });
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

// A lookup that hands back the key itself counts as no translation, and the English text is used.
QString MqttPublisher::text(const char *key, const char *english) const
{
    const QString k = QLatin1String(key);
    const QString t = TTranslate(m_shell.env()).Lookup(QStringLiteral("Mqtt"), k);
    return t == k ? QString::fromUtf8(english) : t;
}

// Both members are set before their signals go out, so a slot that asks for the state sees the new
// one. Nothing is emitted for a repeated state and text.
void MqttPublisher::setState(State s, const QString &statusText)
{
    const bool changed = s != m_state;
    m_state = s;
    if (statusText != m_statusText) {
        m_statusText = statusText;
        Q_EMIT statusTextChanged(m_statusText);
    }
    if (changed)
        Q_EMIT stateChanged();
}

qint64 MqttPublisher::watermark(qint64 longAddress) const
{
    auto it = m_samplers.find(longAddress);
    if (it != m_samplers.end())
        return it->second.watermark;
    return m_watermarks.watermark(longAddress);
}

// May be called again to take over changed settings: stop() first says goodbye on the old topic
// and saves the old watermarks. Settings with a problem end in Failed without a retry, until the
// next start().
void MqttPublisher::start()
{
    stop();
    m_settings = MqttSettings::fromConfig(m_shell.config());
    if (!m_settings.enabled) {
        setState(State::Off, {});
        return;
    }
    m_stopped = false;
    m_broker = m_settings.host + QLatin1Char(':') + QString::number(m_settings.effectivePort());
    if (const QString why = m_settings.problem(); !why.isEmpty()) {
        m_shell.WriteLog(QStringLiteral("MQTT publishing is on, but ") + why);
        setState(State::Failed, text("|S1|", "MQTT: not set up"));
        return;
    }
    if (!m_settings.site.isEmpty() && !MqttSettings::isValidSite(m_settings.site))
        m_shell.WriteLog(QStringLiteral("MQTT: the site name is not valid, using ") + m_settings.effectiveSite());
    m_siteTopic = mqttmsg::siteTopic(m_settings.topicPrefix, m_settings.effectiveSite());

    // Names site topic and broker together, as in prefix/site@host:1883, because what one broker
    // has acknowledged says nothing about another.
    const QString identity = QString::fromUtf8(m_siteTopic) + QLatin1Char('@') + m_broker;
    QString error;
    if (!m_watermarks.load(identity, &error))
        m_shell.WriteLog(QStringLiteral("MQTT: the watermark file ") + error + QStringLiteral(": ")
                         + m_watermarks.path());
    // The entries cache the level topic and the watermark, both tied to the previous site and
    // broker; sampler() builds them anew from the file just loaded.
    m_samplers.clear();
    m_lastCause.clear();
    m_backoff = 0;
    m_watermarkTimer.setEnabled(true);

    setState(State::Connecting, text("|S2|", "MQTT: connecting to %1").arg(m_broker));
    m_passwordReadUnderWay = true;
    // The answer comes later, when stop() may already have run; connecting then would open a
    // session after publishing was ended. A read error does not hold up the connection, as a
    // broker may accept a client without a password.
    m_password.read(m_settings, this, [this](bool, const QString &pw, const QString &err) {
        m_passwordReadUnderWay = false;
        if (m_stopped)
            return;
        if (!err.isEmpty())
            m_shell.WriteLog(QStringLiteral("MQTT: ") + err + QStringLiteral("; connecting without a password"));
        m_passwordText = pw;
        connectNow();
    });
}

void MqttPublisher::connectNow()
{
    if (m_stopped)
        return;
    MqttConnection::Params p;
    p.host = m_settings.host;
    p.port = m_settings.effectivePort();
    p.tls = m_settings.tls;
    p.caFile = m_settings.caFile;
    p.user = m_settings.user;
    p.password = m_passwordText;
    // A broker drops the older of two clients with the same id, so two installations on one broker
    // need different site names.
    p.clientId = QStringLiteral("kelvora-") + m_settings.effectiveSite();
    // The will goes to the topic of the online status, so a broken connection replaces the
    // retained "online" with "offline".
    p.willTopic = mqttmsg::statusTopic(m_siteTopic);
    p.willPayload = mqttmsg::statusPayload(false, {}, {}, 0);
    // During retries the state stays Failed, so the cause remains readable instead of flickering
    // at each attempt.
    if (m_state != State::Failed)
        setState(State::Connecting, text("|S2|", "MQTT: connecting to %1").arg(m_broker));
    m_connection.open(p);
}

// The order matters. m_stopped comes first, so that signals still queued find their handlers
// closed; the offline status needs the connection still up; endSession() hands over the watermarks
// before they are saved. A second call writes no file.
void MqttPublisher::stop()
{
    const bool wasOn = !m_stopped;
    m_stopped = true;
    m_retryTimer.setEnabled(false);
    m_watermarkTimer.setEnabled(false);
    if (m_connection.isConnected()) {
        // Sent before the DISCONNECT, which keeps the broker from sending the will.
        m_connection.publish(mqttmsg::statusTopic(m_siteTopic), mqttmsg::statusPayload(false, {}, {}, 0), 1, true);
    }
    endSession();
    m_connection.close();
    if (wasOn) {
        QString error;
        if (m_watermarks.writable() && !m_watermarks.saveNow(&error))
            m_shell.WriteLog(QStringLiteral("MQTT: the watermark file could not be written (") + error
                             + QStringLiteral("): ") + m_watermarks.path());
    }
    setState(State::Off, {});
}

// Pending seconds can be dropped because they lie above the watermark: the next session's backfill
// reads them from the store again, within the configured days. Tags must go as well, since message
// ids of the old session mean nothing in the next.
void MqttPublisher::endSession()
{
    m_backfillTimer.setEnabled(false);
    m_reader.cancelAll();
    m_jobs.clear();
    m_tags.clear();
    for (auto &[a, s] : m_samplers) {
        s.pending.clear();
        s.scanDone = true;
        s.jobsLeft = 0;
        s.deviceSent = false;
        m_watermarks.set(a, s.watermark);
    }
}

void MqttPublisher::scheduleRetry(const QString &cause, const QString &status)
{
    endSession();
    m_watermarks.saveSoon();
    // Once per cause: a broker that stays away is not logged at every retry.
    if (cause != m_lastCause) {
        m_lastCause = cause;
        m_shell.WriteLog(QStringLiteral("MQTT: ") + cause);
    }
    // Waits 1, 2, 4, 8 s and so on up to kMaxBackoffSeconds. onConnected() and onLost() set it
    // back to 0.
    m_backoff = m_backoff <= 0 ? 1 : std::min(m_backoff * 2, kMaxBackoffSeconds);
    setState(State::Failed, status + QLatin1Char(' ') + text("|S7|", "(retry in %1 s)").arg(m_backoff));
    m_retryTimer.setInterval(m_backoff * 1000);
    m_retryTimer.setEnabled(true);
}

// Leaves m_backoff alone, so that failures in a row lengthen the wait.
void MqttPublisher::onFailed(MqttConnection::Failure kind, const QString &why)
{
    if (m_stopped)
        return;
    switch (kind) {
    case MqttConnection::Failure::Login:
        scheduleRetry(QStringLiteral("the broker %1 refused the login: %2").arg(m_broker, why),
                      text("|S4|", "MQTT: login refused by %1").arg(m_broker));
        break;
    case MqttConnection::Failure::Tls:
        scheduleRetry(QStringLiteral("TLS with the broker %1 failed: %2").arg(m_broker, why),
                      text("|S5|", "MQTT: TLS failure with %1").arg(m_broker));
        break;
    default:
        scheduleRetry(QStringLiteral("the broker %1 cannot be reached: %2").arg(m_broker, why),
                      text("|S6|", "MQTT: %1 unreachable").arg(m_broker));
        break;
    }
}

void MqttPublisher::onLost(const QString &why)
{
    if (m_stopped)
        return;
    // The broker was there until now, so the first retry comes after 1 s.
    m_backoff = 0;
    scheduleRetry(QStringLiteral("the connection to the broker %1 was lost: %2").arg(m_broker, why),
                  text("|S6|", "MQTT: %1 unreachable").arg(m_broker));
}

// Finds the sampler's entry or creates it, with its watermark from the file. One that has no place
// on the panel gets the literal "" as its name, which keeps the payload valid JSON.
MqttPublisher::Sampler &MqttPublisher::sampler(qint64 address)
{
    auto it = m_samplers.find(address);
    if (it != m_samplers.end())
        return it->second;
    Sampler &s = m_samplers[address];
    s.address = address;
    s.levelTopic = mqttmsg::deviceTopic(m_siteTopic, address, "level");
    s.watermark = m_watermarks.watermark(address);
    s.cursor = s.watermark;
    s.nameLiteral = mqttmsg::jsonString({});
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
        if (const TPanelDevice *pl = m_panel.place(p); pl && pl->longAddress == address) {
            s.nameLiteral = mqttmsg::jsonString(pl->name);
            break;
        }
    return s;
}

// The name is kept as a finished literal so that it need not be escaped for every second; a
// renamed place is picked up here and in publishDevices().
void MqttPublisher::refreshNames()
{
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
        if (const TPanelDevice *pl = m_panel.place(p))
            sampler(pl->longAddress).nameLiteral = mqttmsg::jsonString(pl->name);
}

void MqttPublisher::onConnected()
{
    if (m_stopped)
        return;
    // Must be asked before the two are reset below. Clearing the cause lets the same trouble be
    // logged again after a good session.
    if (!m_lastCause.isEmpty() || m_backoff == 0)
        m_shell.WriteLog(QStringLiteral("MQTT: connected to the broker ") + m_broker + QStringLiteral(" as site ")
                         + m_settings.effectiveSite());
    m_lastCause.clear();
    m_backoff = 0;
    setState(State::Connected, text("|S3|", "MQTT: connected to %1").arg(m_broker));
    publishStatus();
    refreshNames();
    publishDevices(true);

    // What the broker missed: every sampler on the panel, and every one with
    // a watermark, from its watermark up to this moment.
    const qint64 now = Clock::nowSecs();
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
        if (const TPanelDevice *pl = m_panel.place(p))
            sampler(pl->longAddress);
    // Adds samplers that have left the panel but may still have stored seconds to send.
    for (auto it = m_watermarks.all().begin(); it != m_watermarks.all().end(); ++it)
        sampler(it.key());
    for (auto &[a, s] : m_samplers)
        planBackfill(s, now);
    // Oldest day first over every sampler.
    std::stable_sort(m_jobs.begin(), m_jobs.end(), [](const Job &x, const Job &y) { return x.day < y.day; });
    // With nothing to catch up on, backfillFinished() is not emitted.
    m_backfillAnnounced = m_jobs.empty();
    if (!m_jobs.empty())
        m_backfillTimer.setEnabled(true);
}

// Plans the seconds after the cursor and before endSecs, both ends excluded. Watermark 5000 and
// endSecs 5003 leave 5001 and 5002; with endSecs 5001 nothing is missing and the scan is done at
// once. A watermark further back than backfillDays is cut to that limit, so older seconds are not
// sent.
void MqttPublisher::planBackfill(Sampler &s, qint64 endSecs)
{
    const qint64 earliest = endSecs - qint64(m_settings.backfillDays) * 86400;
    s.cursor = std::max(s.watermark, earliest);
    s.scanEnd = endSecs;
    s.pending.clear();
    s.jobsLeft = 0;
    s.scanDone = s.cursor >= endSecs - 1 || m_settings.backfillDays <= 0;
    if (s.scanDone)
        return;
    const QDate first = QDateTime::fromSecsSinceEpoch(s.cursor + 1).date();
    // Days are local ones. The -1 keeps an endSecs of exactly midnight from adding a day with no
    // second to send.
    const QDate last = QDateTime::fromSecsSinceEpoch(endSecs - 1).date();
    for (QDate d = first; d.isValid() && d <= last; d = d.addDays(1)) {
        m_jobs.push_back({s.address, d, false, nullptr, 0});
        ++s.jobsLeft;
    }
}

// Sent at QoS 1, since the watermark depends on the acknowledgement. That arrives as a queued
// signal, so the tag here and the caller's pending entry are in place before it is handled. A
// result of 0 or less means nothing was sent and nothing tagged.
int MqttPublisher::publishLevel(Sampler &s, qint64 secs, int offset, float laeq, float lcpeak,
                                mqttmsg::Origin origin)
{
    const int mid = m_connection.publish(s.levelTopic,
                                         mqttmsg::levelPayload(secs, offset, laeq, lcpeak, s.nameLiteral, origin), 1,
                                         false);
    if (mid > 0)
        m_tags.insert(mid, {s.address, secs});
    return mid;
}

// A sample that comes without a connection is not queued here: it is in the store, and the
// backfill of the next session finds it.
void MqttPublisher::publishSample(const AcceptedSample &a)
{
    if (!a.stored() || !m_connection.isConnected() || !a.sample.time.isValid())
        return;
    Sampler &s = sampler(a.longAddress);
    const qint64 secs = a.sample.time.toSecsSinceEpoch();
    // Zero means that planBackfill() has not yet run for this entry; it sets scanEnd to this
    // second, so the backfill stops just before the live message below.
    if (s.scanEnd == 0) {
        // A sampler that appeared during this session: what it stored
        // before this second is backfilled as for the others.
        planBackfill(s, secs);
        if (!m_jobs.empty() && !m_backfillTimer.enabled()) {
            m_backfillAnnounced = false;
            m_backfillTimer.setEnabled(true);
        }
    }
    const int mid = publishLevel(s, secs, a.sample.time.offsetFromUtc(), a.sample.laeq, a.sample.lcpeak,
                                 originOf(a.origin));
    if (mid <= 0)
        return;
    // A second older than the watermark (history from the controller)
    // does not move it.
    if (secs > s.watermark)
        s.pending.emplace(secs, false);
    // The backfill holds itself to kBackfillWindow but live samples do not, so a connection that
    // confirms nothing would let the tags grow without end. It is closed and handled as lost.
    if (m_tags.size() > kStuckInFlight) {
        m_connection.close();
        onLost(QStringLiteral("%1 messages are not confirmed").arg(m_tags.size()));
    }
}

// Moves the watermark over the confirmed seconds at the front, up to the first gap. With watermark
// 100 and pending 101 confirmed, 102 open, 103 confirmed it stops at 101; once 102 is confirmed it
// goes to 103.
void MqttPublisher::fold(Sampler &s)
{
    const qint64 before = s.watermark;
    while (!s.pending.empty() && s.pending.begin()->second) {
        const qint64 t = s.pending.begin()->first;
        // A confirmed live second must wait for the backfill before it. With the cursor at 5000
        // and 9000 confirmed, moving on would make the next session skip whatever lies between.
        if (!s.scanDone && t > s.cursor)
            break;
        s.watermark = std::max(s.watermark, t);
        s.pending.erase(s.pending.begin());
    }
    if (s.watermark != before)
        m_watermarks.set(s.address, s.watermark);
}

void MqttPublisher::onAcknowledged(const QVector<int> &ids)
{
    std::vector<Sampler *> touched;
    for (int id : ids) {
        // Status, device and alarm messages carry no tag, so their ids are passed over here.
        auto it = m_tags.find(id);
        if (it == m_tags.end())
            continue;
        const Tag tag = it.value();
        m_tags.erase(it);
        auto sit = m_samplers.find(tag.address);
        if (sit == m_samplers.end())
            continue;
        auto pit = sit->second.pending.find(tag.secs);
        if (pit != sit->second.pending.end() && !pit->second) {
            pit->second = true;
            // Only a confirmed front can move the watermark. Folding waits until the whole batch
            // is marked, so ids that arrive out of order are taken in one go.
            if (sit->second.pending.begin() == pit)
                touched.push_back(&sit->second);
        }
    }
    for (Sampler *s : touched)
        fold(*s);
    // Live messages are tagged too, so the end is announced at the first moment when nothing at
    // all is in flight.
    if (!m_backfillAnnounced && m_jobs.empty() && m_tags.isEmpty()) {
        m_backfillAnnounced = true;
        m_watermarks.saveSoon();
        Q_EMIT backfillFinished();
    }
    // The window has room again.
    if (!m_jobs.empty() && !m_backfillTimer.enabled() && m_connection.isConnected())
        m_backfillTimer.setEnabled(true);
}

void MqttPublisher::onDayReady(qint64 address, const QDate &day, std::shared_ptr<const BackfillDay> seconds,
                               const QString &error)
{
    if (!error.isEmpty())
        m_shell.WriteLog(QStringLiteral("MQTT: a day file cannot be read for the backfill (") + error
                         + QStringLiteral("): ") + m_store.pathOf(dayKey(address, day)));
    // An answer whose job has gone with its session finds no match and is dropped.
    for (Job &j : m_jobs)
        if (j.address == address && j.day == day && j.requested && !j.seconds) {
            j.seconds = std::move(seconds);
            break;
        }
    if (!m_jobs.empty() && m_connection.isConnected())
        m_backfillTimer.setEnabled(true);
}

// Closes the front day, also when it held no seconds: the cursor moves to the day's last second,
// but not past scanEnd - 1. With scanEnd 9000 and the day ending at 20000 it becomes 8999.
void MqttPublisher::finishJob()
{
    const Job &j = m_jobs.front();
    auto it = m_samplers.find(j.address);
    if (it != m_samplers.end()) {
        Sampler &s = it->second;
        // Taken from the next local midnight, so days of 23 or 25 hours come out right.
        const qint64 dayEnd = QDateTime(j.day.addDays(1), QTime(0, 0)).toSecsSinceEpoch() - 1;
        s.cursor = std::max(s.cursor, std::min(dayEnd, s.scanEnd - 1));
        if (--s.jobsLeft <= 0)
            s.scanDone = true;
        // Live seconds confirmed earlier may have waited for this day, and no further
        // acknowledgement need come to release them.
        fold(s);
    }
    // Last, because j refers to the front job.
    m_jobs.pop_front();
}

// One turn of the backfill. A return with the timer still on means more work at the next turn,
// which resumes at j.next; with the timer off the pump waits for a day, an acknowledgement or a
// new session.
void MqttPublisher::pumpBackfill()
{
    if (!m_connection.isConnected()) {
        m_backfillTimer.setEnabled(false);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // The next days are read while this one goes out.
    auto readAhead = [this] {
        int asked = 0;
        for (Job &j : m_jobs) {
            // Counts jobs already requested too, so the front day and the two behind it are asked
            // for, and few days are held in memory at once.
            if (++asked > 3)
                break;
            if (!j.requested) {
                j.requested = true;
                m_reader.request(j.address, j.day);
            }
        }
    };
    int sent = 0;
    while (!m_jobs.empty()) {
        readAhead();
        Job &j = m_jobs.front();
        if (!j.seconds) {
            m_backfillTimer.setEnabled(false); // onDayReady starts it again
            return;
        }
        auto sit = m_samplers.find(j.address);
        if (sit == m_samplers.end()) {
            m_jobs.pop_front();
            continue;
        }
        Sampler &s = sit->second;
        const BackfillDay &secs = *j.seconds;
        while (j.next < secs.size()) {
            if (m_tags.size() >= kBackfillWindow) {
                // Acknowledgements start the turns again.
                m_backfillTimer.setEnabled(false);
                return;
            }
            // The clock is read at every 64th pass only, skipped seconds included. Leaving before
            // j.next moves means no second is lost.
            if ((++sent & 63) == 0 && clock.nsecsElapsed() > kTurnBudgetNs)
                return;
            const BackfillSecond &b = secs[j.next];
            // From scanEnd on, publishSample() sends the seconds live. Dropping the rest of the
            // day relies on its seconds being in ascending order.
            if (b.secs >= s.scanEnd) {
                j.next = secs.size();
                break;
            }
            ++j.next;
            // The first day usually starts before the cursor; those seconds are confirmed already
            // or older than the backfill limit.
            if (b.secs <= s.cursor)
                continue;
            const int mid = publishLevel(s, b.secs, b.offset, b.laeq, b.lcpeak, mqttmsg::Origin::Backfill);
            if (mid <= 0) {
                // The library refused it: the connection is going; the
                // next session starts from the watermark.
                m_backfillTimer.setEnabled(false);
                return;
            }
            // A second already pending from publishSample() keeps its entry, and the first
            // acknowledgement of the two confirms it.
            s.pending.emplace(b.secs, false);
            s.cursor = b.secs;
        }
        finishJob();
    }
    m_backfillTimer.setEnabled(false);
    // Covers the case where the last acknowledgement came before the last job was closed;
    // otherwise onAcknowledged() announces the end.
    if (!m_backfillAnnounced && m_tags.isEmpty()) {
        m_backfillAnnounced = true;
        Q_EMIT backfillFinished();
    }
}

// Without a connection the text is only kept; onConnected() sends it with the status.
void MqttPublisher::setControllerState(const QString &text)
{
    if (text == m_controller)
        return;
    m_controller = text;
    publishStatus();
}

void MqttPublisher::publishStatus()
{
    if (!m_connection.isConnected())
        return;
    m_connection.publish(mqttmsg::statusTopic(m_siteTopic),
                         mqttmsg::statusPayload(true, m_version, m_controller, m_panel.liveCount()), 1, true);
}

// Sends the retained description of every place when all is set, otherwise of those not yet sent
// in this session or whose live state has changed.
void MqttPublisher::publishDevices(bool all)
{
    if (!m_connection.isConnected())
        return;
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        const TPanelDevice *pl = m_panel.place(p);
        if (!pl)
            continue;
        Sampler &s = sampler(pl->longAddress);
        // A sampler counts as live while its silence timer is running.
        const bool live = pl->silenceTimer && pl->silenceTimer->enabled();
        if (!all && s.deviceSent && s.live == live)
            continue;
        s.live = live;
        s.deviceSent = true;
        s.nameLiteral = mqttmsg::jsonString(pl->name);
        mqttmsg::DeviceInfo d;
        d.name = pl->name;
        d.alarmLow = pl->alarmLow;
        d.alarmHigh = pl->alarmHigh;
        d.alarmCount = pl->alarmHighCount;
        d.live = live;
        // Without a registry entry, location and type are sent as empty strings.
        if (const TKelvoraDevice *dev = m_registry.device(pl->deviceIndex)) {
            d.location = dev->Location;
            if (const DeviceType *t = deviceType(dev->Type))
                d.type = QString::fromLatin1(t->name);
        }
        m_connection.publish(mqttmsg::deviceTopic(m_siteTopic, pl->longAddress, "device"), mqttmsg::devicePayload(d),
                             1, true);
    }
}

// publishAlarm() looks the positions up in m_panel, so they must mean the same places there. The 0
// for an ended alarm is not written to the payload.
void MqttPublisher::watchAlarms(DevicePanel &panel)
{
    connect(&panel, &DevicePanel::alarmRaised, this,
            [this](int position, double level) { publishAlarm(position, mqttmsg::AlarmEvent::Start, level); });
    connect(&panel, &DevicePanel::alarmEnded, this,
            [this](int position) { publishAlarm(position, mqttmsg::AlarmEvent::End, 0); });
}

// Address, name and threshold come from the episode, so the message does not depend on the sampler
// still being on the panel.
void MqttPublisher::watchAcknowledgements(AlarmEpisodes &episodes)
{
    connect(&episodes, &AlarmEpisodes::episodeAcknowledged, this, [this](const AlarmEpisode &e) {
        if (!m_connection.isConnected())
            return;
        m_connection.publish(mqttmsg::deviceTopic(m_siteTopic, e.longAddress, "alarm"),
                             mqttmsg::alarmPayload(mqttmsg::AlarmEvent::Acknowledged, e.acknowledged, e.device,
                                                   e.highest, e.threshold),
                             1, false);
    });
}

// Alarms are neither retained nor made up for: an event without a connection is not published
// later.
void MqttPublisher::publishAlarm(int position, mqttmsg::AlarmEvent event, double level)
{
    if (!m_connection.isConnected())
        return;
    const TPanelDevice *pl = m_panel.place(position);
    if (!pl)
        return;
    m_connection.publish(mqttmsg::deviceTopic(m_siteTopic, pl->longAddress, "alarm"),
                         mqttmsg::alarmPayload(event, Clock::now(), pl->name, level, pl->alarmHigh), 1, false);
}

// Tries the given settings on a connection of its own, beside the running one. A new test replaces
// the one before, and finish() ignores results of a connection that is no longer m_test.
void MqttPublisher::testConnection(const MqttSettings &settings, const QString &password)
{
    m_test = std::make_unique<MqttConnection>();
    MqttConnection *c = m_test.get();
    const QString broker = settings.host + QLatin1Char(':') + QString::number(settings.effectivePort());
    auto finish = [this, c](bool ok, const QString &text) {
        if (m_test.get() != c)
            return;
        // Not from inside the connection's own signal.
        QTimer::singleShot(0, this, [this, c] {
            // Asked again, because a new test may have begun before this runs.
            if (m_test.get() == c)
                m_test.reset();
        });
        c->close();
        Q_EMIT testFinished(ok, text);
    };
    connect(c, &MqttConnection::connected, this, [this, finish, broker] {
        finish(true, text("|T1|", "Connected to %1; the broker accepted the login.").arg(broker));
    });
    connect(c, &MqttConnection::failed, this, [this, finish, broker](MqttConnection::Failure kind, const QString &why) {
        const char *key = kind == MqttConnection::Failure::Login ? "|T2|"
                          : kind == MqttConnection::Failure::Tls ? "|T3|"
                                                                  : "|T4|";
        const char *english = kind == MqttConnection::Failure::Login ? "The broker %1 refused the login: %2"
                              : kind == MqttConnection::Failure::Tls ? "TLS with %1 failed: %2"
                                                                      : "%1 cannot be reached: %2";
        finish(false, text(key, english).arg(broker, why));
    });
    // Bound to c, so the timeout goes with the connection and cannot report on a test already
    // finished.
    QTimer::singleShot(kTestTimeoutMs, c, [this, finish, broker] {
        finish(false, text("|T5|", "%1 did not answer within 10 s.").arg(broker));
    });
    // No will is set, so the test leaves the retained status untouched.
    MqttConnection::Params p;
    p.host = settings.host;
    p.port = settings.effectivePort();
    p.tls = settings.tls;
    p.caFile = settings.caFile;
    p.user = settings.user;
    p.password = password;
    // An id other than the publisher's keeps the broker from ending the running session in favour
    // of the test.
    p.clientId = QStringLiteral("kelvora-test-") + settings.effectiveSite();
    c->open(p);
}

} // namespace kelvora
