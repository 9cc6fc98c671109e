#pragma once

#include <QObject>
#include <QString>

namespace kelvora::map {

// The map's own log "Kelvora_map.log" in the data folder (Kelvora's event
// log belongs to Kelvora). One time-stamped line per event; when the file
// passes kMaxBytes it is moved to "Kelvora_map.log.1" and a new one begun,
// so the log never grows without bound.
class MapLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    explicit MapLog(const QString &dataFolder, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    void write(const QString &text);

Q_SIGNALS:
    void lineWritten(const QString &text);

private:
    QString m_path;
    bool m_reportedFailure = false;
};

} // namespace kelvora::map
