/*
 * Builds the MQTT topics and JSON payloads, as functions that keep no state. Topics grow from
 * siteTopic(), to whose result deviceTopic() and statusTopic() append. levelPayload() joins its
 * bytes by hand from timeText(), number() and originText(), while the device, status and alarm
 * payloads leave the escaping to QJsonObject.
 */
#include "outputs/mqtt/mqttmessages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace kelvora::mqttmsg {

namespace {
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, int &y, int &m, int &d)
{
    // Shifts day 0 to 0000-03-01, so that a leap day ends its year, and counts in eras of 400
    // years (146097 days). For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day
    // 1, month 1 and, as January counts to the next year, 369 + 1600 + 1 = 1970.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Writes exactly two digits and returns the place after them. v must be 0 to 99; other values
// would give characters that are not digits.
char *put2(char *p, int v)
{
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}
} // namespace

const char *originText(Origin origin)
{
    switch (origin) {
    case Origin::Live:
        return "live";
    case Origin::History:
        return "history";
    case Origin::Meter:
        return "meter";
    case Origin::Backfill:
        return "backfill";
    }
    return "live";
}

QByteArray hexAddress(qint64 longAddress)
{
    // The unsigned cast gives a negative address its two's complement digits instead of a minus
    // sign: -1 becomes sixteen f.
    return QByteArray::number(static_cast<quint64>(longAddress), 16).rightJustified(16, '0');
}

QByteArray siteTopic(const QString &prefix, const QString &site)
{
    return prefix.toUtf8() + '/' + site.toUtf8();
}

QByteArray deviceTopic(const QByteArray &siteTopic, qint64 longAddress, const char *leaf)
{
    return siteTopic + '/' + hexAddress(longAddress) + '/' + leaf;
}

QByteArray statusTopic(const QByteArray &siteTopic)
{
    return siteTopic + "/status";
}

QByteArray timeText(qint64 secs, int offset)
{
    const qint64 local = secs + offset;
    qint64 days = local / 86400;
    qint64 rest = local % 86400;
    // Division rounds towards zero, so a moment before 1970 can leave a negative rest. One second
    // before the epoch at offset 0 gives days 0 and rest -1, corrected to day -1 and 86399:
    // 1969-12-31, 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buf[32];
    char *p = buf;
    if (y < 0 || y > 9999)
        y = std::clamp(y, 0, 9999);
    p = put2(p, y / 100);
    p = put2(p, y % 100);
    *p++ = '-';
    p = put2(p, m);
    *p++ = '-';
    p = put2(p, d);
    *p++ = 'T';
    p = put2(p, static_cast<int>(rest / 3600));
    *p++ = ':';
    p = put2(p, static_cast<int>(rest / 60 % 60));
    *p++ = ':';
    p = put2(p, static_cast<int>(rest % 60));
    // The sign is written apart, so that put2() gets no negative part: -12600 gives -03:30.
    const int a = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    p = put2(p, a / 3600);
    *p++ = ':';
    p = put2(p, a / 60 % 60);
    return QByteArray(buf, static_cast<qsizetype>(p - buf));
}

QByteArray timeText(const QDateTime &t)
{
    return timeText(t.toSecsSinceEpoch(), t.offsetFromUtc());
}

QByteArray jsonString(const QString &text)
{
    const QByteArray u = text.toUtf8();
    QByteArray out;
    out.reserve(u.size() + 2);
    out += '"';
    for (char c : u) {
        const auto uc = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uc < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[uc >> 4];
            out += hex[uc & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

QByteArray number(float value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    // Levels are meaningful to 0.01 dB; beyond that a float shows only its
    // rounding (83.200005).
    const double rounded = std::round(double(value) * 100.0) / 100.0;
    char buf[32];
    // Writes the shortest text that reads back as the same double, with a point in every locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, rounded);
    return QByteArray(buf, static_cast<qsizetype>(r.ptr - buf));
}

QByteArray levelPayload(qint64 secs, int offset, float laeq, float lcpeak, const QByteArray &nameLiteral,
                        Origin origin)
{
    QByteArray out;
    out.reserve(96 + nameLiteral.size());
    out += "{\"time\":\"";
    out += timeText(secs, offset);
    out += "\",\"laeq\":";
    out += number(laeq);
    out += ",\"lcpeak\":";
    out += number(lcpeak);
    out += ",\"name\":";
    out += nameLiteral;
    out += ",\"origin\":\"";
    out += originText(origin);
    out += "\"}";
    return out;
}

QByteArray devicePayload(const DeviceInfo &d)
{
    QJsonObject o;
    o[QStringLiteral("name")] = d.name;
    o[QStringLiteral("location")] = d.location;
    o[QStringLiteral("type")] = d.type;
    o[QStringLiteral("alarm_low")] = d.alarmLow;
    o[QStringLiteral("alarm_high")] = d.alarmHigh;
    o[QStringLiteral("alarm_count")] = d.alarmCount;
    o[QStringLiteral("state")] = d.live ? QStringLiteral("live") : QStringLiteral("quiet");
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray statusPayload(bool online, const QString &version, const QString &controller, int samplersLive)
{
    QJsonObject o;
    o[QStringLiteral("state")] = online ? QStringLiteral("online") : QStringLiteral("offline");
    // The offline form holds the state alone, so a will fixed at connect time carries nothing that
    // could go stale.
    if (online) {
        o[QStringLiteral("version")] = version;
        o[QStringLiteral("controller")] = controller;
        o[QStringLiteral("samplers_live")] = samplersLive;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Only Start carries a level, to one decimal (85.26 gives 85.3); for the other events the argument
// is ignored.
QByteArray alarmPayload(AlarmEvent event, const QDateTime &time, const QString &name, double level, int threshold)
{
    QJsonObject o;
    o[QStringLiteral("event")] = event == AlarmEvent::Start ? QStringLiteral("start")
                                 : event == AlarmEvent::End ? QStringLiteral("end")
                                                            : QStringLiteral("acknowledged");
    o[QStringLiteral("time")] = QString::fromLatin1(timeText(time));
    o[QStringLiteral("name")] = name;
    if (event == AlarmEvent::Start)
        o[QStringLiteral("level")] = std::round(level * 10) / 10;
    o[QStringLiteral("threshold")] = threshold;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace kelvora::mqttmsg
