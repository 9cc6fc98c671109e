/*
 * Mail is sent here by libcurl on one worker thread, which takes queued jobs in order. send()
 * queues a job under m_mutex and wakes run(), which hands it to transfer() without holding the
 * lock. Status texts and results go back as queued calls, so the signals are emitted on the thread
 * the mailer object lives in. The queue, flags, timeouts and current multi handle are shared under
 * m_mutex, while m_abort is atomic because the transfer loop polls it. stop() is final: the worker
 * ends and later send() calls are answered with a failure.
 */
#include "outputs/smtpmailer.h"

#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>

#include <curl/curl.h>

#include <cstring>

#include <sys/socket.h>

namespace kelvora {

namespace {

// The message in wire form and how much of it libcurl has taken. libcurl holds a pointer to it, so
// it has to live until the transfer is over.
struct Upload
{
    QByteArray data;
    qsizetype offset = 0;
};

// Copies the next piece and moves offset on; returning 0 tells libcurl that the message is
// complete. With 40000 bytes and room for 16384, the calls return 16384, 16384, 7232 and then 0.
size_t readUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype n = qMin(room, u->data.size() - u->offset);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, u->data.constData() + u->offset, static_cast<size_t>(n));
    u->offset += n;
    return static_cast<size_t>(n);
}

// What the SMTP client reports, gathered for the status texts and for the
// error text of a failure. Lines of an authentication exchange never leave
// it: they carry the credentials, plain or in base64.
struct Trace
{
    SmtpMailer *mailer = nullptr;
    std::function<void(const QString &)> emitStatus;
    QString lastReply;
    bool inAuth = false;
};

// Runs on the worker thread, from inside libcurl calls. The data carries no terminating zero, so
// its length comes from size, cut at 2000 bytes to keep status texts short. libcurl expects 0 as
// the return value.
int debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto *t = static_cast<Trace *>(user);
    QString text = QString::fromUtf8(data, static_cast<qsizetype>(qMin<size_t>(size, 2000))).trimmed();
    if (text.isEmpty())
        return 0;
    switch (type) {
    case CURLINFO_TEXT:
        t->emitStatus(text);
        break;
    case CURLINFO_HEADER_IN:
        t->lastReply = text;
        // A 334 reply asks for the next step of the login, so hiding goes on. Another code, such
        // as 235 or 535, ends the exchange, and clearing the flag before the text is built lets
        // that reply be shown in full.
        if (t->inAuth && !text.startsWith(QLatin1String("334")))
            t->inAuth = false;
        t->emitStatus(QStringLiteral("< ") + (t->inAuth ? QStringLiteral("334 (authentication)") : text));
        break;
    case CURLINFO_HEADER_OUT:
        if (text.startsWith(QLatin1String("AUTH "), Qt::CaseInsensitive)) {
            t->inAuth = true;
            // Only the second word is passed on: "AUTH PLAIN abc" shows PLAIN, and the initial
            // response after it, which can hold the password, is left out.
            const QString mechanism = text.section(QLatin1Char(' '), 1, 1);
            t->emitStatus(QStringLiteral("> AUTH ") + mechanism + QStringLiteral(" (credentials hidden)"));
        } else if (t->inAuth) {
            t->emitStatus(QStringLiteral("> (credentials hidden)"));
        } else {
            t->emitStatus(QStringLiteral("> ") + text);
        }
        break;
    default:
        break; // message data and raw TLS records are not status texts
    }
    return 0;
}

// The transfer's socket, so that an abort can cut it: an SMTP connection
// that ends says QUIT and waits for the answer, which a stalled server
// never gives.
curl_socket_t openSocket(void *user, curlsocktype, curl_sockaddr *address)
{
    // SOCK_CLOEXEC keeps programs started meanwhile from inheriting the connection. On failure the
    // -1 equals CURL_SOCKET_BAD, which tells libcurl that there is no socket.
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    *static_cast<curl_socket_t *>(user) = fd;
    return fd;
}

