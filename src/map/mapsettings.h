#pragma once

#include "base/config.h"
#include "map/mapmqttsource.h"

#include <QByteArray>
#include <QHash>
#include <QPointF>
#include <QString>

namespace kelvora::map {

// Every section and key of the map's own INI file, with its default.
namespace mapcfg {
inline constexpr cfg::TextKey ServerHost{"Server", "Host", "127.0.0.1"};
inline constexpr cfg::IntKey ServerPort{"Server", "Port", 6001};
// Where the levels come from: "tcp" (Kelvora's data server) or "mqtt" (a
// broker Kelvora sites publish to). The password of the broker comes from the
// environment only.
inline constexpr cfg::TextKey ServerSource{"Server", "Source", "tcp"};
inline constexpr cfg::TextKey MqttHost{"Server", "MqttHost", "127.0.0.1"};
inline constexpr cfg::IntKey MqttPort{"Server", "MqttPort", 1883};
inline constexpr cfg::IntKey MqttTls{"Server", "MqttTls", 0};
inline constexpr cfg::TextKey MqttCaFile{"Server", "MqttCaFile", ""};
inline constexpr cfg::TextKey MqttUser{"Server", "MqttUser", ""};
inline constexpr cfg::TextKey TopicPrefix{"Server", "TopicPrefix", "kelvora"};
inline constexpr const char *MqttPasswordVariable = "KELVORA_MQTT_PASSWORD";
inline constexpr cfg::TextKey PlanFile{"Plan", "File", ""};
inline constexpr cfg::TextKey WindowGeometry{"Window", "Geometry", ""};
inline constexpr cfg::TextKey SplitterState{"Window", "Splitter", ""};
// The placed samplers' addresses, comma-separated; each has a key of its
// own in the same section holding "x;y" as fractions of the plan's size.
inline constexpr cfg::TextKey Placed{"Positions", "Placed", ""};
inline constexpr const char *PositionsSection = "Positions";
// The same for the samplers of a broker's sites, as "site.address".
inline constexpr cfg::TextKey PlacedSites{"Positions", "PlacedSites", ""};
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

    // True when the levels come from an MQTT broker.
    bool useBroker() const;
    // The broker, the password from the environment.
    MapMqttSource::Params brokerParams() const;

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

    // Positions of sites' samplers by "site.address" (address as 16 hex digits).
    QHash<QString, QPointF> sitePositions() const;
    bool setSitePosition(const QString &site, qint64 address, const QPointF &relative);
    bool removeSitePosition(const QString &site, qint64 address);
    static QString siteKey(const QString &site, qint64 address);

    // A host name or address we are willing to connect to.
    static bool validHost(const QString &host);

private:
    QList<qint64> placedList() const;
    bool writePlacedList(const QList<qint64> &list);
    QStringList placedSiteList() const;
    bool check(bool ok);

    Config m_config;
    QString m_lastError;
};

} // namespace kelvora::map
