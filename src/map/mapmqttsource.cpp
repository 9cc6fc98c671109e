/*
 * Subscribes to the topics of the sites at an MQTT broker and turns the JSON that arrives into
 * checked MqttSiteMessage values. start() gives a detached thread a Shared of its own; there run()
 * connects, drives the library's loop and retries after failures. The library's callbacks post
 * their results as queued calls of onState, onDropped and onMessage, so parsing and signals happen
 * on the owner's thread. stop() does not wait for the network thread: it cuts the link to the
 * owner under the mutex and leaves the thread to finish and free its handle.
 */
#include "map/mapmqttsource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvora::map {

namespace {

void initLibrary()
{
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

constexpr int kMaxTopic = 512;
constexpr int kMaxText = 200;

// Leaves *out untouched on failure, so a caller may ignore the result for an optional field and
// keep the default. The length counts UTF-16 units, as QString does.
bool boundedString(const QJsonValue &v, int maxLength, QString *out)
{
    if (!v.isString())
        return false;
    const QString s = v.toString();
    if (s.size() > maxLength)
        return false;
    *out = s;
    return true;
}

bool levelNumber(const QJsonValue &v, double *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // isfinite is asked first because comparisons with NaN are false, and the range test alone
    // would let it through.
    if (!std::isfinite(d) || d < -50 || d > 250)
        return false;
    *out = d;
    return true;
}

bool threshold(const QJsonValue &v, int lo, int hi, int *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Whole numbers only: 65.0 passes and 65.5 does not, so the cast to int loses nothing. Both
    // limits are included.
    if (!std::isfinite(d) || d < lo || d > hi || d != std::floor(d))
        return false;
    *out = static_cast<int>(d);
    return true;
}

} // namespace

// Shared by the owner and the network thread; the thread may outlive the
// owner (a connect call can wait), so the owner is reached only under the
// mutex and only while set.
struct MapMqttSource::Shared
{
    // Guards owner and mosq and serves the wait on wake; the atomics are read without it.
    std::mutex mutex;
    std::condition_variable wake;
    MapMqttSource *owner = nullptr;
    mosquitto *mosq = nullptr;
    std::atomic<bool> stopping{false};
    // Messages posted but not yet handled: the network thread counts up, the owner's onMessage
    // counts down.
    std::atomic<int> pending{0};
    std::atomic<quint64> dropped{0};
    // Written and read on the network thread only.
    bool connack = false;     // the broker answered this connection
    bool established = false; // ... and accepted it
    int lastSubscription = 0;
    Params params;

    // Runs f(owner) on the owner's thread, unless the owner is gone.
    template<typename F>
    void post(F f)
    {
        // The lock is held across invokeMethod. stop() needs it to clear owner, and the destructor
        // calls stop(), so the object cannot go away between the test and the posting.
        std::lock_guard<std::mutex> lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, [o = owner, f = std::move(f)] { f(o); }, Qt::QueuedConnection);
    }

    void postState(State s, const QString &error)
    {
        post([s, error](MapMqttSource *o) { o->onState(s, error); });
    }

    static void onConnect(mosquitto *m, void *obj, int rc)
    {
        auto *self = static_cast<Shared *>(obj);
        // Set for a refusal too, so that run() ends its ten-second limit and does not replace the
        // broker's reason with one of its own.
        self->connack = true;
        if (rc != 0) {
            self->postState(State::Waiting,
                            QStringLiteral("the broker refused the connection: %1")
                                .arg(QString::fromUtf8(mosquitto_connack_string(rc))));
            return;
        }
        self->established = true;
        const QByteArray prefix = self->params.prefix.toUtf8();
        // run() asks for a clean session, which the broker forgets when the connection ends, so
        // the filters are sent again on every accepted connection. Each call overwrites
        // lastSubscription; after the loop it holds the id of the level filter, the one
        // onSubscribe waits for.
        for (const QByteArray &filter : {prefix + "/+/+/device", prefix + "/+/status", prefix + "/+/+/level"})
            mosquitto_subscribe(m, &self->lastSubscription, filter.constData(), 1);
    }

    // The broker answers the subscriptions in order: with the last one the
    // map hears everything.
    static void onSubscribe(mosquitto *, void *obj, int mid, int, const int *)
    {
        auto *self = static_cast<Shared *>(obj);
        if (mid == self->lastSubscription)
            self->postState(State::Connected, QString());
    }

    static void onDisconnect(mosquitto *, void *obj, int rc)
    {
        auto *self = static_cast<Shared *>(obj);
        // Speaks only for accepted connections: onConnect has already reported a refusal, run()
        // reports a missing answer, and an end asked for by stop() is no error.
        if (!self->stopping && self->established)
            self->postState(State::Waiting, rc == 0 ? QStringLiteral("the broker ended the connection")
                                                    : QStringLiteral("the connection to the broker was lost"));
    }