// libcurl's global state has to be set up before its first use, and call_once does so a single
// time however many mailers are created.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The thread starts in the body, when the members run() uses have been initialised.
SmtpMailer::SmtpMailer(QObject *parent) : QObject(parent)
{
    globalInit();
    m_worker = std::thread([this] { run(); });
}

// The worker uses this object's members, so it must be joined before they are destroyed. Qt
// discards queued calls still pending for a destroyed object, so a result posted this late may not
// be delivered.
SmtpMailer::~SmtpMailer()
{
    stop();
}

// Takes effect with the next mail: transfer() copies the timeouts once, at its beginning.
void SmtpMailer::setTimeouts(Timeouts t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeouts = t;
}

// The date is taken now, so a mail that waits in the queue carries the time it was queued. Numbers
// start at 1 and are given out under the lock, which keeps them unique across threads.
quint64 SmtpMailer::send(const MailSettings &settings, const QString &password, const MailMessage &message)
{
    Job job;
    job.settings = settings;
    job.password = password;
    job.message = message;
    job.date = QDateTime::currentDateTime();
    std::lock_guard<std::mutex> lock(m_mutex);
    job.id = m_nextId++;
    if (m_stopping) {
        const quint64 id = job.id;
        // Queued rather than emitted directly, so a caller on this object's thread has the
        // returned number before finished() arrives with it.
        QMetaObject::invokeMethod(
            this, [this, id] { Q_EMIT finished(id, false, QStringLiteral("the mail sender has stopped")); },
            Qt::QueuedConnection);
        return id;
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    // The lock is still held here, so the worker cannot have taken the job yet and back() is the
    // one just added.
    return m_jobs.back().id;
}

// Waiting jobs are dropped without a finished() signal. A second call does no harm, since the
// thread is no longer joinable after the first.
void SmtpMailer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_abort = true;
        if (m_multi)
            curl_multi_wakeup(static_cast<CURLM *>(m_multi));
        m_wake.notify_one();
    }
    // Joined after the lock is released: the worker needs m_mutex to finish its transfer, and
    // joining while holding it would deadlock.
    if (m_worker.joinable())
        m_worker.join();
}

// Counts the mail being sent as well: two queued and one in transfer give 3.
int SmtpMailer::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_jobs.size()) + (m_busy ? 1 : 0);
}

void SmtpMailer::post(const QString &status)
{
    QMetaObject::invokeMethod(this, [this, status] { Q_EMIT statusText(status); }, Qt::QueuedConnection);
}

void SmtpMailer::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate covers spurious wake-ups and a job queued before the wait began, whose
            // notification would otherwise be missed.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        QString error;
        const bool ok = transfer(job, &error);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared before finished() is posted, so a slot that calls waiting() no longer counts
            // this mail.
            m_busy = false;
        }
        const quint64 id = job.id;
        QMetaObject::invokeMethod(
            this, [this, id, ok, error] { Q_EMIT finished(id, ok, error); }, Qt::QueuedConnection);
    }
}

