#pragma once

#include "map/devicefilereader.h"
#include "map/mapconnection.h"
#include "map/maplog.h"
#include "map/mapmodel.h"
#include "map/mapmqttsource.h"
#include "map/mapsettings.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace kelvora::map {

// How the map was started.
struct MapOptions
{
    QString dataFolder;  // Kelvora's data folder, absolute, with a trailing '/'
    bool demo = false;   // first start on the demo plan with the samplers placed
    QString host;        // for this run instead of the INI's (empty: the INI's)
    quint16 port = 0;    // likewise (0: the INI's)
};

// The map without its windows: owns the settings, the log, the reader of
// Kelvora's device file, the connection and the model, and wires them. The
// window shows the model and calls the operations below.
class MapCore : public QObject
{
    Q_OBJECT
public:
    explicit MapCore(const MapOptions &options, QObject *parent = nullptr);
    ~MapCore() override;

    // Kelvora's data folder from the command line: a folder name under the
    // user's data location ("kelvora-demo") or a path. Without one, Kelvora's
    // own folder, or its demo folder for a demo.
    static QString resolveDataFolder(const QString &option, bool demo);

    const MapOptions &options() const { return m_options; }
    MapModel &model() { return m_model; }
    MapConnection &connection() { return m_connection; }
    // The broker, when the levels come from one ([Server] Source=mqtt).
    MapMqttSource &broker() { return m_broker; }
    bool usesBroker() const { return m_useBroker; }
    MapSettings &settings() { return m_settings; }
    MapLog &log() { return m_log; }
    DeviceFileReader &devices() { return m_devices; }

    // Reads the device file and the placed samplers, follows the device
    // file, and connects.
    void start();
    void stop();

    QString planFile() const { return m_planFile; }
    // Remembers the plan the window now shows.
    void setPlanFile(const QString &path);

    // By the model's key of the sampler (see MapModel).
    void placeSampler(qint64 key, const QPointF &relative);
    void removeFromPlan(qint64 key);

    // Saves the server and connects to it.
    bool setServer(const QString &host, quint16 port);

Q_SIGNALS:
    void planFileChanged(const QString &path);
    // A setting could not be saved (shown on the status line).
    void problem(const QString &text);

private:
    void onLine(const MapLine &line);
    void onSiteMessage(const MqttSiteMessage &message);
    void placeForDemo(qint64 address);
    void saveFailed();

    MapOptions m_options;
    MapSettings m_settings;
    MapLog m_log;
    DeviceFileReader m_devices;
    MapModel m_model;
    MapConnection m_connection;
    MapMqttSource m_broker;
    bool m_useBroker = false;
    QString m_planFile;
    // Demo: samplers are placed as they are first seen, until the places run out.
    bool m_demoPlacing = false;
    QSet<qint64> m_demoHandled;
    bool m_reportedUnwritable = false;
};

} // namespace kelvora::map
