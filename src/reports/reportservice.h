#pragma once

#include "base/ttimer.h"
#include "reports/reportbuilder.h"

#include <QDate>
#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

namespace kelvora {

class AppShell;
class DayStore;
class MailPassword;
class SmtpMailer;

// Reports inside the running program: one at a time on a worker thread of
// its own, fed with the day files and, for the days the program holds in
// memory, with their seconds not yet saved; the intake goes on meanwhile.
// Also sends the daily report mail: at [Report] MailTime, yesterday's PDF
// of every sampler goes to [Report] MailTo through the alarm mailer.
class ReportService : public QObject
{
    Q_OBJECT
public:
    // Checks once a minute whether the daily mail is due (enabled by the
    // owner at start).
    static constexpr int kMailCheckMs = 60 * 1000;

    ReportService(AppShell &shell, DayStore &store, SmtpMailer &mailer, MailPassword &password,
                  QObject *parent = nullptr);
    // Cancels a run under way and waits for its thread.
    ~ReportService() override;

    // The samplers of the device file; false with a reason.
    bool devices(QList<ReportDevice> *devices, QString *error) const;

    // Starts a report of these samplers (all with data in the range when
    // `devices` is empty) on the worker; false with a reason when one runs
    // already or the request is not one.
    bool start(const QList<ReportDevice> &devices, const QDate &from, const QDate &to, const QString &output,
               QString *error);
    void cancel();
    bool busy() const { return m_job != nullptr; }

    TTimer &mailTimer() { return m_mailTimer; }
    // Stops the daily mail's timer (shutdown); a report under way goes on
    // until cancel().
    void stop();
    // Sends the daily mail if it is due and not sent today (the timer's work).
    void checkDailyMail();
    // Starts the daily mail of a day now; false with a reason (tests, a retry).
    bool sendDailyMail(const QDate &day, QString *error);

Q_SIGNALS:
    void progress(int done, int total);
    // A report run ended: ok, or the reason (empty when cancelled).
    void finished(bool ok, const QString &message);
    // The daily mail's outcome, after its event-log line.
    void dailyMailFinished(bool ok, const QString &text);

private:
    struct Job;
    bool launch(std::unique_ptr<Job> job, QString *error);
    void jobDone(bool ok, const QString &error, int written);
    void mailReport(const QString &path, const QDate &day, int samplers);
    void onMailFinished(quint64 id, bool ok, const QString &error);

    AppShell &m_shell;
    DayStore &m_store;
    SmtpMailer &m_mailer;
    MailPassword &m_password;
    TTimer m_mailTimer;
    std::unique_ptr<Job> m_job;
    QDate m_mailedDay;    // the day whose mail went out (or was tried) last
    quint64 m_mailId = 0; // the daily mail in the mailer, 0 when none
    std::unique_ptr<QTemporaryDir> m_mailDir;
};

} // namespace kelvora