    static void onMessage(mosquitto *, void *obj, const mosquitto_message *msg)
    {
        auto *self = static_cast<Shared *>(obj);
        if (!msg || !msg->topic)
            return;
        // Bounds the owner's event queue when it falls behind. The dropped message is gone; the
        // count travels with the next one let through.
        if (self->pending.load() >= kMaxPending) {
            ++self->dropped;
            return;
        }
        // Copied, because the library frees the message after the callback. One byte more than
        // allowed is kept: a topic of 600 bytes arrives as 513, which parse() sees is over 512.
        const QByteArray topic(msg->topic, static_cast<int>(qMin<size_t>(strlen(msg->topic), kMaxTopic + 1)));
        // Oversized payloads are cut here and refused when read.
        const int len = qMin(msg->payloadlen, kMaxPayload + 1);
        const QByteArray payload(static_cast<const char *>(msg->payload), msg->payload ? len : 0);
        ++self->pending;
        const quint64 dropped = self->dropped.exchange(0);
        self->post([topic, payload, dropped](MapMqttSource *o) {
            if (dropped)
                o->onDropped(dropped);
            o->onMessage(topic, payload);
        });
    }

    // The network thread: connects, runs the library's loop until the
    // connection fails or ends, and waits the back-off delay before the
    // next attempt. A connection the broker does not answer in time (a TLS
    // handshake broken off ends without a word from the library) has failed.
    static void run(std::shared_ptr<Shared> self)
    {
        initLibrary();
        const Params p = self->params;
        // A broker disconnects the older of two clients with the same id; the process id and a
        // random number keep several maps apart.
        const QByteArray clientId = QByteArrayLiteral("kelvora-map-")
                                    + QByteArray::number(QCoreApplication::applicationPid()) + '-'
                                    + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        // The library gets a bare pointer to Shared; self, held until this function returns, keeps
        // it alive.
        mosquitto *m = mosquitto_new(clientId.constData(), true, self.get());
        if (!m) {
            self->postState(State::Idle, QStringLiteral("the MQTT library could not be set up"));
            return;
        }
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m, &Shared::onConnect);
        mosquitto_disconnect_callback_set(m, &Shared::onDisconnect);
        mosquitto_message_callback_set(m, &Shared::onMessage);
        mosquitto_subscribe_callback_set(m, &Shared::onSubscribe);
        const QByteArray user = p.user.toUtf8();
        const QByteArray password = p.password.toUtf8();
        if (!p.user.isEmpty())
            mosquitto_username_pw_set(m, user.constData(), p.password.isEmpty() ? nullptr : password.constData());
        // All of this has to precede mosquitto_connect. Without a caFile the system's certificates
        // are used; where /etc/ssl/certs does not exist, rc simply stays at success. A failed step
        // skips the later ones and ends the thread instead of retrying.
        if (p.tls) {
            int rc = MOSQ_ERR_SUCCESS;
            if (!p.caFile.isEmpty()) {
                const QByteArray ca = QFile::encodeName(p.caFile);
                rc = mosquitto_tls_set(m, ca.constData(), nullptr, nullptr, nullptr, nullptr);
            } else {
                mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
                if (QDir(QStringLiteral("/etc/ssl/certs")).exists())
                    rc = mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
            }
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_opts_set(m, 1 /* verify the peer */, nullptr, nullptr);
            // false keeps the check that the certificate names the host connected to.
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_insecure_set(m, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                self->postState(State::Idle, QStringLiteral("TLS could not be set up: %1")
                                                 .arg(QString::fromUtf8(mosquitto_strerror(rc))));
                mosquitto_destroy(m);
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            // A stop() that came earlier found no handle here; the loop below then sees stopping
            // and makes no attempt.
            self->mosq = m;
        }
        const QByteArray host = p.host.toUtf8();
        int delay = kFirstRetrySecs;
        while (!self->stopping) {
            self->postState(State::Connecting, QString());
            const int rc = mosquitto_connect(m, host.constData(), p.port, 30);
            if (self->stopping)
                break;
            if (rc == MOSQ_ERR_SUCCESS) {
                self->connack = false;
                self->established = false;
                const auto began = std::chrono::steady_clock::now();
                int loopRc = MOSQ_ERR_SUCCESS;
                bool timedOut = false;
                while (!self->stopping && loopRc == MOSQ_ERR_SUCCESS) {
                    // Waits about 500 ms at most when there is no traffic, so stopping and the
                    // time limit are looked at regularly.
                    loopRc = mosquitto_loop(m, 500, 1);
                    if (!self->connack && std::chrono::steady_clock::now() - began > std::chrono::seconds(10)) {
                        timedOut = true;
                        break;
                    }
                }
                if (self->stopping)
                    break;
                mosquitto_disconnect(m);
                if (!self->connack)
                    self->postState(State::Waiting,
                                    p.tls ? QStringLiteral("the TLS connection failed (the broker's certificate is "
                                                           "not trusted, or TLS is not spoken there)")
                                    : timedOut ? QStringLiteral("the broker did not answer")
                                               : QStringLiteral("the broker ended the connection: %1")
                                                     .arg(QString::fromUtf8(mosquitto_strerror(loopRc))));
                // Only an accepted connection resets the delay; a broker that keeps refusing is
                // asked less and less often, down to once per kMaxRetrySecs.
                if (self->established)
                    delay = kFirstRetrySecs;
            } else {
                // MOSQ_ERR_ERRNO means the reason is in errno, which a later call may overwrite,
                // so it is read at once.
                const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                                         : QString::fromUtf8(mosquitto_strerror(rc));
                self->postState(State::Waiting,
                                rc == MOSQ_ERR_TLS
                                    ? QStringLiteral("the TLS connection failed (the broker's certificate is not "
                                                     "trusted, or TLS is not spoken there)")
                                    : QStringLiteral("the broker is not reachable: %1").arg(why));
            }
            std::unique_lock<std::mutex> lock(self->mutex);
            // stop() sets stopping under this mutex and notifies afterwards, so the wake-up cannot
            // slip in between the test and the wait.
            self->wake.wait_for(lock, std::chrono::seconds(delay), [&] { return self->stopping.load(); });
            // Doubled after the wait, so the waits run kFirstRetrySecs, twice that, four times
            // that and so on up to kMaxRetrySecs.
            delay = qMin(delay * 2, kMaxRetrySecs);
        }
        {
            // The pointer is taken away under the mutex before the handle is destroyed, so stop()
            // cannot disconnect a freed one.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->mosq = nullptr;
        }
        mosquitto_disconnect(m);
        mosquitto_destroy(m);
    }
};

