#pragma once

#include <QString>

namespace kelvora {

class Config;

// The broker Kelvora publishes to, as kept in the configuration file's Mqtt
// section. The password is not part of it (see MqttPassword).
struct MqttSettings
{
    bool enabled = false;
    QString host;
    int port = 0; // 0: the protocol's port (1883, or 8883 with TLS)
    bool tls = false;
    QString caFile;
    QString user;
    QString site; // empty: the computer's host name
    QString topicPrefix = QStringLiteral("kelvora");
    int backfillDays = 7;

    static MqttSettings fromConfig(const Config &config);
    // False when the configuration file could not be written.
    bool save(const Config &config) const;

    int effectivePort() const { return port > 0 ? port : (tls ? 8883 : 1883); }
    // The site's name in topics: the setting, or the host name, reduced to
    // letters, digits, '-' and '_' (never empty).
    QString effectiveSite() const;
    // Why nothing can be published with these settings; empty when they are
    // complete. Texts for the log and the dialog.
    QString problem() const;

    static bool isValidSite(const QString &site);
    // Letters, digits, '-' and '_' of a text; others become '_'.
    static QString cleanSite(const QString &text);
    // A prefix of topic levels: no wildcards, no empty level, no leading or
    // trailing '/'.
    static bool isValidPrefix(const QString &prefix);
};

} // namespace kelvora
