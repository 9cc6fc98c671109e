/*
 * Turns the map's INI entries into checked values and writes changes back. Getters replace a
 * malformed host, port or topic prefix with its default, so callers get usable parameters whatever
 * was typed into the file. Setters ask writable() first and pass their outcome through check(),
 * which keeps the text behind lastError(). A sampler's place is stored in two parts, a key in a
 * list and an "x;y" entry under that key, and it counts only when both can be read; the order of
 * writes in the set and remove methods rests on that.
 */
#include "map/mapsettings.h"

#include "devices/longaddress.h"
#include "map/mapline.h"
#include "outputs/outputkeys.h"
#include "outputs/mqtt/mqttkeys.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace kelvora::map {

namespace {

QString positionKey(qint64 address)
{
    return FormatLongAddress(address);
}

// Takes exactly two numbers from 0 to 1 around one semicolon: "0.25;0.5" gives (0.25, 0.5), while
// "0.25" or "1.2;0.5" gives false and leaves *out untouched.
bool parsePosition(const QString &text, QPointF *out)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() != 2)
        return false;
    bool okX = false, okY = false;
    const double x = parts[0].trimmed().toDouble(&okX);
    const double y = parts[1].trimmed().toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1)
        return false;
    *out = QPointF(x, y);
    return true;
}

} // namespace

MapSettings::MapSettings(const QString &dataFolder)
    : m_config(dataFolder + QLatin1String(kFileName))
{
}

bool MapSettings::writable() const
{
    // The test is whether the file can be read, not whether it can be written: a missing file
    // passes, and a failing write shows in the result of the write itself.
    QFile f(path());
    if (!f.exists())
        return true;
    return f.open(QIODevice::ReadOnly);
}

// Hands `ok` back unchanged after setting or clearing m_lastError, so a setter can end with
// `return check(...)`.
bool MapSettings::check(bool ok)
{
    m_lastError = ok ? QString() : QStringLiteral("cannot write %1").arg(path());
    return ok;
}

bool MapSettings::validHost(const QString &host)
{
    // Leaves room for names, IPv4 addresses and bracketed IPv6 addresses; a slash is not in the
    // set, so a whole URL is refused.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._:\\-\\[\\]]{1,253}$"));
    return re.match(host).hasMatch();
}

QString MapSettings::host() const
{
    const QString h = m_config.read(mapcfg::ServerHost).trimmed();
    return validHost(h) ? h : QString::fromLatin1(mapcfg::ServerHost.def);
}

quint16 MapSettings::port() const
{
    // The range is tested on the int, before the cast: 65537 would otherwise wrap to port 1.
    const int p = m_config.read(mapcfg::ServerPort);
    return static_cast<quint16>(p >= 1 && p <= 65535 ? p : mapcfg::ServerPort.def);
}

bool MapSettings::setServer(const QString &host, quint16 port)
{
    // The host is not trimmed here as it is on reading, so a name with a space around it is
    // refused.
    if (!writable() || !validHost(host) || port == 0)
        return check(false);
    return check(m_config.write(mapcfg::ServerHost, host) && m_config.write(mapcfg::ServerPort, port));
}

bool MapSettings::useBroker() const
{
    // Any text other than "mqtt", in whatever case, selects the data server.
    return m_config.read(mapcfg::ServerSource).trimmed().compare(QLatin1String("mqtt"), Qt::CaseInsensitive) == 0;
}

MapMqttSource::Params MapSettings::brokerParams() const
{
    MapMqttSource::Params p;
    const QString h = m_config.read(mapcfg::MqttHost).trimmed();
    p.host = validHost(h) ? h : QString::fromLatin1(mapcfg::MqttHost.def);
    const int port = m_config.read(mapcfg::MqttPort);
    p.port = port >= 1 && port <= 65535 ? port : mapcfg::MqttPort.def;
    p.tls = m_config.read(mapcfg::MqttTls) != 0;
    p.caFile = m_config.read(mapcfg::MqttCaFile).trimmed();
    p.user = m_config.read(mapcfg::MqttUser).trimmed();
    // An unset variable gives an empty password.
    p.password = qEnvironmentVariable(mapcfg::MqttPasswordVariable);
    // The prefix is one or more topic levels without wildcards.
    static const QRegularExpression prefixRe(QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*$"));
    // "plant/hall1" passes; "/plant", "plant//hall1" and "plant/#" fall back to the default, as
    // does a prefix longer than 100 characters.
    const QString prefix = m_config.read(mapcfg::TopicPrefix).trimmed();
    p.prefix = prefix.size() <= 100 && prefixRe.match(prefix).hasMatch() ? prefix
                                                                         : QString::fromLatin1(mapcfg::TopicPrefix.def);
    return p;
}

QString MapSettings::planFile() const
{
    return m_config.read(mapcfg::PlanFile);
}

bool MapSettings::setPlanFile(const QString &path)
{
    return check(writable() && m_config.write(mapcfg::PlanFile, path));
}

QByteArray MapSettings::windowGeometry() const
{
    // The state is binary, so it is kept as Base64 to fit in an INI text value.
    return QByteArray::fromBase64(m_config.read(mapcfg::WindowGeometry).toLatin1());
}

bool MapSettings::setWindowGeometry(const QByteArray &state)
{
    return check(writable() && m_config.write(mapcfg::WindowGeometry, QString::fromLatin1(state.toBase64())));
}

QByteArray MapSettings::splitterState() const
{
    return QByteArray::fromBase64(m_config.read(mapcfg::SplitterState).toLatin1());
}

bool MapSettings::setSplitterState(const QByteArray &state)
{
    return check(writable() && m_config.write(mapcfg::SplitterState, QString::fromLatin1(state.toBase64())));
}

// Keeps the order of the file, skips entries that do not parse and drops repeats, so each address
// comes out once.
QList<qint64> MapSettings::placedList() const
{
    QList<qint64> out;
    const QStringList items = m_config.read(mapcfg::Placed).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        qint64 a = 0;
        const QByteArray text = item.trimmed().toLatin1();
        if (parseLongAddress(text, &a) && !out.contains(a))
            out << a;
    }
    return out;
}

