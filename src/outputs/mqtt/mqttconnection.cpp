/*
 * Runs one MQTT session at a time on top of libmosquitto without blocking the owner's thread.
 * open() hands the set-up to a worker thread, the library's own network thread then reports
 * through callbacks, and both post their results back as queued calls. Each session has a
 * generation number, and a queued call whose number is no longer current is ignored. A failure, a
 * loss or close() ends in dropSession(), which cuts the session off at once and leaves the slow
 * teardown to the worker.
 */
#include "outputs/mqtt/mqttconnection.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvora {

namespace {
// libmosquitto is set up once per process.
void initLibrary()
{
    // A local static is initialised once even when several threads arrive together, so the set-up
    // call cannot run twice.
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

// Texts of the library's log that tell why a TLS connection failed.
bool isTlsText(const QString &text)
{
    // "TLS" and "SSL" are matched in capitals only, the other two words in any case. The answer
    // decides between Failure::Tls and Failure::Unreachable.
    return text.contains(QLatin1String("OpenSSL"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("TLS"), Qt::CaseSensitive)
           || text.contains(QLatin1String("certificate"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("SSL"), Qt::CaseSensitive);
}
} // namespace

// What the library's thread may reach: the connection to post to (null once
// it is gone), the acknowledgements collected since the last post, and the
// last error the library logged (TLS failures are told that way only).
struct MqttConnection::Session
{
    // Set by open() and carried by queued calls, so that a late result of a replaced session can
    // be told from one of the current session.
    quint64 generation = 0;
    mosquitto *mosq = nullptr;
    bool loopStarted = false;
    std::mutex mutex;
    MqttConnection *target = nullptr;
    // Filled by the publish callback and swapped empty by onAcks(), both under the mutex.
    std::vector<int> acks;
    QString lastError;

    // Under the lock: the connection clears target before it goes, so
    // nothing is posted to an object that is gone (Qt drops events still
    // queued for a deleted object).
    template <typename F>
    void post(F &&f)
    {
        if (target)
            QMetaObject::invokeMethod(target, std::forward<F>(f), Qt::QueuedConnection);
    }
};

// The thread that makes and ends sessions, one job after the other.
struct MqttConnection::Worker
{
    // Guards jobs, busy and stop. The condition wake tells the thread of work or of the stop, and
    // idle tells the destructor that a job has ended.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stop = false;
    std::thread thread;

    void push(std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_one();
    }
    // The thread's lambda holds its own shared pointer to the Worker, so the struct outlives the
    // connection when the thread is detached.
    static void run(const std::shared_ptr<Worker> &self)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(self->mutex);
                // Cleared under the same lock that guards the queue, so "not busy and no jobs" is
                // seen only after the last job has returned.
                self->busy = false;
                self->idle.notify_all();
                self->wake.wait(lock, [&] { return self->stop || !self->jobs.empty(); });
                // A stop ends the thread only once the queue is empty; the teardown queued just
                // before it still runs.
                if (self->jobs.empty())
                    return;
                job = std::move(self->jobs.front());
                self->jobs.pop_front();
                self->busy = true;
            }
            // Runs without the lock, so push() does not wait behind a slow connect.
            job();
        }
    }
};

MqttConnection::MqttConnection(QObject *parent) : QObject(parent), m_worker(std::make_shared<Worker>())
{
    initLibrary();
    m_worker->thread = std::thread([w = m_worker] { Worker::run(w); });
}

MqttConnection::~MqttConnection()
{
    // Queues the teardown of the open session before stop is set; the worker still takes it up.
    close();
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stop = true;
        m_worker->wake.notify_one();
    }
    // A name lookup or connect under way may take long; the program does
    // not wait for it at exit. The worker owns everything it touches.
    std::unique_lock lock(m_worker->mutex);
    // Allows up to three seconds for the queued jobs, the final DISCONNECT among them.
    const bool done = m_worker->idle.wait_for(lock, std::chrono::seconds(3),
                                              [&] { return !m_worker->busy && m_worker->jobs.empty(); });
    lock.unlock();
    // With the queue empty and stop set, the thread returns promptly and join() is short.
    // Otherwise it is left to finish its jobs alone.
    if (done)
        m_worker->thread.join();
    else
        m_worker->thread.detach();
}

QString MqttConnection::connackText(int code)
{
    return QString::fromUtf8(mosquitto_connack_string(code));
}

QString MqttConnection::errorText(int code)
{
    return QString::fromUtf8(mosquitto_strerror(code));
}

