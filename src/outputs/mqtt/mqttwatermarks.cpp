/*
 * Keeps the watermarks in memory on the owner's side and passes them to a writer thread as
 * finished JSON bytes. load() sets the broker name that later writes carry and clears the marks,
 * so it has to come before set() and the saves. saveSoon() puts the bytes in a single slot and
 * wakes the thread, while saveNow() empties that slot and writes on the caller's thread. Failures
 * in the thread come back as a queued writeFailed signal.
 */
#include "outputs/mqtt/mqttwatermarks.h"

#include "base/fileaside.h"
#include "outputs/mqtt/mqttmessages.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSaveFile>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvora {

namespace {
// The target is replaced only by commit(), so each earlier return leaves the previous file in
// place. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = f.errorString();
        return false;
    }
    if (f.write(bytes) != bytes.size()) {
        *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        *error = f.errorString();
        return false;
    }
    return true;
}
} // namespace

// One pending content at a time: a newer one replaces one not yet written.
struct MqttWatermarks::Writer
{
    // Guards pending, hasPending and stop.
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray pending;
    bool hasPending = false;
    bool stop = false;
    QString path;
    // Guards ownerRaw alone, apart from the content, so reporting a failure does not block
    // saveSoon().
    std::mutex ownerMutex;
    MqttWatermarks *ownerRaw = nullptr;
    std::thread thread;

    void run()
    {
        for (;;) {
            QByteArray bytes;
            {
                std::unique_lock lock(mutex);
                // The condition is tested before sleeping, so content or a stop that arrived
                // during a file write is not missed.
                wake.wait(lock, [&] { return stop || hasPending; });
                // Reached without content only when stopping. With both flags set, the content is
                // written first and the next turn ends the loop.
                if (!hasPending)
                    return;
                bytes = std::move(pending);
                hasPending = false;
            }
            QString error;
            if (!writeFile(path, bytes, &error)) {
                // Held while the call is queued, so the destructor cannot get past clearing
                // ownerRaw and the owner still exists here. Qt discards the queued call if the
                // owner is destroyed before it runs.
                std::lock_guard lock(ownerMutex);
                if (ownerRaw) {
                    MqttWatermarks *o = ownerRaw;
                    const QString text = error;
                    QMetaObject::invokeMethod(o, [o, text] { Q_EMIT o->writeFailed(text); }, Qt::QueuedConnection);
                }
            }
        }
    }
};

MqttWatermarks::MqttWatermarks(const QString &path, QObject *parent)
    : QObject(parent), m_path(path), m_writer(std::make_shared<Writer>())
{
    // Path and owner are set before the thread starts; the thread reads path without a lock, so it
    // must not change afterwards.
    m_writer->path = path;
    m_writer->ownerRaw = this;
    m_writer->thread = std::thread([w = m_writer] { w->run(); });
}

MqttWatermarks::~MqttWatermarks()
{
    {
        // Detached before the stop, so a failure of the last write is no longer reported to an
        // object being destroyed.
        std::lock_guard lock(m_writer->ownerMutex);
        m_writer->ownerRaw = nullptr;
    }
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stop = true;
        m_writer->wake.notify_one();
    }
    // The last content is written before the thread ends.
    m_writer->thread.join();
}

bool MqttWatermarks::load(const QString &broker, QString *error)
{
    m_broker = broker;
    m_marks.clear();
    m_dirty = false;
    m_writable = true;
    QFile f(m_path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot be read (%1); it is left as it is and not written").arg(f.errorString());
        // Makes saveSoon() and saveNow() refuse until another load() succeeds in reading or finds
        // no file.
        m_writable = false;
        return false;
    }
    // A few hundred samplers at most: anything far larger is not ours.
    const QByteArray bytes = f.read(4 * 1024 * 1024);
    f.close();
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (doc.isNull() || !doc.isObject()) {
        // After a successful move m_writable stays true, and the next save creates a new file
        // under the old name.
        const QString aside = moveFileAside(m_path);
        *error = QStringLiteral("cannot be parsed (%1 at offset %2)").arg(pe.errorString()).arg(pe.offset);
        if (aside.isEmpty()) {
            m_writable = false;
            *error += QStringLiteral("; it could not be moved aside and is not written");
        } else {
            *error += QStringLiteral("; kept as ") + aside;
        }
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("broker")).toString() != broker)
        return true; // another broker: every sampler starts afresh
    const QJsonObject marks = o.value(QStringLiteral("watermarks")).toObject();
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        bool ok = false;
        // Parsed as unsigned because an address with its top bit set does not fit a signed parse:
        // ffffffffffffffff is read whole and cast back to -1.
        const quint64 address = it.key().toULongLong(&ok, 16);
        // A value that is not a number becomes -1 and is skipped below, as is 0, which watermark()
        // uses for "none".
        const qint64 secs = static_cast<qint64>(it.value().toDouble(-1));
        if (ok && secs > 0)
            m_marks.insert(static_cast<qint64>(address), secs);
    }
    return true;
}

void MqttWatermarks::set(qint64 longAddress, qint64 secs)
{
    // A mark only moves forward: with 100 stored, 90 or 100 changes nothing and does not cause a
    // write.
    auto it = m_marks.find(longAddress);
    if (it != m_marks.end() && it.value() >= secs)
        return;
    m_marks.insert(longAddress, secs);
    m_dirty = true;
}

QByteArray MqttWatermarks::serialized() const
{
    QJsonObject marks;
    // JSON numbers are doubles, which hold whole seconds exactly up to 2^53.
    for (auto it = m_marks.begin(); it != m_marks.end(); ++it)
        marks.insert(QString::fromLatin1(mqttmsg::hexAddress(it.key())), static_cast<double>(it.value()));
    QJsonObject o;
    o[QStringLiteral("broker")] = m_broker;
    o[QStringLiteral("watermarks")] = marks;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

void MqttWatermarks::saveSoon()
{
    if (!m_dirty || !m_writable)
        return;
    // Cleared as the content is handed over, so a later set() marks a new change. Serializing
    // here, on the caller's thread, means the writer never touches m_marks.
    m_dirty = false;
    std::lock_guard lock(m_writer->mutex);
    m_writer->pending = serialized();
    m_writer->hasPending = true;
    m_writer->wake.notify_one();
}

// Writes even when nothing changed since the last save.
bool MqttWatermarks::saveNow(QString *error)
{
    if (!m_writable) {
        *error = QStringLiteral("the previous file could not be read");
        return false;
    }
    {
        // Whatever waits for the thread is older than this.
        std::lock_guard lock(m_writer->mutex);
        m_writer->hasPending = false;
        m_writer->pending.clear();
    }
    m_dirty = false;
    return writeFile(m_path, serialized(), error);
}

} // namespace kelvora