// Runs one whole SMTP exchange and returns true only if libcurl reports it complete without error;
// otherwise *error holds a text for the user. Pointers to locals (upload, trace, errorBuffer,
// socketFd) are given to libcurl, so they must outlive the easy handle.
bool SmtpMailer::transfer(const Job &job, QString *error)
{
    const MailSettings &s = job.settings;
    if (const QString why = s.missing(); !why.isEmpty()) {
        *error = QStringLiteral("Mail not sent: ") + why;
        return false;
    }
    if (job.message.to.isEmpty()) {
        *error = QStringLiteral("Mail not sent: no recipient address");
        return false;
    }

    CURL *curl = curl_easy_init();
    CURLM *multi = curl_multi_init();
    if (!curl || !multi) {
        if (curl)
            curl_easy_cleanup(curl);
        if (multi)
            curl_multi_cleanup(multi);
        *error = QStringLiteral("Mail not sent: the SMTP client could not be created");
        return false;
    }
    Timeouts timeouts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timeouts = m_timeouts;
        m_multi = multi;
    }

    Trace trace;
    trace.mailer = this;
    trace.emitStatus = [this](const QString &t) { post(t); };
    Upload upload{job.message.toWire(job.date, s.sender.section(QLatin1Char('@'), 1)), 0};
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    const bool implicitTls = s.security == MailSettings::Security::Tls;
    // The host goes into the URL: anything but a plain host name is refused,
    // so the settings cannot change the scheme, the port or the path.
    const QString host = s.server.trimmed();
    // A colon is accepted only inside square brackets, the URL form of an IPv6 address, so
    // "mail:25" is refused and the port comes from its own setting.
    static const QRegularExpression hostRe(QStringLiteral("^[A-Za-z0-9._-]+$|^\\[[0-9A-Fa-f:.]+\\]$"));
    if (!hostRe.match(host).hasMatch()) {
        *error = QStringLiteral("Mail not sent: the server name is not a host name: ") + host;
        curl_multi_cleanup(multi);
        curl_easy_cleanup(curl);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_multi = nullptr;
        return false;
    }
    const QByteArray url = QStringLiteral("%1://%2:%3/%4")
                               .arg(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"), host)
                               .arg(s.port)
                               .arg(QStringLiteral("kelvora"))
                               .toUtf8();
    const QByteArray from = '<' + s.sender.trimmed().toUtf8() + '>';
    const QByteArray user = s.account().toUtf8();
    // A password only ever travels inside TLS: over a plain connection the
    // mail goes without a login.
    const QByteArray password = s.encrypted() ? job.password.toUtf8() : QByteArray();
    if (!s.encrypted() && !job.password.isEmpty())
        post(QStringLiteral("Plain connection without TLS: the password is not sent, the mail goes without a login"));
    const QByteArray caFile = s.caFile.trimmed().toLocal8Bit();
    curl_slist *rcpt = nullptr;
    for (const QString &a : job.message.to)
        rcpt = curl_slist_append(rcpt, ('<' + a.toUtf8() + '>').constData());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, instead of going
    // on in plain text.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(s.encrypted() ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!password.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connectSecs));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.responseSecs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeouts.totalSecs));
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Without verbose mode libcurl does not call debugCallback, and both the status texts and the
    // server's last reply would be lost.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);

    curl_socket_t socketFd = CURL_SOCKET_BAD;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &socketFd);

    curl_multi_add_handle(multi, curl);
    int running = 1;
    bool aborted = false;
    while (running) {
        if (m_abort) {
            aborted = true;
            if (socketFd != CURL_SOCKET_BAD)
                ::shutdown(socketFd, SHUT_RDWR);
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        // Sleeps until there is socket activity, a wake-up from stop(), or 200 ms have passed,
        // after which m_abort is looked at again.
        if (running)
            curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    int left = 0;
    // If the loop ended early no DONE message is found; done then stays false and the mail counts
    // as failed, although result still reads CURLE_OK.
    while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
            result = msg->data.result;
            done = true;
        }
    }
    curl_multi_remove_handle(multi, curl);
    {
        // Cleared under the lock before the cleanup below, so stop() cannot wake a handle that is
        // already freed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_multi = nullptr;
    }
    curl_multi_cleanup(multi);
    curl_easy_cleanup(curl);
    curl_slist_free_all(rcpt);

    if (aborted) {
        *error = QStringLiteral("Mail not sent: Kelvora closed while it was being sent");
        return false;
    }
    if (!done || result != CURLE_OK) {
        // The text joins libcurl's general message, its detail if that says something different,
        // and the server's last reply. CURLE_SEND_ERROR stands in when no result was reported.
        QString why = QString::fromUtf8(curl_easy_strerror(done ? result : CURLE_SEND_ERROR));
        const QString detail = QString::fromUtf8(errorBuffer).trimmed();
        if (!detail.isEmpty() && detail != why)
            why += QStringLiteral(": ") + detail;
        if (!trace.lastReply.isEmpty())
            why += QStringLiteral(" (server: ") + trace.lastReply + QLatin1Char(')');
        *error = QStringLiteral("Mail not sent: ") + why;
        return false;
    }
    return true;
}

} // namespace kelvora
