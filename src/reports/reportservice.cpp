/*
 * Turns a request into a Job, runs it on a worker thread and brings the outcome back to the
 * service's own thread through queued calls. Both start() and the daily mail go through launch(),
 * which gathers the data first and then stores the Job in m_job; a non-null m_job is what blocks a
 * second run. jobDone() joins the thread, frees m_job and either emits finished or hands the PDF
 * to mailReport(). From there the mail passes through the password reader and the mailer to
 * onMailFinished(). The members have no lock, since the worker works on the Job and posts
 * everything else.
 */
#include "reports/reportservice.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "data/daystore.h"
#include "outputs/mailmessage.h"
#include "outputs/mailpassword.h"
#include "outputs/mailsettings.h"
#include "outputs/smtpmailer.h"
#include "reports/reportkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvora {

// Everything one run needs, kept on the heap so the worker's pointer stays valid while ownership
// moves from launch() to m_job and on to jobDone(). The thread must be joined before a Job is
// destroyed: destroying a std::thread that is still joinable ends the program.
struct ReportService::Job
{
    ReportRequest request;
    std::unique_ptr<ReportDaySource> source;
    ReportContext context;
    // True for the daily mail: jobDone() then continues with the mail and does not emit finished.
    bool mail = false;
    // Set on the service's thread while the builder on the worker holds a pointer to it, hence
    // atomic.
    std::atomic<bool> cancel{false};
    std::thread thread;
};

ReportService::ReportService(AppShell &shell, DayStore &store, SmtpMailer &mailer, MailPassword &password,
                             QObject *parent)
    : QObject(parent), m_shell(shell), m_store(store), m_mailer(mailer), m_password(password),
      m_mailTimer(QStringLiteral("ReportMailTimer"), kMailCheckMs, false, this)
{
    m_mailTimer.setOnTimer([this] { checkDailyMail(); });
    connect(&m_mailer, &SmtpMailer::finished, this, &ReportService::onMailFinished);
}

ReportService::~ReportService()
{
    // The worker uses both this object and the Job up to its last statement, so neither may go
    // before the join.
    if (m_job) {
        m_job->cancel = true;
        if (m_job->thread.joinable())
            m_job->thread.join();
    }
}

bool ReportService::devices(QList<ReportDevice> *devices, QString *error) const
{
    return reports::readDevices(m_shell.dataFolder(), devices, error);
}

bool ReportService::start(const QList<ReportDevice> &devices, const QDate &from, const QDate &to,
                          const QString &output, QString *error)
{
    auto job = std::make_unique<Job>();
    job->request.from = from;
    job->request.to = to;
    job->request.output = output;
    // A single day is a valid range: from and to are then equal.
    if (!from.isValid() || !to.isValid() || to < from) {
        *error = QStringLiteral("The last day lies before the first.");
        return false;
    }
    // The format comes from the ending of the output name, so callers have no separate format to
    // pass.
    if (!ReportRequest::formatOf(output, &job->request.format)) {
        *error = QStringLiteral("A report is written as .pdf or .csv: %1").arg(output);
        return false;
    }
    job->request.devices = devices;
    return launch(std::move(job), error);
}

// Takes over the job and starts its thread. Everything that can fail comes before the move into
// m_job, so a false return leaves the service idle and the job is freed with the parameter.
bool ReportService::launch(std::unique_ptr<Job> job, QString *error)
{
    // m_job stays set until jobDone() has run, so a new run is refused even when the worker has
    // finished but its queued call is still waiting.
    if (m_job) {
        *error = QStringLiteral("A report is being written already.");
        return false;
    }
    ReportRequest &r = job->request;
    job->source = std::make_unique<ReportDaySource>(m_store.folder());
    // Remembered now because devices() fills the empty list on the next line.
    const bool all = r.devices.isEmpty();
    if (all && !devices(&r.devices, error))
        return false;
    QList<qint64> addresses;
    for (const ReportDevice &d : std::as_const(r.devices))
        addresses << d.longAddress;
    // The days the program holds: their seconds not yet in the files too.
    job->source->takeFromStore(m_store, addresses, r.from, r.to);
    // Only the "all" case is narrowed to samplers with at least one day of data; a sampler chosen
    // by the caller stays in the list even without any. For a range of three days with data on the
    // second, the inner loop stops at day two and keeps the sampler.
    if (all) {
        QList<ReportDevice> withData;
        for (const ReportDevice &d : std::as_const(r.devices)) {
            for (QDate day = r.from; day <= r.to; day = day.addDays(1)) {
                if (job->source->hasDay(d.longAddress, day)) {
                    withData << d;
                    break;
                }
            }
        }
        r.devices = withData;
    }
    if (r.devices.isEmpty()) {
        *error = QStringLiteral("No measurements from %1 to %2.")
                     .arg(r.from.toString(Qt::ISODate), r.to.toString(Qt::ISODate));
        return false;
    }
    // Store, device file and configuration are read here on the caller's thread; the worker is
    // handed the finished context and source.
    job->context = ReportContext::load(m_shell.dataFolder(), m_shell.config(), Clock::now());

    // The lambda needs the plain pointer, as job is empty after the move.
    Job *j = job.get();
    m_job = std::move(job);
    j->thread = std::thread([this, j] {
        ReportBuilder builder(j->context, *j->source);
        builder.setCancelFlag(&j->cancel);
        // The builder calls this on the worker; the queued call makes progress come out on the
        // service's thread.
        builder.setProgress([this](int done, int total) {
            QMetaObject::invokeMethod(
                this, [this, done, total] { Q_EMIT progress(done, total); }, Qt::QueuedConnection);
        });
        QString error;
        int written = 0;
        const bool ok = builder.run(j->request, &error, &written);
        // Queued: dropped if the service is gone (its destructor waits for
        // this thread first).
        QMetaObject::invokeMethod(
            this, [this, ok, error, written] { jobDone(ok, error, written); }, Qt::QueuedConnection);
    });
    return true;
}

