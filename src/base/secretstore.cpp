/*
 * Keeps one secret in the OS credential store through QKeychain jobs, unless the environment
 * variable supplies it for reading. Each job runs asynchronously and answers through a callback,
 * which is skipped once the caller's context object is gone. Writing does not look at the
 * variable, so while that is set a stored value does not show in later reads.
 */
#include "base/secretstore.h"

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace kelvora {

namespace {
const QString kService = QStringLiteral("Kelvora");
}

SecretStore::SecretStore(const char *environmentVariable, QObject *parent)
    : QObject(parent), m_variable(environmentVariable)
{
}

bool SecretStore::fromEnvironment() const
{
    return qEnvironmentVariableIsSet(m_variable);
}

void SecretStore::read(const QString &key, QObject *context, ReadDone done)
{
    // A null context counts as one already gone: done is then never called.
    QPointer<QObject> ctx(context);
    if (fromEnvironment() || key.isEmpty()) {
        const bool found = fromEnvironment();
        const QString secret = found ? qEnvironmentVariable(m_variable) : QString();
        // The zero timer answers from the event loop, so callers see the same order of events as
        // with a keychain job.
        QTimer::singleShot(0, this, [ctx, done, found, secret] {
            if (ctx)
                done(found, secret, {});
        });
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(kService, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [ctx, done, job](QKeychain::Job *) {
        if (!ctx)
            return;
        // A missing entry is an ordinary answer with an empty error text; other failures carry a
        // message.
        if (job->error() == QKeychain::NoError)
            done(true, job->textData(), {});
        else if (job->error() == QKeychain::EntryNotFound)
            done(false, {}, {});
        else
            done(false, {}, QStringLiteral("the credential store could not be read: ") + job->errorString());
    });
    job->start();
}

void SecretStore::write(const QString &key, const QString &secret, QObject *context, WriteDone done)
{
    QPointer<QObject> ctx(context);
    QKeychain::Job *job = nullptr;
    if (secret.isEmpty()) {
        auto *del = new QKeychain::DeletePasswordJob(kService, this);
        del->setKey(key);
        job = del;
    } else {
        auto *w = new QKeychain::WritePasswordJob(kService, this);
        w->setKey(key);
        w->setTextData(secret);
        job = w;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    const bool removing = secret.isEmpty();
    connect(job, &QKeychain::Job::finished, this, [ctx, done, job, removing](QKeychain::Job *) {
        if (!ctx)
            return;
        // Removing an entry that does not exist leaves the wanted state, so it counts as success;
        // when storing, the same code is an error.
        if (job->error() == QKeychain::NoError || (removing && job->error() == QKeychain::EntryNotFound))
            done(true, {});
        else
            done(false, QStringLiteral("the credential store could not be written: ") + job->errorString());
    });
    job->start();
}

} // namespace kelvora
