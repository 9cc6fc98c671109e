#pragma once

#include <QString>

namespace kelvora {

class Config;

// The SMTP account alarm mail is sent through, as kept in the configuration
// file's Mail section. The password is not part of it (see MailPassword).
struct MailSettings
{
    // None: plain SMTP, for a relay on this machine or a trusted network.
    // No password ever travels over it.
    enum class Security { StartTls, Tls, None };

    QString server;
    int port = 587;
    Security security = Security::StartTls;
    QString user;
    QString sender;
    QString senderName = QStringLiteral("Kelvora");
    QString caFile;

    static MailSettings fromConfig(const Config &config);
    // False when the configuration file could not be written.
    bool save(const Config &config) const;

    // The account that logs in: the user name, or the sender address.
    QString account() const { return user.trimmed().isEmpty() ? sender.trimmed() : user.trimmed(); }
    // Why no mail can be sent with these settings; empty when they are complete.
    QString missing() const;

    // Whether the connection is encrypted, so that a login may be sent.
    bool encrypted() const { return security != Security::None; }

    static QString securityText(Security s);
    static Security securityFromText(const QString &text, bool *ok = nullptr);
};

} // namespace kelvora
