#pragma once

#include "outputs/alarmlog.h"
#include "outputs/mailsettings.h"

#include <QHash>
#include <QObject>

namespace kelvora {

class AppShell;
class DevicePanel;
class MailPassword;
class SmtpMailer;

// Sends the alarm mail of a device whose alarm count has been reached and
// keeps the alarm log of its episodes. The mail goes out on the mailer's
// worker thread; its outcome reaches the event log, the status line and the
// episode's line of the alarm log. A failed mail is not sent again: the
// next mail belongs to the next episode.
class AlarmMail : public QObject
{
    Q_OBJECT
public:
    AlarmMail(AppShell &shell, SmtpMailer &mailer, MailPassword &password, AlarmLog &log, QObject *parent = nullptr);

    // Follows the alarm decisions of the device panel: its episodes go to
    // the alarm log, its due mails are sent.
    void watch(const DevicePanel &panel);

    // The alarm count of the device has just been reached: its episode
    // opens (an address-less device's episode says so).
    void alarmRaised(qint64 longAddress, const QString &name, const QString &alarmEmail, double level,
                     int threshold, int count);
    // Composes the device's alarm mail and sends it on the worker; the
    // outcome goes to the log, the status line and the open episode.
    void SendAlarmMail(qint64 longAddress, const QString &name, const QString &alarmEmail, const QString &levelText);
    // A level of the device while its episode is open.
    void alarmLevel(qint64 longAddress, double level);
    // The device's level fell below its high threshold.
    void alarmEnded(qint64 longAddress);
    // Closes the open episodes (at exit).
    void closeEpisodes();

    // Sends a test mail with these settings and this password to one address.
    void sendTestMail(const MailSettings &settings, const QString &password, const QString &to);

    int mailsInFlight() const { return m_pending.size(); }

Q_SIGNALS:
    void testMailFinished(bool ok, const QString &text);
    // An alarm mail's outcome (after the log lines are written).
    void alarmMailFinished(const QString &device, bool ok, const QString &text);

private:
    struct Pending
    {
        quint64 episode = 0;
        QString device;
        bool test = false;
    };
    void onFinished(quint64 id, bool ok, const QString &error);

    AppShell &m_shell;
    SmtpMailer &m_mailer;
    MailPassword &m_password;
    AlarmLog &m_log;
    QHash<quint64, Pending> m_pending;
};

} // namespace kelvora
