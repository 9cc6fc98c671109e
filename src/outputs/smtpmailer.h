#pragma once

#include "outputs/mailmessage.h"
#include "outputs/mailsettings.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvora {

// Sends mail over SMTP with TLS on a worker thread of its own, one message
// after the other, so the GUI thread never waits for a mail server. The
// server's certificate is always verified (system store or the settings' CA
// file), TLS 1.2 at least; STARTTLS must succeed before anything else is sent.
class SmtpMailer : public QObject
{
    Q_OBJECT
public:
    struct Timeouts
    {
        int connectSecs = 30;  // TCP connect and, with TLS from the start, the handshake
        int responseSecs = 30; // each answer of the server
        int totalSecs = 120;   // the whole exchange
    };

    explicit SmtpMailer(QObject *parent = nullptr);
    // Aborts the mail in flight and drops those waiting; waits for the worker
    // at most as long as stop() does.
    ~SmtpMailer() override;

    void setTimeouts(Timeouts t);

    // Queues a message; finished() reports it with the returned number.
    quint64 send(const MailSettings &settings, const QString &password, const MailMessage &message);

    // Aborts what is in flight, drops what waits, and ends the worker. A
    // transfer notices the abort within a fraction of a second.
    void stop();
    int waiting() const;

Q_SIGNALS:
    // Every status text of the SMTP client and its TLS layer, with the
    // credentials hidden.
    void statusText(const QString &text);
    // ok false: error holds what went wrong, with the server's last reply.
    void finished(quint64 id, bool ok, const QString &error);

private:
    struct Job
    {
        quint64 id = 0;
        MailSettings settings;
        QString password;
        MailMessage message;
        QDateTime date;
    };

    void run();
    bool transfer(const Job &job, QString *error);
    void post(const QString &status);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::atomic<bool> m_abort{false};
    bool m_stopping = false;
    bool m_busy = false;
    quint64 m_nextId = 1;
    Timeouts m_timeouts;
    void *m_multi = nullptr; // CURLM of the transfer in flight, for wake-ups
    std::thread m_worker;
};

} // namespace kelvora