void ReportService::stop()
{
    m_mailTimer.setEnabled(false);
}

// Only raises the flag and returns at once. The run ends later, through jobDone(), and busy()
// stays true until then.
void ReportService::cancel()
{
    if (m_job)
        m_job->cancel = true;
}

void ReportService::jobDone(bool ok, const QString &error, int written)
{
    if (!m_job)
        return;
    // m_job is emptied before any signal goes out, so a slot connected to finished can already
    // start the next report. The local pointer keeps the request alive to the end of this method.
    std::unique_ptr<Job> job = std::move(m_job);
    // Posting this call was the worker's last step, so the join hardly waits.
    if (job->thread.joinable())
        job->thread.join();
    const bool cancelled = job->cancel.load();
    const ReportRequest &r = job->request;
    if (job->mail) {
        if (ok)
            mailReport(r.output, r.from, static_cast<int>(r.devices.size()));
        else {
            const QString text = QStringLiteral("Daily report mail of %1 not sent: %2")
                                     .arg(r.from.toString(Qt::ISODate), cancelled ? QStringLiteral("cancelled") : error);
            m_shell.WriteLog(text);
            m_mailDir.reset();
            Q_EMIT dailyMailFinished(false, text);
        }
        return;
    }
    QString message;
    if (ok) {
        // The path is filled in last: a "%1" inside a folder name would otherwise be taken as a
        // placeholder by a later arg().
        message = QStringLiteral("Report of %1 sampler%2 (%3 day%4) written to %5")
                      .arg(r.devices.size())
                      .arg(r.devices.size() == 1 ? QString() : QStringLiteral("s"))
                      .arg(written)
                      .arg(written == 1 ? QString() : QStringLiteral("s"))
                      .arg(QDir::toNativeSeparators(r.output));
        // A run that completed although cancel() came late still counts as written. A cancelled
        // run that did not complete is not logged and leaves the message empty.
        m_shell.WriteLog(message);
    } else if (!cancelled) {
        message = QStringLiteral("Report not written: %1").arg(error);
        m_shell.WriteLog(message);
    }
    Q_EMIT finished(ok, message);
}

void ReportService::checkDailyMail()
{
    const Config &config = m_shell.config();
    if (!config.read(cfg::ReportMailDaily))
        return;
    const QDateTime now = Clock::now();
    const QTime at = QTime::fromString(config.read(cfg::ReportMailTime).trimmed(), QStringLiteral("H:mm"));
    if (!at.isValid()) {
        // m_mailedDay also keeps this line to once a day; the timer would otherwise log it every
        // minute.
        if (m_mailedDay != now.date()) {
            m_mailedDay = now.date();
            m_shell.WriteLog(QStringLiteral("Daily report mail: MailTime \"%1\" is no time of day (HH:MM)")
                                 .arg(config.read(cfg::ReportMailTime)));
        }
        return;
    }
    // Any time after MailTime will do: with 6:00 set and the program started at 14:00, the first
    // check sends. A running report only postpones the mail, because m_mailedDay is not yet
    // touched and the next check tries again.
    if (now.time() < at || m_mailedDay == now.date() || m_job)
        return;
    // The two marks hold different days. On the 10th m_mailedDay becomes the 10th, the day of
    // sending, while the configuration gets the 9th, the day reported on.
    m_mailedDay = now.date();
    // Sent (or tried) before this program started: not again.
    const QString yesterday = now.date().addDays(-1).toString(Qt::ISODate);
    if (config.read(cfg::ReportMailedDay) == yesterday)
        return;
    // Written before the attempt, so a mail that fails is not tried again by the timer, not even
    // after a restart.
    if (!config.write(cfg::ReportMailedDay, yesterday))
        m_shell.WriteLog(QStringLiteral("Configuration not written: ") + config.path());
    QString error;
    if (!sendDailyMail(now.date().addDays(-1), &error)) {
        const QString text = QStringLiteral("Daily report mail of %1 not sent: %2")
                                 .arg(now.date().addDays(-1).toString(Qt::ISODate), error);
        m_shell.WriteLog(text);
        Q_EMIT dailyMailFinished(false, text);
    }
}