// Emits nothing; callers that have a failure to report do so afterwards. Once m_session is moved
// away, calls still queued for this session fail their generation check, and clearing the target
// stops new posts.
void MqttConnection::dropSession()
{
    m_connected = false;
    if (!m_session)
        return;
    std::shared_ptr<Session> s = std::move(m_session);
    {
        std::lock_guard lock(s->mutex);
        s->target = nullptr;
    }
    // DISCONNECT, then the library's thread ends; the will is not sent.
    m_worker->push([s] {
        // Null when mosquitto_new() failed or the session's set-up never got that far.
        if (!s->mosq)
            return;
        mosquitto_disconnect(s->mosq);
        // Without force, this waits for the network thread to end by itself, which needs the
        // disconnect call before it. The captured s keeps the Session alive meanwhile, as the
        // callbacks reach it through a raw pointer.
        if (s->loopStarted)
            mosquitto_loop_stop(s->mosq, false);
        mosquitto_destroy(s->mosq);
        s->mosq = nullptr;
    });
}

void MqttConnection::close()
{
    dropSession();
}

void MqttConnection::open(const Params &p)
{
    // A session still open is replaced without a signal. Its teardown is queued ahead of the new
    // set-up, so the worker ends the old one first.
    dropSession();
    auto s = std::make_shared<Session>();
    s->generation = ++m_generation;
    s->target = this;
    m_session = s;
    const quint64 generation = s->generation;
    // The timer is not stopped when the session connects or ends; the checks in onConnectTimeout()
    // make a late one do nothing.
    QTimer::singleShot(kConnectTimeoutMs, this, [this, generation] { onConnectTimeout(generation); });

    // Everything that may wait (the name lookup, the TLS set-up reading
    // files) happens on the worker; the result comes back queued.
    m_worker->push([s, p] {
        // Takes the session's mutex, which is not recursive, so it must not be called with that
        // lock held. The posted part runs on the connection's thread and checks the generation
        // again there.
        auto fail = [&](Failure kind, const QString &text) {
            std::lock_guard lock(s->mutex);
            const quint64 g = s->generation;
            MqttConnection *t = s->target;
            s->post([t, g, kind, text] {
                if (t->m_session && t->m_session->generation == g) {
                    // Dropped before the signal, so that a slot may call open() again straight
                    // away.
                    t->dropSession();
                    Q_EMIT t->failed(kind, text);
                }
            });
        };
        const QByteArray id = p.clientId.toUtf8();
        // A null id makes the library choose a random one, which it allows only with a clean
        // session (true). The raw Session pointer is what the callbacks receive as obj.
        s->mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, s.get());
        if (!s->mosq) {
            fail(Failure::Protocol, QStringLiteral("the MQTT client could not be made"));
            return;
        }
        mosquitto *m = s->mosq;
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Our own window of unacknowledged messages bounds what is in flight.
        mosquitto_max_inflight_messages_set(m, 0);
        // The library's thread reconnects by itself after a loss. The delay of 3600 seconds gives
        // the queued onDisconnect() time to drop the session first.
        mosquitto_reconnect_delay_set(m, 3600, 3600, false);

        // The callbacks run on the library's thread, so they touch nothing but the Session, under
        // its lock, and post the rest.
        mosquitto_connect_callback_set(m, [](mosquitto *, void *obj, int rc) {
            auto *ss = static_cast<Session *>(obj);
            std::lock_guard lock(ss->mutex);
            const quint64 g = ss->generation;
            MqttConnection *t = ss->target;
            ss->post([t, g, rc] { t->onConnect(g, rc); });
        });
        mosquitto_disconnect_callback_set(m, [](mosquitto *, void *obj, int rc) {
            auto *ss = static_cast<Session *>(obj);
            std::lock_guard lock(ss->mutex);
            const quint64 g = ss->generation;
            MqttConnection *t = ss->target;
            // Copied under the lock, as the log callback may replace the text before the queued
            // call runs.
            const QString last = ss->lastError;
            ss->post([t, g, rc, last] { t->onDisconnect(g, rc, last); });
        });
        mosquitto_publish_callback_set(m, [](mosquitto *, void *obj, int mid) {
            auto *ss = static_cast<Session *>(obj);
            std::lock_guard lock(ss->mutex);
            ss->acks.push_back(mid);
            // One post carries every acknowledgement that arrives meanwhile.
            if (ss->acks.size() == 1) {
                // If ids 7, 8 and 9 arrive before onAcks() runs, only 7 posts a call, and that
                // call collects all three.
                const quint64 g = ss->generation;
                MqttConnection *t = ss->target;
                ss->post([t, g] { t->onAcks(g); });
            }
        });
        mosquitto_log_callback_set(m, [](mosquitto *, void *obj, int level, const char *text) {
            if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
                return;
            auto *ss = static_cast<Session *>(obj);
            std::lock_guard lock(ss->mutex);
            // Later messages overwrite earlier ones, so the latest error or warning is what a
            // failure reports.
            ss->lastError = QString::fromUtf8(text);
        });

        if (!p.user.isEmpty()) {
            const QByteArray u = p.user.toUtf8();
            const QByteArray pw = p.password.toUtf8();
            // An empty password is passed as null, so the login carries a user name alone.
            mosquitto_username_pw_set(m, u.constData(), p.password.isEmpty() ? nullptr : pw.constData());
        }
        // Sent with QoS 1 and retained. It is part of the CONNECT packet and so must be set before
        // connecting.
        if (!p.willTopic.isEmpty())
            mosquitto_will_set(m, p.willTopic.constData(), static_cast<int>(p.willPayload.size()),
                               p.willPayload.constData(), 1, true);
        if (p.tls) {
            int rc = MOSQ_ERR_SUCCESS;
            // A given CA file is used in place of the system's certificates, not in addition to
            // them.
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
            // Keeps the check that the certificate matches the host name.
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_insecure_set(m, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                fail(Failure::Tls, QStringLiteral("TLS could not be set up (%1): %2")
                                       .arg(errorText(rc), p.caFile.isEmpty() ? QStringLiteral("system store")
                                                                             : p.caFile));
                // The client is not destroyed here: the dropSession() that follows a failure, or
                // has already happened, queues the job that frees it.
                return;
            }
        }
        const QByteArray host = p.host.toUtf8();
        const int rc = mosquitto_connect_async(m, host.constData(), p.port, p.keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno)) : errorText(rc);
            if (rc == MOSQ_ERR_EAI)
                why = QStringLiteral("the host name could not be resolved");
            // On loopback the TLS handshake may fail inside the connect call.
            if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) {
                // The library's logged text says more than the code does. The lock ends with this
                // block, before fail() takes it again.
                std::lock_guard lock(s->mutex);
                if (!s->lastError.isEmpty())
                    why = s->lastError;
            }
            fail(rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE ? Failure::Tls : Failure::Unreachable, why);
            return;
        }
        if (mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
            fail(Failure::Protocol, QStringLiteral("the MQTT network thread could not be started"));
            return;
        }
        // Needs no lock: it is set here and read by the teardown job, both on the worker thread.
        s->loopStarted = true;
    });
}

