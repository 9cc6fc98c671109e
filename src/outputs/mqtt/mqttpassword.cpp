#include "outputs/mqtt/mqttpassword.h"

#include "outputs/mqtt/mqttsettings.h"

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace kelvora {

namespace {
const QString kService = QStringLiteral("Kelvora");
}

MqttPassword::MqttPassword(QObject *parent) : QObject(parent) {}

bool MqttPassword::fromEnvironment()
{
    return qEnvironmentVariableIsSet(kEnvironmentVariable);
}

QString MqttPassword::storeKey(const MqttSettings &settings)
{
    return QStringLiteral("mqtt:") + settings.user + QLatin1Char('@') + settings.host;
}

void MqttPassword::read(const MqttSettings &settings, QObject *context, ReadDone done)
{
    QPointer<QObject> ctx(context);
    if (fromEnvironment()) {
        const QString pw = qEnvironmentVariable(kEnvironmentVariable);
        QTimer::singleShot(0, this, [ctx, done, pw] {
            if (ctx)
                done(true, pw, {});
        });
        return;
    }
    // Without a user there is no login, and nothing to ask the store for.
    if (settings.user.isEmpty()) {
        QTimer::singleShot(0, this, [ctx, done] {
            if (ctx)
                done(false, {}, {});
        });
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(kService, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(storeKey(settings));
    connect(job, &QKeychain::Job::finished, this, [ctx, done, job](QKeychain::Job *) {
        if (!ctx)
            return;
        if (job->error() == QKeychain::NoError)
            done(true, job->textData(), {});
        else if (job->error() == QKeychain::EntryNotFound)
            done(false, {}, {});
        else
            done(false, {}, QStringLiteral("the credential store could not be read: ") + job->errorString());
    });
    job->start();
}

void MqttPassword::write(const MqttSettings &settings, const QString &password, QObject *context, WriteDone done)
{
    QPointer<QObject> ctx(context);
    QKeychain::Job *job = nullptr;
    if (password.isEmpty()) {
        auto *del = new QKeychain::DeletePasswordJob(kService, this);
        del->setKey(storeKey(settings));
        job = del;
    } else {
        auto *w = new QKeychain::WritePasswordJob(kService, this);
        w->setKey(storeKey(settings));
        w->setTextData(password);
        job = w;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    const bool removing = password.isEmpty();
    connect(job, &QKeychain::Job::finished, this, [ctx, done, job, removing](QKeychain::Job *) {
        if (!ctx)
            return;
        if (job->error() == QKeychain::NoError || (removing && job->error() == QKeychain::EntryNotFound))
            done(true, {});
        else
            done(false, QStringLiteral("the credential store could not be written: ") + job->errorString());
    });
    job->start();
}

} // namespace kelvora
