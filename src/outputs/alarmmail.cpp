/*
 * Composes the alarm, escalation and test mails, hands them to the mailer and reports how each one
 * ended. Alarm and escalation mails go through queue, which fetches the password before sending; a
 * test mail brings its own. The mailer's id is the key into m_pending, where onFinished finds
 * which mail a result belongs to. Outcomes of alarm and escalation mails are stored in
 * AlarmEpisodes, and a mail that cannot be sent at all must have its outcome set on the spot,
 * because no finished signal will follow.
 */
#include "outputs/alarmmail.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/configkeys.h"
#include "devices/devicepanel.h"
#include "outputs/mailmessage.h"
#include "outputs/mailpassword.h"
#include "outputs/alarmtexts.h"
#include "outputs/smtpmailer.h"
#include "outputs/outputkeys.h"

#include <QLocale>

namespace kelvora {

AlarmMail::AlarmMail(AppShell &shell, SmtpMailer &mailer, MailPassword &password, AlarmEpisodes &episodes,
                     QObject *parent)
    : QObject(parent), m_shell(shell), m_mailer(mailer), m_password(password), m_episodes(episodes)
{
    connect(&m_mailer, &SmtpMailer::statusText, this, [this](const QString &t) { m_shell.AddDebugLine(t); });
    connect(&m_mailer, &SmtpMailer::finished, this, &AlarmMail::onFinished);
}

void AlarmMail::watch(const DevicePanel &panel)
{
    // The panel is captured as a pointer, which is sound because Qt drops the connection when the
    // sender is destroyed. Call this once: a second call would connect the handlers again and each
    // mail would go out twice.
    const DevicePanel *p = &panel;
    connect(p, &DevicePanel::alarmMailWanted, this, [this, p](int position, const QString &levelText) {
        if (const TPanelDevice *d = p->place(position))
            SendAlarmMail(d->longAddress, d->name, d->alarmEmail, levelText);
    });
    connect(&m_episodes, &AlarmEpisodes::escalationDue, this, &AlarmMail::sendEscalation);
}

void AlarmMail::SendAlarmMail(qint64 longAddress, const QString &name, const QString &alarmEmail,
                              const QString &levelText)
{
    // Logged because the request is dropped here without touching the episode's mail outcome.
    if (m_stopped) {
        m_shell.WriteLog(QStringLiteral("Alarm mail of ") + name + QStringLiteral(" not sent: the program is closing"));
        return;
    }
    const QDateTime now = Clock::now();
    // The outcome needs an episode to be stored in. When the device has no active one, an episode
    // is started now with zero level, threshold and count, as those are not known here.
    quint64 episode = m_episodes.activeEpisode(longAddress);
    if (!episode)
        episode = m_episodes.raise(longAddress, name, QString(), alarmEmail, now, 0, 0, 0);
    // Read anew for each mail, so changed settings apply from the next one.
    const MailSettings settings = MailSettings::fromConfig(m_shell.config());
    QStringList rejected;
    const MailMessage message = composeAlarmMail(settings, name, alarmEmail, levelText, now.time(), &rejected);
    for (const QString &r : rejected)
        m_shell.WriteLog(QStringLiteral("Alarm mail of ") + name + QStringLiteral(": not an address, left out: ") + r);
    // A missing setting is reported ahead of a missing recipient. Addresses that were rejected are
    // already left out of message.to, so a list of nothing but bad ones ends here too.
    if (const QString why = settings.missing(); !why.isEmpty() || message.to.isEmpty()) {
        const QString reason = why.isEmpty() ? QStringLiteral("no recipient address") : why;
        const QString text = QStringLiteral("Alarm mail of ") + name + QStringLiteral(" not sent: ") + reason;
        m_shell.WriteLog(text);
        m_shell.ShowStatusText(text);
        m_episodes.setMail(episode, QStringLiteral("failed: ") + reason);
        return;
    }
    queue(settings, message, Pending{episode, name, false, false});
}

void AlarmMail::sendEscalation(const AlarmEpisode &e)
{
    if (m_stopped)
        return; // the episode ends with the program
    const MailSettings settings = MailSettings::fromConfig(m_shell.config());
    const QString escalateTo = m_shell.config().read(cfg::AlarmEscalateTo).trimmed();
    // Without an escalation address the mail goes to the recipients stored when the episode began,
    // not to those the device may have now.
    const QString recipients = escalateTo.isEmpty() ? e.alarmEmail : escalateTo;
    QStringList rejected;
    // Written for the reader in the system's number format, so 71.46 may appear as 71,5; the alarm
    // log uses a decimal point instead.
    const QString level = QLocale::system().toString(e.highest, 'f', 1);
    // Carries the start time of the episode, whereas an alarm mail carries the time of sending.
    MailMessage message = composeAlarmMail(settings, e.device, recipients, level, e.start.time(), &rejected);
    for (const QString &r : rejected)
        m_shell.WriteLog(QStringLiteral("Escalation mail of ") + e.device + QStringLiteral(": not an address, left out: ")
                         + r);
    const AppEnvironment &env = m_shell.env();
    message.subject = alarmText(env, "|E1|", "ESCALATION:") + QLatin1Char(' ') + message.subject;
    // The minutes are the setting at this moment, not one stored with the episode.
    QString body = QLatin1Char('\n')
        + alarmText(env, "|E2|", "This alarm has not been acknowledged %1 minutes after it began.")
              .arg(m_episodes.escalateAfterMinutes())
        + QLatin1Char('\n') + alarmText(env, "|E3|", "Device:") + QLatin1Char(' ') + e.device;
    if (!e.location.isEmpty())
        body += QStringLiteral(" (") + e.location + QLatin1Char(')');
    body += QLatin1Char('\n') + alarmText(env, "|E4|", "Start:") + QLatin1Char(' ')
        + e.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\n')
        + alarmText(env, "|E5|", "Highest LAeq:") + QLatin1Char(' ') + level + QStringLiteral(" dB, ")
        + alarmText(env, "|E6|", "threshold") + QLatin1Char(' ') + QString::number(e.threshold) + QStringLiteral(" dB\n");
    // The escalation details go in front of the ordinary alarm text, which stays complete below
    // them.
    message.body = body + message.body;
    if (const QString why = settings.missing(); !why.isEmpty() || message.to.isEmpty()) {
        const QString reason = why.isEmpty() ? QStringLiteral("no recipient address") : why;
        const QString text = QStringLiteral("Escalation mail of ") + e.device + QStringLiteral(" not sent: ") + reason;
        m_shell.WriteLog(text);
        m_shell.ShowStatusText(text);
        m_episodes.setEscalation(e.id, QStringLiteral("failed: ") + reason);
        // The mailer never sees this mail, so the signal that onFinished would emit is sent from
        // here.
        Q_EMIT escalationMailFinished(e.id, false, text);
        return;
    }
    queue(settings, message, Pending{e.id, e.device, false, true});
}

void AlarmMail::queue(const MailSettings &settings, const MailMessage &message, const Pending &pending)
{
    // The password is looked up first (the credential store answers
    // asynchronously); the mail is then queued on the worker.
    m_password.read(settings, this, [this, settings, message, pending](bool, const QString &pw, const QString &err) {
        // A failed lookup does not stop the mail: it is logged and the mail is tried without a
        // password, leaving the verdict to the server.
        if (!err.isEmpty())
            m_shell.WriteLog((pending.escalation ? QStringLiteral("Escalation mail of ") : QStringLiteral("Alarm mail of "))
                             + pending.device + QStringLiteral(": ") + err + QStringLiteral("; sending without a password"));
        // The id exists only once send returns, so the result has to arrive after the insert;
        // onFinished ignores an id it does not find.
        const quint64 id = m_mailer.send(settings, pw, message);
        m_pending.insert(id, pending);
    });
}

void AlarmMail::sendTestMail(const MailSettings &settings, const QString &password, const QString &to)
{
    MailMessage m;
    m.fromName = settings.senderName;
    m.fromAddress = settings.sender;
    m.to = splitAlarmAddresses(to);
    m.subject = QStringLiteral("Kelvora test mail");
    m.body = QStringLiteral("\nThis is a test of Kelvora's alarm mail settings.\n") + QLatin1String(kAlarmBodyLine);
    // Nothing is queued, so the caller gets its answer through the signal straight away.
    if (m.to.isEmpty()) {
        Q_EMIT testMailFinished(false, QStringLiteral("The test mail needs a recipient address."));
        return;
    }
    const quint64 id = m_mailer.send(settings, password, m);
    // Episode 0 stands for no episode; the test flag makes onFinished return before it is used.
    m_pending.insert(id, Pending{0, QString(), true, false});
}

void AlarmMail::onFinished(quint64 id, bool ok, const QString &error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // Copied and erased before any signal goes out: a slot may start another mail, and inserting
    // into the hash would invalidate the iterator.
    const Pending p = *it;
    m_pending.erase(it);
    if (p.test) {
        m_shell.WriteLog(ok ? QStringLiteral("Test mail sent") : QStringLiteral("Test mail: ") + error);
        Q_EMIT testMailFinished(ok, ok ? QStringLiteral("The test mail was sent.") : error);
        return;
    }
    const QString what = p.escalation ? QStringLiteral("Escalation mail of ") : QStringLiteral("Alarm mail of ");
    const QString text = ok ? what + p.device + QStringLiteral(" sent") : what + p.device + QStringLiteral(": ") + error;
    m_shell.WriteLog(text);
    m_shell.ShowStatusText(text);
    // Same wording as the failures set before sending, so the log's mail column reads alike in
    // both cases.
    const QString outcome = ok ? QStringLiteral("sent") : QStringLiteral("failed: ") + error;
    // The episode is updated before the signal, so whoever receives it can already find the
    // outcome there.
    if (p.escalation) {
        m_episodes.setEscalation(p.episode, outcome);
        Q_EMIT escalationMailFinished(p.episode, ok, text);
        return;
    }
    m_episodes.setMail(p.episode, outcome);
    Q_EMIT alarmMailFinished(p.device, ok, text);
}

} // namespace kelvora
