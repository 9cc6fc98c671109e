#pragma once

#include "base/secretstore.h"

#include <QObject>
#include <QString>

#include <functional>

namespace kelvora {

struct MqttSettings;

// Where the broker password lives, kept as the mail password is: never in
// the configuration file and never in a log. KELVORA_MQTT_PASSWORD wins when
// it is set (services and headless use); otherwise the OS credential store
// holds it, under the service "Kelvora" and a key naming user and broker.
class MqttPassword : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kEnvironmentVariable = "KELVORA_MQTT_PASSWORD";

    explicit MqttPassword(QObject *parent = nullptr);

    static bool fromEnvironment();
    static QString storeKey(const MqttSettings &settings);

    using ReadDone = SecretStore::ReadDone;
    using WriteDone = SecretStore::WriteDone;

    // Reads the password; done is called on this thread, later (never from
    // inside read), and not at all once context is gone.
    void read(const MqttSettings &settings, QObject *context, ReadDone done);
    // Stores the password in the credential store; an empty one is removed.
    void write(const MqttSettings &settings, const QString &password, QObject *context, WriteDone done);

private:
    SecretStore m_store;
};

} // namespace kelvora
