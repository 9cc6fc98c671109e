#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace kelvora {

// Each sampler's watermark: the newest second (seconds since 1970, UTC)
// whose publication the broker confirmed and before which every stored
// second was confirmed too. Kept in a JSON file in the data folder together
// with the broker they hold for; written on a thread of its own through
// QSaveFile, so a crash leaves the old file or the new one. A file that
// cannot be parsed is renamed aside and the watermarks start afresh.
class MqttWatermarks : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kFileName = "MqttWatermarks.json";

    explicit MqttWatermarks(const QString &path, QObject *parent = nullptr);
    ~MqttWatermarks() override;

    const QString &path() const { return m_path; }

    // Reads the file; watermarks of another broker (identity) are dropped.
    // False, with the reason in *error, when the file exists but cannot be
    // used (it is then kept aside, or left alone when it cannot be read,
    // and nothing is written over it).
    bool load(const QString &brokerIdentity, QString *error);

    // 0 when the sampler has none.
    qint64 watermark(qint64 longAddress) const { return m_marks.value(longAddress, 0); }
    void set(qint64 longAddress, qint64 secs);
    const QHash<qint64, qint64> &all() const { return m_marks; }

    // Asks for a write of the watermarks as they are now, when they changed
    // since the last one; the writer thread takes only the newest content.
    void saveSoon();
    // Writes now and waits (exit, tests); false with the reason.
    bool saveNow(QString *error);
    bool writable() const { return m_writable; }

    QByteArray serialized() const;

Q_SIGNALS:
    // A write failed (the previous file stays), for the event log.
    void writeFailed(const QString &text);

private:
    struct Writer;
    QString m_path;
    QString m_broker;
    QHash<qint64, qint64> m_marks;
    bool m_dirty = false;
    bool m_writable = true;
    std::shared_ptr<Writer> m_writer;
};

} // namespace kelvora
