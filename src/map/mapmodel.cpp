/*
 * Merges the decoded lines of the TCP server and the messages of the broker's sites into one table
 * of samplers and announces changes by signals. applyLine finds or adds a sampler by its address,
 * applySiteMessage by a key from siteKey, and both hand live values to setValue, which runs the
 * colour rule. Rows of the device file wait in m_devices, so they may come before or after their
 * sampler. A directly connected slot runs inside an emit and may add samplers, so a pointer into
 * m_samplers holds only until the next insertion.
 */
#include "map/mapmodel.h"

#include "base/clock.h"
#include "devices/kelvoradevice.h"
#include "devices/longaddress.h"

namespace kelvora::map {

MapModel::MapModel(QObject *parent) : QObject(parent) {}

MapSampler *MapModel::samplerFor(qint64 address, bool seen)
{
    auto it = m_samplers.find(address);
    if (it == m_samplers.end()) {
        // Samplers already known keep working when the table is full. m_ignored counts refusals,
        // so one address refused three times counts as 3.
        if (m_samplers.size() >= kMaxSamplers) {
            ++m_ignored;
            return nullptr;
        }
        MapSampler s;
        s.address = address;
        applyDeviceInfo(address, s);
        it = m_samplers.insert(address, s);
        m_order.append(address);
        it->seen = seen;
        Q_EMIT samplerAdded(address);
        // A slot may have added samplers meanwhile, which moves the hash's
        // entries: look this one up again.
        it = m_samplers.find(address);
        return it == m_samplers.end() ? nullptr : &*it;
    }
    if (seen && !it->seen) {
        it->seen = true;
        Q_EMIT samplerChanged(address);
        it = m_samplers.find(address);
    }
    return &*it;
}

MapSampler *MapModel::ensureSampler(qint64 address)
{
    return samplerFor(address, false);
}

void MapModel::applyDeviceInfo(qint64 key, MapSampler &s)
{
    const auto d = m_devices.constFind(key);
    if (d == m_devices.constEnd()) {
        // A sampler dropped from the device file keeps its last value, which displayColour then
        // shows as Unrated while it is current.
        s.name.clear();
        s.location.clear();
        s.rated = false;
        return;
    }
    s.name = d->name;
    s.location = d->location;
    if (!s.rated)
        s.rule = EarColourRule(); // levels counted without thresholds do not count
    s.rated = true;
    // New thresholds apply from the next level on, as on Kelvora's panel;
    // the count of high levels carries on.
    s.rule.setThresholds(d->low, d->high, d->highCount);
}

void MapModel::applyLine(const MapLine &line)
{
    switch (line.kind) {
    case MapLine::Data: {
        ++m_dataLines;
        MapSampler *s = samplerFor(line.address, true);
        if (!s)
            return;
        setValue(line.address, *s, line.laeq, line.lcpeak, line.timeText);
        return;
    }
    case MapLine::HistoryData:
        // History fills Kelvora's day files; it says nothing about now.
        ++m_historyLines;
        samplerFor(line.address, true);
        return;
    case MapLine::NoConnSampler: {
        MapSampler *s = samplerFor(line.address, true);
        // Only the change to silent is announced; a repeated line changes nothing. setValue lifts
        // the flag with the next live value.
        if (s && !s->silent) {
            s->silent = true;
            Q_EMIT samplerChanged(line.address);
        }
        return;
    }
    case MapLine::NoConnController:
        m_controllerLineMSecs = Clock::nowMSecs();
        m_controllerTimeText = line.timeText;
        Q_EMIT controllerChanged();
        return;
    case MapLine::Greeting:
    case MapLine::Malformed:
        return;
    }
}

void MapModel::setValue(qint64 key, MapSampler &s, double laeq, double lcpeak, const QString &timeText)
{
    s.hasValue = true;
    s.laeq = laeq;
    s.lcpeak = lcpeak;
    if (timeText != m_lastTimeText) {
        // The samplers of one second share their time text.
        m_lastTimeText = timeText;
        m_lastTime = parseLineTime(timeText);
        // A text parseLineTime cannot read is tried as ISO 8601; if that fails too, the time stays
        // invalid and valueAgeMSecs goes by receivedMSecs.
        if (!m_lastTime.isValid())
            m_lastTime = QDateTime::fromString(timeText, Qt::ISODate);
    }
    s.timeText = timeText;
    s.time = m_lastTime;
    s.receivedMSecs = Clock::nowMSecs();
    s.silent = false;
    // The rule carries a count of high levels from value to value, so it is stepped once per live
    // value and not for history.
    s.valueColour = s.rule.step(laeq);
    Q_EMIT samplerChanged(key);
}

void MapModel::noteSite(const QString &site)
{
    if (!m_sites.contains(site)) {
        m_sites << site;
        Q_EMIT siteChanged(site);
    }
}

qint64 MapModel::siteKey(const QString &site, qint64 address, bool create)
{
    const QString id = site + QLatin1Char('/') + QString::number(address);
    if (const auto it = m_siteKeys.constFind(id); it != m_siteKeys.constEnd())
        return *it;
    if (!create || m_samplers.size() >= kMaxSamplers) {
        if (create)
            ++m_ignored;
        return 0;
    }
    noteSite(site);
    // Keys start at 1, which leaves 0 free to mean that there is no sampler.
    const qint64 key = m_nextSiteKey++;
    m_siteKeys.insert(id, key);
    MapSampler s;
    s.address = address;
    s.site = site;
    m_samplers.insert(key, s);
    m_order.append(key);
    Q_EMIT samplerAdded(key);
    return key;
}

void MapModel::applySiteMessage(const MqttSiteMessage &m)
{
    if (m.kind == MqttSiteMessage::Status) {
        noteSite(m.site);
        // For a site without an entry value() returns the opposite of m.online, so the first
        // status counts as a change even when it says offline.
        if (m_siteOnline.value(m.site, !m.online) != m.online) {
            m_siteOnline.insert(m.site, m.online);
            Q_EMIT siteChanged(m.site);
        }
        return;
    }
    if (m.kind != MqttSiteMessage::Level && m.kind != MqttSiteMessage::Device)
        return;
    const qint64 key = siteKey(m.site, m.address, true);
    // Looked up after siteKey, because its samplerAdded may lead a slot to add samplers, and an
    // insertion invalidates the iterators of a QHash.
    auto it = m_samplers.find(key);
    if (key == 0 || it == m_samplers.end())
        return;
    MapSampler &s = *it;
    s.seen = true;
    if (m.kind == MqttSiteMessage::Device) {
        if (m.hasThresholds)
            m_devices.insert(key, DeviceInfo{m.name, m.location, m.low, m.high, m.highCount});
        else
            m_devices.remove(key);
        applyDeviceInfo(key, s);
        // Without thresholds applyDeviceInfo finds no entry and clears both texts, so they are put
        // back after it; rated stays false.
        if (!m.hasThresholds) {
            s.name = m.name;
            s.location = m.location;
        }
        if (!m.live && !s.silent)
            s.silent = true;
        Q_EMIT samplerChanged(key);
        return;
    }
    if (s.name.isEmpty() && !m.name.isEmpty()) {
        s.name = m.name;
        Q_EMIT samplerChanged(key);
    }
    if (!m.current) {
        // Like history lines of the TCP server: they fill stores, not the map.
        ++m_historyLines;
        return;
    }
    ++m_dataLines;
    setValue(key, s, m.laeq, m.lcpeak, m.timeText);
}

void MapModel::setDevices(const QList<DeviceFile::Row> &rows)
{
    m_devices.clear();
    for (const DeviceFile::Row &r : rows) {
        if (!devtype::hasPanelPlace(r.type) || m_devices.contains(r.longAddress))
            continue; // Kelvora's panel takes the first row of an address
        m_devices.insert(r.longAddress, DeviceInfo{r.name, r.location, r.alarmLow, r.alarmHigh, r.alarmHighCount});
    }
    // Walks a copy, since a slot of samplerChanged may add samplers and so append to m_order.
    const QList<qint64> order = m_order;
    for (qint64 a : order) {
        auto it = m_samplers.find(a);
        if (it == m_samplers.end())
            continue;
        if (!it->site.isEmpty())
            continue; // described by their site on the broker
        applyDeviceInfo(a, *it);
        Q_EMIT samplerChanged(a);
    }
}

void MapModel::setServerConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    // silent outlasts the reconnection, so a sampler stays Silent until its own next value. No
    // samplerChanged is emitted here; a view has to redraw on connectionChanged.
    if (!connected) {
        m_controllerLineMSecs = 0;
        for (MapSampler &s : m_samplers)
            s.silent = true;
    }
    Q_EMIT connectionChanged(connected);
}

