#include "outputs/mailpassword.h"

#include "outputs/mailsettings.h"

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace kelvora {

namespace {
const QString kService = QStringLiteral("Kelvora");
}

MailPassword::MailPassword(QObject *parent) : QObject(parent) {}

bool MailPassword::fromEnvironment()
{
    return qEnvironmentVariableIsSet(kEnvironmentVariable);
}

QString MailPassword::storeKey(const MailSettings &settings)
{
    return QStringLiteral("smtp:") + settings.account() + QLatin1Char('@') + settings.server;
}

void MailPassword::read(const MailSettings &settings, QObject *context, ReadDone done)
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

void MailPassword::write(const MailSettings &settings, const QString &password, QObject *context, WriteDone done)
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