bool ReportService::sendDailyMail(const QDate &day, QString *error)
{
    const MailSettings settings = MailSettings::fromConfig(m_shell.config());
    if (const QString why = settings.missing(); !why.isEmpty()) {
        *error = why;
        return false;
    }
    if (splitAlarmAddresses(m_shell.config().read(cfg::ReportMailTo)).isEmpty()) {
        *error = QStringLiteral("no recipient address in [Report] MailTo");
        return false;
    }
    m_mailDir = std::make_unique<QTemporaryDir>();
    if (!m_mailDir->isValid()) {
        *error = QStringLiteral("no temporary folder for the report: %1").arg(m_mailDir->errorString());
        m_mailDir.reset();
        return false;
    }
    auto job = std::make_unique<Job>();
    // The device list stays empty, which makes launch() take all samplers with data on that day.
    job->mail = true;
    job->request.from = day;
    job->request.to = day;
    job->request.format = ReportRequest::Format::Pdf;
    job->request.output = m_mailDir->filePath(QStringLiteral("Kelvora report %1.pdf").arg(day.toString(Qt::ISODate)));
    if (!launch(std::move(job), error)) {
        m_mailDir.reset();
        return false;
    }
    return true;
}

void ReportService::mailReport(const QString &path, const QDate &day, int samplers)
{
    auto failed = [this, day](const QString &why) {
        const QString text =
            QStringLiteral("Daily report mail of %1 not sent: %2").arg(day.toString(Qt::ISODate), why);
        m_shell.WriteLog(text);
        m_shell.ShowStatusText(text);
        m_mailDir.reset();
        Q_EMIT dailyMailFinished(false, text);
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot read the report: %1").arg(file.errorString()));
    const QByteArray pdf = file.readAll();
    // Closed before the folder is removed, since Windows does not delete an open file. From here
    // on the PDF lives in memory only.
    file.close();
    m_mailDir.reset();

    const MailSettings settings = MailSettings::fromConfig(m_shell.config());
    QStringList rejected;
    MailMessage m;
    m.fromName = settings.senderName;
    m.fromAddress = settings.sender;
    // Settings and recipients are read afresh, as they may have changed while the report was being
    // written.
    m.to = splitAlarmAddresses(m_shell.config().read(cfg::ReportMailTo), &rejected);
    for (const QString &r : rejected)
        m_shell.WriteLog(QStringLiteral("Daily report mail: not an address, left out: ") + r);
    if (m.to.isEmpty())
        return failed(QStringLiteral("no recipient address in [Report] MailTo"));
    m.subject = QStringLiteral("Noise report %1").arg(day.toString(Qt::ISODate));
    m.body = QStringLiteral("\nThe daily noise report of %1 sampler%2 for %3 is attached.\n\n")
                 .arg(samplers)
                 .arg(samplers == 1 ? QString() : QStringLiteral("s"))
                 .arg(day.toString(Qt::ISODate))
        + QLatin1String(kAlarmBodyLine);
    m.attachments.append({QStringLiteral("Kelvora-report-%1.pdf").arg(day.toString(Qt::ISODate)),
                          QStringLiteral("application/pdf"), pdf});
    // The captures are copies, so the callback does not depend on the locals of this method. Its
    // bool is ignored: an error text is logged, and the mail is handed over all the same.
    m_password.read(settings, this, [this, settings, m, day](bool, const QString &pw, const QString &err) {
        if (!err.isEmpty())
            m_shell.WriteLog(QStringLiteral("Daily report mail: ") + err + QStringLiteral("; sending without a password"));
        m_mailId = m_mailer.send(settings, pw, m);
        m_shell.WriteLog(QStringLiteral("Daily report mail of %1 queued").arg(day.toString(Qt::ISODate)));
    });
}

void ReportService::onMailFinished(quint64 id, bool ok, const QString &error)
{
    // The mailer carries other mail as well; only the id kept from send() belongs to the daily
    // mail, and 0 means none is waiting.
    if (id == 0 || id != m_mailId)
        return;
    m_mailId = 0;
    const QString text = ok ? QStringLiteral("Daily report mail sent")
                            : QStringLiteral("Daily report mail: ") + error;
    m_shell.WriteLog(text);
    m_shell.ShowStatusText(text);
    Q_EMIT dailyMailFinished(ok, text);
}

} // namespace kelvora
