/*
 * Loads the broker settings from the configuration, stores them again and derives the site name
 * used in topics. Loading trims texts and brings numbers into range; saving trims the texts again
 * but writes the numbers as they stand. problem() judges the raw fields with the strict
 * validators, while effectiveSite() repairs what it is given, so it yields a usable name even for
 * settings that problem() rejects.
 */
#include "outputs/mqtt/mqttsettings.h"

#include "base/config.h"
#include "base/configkeys.h"
#include "outputs/mqtt/mqttkeys.h"

#include <QHostInfo>

namespace kelvora {

namespace {
// Compares with ASCII ranges, so accented and other non-Latin letters do not count as letters
// here.
bool isSiteChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}
} // namespace

MqttSettings MqttSettings::fromConfig(const Config &config)
{
    MqttSettings s;
    s.enabled = config.read(cfg::MqttEnabled);
    s.host = config.read(cfg::MqttHost).trimmed();
    s.port = config.read(cfg::MqttPort);
    // An impossible port falls back to 0, which effectivePort() resolves: 70000 becomes 0, then
    // 8883 with TLS or 1883 without.
    if (s.port < 0 || s.port > 65535)
        s.port = 0;
    s.tls = config.read(cfg::MqttTls);
    s.caFile = config.read(cfg::MqttCaFile).trimmed();
    s.user = config.read(cfg::MqttUser).trimmed();
    s.site = config.read(cfg::MqttSite).trimmed();
    s.topicPrefix = config.read(cfg::MqttTopicPrefix).trimmed();
    s.backfillDays = config.read(cfg::MqttBackfillDays);
    if (s.backfillDays < 0)
        s.backfillDays = 0;
    // Clamped, not reset to the default: 1000 becomes 366 and -3 becomes 0.
    if (s.backfillDays > 366)
        s.backfillDays = 366;
    return s;
}

bool MqttSettings::save(const Config &config) const
{
    bool ok = config.write(cfg::MqttEnabled, enabled);
    // The write stands left of && so that it still runs after an earlier one failed.
    ok = config.write(cfg::MqttHost, host.trimmed()) && ok;
    ok = config.write(cfg::MqttPort, port) && ok;
    ok = config.write(cfg::MqttTls, tls) && ok;
    ok = config.write(cfg::MqttCaFile, caFile.trimmed()) && ok;
    ok = config.write(cfg::MqttUser, user.trimmed()) && ok;
    ok = config.write(cfg::MqttSite, site.trimmed()) && ok;
    ok = config.write(cfg::MqttTopicPrefix, topicPrefix.trimmed()) && ok;
    ok = config.write(cfg::MqttBackfillDays, backfillDays) && ok;
    return ok;
}

bool MqttSettings::isValidSite(const QString &site)
{
    if (site.isEmpty() || site.size() > 64)
        return false;
    for (QChar c : site)
        if (!isSiteChar(c))
            return false;
    return true;
}

QString MqttSettings::cleanSite(const QString &text)
{
    QString out;
    // The cut at 64 matches isValidSite(), so a non-empty text always gives a valid site: "Hall
    // 2.b" becomes "Hall_2_b".
    for (QChar c : text.left(64))
        out += isSiteChar(c) ? c : QLatin1Char('_');
    return out;
}

QString MqttSettings::effectiveSite() const
{
    if (!site.isEmpty())
        return cleanSite(site);
    // Only the part before the first dot is kept: "meter3.lab" gives "meter3".
    const QString host = cleanSite(QHostInfo::localHostName().section(QLatin1Char('.'), 0, 0));
    return host.isEmpty() ? QStringLiteral("kelvora") : host;
}

bool MqttSettings::isValidPrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.size() > 128)
        return false;
    // split() keeps empty parts, so "/a", "a/" and "a//b" each produce an empty level and are
    // refused.
    for (const QString &level : prefix.split(QLatin1Char('/')))
        if (level.isEmpty() || level.contains(QLatin1Char('+')) || level.contains(QLatin1Char('#'))
            || level.contains(QChar(0)))
            return false;
    return true;
}

QString MqttSettings::problem() const
{
    if (host.isEmpty())
        return QStringLiteral("no broker host is set");
    // An empty site is no problem, since effectiveSite() then takes the host name.
    if (!site.isEmpty() && !isValidSite(site))
        return QStringLiteral("the site name may hold only letters, digits, '-' and '_': ") + site;
    if (!isValidPrefix(topicPrefix))
        return QStringLiteral("the topic prefix is not a valid topic (no '+', '#' or empty level): ") + topicPrefix;
    return {};
}

} // namespace kelvora
