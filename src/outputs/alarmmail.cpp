#include "outputs/alarmmail.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "devices/devicepanel.h"
#include "outputs/mailmessage.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"

namespace kelvora {

AlarmMail::AlarmMail(AppShell &shell, SmtpMailer &mailer, MailPassword &password, AlarmLog &log, QObject *parent)
    : QObject(parent), m_shell(shell), m_mailer(mailer), m_password(password), m_log(log)
{
    connect(&m_mailer, &SmtpMailer::statusText, this, [this](const QString &t) { m_shell.AddDebugLine(t); });
    connect(&m_mailer, &SmtpMailer::finished, this, &AlarmMail::onFinished);
}

void AlarmMail::watch(const DevicePanel &panel)
{
    const DevicePanel *p = &panel;
    connect(p, &DevicePanel::alarmRaised, this, [this, p](int position, double level) {
        if (const TPanelDevice *d = p->place(position))
            alarmRaised(d->longAddress, d->name, d->alarmEmail, level, d->alarmHigh, d->alarmHighCount);
    });
    connect(p, &DevicePanel::alarmLevel, this, [this, p](int position, double level) {
        if (const TPanelDevice *d = p->place(position))
            alarmLevel(d->longAddress, level);
    });
    connect(p, &DevicePanel::alarmEnded, this, [this, p](int position) {
        if (const TPanelDevice *d = p->place(position))
            alarmEnded(d->longAddress);
    });
    connect(p, &DevicePanel::alarmMailWanted, this, [this, p](int position, const QString &levelText) {
        if (const TPanelDevice *d = p->place(position))
            SendAlarmMail(d->longAddress, d->name, d->alarmEmail, levelText);
    });
}

void AlarmMail::alarmRaised(qint64 longAddress, const QString &name, const QString &alarmEmail, double level,
                            int threshold, int count)
{
    const quint64 episode = m_log.begin(longAddress, name, Clock::now(), level, threshold, count);
    if (!alarmEmail.contains(QLatin1Char('@')))
        m_log.setMail(episode, QStringLiteral("no address"));
}

void AlarmMail::SendAlarmMail(qint64 longAddress, const QString &name, const QString &alarmEmail,
                              const QString &levelText)
{
    const QDateTime now = Clock::now();
    quint64 episode = m_log.openEpisode(longAddress);
    if (!episode)
        episode = m_log.begin(longAddress, name, now, 0, 0, 0);
    const MailSettings settings = MailSettings::fromConfig(m_shell.config());
    QStringList rejected;
    const MailMessage message = composeAlarmMail(settings, name, alarmEmail, levelText, now.time(), &rejected);
    for (const QString &r : rejected)
        m_shell.WriteLog(QStringLiteral("Alarm mail of ") + name + QStringLiteral(": not an address, left out: ") + r);
    if (const QString why = settings.missing(); !why.isEmpty() || message.to.isEmpty()) {
        const QString text = QStringLiteral("Alarm mail of ") + name + QStringLiteral(" not sent: ")
            + (why.isEmpty() ? QStringLiteral("no recipient address") : why);
        m_shell.WriteLog(text);
        m_shell.ShowStatusText(text);
        m_log.setMail(episode, QStringLiteral("failed: ") + (why.isEmpty() ? QStringLiteral("no recipient address") : why));
        return;
    }
    // The password is looked up first (the credential store answers
    // asynchronously); the mail is then queued on the worker.
    m_password.read(settings, this, [this, settings, message, episode, name](bool, const QString &pw, const QString &err) {
        if (!err.isEmpty())
            m_shell.WriteLog(QStringLiteral("Alarm mail of ") + name + QStringLiteral(": ") + err
                             + QStringLiteral("; sending without a password"));
        const quint64 id = m_mailer.send(settings, pw, message);
        m_pending.insert(id, Pending{episode, name, false});
    });
}

void AlarmMail::alarmLevel(qint64 longAddress, double level)
{
    if (const quint64 episode = m_log.openEpisode(longAddress))
        m_log.level(episode, level);
}

void AlarmMail::alarmEnded(qint64 longAddress)
{
    if (const quint64 episode = m_log.openEpisode(longAddress))
        m_log.end(episode, Clock::now());
}

void AlarmMail::closeEpisodes()
{
    m_log.closeAll(Clock::now());
}

void AlarmMail::sendTestMail(const MailSettings &settings, const QString &password, const QString &to)
{
    MailMessage m;
    m.fromName = settings.senderName;
    m.fromAddress = settings.sender;
    m.to = splitAlarmAddresses(to);
    m.subject = QStringLiteral("Kelvora test mail");
    m.body = QStringLiteral("\nThis is a test of Kelvora's alarm mail settings.\n") + QLatin1String(kAlarmBodyLine);
    if (m.to.isEmpty()) {
        Q_EMIT testMailFinished(false, QStringLiteral("The test mail needs a recipient address."));
        return;
    }
    const quint64 id = m_mailer.send(settings, password, m);
    m_pending.insert(id, Pending{0, QString(), true});
}

void AlarmMail::onFinished(quint64 id, bool ok, const QString &error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const Pending p = *it;
    m_pending.erase(it);
    if (p.test) {
        m_shell.WriteLog(ok ? QStringLiteral("Test mail sent") : QStringLiteral("Test mail: ") + error);
        Q_EMIT testMailFinished(ok, ok ? QStringLiteral("The test mail was sent.") : error);
        return;
    }
    const QString text = ok ? QStringLiteral("Alarm mail of ") + p.device + QStringLiteral(" sent")
                            : QStringLiteral("Alarm mail of ") + p.device + QStringLiteral(": ") + error;
    m_shell.WriteLog(text);
    m_shell.ShowStatusText(text);
    m_log.setMail(p.episode, ok ? QStringLiteral("sent") : QStringLiteral("failed: ") + error);
    Q_EMIT alarmMailFinished(p.device, ok, text);
}

} // namespace kelvora
