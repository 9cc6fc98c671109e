/*
 * Files the SMTP password in the secret store under a key built from the mail settings, so a
 * password written for one account and server is read back with the same pair.
 */
#include "outputs/mailpassword.h"

#include "outputs/mailsettings.h"

namespace kelvora {

MailPassword::MailPassword(QObject *parent) : QObject(parent), m_store(kEnvironmentVariable, this) {}

bool MailPassword::fromEnvironment()
{
    return qEnvironmentVariableIsSet(kEnvironmentVariable);
}

// User u on server s gives "smtp:u@s"; without a user, the sender address stands for u.
QString MailPassword::storeKey(const MailSettings &settings)
{
    return QStringLiteral("smtp:") + settings.account() + QLatin1Char('@') + settings.server;
}

void MailPassword::read(const MailSettings &settings, QObject *context, ReadDone done)
{
    m_store.read(storeKey(settings), context, std::move(done));
}

void MailPassword::write(const MailSettings &settings, const QString &password, QObject *context, WriteDone done)
{
    m_store.write(storeKey(settings), password, context, std::move(done));
}

} // namespace kelvora
