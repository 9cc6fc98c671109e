#pragma once

#include "devices/devicefile.h"
#include "map/levelcolour.h"
#include "map/mapline.h"
#include "map/mapmqttsource.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvora::map {

// What the map knows of one sampler.
struct MapSampler
{
    qint64 address = 0;
    // The Kelvora site on the broker it belongs to; empty for the samplers of
    // Kelvora's TCP server, which are keyed by their address alone.
    QString site;
    // From Kelvora's device file; empty name and no thresholds when the
    // file does not list the sampler.
    QString name;
    QString location;
    bool rated = false;
    EarColourRule rule;

    bool seen = false;      // a line of the server named it in this run
    bool hasValue = false;  // a live value arrived in this run
    double laeq = 0;
    double lcpeak = 0;
    QString timeText;       // the value's time as Kelvora sent it
    QDateTime time;         // the same, read back (may be invalid)
    qint64 receivedMSecs = 0; // our clock when the value arrived
    bool silent = false;    // Kelvora reports no data, or we lost Kelvora
    LevelColour valueColour = LevelColour::Green;

    // Place on the plan, as fractions of the plan's width and height.
    std::optional<QPointF> position;

    // How old the last value is: by its own time when that could be read
    // and is not ahead of our clock (Kelvora may run on another computer),
    // else by when it arrived.
    qint64 valueAgeMSecs(qint64 nowMSecs) const
    {
        qint64 at = receivedMSecs;
        if (time.isValid()) {
            const qint64 measured = time.toMSecsSinceEpoch();
            if (measured <= nowMSecs + 60000)
                at = measured;
        }
        return qMax<qint64>(0, nowMSecs - at);
    }
};

// The samplers of the map: names and thresholds from the device file, live
// values from the server's lines, and their places on the plan. Announces
// every change; knows nothing of windows or files.
class MapModel : public QObject
{
    Q_OBJECT
public:
    // A hostile or broken server could name any number of addresses; beyond
    // this many the rest are ignored (Kelvora itself shows at most 70).
    static constexpr int kMaxSamplers = 500;
    // Kelvora repeats "NOCONN;...;CC" every 5 seconds while its controller
    // is away; the warning stays this long after the last one.
    static constexpr qint64 kControllerWarningMSecs = 15000;

    explicit MapModel(QObject *parent = nullptr);

    // Samplers are known by a key: their address for Kelvora's TCP server,
    // a number of the model's own for the samplers of a broker's sites (two
    // sites may have samplers of the same address).
    void applyLine(const MapLine &line);
    void applySiteMessage(const MqttSiteMessage &message);
    // The key of a site's sampler; 0 when there is none and create is false
    // or the model is full.
    qint64 siteKey(const QString &site, qint64 address, bool create);
    // The sites heard of, in the order they were first heard of, and whether
    // each says it is online.
    const QStringList &sites() const { return m_sites; }
    bool siteOnline(const QString &site) const { return m_siteOnline.value(site, false); }
    // Names and thresholds of the measuring devices in the device file.
    void setDevices(const QList<DeviceFile::Row> &rows);
    // Losing the server makes every value stale until the next one arrives.
    void setServerConnected(bool connected);
    bool serverConnected() const { return m_connected; }

    // Adds a sampler that is placed on the plan but not yet seen.
    MapSampler *ensureSampler(qint64 address);
    void setPosition(qint64 address, const QPointF &relative);
    void clearPosition(qint64 address);

    const MapSampler *sampler(qint64 address) const;
    // In the order the map first heard of them.
    const QList<qint64> &addresses() const { return m_order; }
    int ignoredAddresses() const { return m_ignored; }

    QString displayName(qint64 address) const;
    // The colour to draw now: Silent without a current value.
    LevelColour displayColour(qint64 address) const;

    bool controllerMissing() const;
    const QString &controllerTimeText() const { return m_controllerTimeText; }

    // Counted lines of this run.
    quint64 dataLines() const { return m_dataLines; }
    quint64 historyLines() const { return m_historyLines; }

Q_SIGNALS:
    void samplerAdded(qint64 address);
    void samplerChanged(qint64 address);
    void controllerChanged();
    void siteChanged(const QString &site);
    void connectionChanged(bool connected);

private:
    MapSampler *samplerFor(qint64 address, bool seen);
    void applyDeviceInfo(qint64 key, MapSampler &s);
    void setValue(qint64 key, MapSampler &s, double laeq, double lcpeak, const QString &timeText);
    void noteSite(const QString &site);

    struct DeviceInfo
    {
        QString name;
        QString location;
        int low = 0;
        int high = 0;
        int highCount = 1;
    };

    QHash<qint64, MapSampler> m_samplers;
    QList<qint64> m_order;
    QHash<qint64, DeviceInfo> m_devices;
    bool m_connected = false;
    qint64 m_controllerLineMSecs = 0;
    QString m_controllerTimeText;
    QString m_lastTimeText;
    QDateTime m_lastTime;
    int m_ignored = 0;
    QHash<QString, qint64> m_siteKeys; // "site/address" -> key
    qint64 m_nextSiteKey = 1;
    QStringList m_sites;
    QHash<QString, bool> m_siteOnline;
    quint64 m_dataLines = 0;
    quint64 m_historyLines = 0;
};

} // namespace kelvora::map