bool MapSettings::writePlacedList(const QList<qint64> &list)
{
    QStringList items;
    for (qint64 a : list)
        items << positionKey(a);
    return m_config.write(mapcfg::Placed, items.join(QLatin1Char(',')));
}

QHash<qint64, QPointF> MapSettings::positions() const
{
    QHash<qint64, QPointF> out;
    const QString section = QLatin1String(mapcfg::PositionsSection);
    for (qint64 a : placedList()) {
        QPointF p;
        // A listed address without an entry reads as an empty text, which parsePosition() refuses,
        // so it is left out of the result.
        if (parsePosition(m_config.ini().readString(section, positionKey(a), QString()), &p))
            out.insert(a, p);
    }
    return out;
}

bool MapSettings::setPosition(qint64 address, const QPointF &relative)
{
    if (!writable())
        return check(false);
    // Clamping keeps what is written within the range parsePosition() accepts: a sampler dropped
    // at 1.3 is stored as "1.00000" and can be read back.
    const double x = qBound(0.0, relative.x(), 1.0);
    const double y = qBound(0.0, relative.y(), 1.0);
    const QString value = QString::number(x, 'f', 5) + QLatin1Char(';') + QString::number(y, 'f', 5);
    // The position first, then the list that makes it count: a crash in
    // between leaves an unused key, never a listed sampler without a place.
    if (!m_config.ini().writeString(QLatin1String(mapcfg::PositionsSection), positionKey(address), value))
        return check(false);
    QList<qint64> list = placedList();
    // A sampler that is merely moved is already listed, so the one write above is enough.
    if (list.contains(address))
        return check(true);
    list << address;
    return check(writePlacedList(list));
}

bool MapSettings::removePosition(qint64 address)
{
    if (!writable())
        return check(false);
    QList<qint64> list = placedList();
    // Removing an address that is not listed succeeds without writing anything.
    if (!list.removeAll(address))
        return check(true);
    // The reverse of setPosition(): the address leaves the list first, so a failure after this
    // point leaves an unused entry, not a listed address without a place.
    if (!writePlacedList(list))
        return check(false);
    return check(m_config.ini().writeString(QLatin1String(mapcfg::PositionsSection), positionKey(address), QString()));
}

} // namespace kelvora::map

namespace kelvora::map {

// The cast to unsigned gives negative addresses a plain hex form, and the padding fixes the width
// that placedSiteList() tests for: site "north" with address 26 gives "north.000000000000001a",
// and address -1 ends in sixteen f's.
QString MapSettings::siteKey(const QString &site, qint64 address)
{
    return site + QLatin1Char('.') + QString::number(static_cast<quint64>(address), 16).rightJustified(16, QLatin1Char('0'));
}

QStringList MapSettings::placedSiteList() const
{
    QStringList out;
    const QStringList items = m_config.read(mapcfg::PlacedSites).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const QString key = item.trimmed();
        const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
        // Requires a site before the last dot and 16 characters after it. "north.000000000000001a"
        // has 22 characters with the dot at index 5, and 22 - 5 - 1 = 16.
        if (dot > 0 && MapMqttSource::validSite(key.left(dot)) && key.size() - dot - 1 == 16 && !out.contains(key))
            out << key;
    }
    return out;
}

QHash<QString, QPointF> MapSettings::sitePositions() const
{
    QHash<QString, QPointF> out;
    const QString section = QLatin1String(mapcfg::PositionsSection);
    for (const QString &key : placedSiteList()) {
        QPointF p;
        if (parsePosition(m_config.ini().readString(section, key, QString()), &p))
            out.insert(key, p);
    }
    return out;
}

bool MapSettings::setSitePosition(const QString &site, qint64 address, const QPointF &relative)
{
    // placedSiteList() drops keys whose site fails validSite(), so such a site is refused before
    // anything is stored under it.
    if (!writable() || !MapMqttSource::validSite(site))
        return check(false);
    const QString key = siteKey(site, address);
    const double x = qBound(0.0, relative.x(), 1.0);
    const double y = qBound(0.0, relative.y(), 1.0);
    const QString value = QString::number(x, 'f', 5) + QLatin1Char(';') + QString::number(y, 'f', 5);
    // Position before list, for the same reason as in setPosition().
    if (!m_config.ini().writeString(QLatin1String(mapcfg::PositionsSection), key, value))
        return check(false);
    QStringList list = placedSiteList();
    if (list.contains(key))
        return check(true);
    list << key;
    return check(m_config.write(mapcfg::PlacedSites, list.join(QLatin1Char(','))));
}

bool MapSettings::removeSitePosition(const QString &site, qint64 address)
{
    if (!writable())
        return check(false);
    const QString key = siteKey(site, address);
    QStringList list = placedSiteList();
    if (!list.removeAll(key))
        return check(true);
    // List before position, as in removePosition().
    if (!m_config.write(mapcfg::PlacedSites, list.join(QLatin1Char(','))))
        return check(false);
    return check(m_config.ini().writeString(QLatin1String(mapcfg::PositionsSection), key, QString()));
}

} // namespace kelvora::map
