#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kelvora {

// Where one kind of secret (a mail password, a broker password, an access
// token) lives: never in the configuration file and never in a log. The
// environment variable wins when it is set (services and headless use);
// otherwise the OS credential store holds it, under the service "Kelvora"
// and a key the owner names.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    SecretStore(const char *environmentVariable, QObject *parent = nullptr);

    const char *environmentVariable() const { return m_variable; }
    // True when the environment supplies the secret (the store is not used).
    bool fromEnvironment() const;

    using ReadDone = std::function<void(bool found, const QString &secret, const QString &error)>;
    using WriteDone = std::function<void(bool ok, const QString &error)>;

    // Reads the secret kept under that key; done is called on this thread,
    // later (never from inside read), and not at all once context is gone.
    // An empty key asks for nothing: not found.
    void read(const QString &key, QObject *context, ReadDone done);
    // Keeps the secret in the credential store; an empty one is removed.
    void write(const QString &key, const QString &secret, QObject *context, WriteDone done);

private:
    const char *m_variable;
};

} // namespace kelvora