void MqttConnection::onConnectTimeout(quint64 generation)
{
    // Also covers the timer of a session that has since connected or been replaced.
    if (!m_session || m_session->generation != generation || m_connected)
        return;
    QString last;
    {
        // Read before dropSession(), which empties m_session.
        std::lock_guard lock(m_session->mutex);
        last = m_session->lastError;
    }
    dropSession();
    if (last.isEmpty())
        last = QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMs / 1000);
    Q_EMIT failed(isTlsText(last) ? Failure::Tls : Failure::Unreachable, last);
}

void MqttConnection::onConnect(quint64 generation, int rc)
{
    if (!m_session || m_session->generation != generation)
        return;
    if (rc == 0) {
        m_connected = true;
        Q_EMIT connected();
        return;
    }
    // 4: bad user name or password, 5: not authorised.
    const Failure kind = (rc == 4 || rc == 5) ? Failure::Login : Failure::Protocol;
    dropSession();
    Q_EMIT failed(kind, connackText(rc));
}

void MqttConnection::onDisconnect(quint64 generation, int rc, const QString &lastError)
{
    if (!m_session || m_session->generation != generation)
        return;
    // Remembered because dropSession() clears the flag. It decides between lost(), for a session
    // that had been up, and failed(), for one that never was.
    const bool was = m_connected;
    dropSession();
    QString text = lastError;
    if (text.isEmpty())
        text = rc == MOSQ_ERR_CONN_LOST ? QStringLiteral("the connection was lost") : errorText(rc);
    if (was) {
        Q_EMIT lost(text);
        return;
    }
    const bool tls = rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE || isTlsText(lastError);
    if (tls && lastError.isEmpty())
        text = errorText(rc);
    Q_EMIT failed(tls ? Failure::Tls : Failure::Unreachable, text);
}

void MqttConnection::onAcks(quint64 generation)
{
    if (!m_session || m_session->generation != generation)
        return;
    std::vector<int> acks;
    {
        std::lock_guard lock(m_session->mutex);
        // The swap leaves the shared list empty, so the next acknowledgement posts a new call. The
        // signal follows after the lock is released, so slots do not hold up the library's thread.
        acks.swap(m_session->acks);
    }
    Q_EMIT acknowledged(QVector<int>(acks.begin(), acks.end()));
}

// Returns the message id that acknowledged() later reports, or 0 when the message was not
// accepted. Call it on this object's thread, since m_connected and m_session are read without a
// lock.
int MqttConnection::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!m_connected || !m_session || !m_session->mosq)
        return 0;
    int mid = 0;
    const int rc = mosquitto_publish(m_session->mosq, &mid, topic.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : 0;
}

} // namespace kelvora
