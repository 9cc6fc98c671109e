#pragma once

#include "base/secretstore.h"

#include <QObject>
#include <QString>

#include <functional>

namespace kelvora {

struct MailSettings;

// Where the SMTP password lives: never in the configuration file and never
// in a log. The environment variable KELVORA_SMTP_PASSWORD wins when it is
// set (services and headless use); otherwise the OS credential store holds
// it, under the service "Kelvora" and a key naming account and server.
class MailPassword : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kEnvironmentVariable = "KELVORA_SMTP_PASSWORD";

    explicit MailPassword(QObject *parent = nullptr);

    // True when the environment supplies the password (the store is not used).
    static bool fromEnvironment();
    static QString storeKey(const MailSettings &settings);

    using ReadDone = SecretStore::ReadDone;
    using WriteDone = SecretStore::WriteDone;

    // Reads the password; done is called on this thread, later (never from
    // inside read), and not at all once context is gone.
    void read(const MailSettings &settings, QObject *context, ReadDone done);
    // Stores the password in the credential store; an empty one is removed.
    void write(const MailSettings &settings, const QString &password, QObject *context, WriteDone done);

private:
    SecretStore m_store;
};

} // namespace kelvora