MapMqttSource::MapMqttSource(QObject *parent) : QObject(parent) {}

MapMqttSource::~MapMqttSource()
{
    stop();
}

void MapMqttSource::setParams(const Params &params)
{
    m_params = params;
    // A running source restarts with the new parameters, since its thread works from the copy in
    // Shared; a stopped one uses them at the next start().
    if (m_shared) {
        stop();
        start();
    }
}

void MapMqttSource::start()
{
    if (m_shared)
        return;
    m_shared = std::make_shared<Shared>();
    // Filled in before the thread exists, so no lock is needed. The thread then holds its own
    // reference, which lets Shared outlive this object.
    m_shared->owner = this;
    m_shared->params = m_params;
    std::thread(&Shared::run, m_shared).detach();
}

void MapMqttSource::stop()
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Set before the disconnect: onDisconnect then posts nothing, and post() would want the
        // mutex that is held here.
        m_shared->stopping = true;
        m_shared->owner = nullptr;
        if (m_shared->mosq)
            mosquitto_disconnect(m_shared->mosq); // ends the library's loop
    }
    m_shared->wake.notify_all();
    m_shared.reset(); // the thread ends on its own and frees the rest
    onState(State::Idle, QString());
}

void MapMqttSource::onState(State s, const QString &error)
{
    if (!error.isEmpty()) {
        m_lastError = error;
        // Each cause once, not at every retry.
        if (error != m_loggedError)
            Q_EMIT logLine(QStringLiteral("MQTT broker %1:%2: %3").arg(m_params.host).arg(m_params.port).arg(error));
        m_loggedError = error;
    }
    if (s == State::Connected) {
        // Lets the same cause be logged again when it returns after a working connection.
        m_loggedError.clear();
        Q_EMIT logLine(QStringLiteral("Connected to the MQTT broker %1:%2").arg(m_params.host).arg(m_params.port));
    }
    if (s == m_state)
        return;
    m_state = s;
    Q_EMIT stateChanged(s);
}

void MapMqttSource::onDropped(quint64 count)
{
    m_ignored += count;
    const QString cause = QStringLiteral("overload");
    if (!m_loggedProblems.contains(cause)) {
        m_loggedProblems.insert(cause);
        Q_EMIT logLine(QStringLiteral("MQTT messages arrive faster than the map can show them; some were dropped"));
    }
}

void MapMqttSource::onMessage(const QByteArray &topic, const QByteArray &payload)
{
    // Only the owner's thread counts down, so the test and the decrement need not be one atomic
    // step.
    if (m_shared && m_shared->pending > 0)
        --m_shared->pending;
    ++m_messages;
    const MqttSiteMessage msg = parse(m_params.prefix.toUtf8(), topic, payload);
    if (msg.kind == MqttSiteMessage::Ignored) {
        ++m_ignored;
        // Logged once per reason, whatever the topic, and not at all once 50 reasons are stored;
        // m_ignored goes on counting.
        if (!msg.problem.isEmpty() && !m_loggedProblems.contains(msg.problem) && m_loggedProblems.size() < 50) {
            m_loggedProblems.insert(msg.problem);
            Q_EMIT logLine(QStringLiteral("MQTT message on %1 ignored: %2 (further ones are only counted)")
                               .arg(QString::fromUtf8(topic.left(120)), msg.problem));
        }
        return;
    }
    Q_EMIT messageReceived(msg);
}

