#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kelvora {

// Topics and JSON payloads of the MQTT output. Levels are built by hand (one
// message per stored second of every sampler); the rare ones through Qt's
// JSON classes.
namespace mqttmsg {

enum class Origin { Live, History, Meter, Backfill };

const char *originText(Origin origin);

// The long address as 16 lower-case hexadecimal digits.
QByteArray hexAddress(qint64 longAddress);

// "<prefix>/<site>" once per connection; the rest appended to it.
QByteArray siteTopic(const QString &prefix, const QString &site);
QByteArray deviceTopic(const QByteArray &siteTopic, qint64 longAddress, const char *leaf);
QByteArray statusTopic(const QByteArray &siteTopic);

// "2026-11-04T10:00:00+01:00": the local time of an instant with its offset.
QByteArray timeText(qint64 secsSinceEpoch, int offsetFromUtcSecs);
QByteArray timeText(const QDateTime &localTime);

// A JSON string literal of a text, quotes included.
QByteArray jsonString(const QString &text);
// A level to 0.01 dB, in its shortest text.
QByteArray number(float value);

// {"time": ..., "laeq": ..., "lcpeak": ..., "name": ..., "origin": ...}; the
// name is passed as a ready JSON literal (jsonString()).
QByteArray levelPayload(qint64 secsSinceEpoch, int offsetFromUtcSecs, float laeq, float lcpeak,
                        const QByteArray &nameLiteral, Origin origin);

struct DeviceInfo
{
    QString name;
    QString location;
    QString type;
    int alarmLow = 0;
    int alarmHigh = 0;
    int alarmCount = 1;
    bool live = false;
};
QByteArray devicePayload(const DeviceInfo &device);

QByteArray statusPayload(bool online, const QString &version, const QString &controller, int samplersLive);

enum class AlarmEvent { Start, End, Acknowledged };
QByteArray alarmPayload(AlarmEvent event, const QDateTime &time, const QString &name, double level, int threshold);

} // namespace mqttmsg
} // namespace kelvora
