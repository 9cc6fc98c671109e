#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QList>
#include <QStringList>

namespace kelvora {

struct MailSettings;

// One outgoing mail: the envelope and the text of the message.
struct MailMessage
{
    QString fromName;
    QString fromAddress;
    QStringList to;
    QString subject;
    QString body;

    // A file sent along with the text (base64 in a multipart message).
    struct Attachment
    {
        QString fileName;    // as the recipient sees it
        QString contentType; // "application/pdf"
        QByteArray data;
    };
    QList<Attachment> attachments;

    // The message as sent over SMTP (RFC 5322, UTF-8, CRLF line ends):
    // header fields that carry user text are encoded so that no text can
    // add a header field or end the message early.
    QByteArray toWire(const QDateTime &date, const QString &messageIdDomain = QStringLiteral("kelvora.local")) const;
};

// The addresses of an AlarmEmail text: split at commas, blanks trimmed,
// empty parts dropped. Parts that are not a plain address (no "@", blanks,
// angle brackets, control characters) are left out and listed in rejected.
QStringList splitAlarmAddresses(const QString &alarmEmail, QStringList *rejected = nullptr);

// The alarm mail of one device: subject "Alarm <name> Level: <level> Time:
// <time of day>", body an empty line and the do-not-reply line.
MailMessage composeAlarmMail(const MailSettings &settings, const QString &deviceName, const QString &alarmEmail,
                             const QString &levelText, const QTime &timeOfDay, QStringList *rejected = nullptr);

// The subject text of an alarm mail (before any header encoding).
QString alarmSubject(const QString &deviceName, const QString &levelText, const QTime &timeOfDay);

inline constexpr const char *kAlarmBodyLine = "This is an auto-generated message - please do not reply!!";

} // namespace kelvora
