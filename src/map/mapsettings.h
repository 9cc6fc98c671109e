#pragma once

#include "base/config.h"

#include <QByteArray>
#include <QHash>
#include <QPointF>
#include <QString>

namespace kelvora::map {

// Every section and key of the map's own INI file, with its default.
namespace mapcfg {
inline constexpr cfg::TextKey ServerHost{"Server", "Host", "127.0.0.1"};
inline constexpr cfg::IntKey ServerPort{"Server", "Port", 6001};
inline constexpr cfg::TextKey PlanFile{"Plan", "File", ""};
inline constexpr cfg::TextKey WindowGeometry{"Window", "Geometry", ""};
inline constexpr cfg::TextKey SplitterState{"Window", "Splitter", ""};
// The placed samplers' addresses, comma-separated; each has a key of its
// own in the same section holding "x;y" as fractions of the plan's size.
inline constexpr cfg::TextKey Placed{"Positions", "Placed", ""};
inline constexpr const char *PositionsSection = "Positions";
} // namespace mapcfg

// The map's INI file "Kelvora_map.ini" in Kelvora's data folder. Each write
// replaces the file atomically. A file that exists but cannot be read is
// never written over: the map then runs on defaults and keeps nothing.
class MapSettings
{
public:
    static constexpr const char *kFileName = "Kelvora_map.ini";

    explicit MapSettings(const QString &dataFolder);

    const QString &path() const { return m_config.path(); }
    // False when the file exists but cannot be read; writes are refused.
    bool writable() const;
    // Why the last write failed (empty after a good one).
    const QString &lastError() const { return m_lastError; }

    QString host() const;
    quint16 port() const;
    bool setServer(const QString &host, quint16 port);

    QString planFile() const;
    bool setPlanFile(const QString &path);

    QByteArray windowGeometry() const;
    bool setWindowGeometry(const QByteArray &state);
    QByteArray splitterState() const;
    bool setSplitterState(const QByteArray &state);

    // Positions by long address; malformed entries are left out.
    QHash<qint64, QPointF> positions() const;
    bool setPosition(qint64 address, const QPointF &relative);
    bool removePosition(qint64 address);

    // A host name or address we are willing to connect to.
    static bool validHost(const QString &host);

private:
    QList<qint64> placedList() const;
    bool writePlacedList(const QList<qint64> &list);
    bool check(bool ok);

    Config m_config;
    QString m_lastError;
};

} // namespace kelvora::map
