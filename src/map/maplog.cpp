/*
 * Prints each message, emits it as a time-stamped line and then appends it to a file, moving a
 * full file aside first.
 */
#include "map/maplog.h"

#include "base/clock.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kelvora::map {

MapLog::MapLog(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_path(dataFolder + QStringLiteral("Kelvora_map.log"))
{
}

void MapLog::write(const QString &text)
{
    const QString line = Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(": ") + text;
    std::fprintf(stderr, "Kelvora_map: %s\n", text.toLocal8Bit().constData());
    Q_EMIT lineWritten(line);

    if (QFileInfo(m_path).size() > kMaxBytes) {
        const QString old = m_path + QStringLiteral(".1");
        // QFile::rename fails when the target exists, so the older copy has to go first.
        QFile::remove(old);
        QFile::rename(m_path, old);
    }
    QFile f(m_path);
    const QByteArray bytes = line.toUtf8() + "\n";
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size()) {
        // A run of failed writes is reported once; the next successful write lets a later failure
        // be reported again.
        if (!m_reportedFailure)
            std::fprintf(stderr, "Kelvora_map: cannot write the log %s: %s\n", m_path.toLocal8Bit().constData(),
                         f.errorString().toLocal8Bit().constData());
        m_reportedFailure = true;
        return;
    }
    m_reportedFailure = false;
}

} // namespace kelvora::map
