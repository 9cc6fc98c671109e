/*
 * Passes reads and writes of the broker password to a SecretStore that knows the environment
 * variable's name, and builds the key under which the settings' password is kept.
 */
#include "outputs/mqtt/mqttpassword.h"

#include "outputs/mqtt/mqttsettings.h"

namespace kelvora {

MqttPassword::MqttPassword(QObject *parent) : QObject(parent), m_store(kEnvironmentVariable, this) {}

bool MqttPassword::fromEnvironment()
{
    return qEnvironmentVariableIsSet(kEnvironmentVariable);
}

// User u on host h gives mqtt:u@h. The port is not part of it, so brokers on one host share the
// entry.
QString MqttPassword::storeKey(const MqttSettings &settings)
{
    return QStringLiteral("mqtt:") + settings.user + QLatin1Char('@') + settings.host;
}

void MqttPassword::read(const MqttSettings &settings, QObject *context, ReadDone done)
{
    // Without a user there is no login, and nothing to ask the store for.
    m_store.read(settings.user.isEmpty() ? QString() : storeKey(settings), context, std::move(done));
}

void MqttPassword::write(const MqttSettings &settings, const QString &password, QObject *context, WriteDone done)
{
    m_store.write(storeKey(settings), password, context, std::move(done));
}

} // namespace kelvora
