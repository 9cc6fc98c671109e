/*
 * Joins the parts of the map: levels come either from the TCP connection or from an MQTT broker,
 * start() picks one by the settings, and both feed the same model. start() settles the plan and
 * the saved positions before it starts the source, so that the first levels meet samplers already
 * placed. Placing and removing change the model first and then save; a failed save is reported but
 * does not undo the change. In a demo over TCP, samplers without a position get one when their
 * first line arrives.
 */
#include "map/mapcore.h"

#include "base/appenvironment.h"
#include "map/demolayout.h"

#include <QDir>
#include <QFileInfo>

namespace kelvora::map {

MapCore::MapCore(const MapOptions &options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_settings(options.dataFolder),
      m_log(options.dataFolder),
      m_devices(options.dataFolder),
      m_model(this),
      m_connection(this),
      m_broker(this)
{
    connect(&m_broker, &MapMqttSource::messageReceived, this, &MapCore::onSiteMessage);
    connect(&m_broker, &MapMqttSource::logLine, &m_log, &MapLog::write);
    // Both sources set the same flag in the model. That works because start() starts only one of
    // them.
    connect(&m_broker, &MapMqttSource::stateChanged, this, [this](MapMqttSource::State s) {
        m_model.setServerConnected(s == MapMqttSource::State::Connected);
    });
    connect(&m_connection, &MapConnection::lineReceived, this, &MapCore::onLine);
    connect(&m_connection, &MapConnection::logLine, &m_log, &MapLog::write);
    connect(&m_connection, &MapConnection::stateChanged, this, [this](MapConnection::State s) {
        m_model.setServerConnected(s == MapConnection::State::Connected);
    });
    connect(&m_devices, &DeviceFileReader::logLine, &m_log, &MapLog::write);
    connect(&m_devices, &DeviceFileReader::devicesChanged, this, [this](const QList<DeviceFile::Row> &rows) {
        // A broker's sites describe their samplers themselves.
        if (!m_useBroker)
            m_model.setDevices(rows);
    });
}

MapCore::~MapCore()
{
    // Stopping here lets the last state changes reach the model and the log while all members
    // still exist.
    m_connection.stop();
    m_broker.stop();
}

QString MapCore::resolveDataFolder(const QString &option, bool demo)
{
    const QString o = option.trimmed();
    if (o.isEmpty())
        return AppEnvironment::dataFolderFor(demo ? QStringLiteral("kelvora-demo") : QStringLiteral("kelvora"));
    // A bare name such as "site2" is looked up under the user's data location, while "." and ".."
    // are paths although they have no slash. With /srv as the current folder, "maps/" and "./maps"
    // both give /srv/maps/.
    if (!o.contains(QLatin1Char('/')) && !o.contains(QLatin1Char('\\')) && o != QLatin1String(".")
        && o != QLatin1String(".."))
        return AppEnvironment::dataFolderFor(o);
    return QDir::cleanPath(QFileInfo(o).absoluteFilePath()) + QLatin1Char('/');
}

void MapCore::start()
{
    m_log.write(QStringLiteral("Noise map started on %1").arg(m_options.dataFolder));
    if (!m_settings.writable())
        m_log.write(QStringLiteral("%1 cannot be read; the map runs on defaults and keeps nothing this time")
                        .arg(m_settings.path()));

    // Set before load(), because the devicesChanged handler reads it to decide whether the rows go
    // to the model.
    m_useBroker = m_settings.useBroker();
    if (!m_useBroker) {
        m_devices.load();
        m_devices.watch();
    }

    m_planFile = m_settings.planFile();
    const QHash<qint64, QPointF> positions = m_settings.positions();
    const QString demoPlan = DemoLayout::planPath();
    // A saved plan path that names the demo plan's former place is moved to the present one, with
    // or without --demo. It stays as it is when no demo plan is found.
    if (m_planFile == DemoLayout::formerPlanPath() && !demoPlan.isEmpty()) {
        m_planFile = demoPlan;
        m_settings.setPlanFile(m_planFile);
    }
    if (m_options.demo) {
        if (demoPlan.isEmpty())
            m_log.write(QStringLiteral("The demo plan (map/demoplan.svg) is missing from the shared files: the map "
                                       "shows no plan"));
        // Only an empty setting is filled in; a plan the user has chosen is kept even with --demo.
        if (m_planFile.isEmpty() && !demoPlan.isEmpty()) {
            m_planFile = demoPlan;
            m_settings.setPlanFile(m_planFile);
        }
        // The demo places its samplers once, on the first start on the demo plan.
        m_demoPlacing = positions.isEmpty() && !demoPlan.isEmpty() && m_planFile == demoPlan;
    }
    if (m_useBroker) {
        // The sites' samplers are placed by site and address; the demo
        // placing is for Kelvora's own demo over TCP.
        m_demoPlacing = false;
        const QHash<QString, QPointF> sitePositions = m_settings.sitePositions();
        for (auto it = sitePositions.constBegin(); it != sitePositions.constEnd(); ++it) {
            // Cut at the last dot, so a site name may hold dots itself: "hall.a.1F" is site
            // "hall.a" and address 0x1F. The address is read unsigned because it may use all 64
            // bits, and the cast then gives the same signed value as parseLongAddress().
            const qsizetype dot = it.key().lastIndexOf(QLatin1Char('.'));
            bool ok = false;
            const qint64 address = static_cast<qint64>(it.key().mid(dot + 1).toULongLong(&ok, 16));
            if (!ok || address == 0)
                continue;
            if (const qint64 key = m_model.siteKey(it.key().left(dot), address, true))
                m_model.setPosition(key, it.value());
        }
        const MapMqttSource::Params p = m_settings.brokerParams();
        m_log.write(QStringLiteral("The levels come from the MQTT broker %1:%2 (%3, topics %4/...)")
                        .arg(p.host)
                        .arg(p.port)
                        .arg(p.tls ? QStringLiteral("TLS") : QStringLiteral("no TLS"), p.prefix));
        if (!m_options.host.isEmpty() || m_options.port)
            m_log.write(QStringLiteral("--host and --port name Kelvora's TCP server; with Source=mqtt they are not "
                                       "used"));
        m_broker.setParams(p);
        m_broker.start();
        // Leaves the TCP connection Idle, so it cannot feed the model beside the broker.
        return;
    }
    for (auto it = positions.constBegin(); it != positions.constEnd(); ++it)
        m_model.setPosition(it.key(), it.value());

    // Host and port are overridden separately: --port alone keeps the host from the settings.
    m_connection.setServer(m_options.host.isEmpty() ? m_settings.host() : m_options.host,
                           m_options.port ? m_options.port : m_settings.port());
    m_connection.start();
}

void MapCore::stop()
{
    m_connection.stop();
    m_broker.stop();
}

void MapCore::setPlanFile(const QString &path)
{
    if (path == m_planFile)
        return;
    m_planFile = path;
    // The demo's spots belong to the demo plan, so placing ends once another plan is chosen.
    m_demoPlacing = false;
    if (!m_settings.setPlanFile(path))
        saveFailed();
    Q_EMIT planFileChanged(path);
}

void MapCore::placeSampler(qint64 key, const QPointF &relative)
{
    m_model.setPosition(key, relative);
    // The position is read back from the model, so what is saved is what the map shows. An unknown
    // sampler or one left without a position saves nothing.
    const MapSampler *s = m_model.sampler(key);
    if (!s || !s->position)
        return;
    // A sampler without a site is stored by address alone; one from a broker needs its site as
    // well.
    const bool saved = s->site.isEmpty() ? m_settings.setPosition(s->address, *s->position)
                                         : m_settings.setSitePosition(s->site, s->address, *s->position);
    if (!saved)
        saveFailed();
}

void MapCore::removeFromPlan(qint64 key)
{
    const MapSampler *s = m_model.sampler(key);
    if (!s)
        return;
    // Copied while the pointer is known to be good; s is not used again once the model has
    // changed.
    const QString site = s->site;
    const qint64 address = s->address;
    m_model.clearPosition(key);
    const bool saved = site.isEmpty() ? m_settings.removePosition(address) : m_settings.removeSitePosition(site, address);
    if (!saved)
        saveFailed();
}

void MapCore::onSiteMessage(const MqttSiteMessage &message)
{
    m_model.applySiteMessage(message);
}

bool MapCore::setServer(const QString &host, quint16 port)
{
    if (!MapSettings::validHost(host) || port == 0)
        return false;
    if (!m_settings.setServer(host, port))
        saveFailed();
    // The saved server now replaces one given on the command line for this run.
    m_options.host.clear();
    m_options.port = 0;
    // Reconnects a running connection. With a broker in use the connection is Idle and only keeps
    // the values.
    m_connection.setServer(host, port);
    return true;
}

void MapCore::saveFailed()
{
    const QString text = QStringLiteral("The map's settings could not be saved to %1").arg(m_settings.path());
    // Logged once per run, but the signal goes out on each failure so the user sees it every time.
    if (!m_reportedUnwritable)
        m_log.write(text);
    m_reportedUnwritable = true;
    Q_EMIT problem(text);
}

void MapCore::onLine(const MapLine &line)
{
    // The model takes the line first, because placeForDemo() looks the sampler up there.
    m_model.applyLine(line);
    if (m_demoPlacing && (line.kind == MapLine::Data || line.kind == MapLine::NoConnSampler))
        placeForDemo(line.address);
}

void MapCore::placeForDemo(qint64 address)
{
    if (m_demoHandled.contains(address))
        return;
    // Marked before anything else, so each address gets one try and a sampler the user takes off
    // the plan is not put back by its next line.
    m_demoHandled.insert(address);
    const MapSampler *s = m_model.sampler(address);
    if (!s || s->position)
        return;
    QList<QPointF> taken;
    for (qint64 a : m_model.addresses())
        if (const MapSampler *o = m_model.sampler(a); o && o->position)
            taken << *o->position;
    QPointF spot;
    if (!DemoLayout::spotFor(s->name, taken, &spot)) {
        m_demoPlacing = false;
        return;
    }
    // Saved like a placing by hand, so the next start finds positions and does not place the demo
    // again.
    placeSampler(address, spot);
}

} // namespace kelvora::map
