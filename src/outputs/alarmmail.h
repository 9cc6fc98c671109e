#pragma once

#include "outputs/output.h"
#include "outputs/alarmepisodes.h"
#include "outputs/mailmessage.h"
#include "outputs/mailsettings.h"

#include <QHash>
#include <QObject>

namespace kelvora {

class AppShell;
class DevicePanel;
class MailPassword;
class SmtpMailer;

// Sends the alarm mail of a device whose alarm count has been reached, and
// the escalation mail of an episode nobody acknowledged in time. The mail
// goes out on the mailer's worker thread; its outcome reaches the event log,
// the status line and the episode. A failed mail is not sent again: the
// next mail belongs to the next episode.
class AlarmMail : public QObject, public Output
{
    Q_OBJECT
public:
    AlarmMail(AppShell &shell, SmtpMailer &mailer, MailPassword &password, AlarmEpisodes &episodes,
              QObject *parent = nullptr);

    // As an output: mails go out between start() and stop(); after stop()
    // a mail that falls due is logged as not sent (the program is closing),
    // and one on its way is given up when the mailer stops. The alarm
    // decisions are the device panel's (see watch()); the stream of samples
    // is not needed here.
    QString outputName() const override { return QStringLiteral("alarm mail"); }
    void start() override { m_stopped = false; }
    void stop() override { m_stopped = true; }
    void onSampleAccepted(const AcceptedSample &) override {}

    // Sends the mails the device panel finds due (the episodes follow the
    // panel themselves) and the escalations of the episodes.
    void watch(const DevicePanel &panel);

    // Composes the device's alarm mail and sends it on the worker; the
    // outcome goes to the log, the status line and the device's active
    // episode (one is opened when there is none).
    void SendAlarmMail(qint64 longAddress, const QString &name, const QString &alarmEmail, const QString &levelText);
    // One more mail for an episode not acknowledged in time: to [Alarm]
    // EscalateTo, or the device's own recipients when that is empty.
    void sendEscalation(const AlarmEpisode &episode);

    // Sends a test mail with these settings and this password to one address.
    void sendTestMail(const MailSettings &settings, const QString &password, const QString &to);

    int mailsInFlight() const { return m_pending.size(); }

Q_SIGNALS:
    void testMailFinished(bool ok, const QString &text);
    // An alarm mail's outcome (after the log lines are written).
    void alarmMailFinished(const QString &device, bool ok, const QString &text);
    // An escalation mail's outcome (after the episode has it).
    void escalationMailFinished(quint64 episode, bool ok, const QString &text);

private:
    struct Pending
    {
        quint64 episode = 0;
        QString device;
        bool test = false;
        bool escalation = false;
    };
    // Reads the password and queues the message.
    void queue(const MailSettings &settings, const MailMessage &message, const Pending &pending);
    void onFinished(quint64 id, bool ok, const QString &error);

    AppShell &m_shell;
    SmtpMailer &m_mailer;
    MailPassword &m_password;
    AlarmEpisodes &m_episodes;
    QHash<quint64, Pending> m_pending;
    bool m_stopped = false;
};

} // namespace kelvora