void MapModel::setPosition(qint64 address, const QPointF &relative)
{
    MapSampler *s = ensureSampler(address);
    if (!s)
        return;
    // Clamped to the plan: (1.2, -0.1) is stored as (1, 0).
    s->position = QPointF(qBound(0.0, relative.x(), 1.0), qBound(0.0, relative.y(), 1.0));
    Q_EMIT samplerChanged(address);
}

void MapModel::clearPosition(qint64 address)
{
    auto it = m_samplers.find(address);
    if (it == m_samplers.end() || !it->position)
        return;
    it->position.reset();
    Q_EMIT samplerChanged(address);
}

const MapSampler *MapModel::sampler(qint64 address) const
{
    const auto it = m_samplers.constFind(address);
    return it == m_samplers.constEnd() ? nullptr : &*it;
}

QString MapModel::displayName(qint64 address) const
{
    const MapSampler *s = sampler(address);
    if (s && !s->name.isEmpty())
        return s->name;
    // The key of a site's sampler is not its address, so the stored address is shown; for an
    // unknown key the number itself is formatted.
    return FormatLongAddress(s ? s->address : address);
}

LevelColour MapModel::displayColour(qint64 address) const
{
    const MapSampler *s = sampler(address);
    // Tested before Unrated, so a sampler without thresholds also turns Silent when its value is
    // stale.
    if (!s || !m_connected || s->silent || !s->hasValue)
        return LevelColour::Silent;
    if (!s->rated)
        return LevelColour::Unrated;
    return s->valueColour;
}

bool MapModel::controllerMissing() const
{
    // A line received at 100000 ms warns up to and including 115000 ms. No signal marks the end,
    // so the caller has to ask again.
    return m_controllerLineMSecs != 0 && Clock::nowMSecs() - m_controllerLineMSecs <= kControllerWarningMSecs;
}

} // namespace kelvora::map