bool MapMqttSource::validSite(const QString &site)
{
    // No slash can pass, so the "site/address" ids of MapModel cannot run into each other. An
    // empty name or one of 65 letters fails.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(site).hasMatch();
}

MqttSiteMessage MapMqttSource::parse(const QByteArray &prefix, const QByteArray &topic, const QByteArray &payload)
{
    MqttSiteMessage m;
    auto ignore = [&m](const QString &why) {
        m.kind = MqttSiteMessage::Ignored;
        m.problem = why;
        return m;
    };
    if (topic.size() > kMaxTopic || !topic.startsWith(prefix + '/'))
        return ignore(QStringLiteral("unknown topic"));
    // With the prefix "p", "p/north/0013a20012345678/level" gives the parts north,
    // 0013a20012345678 and level, while "p/north/status" gives two. The topic is checked in full
    // before the payload is read.
    const QList<QByteArray> parts = topic.mid(prefix.size() + 1).split('/');
    if (parts.isEmpty() || parts.size() > 3)
        return ignore(QStringLiteral("unknown topic"));
    m.site = QString::fromUtf8(parts[0]);
    if (!validSite(m.site))
        return ignore(QStringLiteral("site name not usable"));

    if (parts.size() == 2) {
        if (parts[1] != "status")
            return ignore(QStringLiteral("unknown topic"));
    } else if (parts.size() == 3) {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
        if (!hex.match(QString::fromLatin1(parts[1])).hasMatch())
            return ignore(QStringLiteral("address not 16 hexadecimal digits"));
        bool ok = false;
        // Read as unsigned and then cast, so an address with its top bit set is accepted: sixteen
        // f digits become -1.
        m.address = static_cast<qint64>(parts[1].toULongLong(&ok, 16));
        if (!ok || m.address == 0)
            return ignore(QStringLiteral("address not usable"));
        if (parts[2] != "level" && parts[2] != "device")
            return ignore(QStringLiteral("unknown topic"));
    } else {
        return ignore(QStringLiteral("unknown topic"));
    }

    if (payload.isEmpty())
        return ignore(QString()); // a retained message being cleared
    if (payload.size() > kMaxPayload)
        return ignore(QStringLiteral("message too large"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return ignore(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();

    if (parts.size() == 2) {
        const QString state = o.value(QStringLiteral("state")).toString();
        if (state != QLatin1String("online") && state != QLatin1String("offline"))
            return ignore(QStringLiteral("status without a known state"));
        m.kind = MqttSiteMessage::Status;
        m.online = state == QLatin1String("online");
        return m;
    }
    if (parts[2] == "level") {
        if (!boundedString(o.value(QStringLiteral("time")), 64, &m.timeText) || m.timeText.isEmpty())
            return ignore(QStringLiteral("level without a usable time"));
        if (!levelNumber(o.value(QStringLiteral("laeq")), &m.laeq)
            || !levelNumber(o.value(QStringLiteral("lcpeak")), &m.lcpeak))
            return ignore(QStringLiteral("level without usable numbers"));
        // The result is ignored on purpose: a missing or overlong name leaves m.name empty, and
        // the level still counts.
        boundedString(o.value(QStringLiteral("name")), kMaxText, &m.name);
        const QString origin = o.value(QStringLiteral("origin")).toString();
        // A missing or unknown origin counts as current; just these two words keep a level off the
        // map.
        m.current = origin != QLatin1String("history") && origin != QLatin1String("backfill");
        m.kind = MqttSiteMessage::Level;
        return m;
    }
    if (!boundedString(o.value(QStringLiteral("name")), kMaxText, &m.name))
        return ignore(QStringLiteral("device without a usable name"));
    boundedString(o.value(QStringLiteral("location")), kMaxText, &m.location);
    // The first failure ends the chain, when low may already be set, so hasThresholds has to be
    // asked before the numbers are used.
    m.hasThresholds = threshold(o.value(QStringLiteral("alarm_low")), 0, 200, &m.low)
                      && threshold(o.value(QStringLiteral("alarm_high")), 0, 200, &m.high)
                      && threshold(o.value(QStringLiteral("alarm_count")), 1, 3600, &m.highCount);
    // A missing state counts as live.
    m.live = o.value(QStringLiteral("state")).toString() != QLatin1String("quiet");
    m.kind = MqttSiteMessage::Device;
    return m;
}

} // namespace kelvora::map
