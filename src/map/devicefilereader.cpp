/*
 * Keeps the device rows in step with an XML file that another program replaces. The watcher's
 * signals restart a settle timer, whose handler renews the watches and calls load, which emits
 * devicesChanged when the content differs. Construction alone neither watches nor reads; watch and
 * load do.
 */
#include "map/devicefilereader.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace kelvora::map {

// The file name is appended as is, so dataFolder must end with a separator.
DeviceFileReader::DeviceFileReader(const QString &dataFolder, QObject *parent)
    : QObject(parent),
      m_path(dataFolder + QStringLiteral("KVRDeviceData.xml")),
      m_folder(dataFolder),
      m_settleTimer(QStringLiteral("DeviceFileSettleTimer"), kSettleMSecs, false, this)
{
    // Kelvora replaces the file by renaming a new one over it; the folder
    // and the file are watched, and the read waits until the changes settle.
    m_settleTimer.setOnTimer([this] {
        m_settleTimer.setEnabled(false);
        // QFileSystemWatcher drops a file that was removed or replaced, so its path is added
        // again. Doing this before load means a change during the read starts another round.
        rewatch();
        load();
    });
}

DeviceFileReader::~DeviceFileReader() = default;

void DeviceFileReader::watch()
{
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher(this);
    auto changed = [this] {
        // Each change starts the wait anew.
        m_settleTimer.setEnabled(false);
        m_settleTimer.setEnabled(true);
    };
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
    rewatch();
}

void DeviceFileReader::rewatch()
{
    if (!m_watcher)
        return;
    if (!m_watcher->directories().contains(m_folder) && QFileInfo::exists(m_folder))
        m_watcher->addPath(m_folder);
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
}

void DeviceFileReader::load()
{
    QFile f(m_path);
    if (!f.exists()) {
        if (!m_loadedOnce || !m_rows.isEmpty()) {
            m_rows.clear();
            // Forgetting the old bytes lets a file that returns with the same content be reported
            // again.
            m_lastBytes.clear();
            m_loadedOnce = true;
            Q_EMIT devicesChanged(m_rows);
        }
        return;
    }
    if (f.size() > kMaxFileBytes) {
        Q_EMIT logLine(QStringLiteral("Device file %1 ignored: larger than %2 bytes").arg(m_path).arg(kMaxFileBytes));
        return;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        Q_EMIT logLine(QStringLiteral("Device file %1 cannot be read: %2").arg(m_path, f.errorString()));
        return;
    }
    const QByteArray bytes = f.read(kMaxFileBytes + 1);
    f.close();
    // Changes to other files in the folder lead here too; equal bytes end the work without a
    // signal.
    if (m_loadedOnce && bytes == m_lastBytes)
        return;
    QList<DeviceFile::Row> rows;
    QString error;
    // Parses into a local list, so a failure leaves m_rows and m_lastBytes as they were.
    if (!DeviceFile::parse(bytes, &rows, &error)) {
        Q_EMIT logLine(QStringLiteral("Device file %1 not understood (%2); names and thresholds kept as they were")
                           .arg(m_path, error));
        return;
    }
    m_lastBytes = bytes;
    m_rows = rows;
    m_loadedOnce = true;
    Q_EMIT devicesChanged(m_rows);
}

} // namespace kelvora::map
