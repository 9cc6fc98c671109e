#pragma once

#include "base/ttimer.h"
#include "devices/devicefile.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class QFileSystemWatcher;

namespace kelvora::map {

// Reads Kelvora's device file "KVRDeviceData.xml" for the samplers' names,
// locations and thresholds, and reads it again when Kelvora replaces it.
// Only ever opens the file for reading: the file is Kelvora's.
class DeviceFileReader : public QObject
{
    Q_OBJECT
public:
    // A device file of 100 devices is some 30 KB; anything this large is not one.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr int kSettleMSecs = 500;

    explicit DeviceFileReader(const QString &dataFolder, QObject *parent = nullptr);
    ~DeviceFileReader() override;

    const QString &path() const { return m_path; }
    // Reads the file now. A missing file means no devices; a file that
    // cannot be read or parsed keeps the devices of the last good read.
    void load();
    // Follows changes of the file from now on.
    void watch();

    const QList<DeviceFile::Row> &rows() const { return m_rows; }
    TTimer &settleTimer() { return m_settleTimer; }

Q_SIGNALS:
    void devicesChanged(const QList<kelvora::DeviceFile::Row> &rows);
    void logLine(const QString &text);

private:
    void rewatch();

    QString m_path;
    QString m_folder;
    QList<DeviceFile::Row> m_rows;
    QByteArray m_lastBytes;
    bool m_loadedOnce = false;
    QFileSystemWatcher *m_watcher = nullptr;
    TTimer m_settleTimer;
};

} // namespace kelvora::map
