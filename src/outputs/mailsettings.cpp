/*
 * Carries the mail account between the configuration and memory. Reading trims the text fields
 * except the sender name and replaces unusable values, so the struct holds a valid port and
 * security mode. Writing turns the mode back into the word that reading accepts, and missing()
 * then tells whether a mail can be tried.
 */
#include "outputs/mailsettings.h"

#include "base/config.h"
#include "base/configkeys.h"
#include "outputs/outputkeys.h"

namespace kelvora {

QString MailSettings::securityText(Security s)
{
    switch (s) {
    case Security::Tls:
        return QStringLiteral("tls");
    case Security::None:
        return QStringLiteral("none");
    case Security::StartTls:
        break;
    }
    return QStringLiteral("starttls");
}

// The result is usable even when ok becomes false: " TLS " gives Tls with ok true, "ssl" gives
// StartTls with ok false.
MailSettings::Security MailSettings::securityFromText(const QString &text, bool *ok)
{
    const QString t = text.trimmed().toLower();
    if (ok)
        *ok = t == QLatin1String("tls") || t == QLatin1String("starttls") || t == QLatin1String("none");
    if (t == QLatin1String("tls"))
        return Security::Tls;
    // Only the exact word turns encryption off; anything unknown keeps it.
    if (t == QLatin1String("none"))
        return Security::None;
    return Security::StartTls;
}

MailSettings MailSettings::fromConfig(const Config &config)
{
    MailSettings s;
    s.server = config.read(cfg::MailServer).trimmed();
    s.port = config.read(cfg::MailPort);
    // Port 0 or 70000 falls back to the key's default; 1 and 65535 are kept.
    if (s.port < 1 || s.port > 65535)
        s.port = cfg::MailPort.def;
    s.security = securityFromText(config.read(cfg::MailSecurity));
    s.user = config.read(cfg::MailUser).trimmed();
    s.sender = config.read(cfg::MailSender).trimmed();
    s.senderName = config.read(cfg::MailSenderName);
    s.caFile = config.read(cfg::MailCaFile).trimmed();
    return s;
}

bool MailSettings::save(const Config &config) const
{
    bool ok = config.write(cfg::MailServer, server.trimmed());
    // The write stands before "&& ok", so one failed key does not keep the later ones from being
    // written.
    ok = config.write(cfg::MailPort, port) && ok;
    ok = config.write(cfg::MailSecurity, securityText(security)) && ok;
    ok = config.write(cfg::MailUser, user.trimmed()) && ok;
    ok = config.write(cfg::MailSender, sender.trimmed()) && ok;
    ok = config.write(cfg::MailSenderName, senderName) && ok;
    ok = config.write(cfg::MailCaFile, caFile.trimmed()) && ok;
    return ok;
}

QString MailSettings::missing() const
{
    if (server.isEmpty())
        return QStringLiteral("no mail server is set");
    // Just the "@" is looked for here; the server is checked first, so one reason is given at a
    // time.
    if (!sender.contains(QLatin1Char('@')))
        return QStringLiteral("no sender address is set");
    return {};
}

} // namespace kelvora
