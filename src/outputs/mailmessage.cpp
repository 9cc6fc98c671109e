#include "outputs/mailmessage.h"

#include "base/datetimetext.h"
#include "outputs/mailsettings.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kelvora {

namespace {

// Control characters (CR and LF above all) never reach a header field.
QString headerSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(c.category() == QChar::Other_Control ? QChar(QLatin1Char(' ')) : c);
    return out;
}

bool isPlainAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// An RFC 2047 encoded word (UTF-8, base64), split so that no encoded word
// is longer than 75 characters and no character is cut in half.
QByteArray encodedWords(const QString &text)
{
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        QString one(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            one += text.at(++i);
        const QByteArray bytes = one.toUtf8();
        if (chunk.size() + bytes.size() > 42) // 56 base64 characters: a header line stays within 78
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray headerText(const QString &text)
{
    const QString safe = headerSafe(text);
    return isPlainAscii(safe) ? safe.toLatin1() : encodedWords(safe);
}

// A display name: a quoted string when plain ASCII, else encoded words.
QByteArray displayName(const QString &name)
{
    const QString safe = headerSafe(name).trimmed();
    if (safe.isEmpty())
        return {};
    if (!isPlainAscii(safe))
        return encodedWords(safe);
    QString quoted = safe;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return '"' + quoted.toLatin1() + '"';
}

// A file name for a header parameter: printable ASCII without quotes,
// backslashes or path separators; anything else becomes "_".
QByteArray attachmentName(const QString &name)
{
    QByteArray out;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool plain = u > 0x20 && u < 0x7f && u != '"' && u != '\\' && u != '/' && u != ';';
        out += plain ? static_cast<char>(u) : '_';
    }
    return out.isEmpty() ? QByteArray("attachment") : out.left(120);
}

// A content type of the form "type/subtype" in plain tokens; anything else
// is sent as application/octet-stream.
QByteArray mimeType(const QString &type)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$"));
    return re.match(type).hasMatch() ? type.toLatin1() : QByteArray("application/octet-stream");
}

bool isPlainAddress(const QString &a)
{
    static const QRegularExpression re(QStringLiteral("^[^\\s<>()\\[\\],;:\"@\\\\]+@[^\\s<>()\\[\\],;:\"@\\\\]+$"));
    return re.match(a).hasMatch() && headerSafe(a) == a;
}

} // namespace

QStringList splitAlarmAddresses(const QString &alarmEmail, QStringList *rejected)
{
    QStringList out;
    for (const QString &part : alarmEmail.split(QLatin1Char(','))) {
        const QString a = part.trimmed();
        if (a.isEmpty())
            continue;
        if (isPlainAddress(a) && !out.contains(a, Qt::CaseInsensitive))
            out << a;
        else if (!isPlainAddress(a) && rejected)
            *rejected << a;
    }
    return out;
}

QString alarmSubject(const QString &deviceName, const QString &levelText, const QTime &timeOfDay)
{
    return QStringLiteral("Alarm ") + deviceName + QStringLiteral(" Level: ") + levelText + QStringLiteral(" Time: ")
        + QLocale::system().toString(timeOfDay, longTimeFormat());
}

MailMessage composeAlarmMail(const MailSettings &settings, const QString &deviceName, const QString &alarmEmail,
                             const QString &levelText, const QTime &timeOfDay, QStringList *rejected)
{
    MailMessage m;
    m.fromName = settings.senderName;
    m.fromAddress = settings.sender;
    m.to = splitAlarmAddresses(alarmEmail, rejected);
    m.subject = alarmSubject(deviceName, levelText, timeOfDay);
    m.body = QStringLiteral("\n") + QLatin1String(kAlarmBodyLine);
    return m;
}

QByteArray MailMessage::toWire(const QDateTime &date, const QString &messageIdDomain) const
{
    QByteArray out;
    const QByteArray name = displayName(fromName);
    out += "From: " + (name.isEmpty() ? QByteArray() : name + ' ') + '<' + headerSafe(fromAddress).toUtf8() + ">\r\n";
    QByteArray toLine;
    for (const QString &a : to) {
        if (!toLine.isEmpty())
            toLine += ",\r\n ";
        toLine += '<' + headerSafe(a).toUtf8() + '>';
    }
    out += "To: " + toLine + "\r\n";
    out += "Subject: " + headerText(subject) + "\r\n";
    out += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1();
    const int offset = date.offsetFromUtc() / 60;
    out += QStringLiteral("%1%2%3\r\n")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
               .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'))
               .toLatin1();
    out += "Message-ID: <" + QByteArray::number(date.toMSecsSinceEpoch()) + '.'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + '@' + headerSafe(messageIdDomain).toLatin1()
        + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    // The boundary is random and never a line of base64 or of the text's
    // own: base64 holds no "-", and a text line equal to it is not likely
    // enough to matter but is checked all the same.
    QString body = this->body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QByteArray boundary;
    if (!attachments.isEmpty()) {
        do {
            boundary = "=_kelvora_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        } while (body.contains(QString::fromLatin1(boundary)));
        out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        out += "This is a message in several parts (MIME).\r\n";
        out += "--" + boundary + "\r\n";
    }
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    // Line ends become CRLF. The SMTP client doubles a leading dot itself.
    for (const QString &line : body.split(QLatin1Char('\n')))
        out += line.toUtf8() + "\r\n";
    if (attachments.isEmpty())
        return out;
    for (const Attachment &a : attachments) {
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + mimeType(a.contentType) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; filename=\"" + attachmentName(a.fileName) + "\"\r\n";
        out += "\r\n";
        const QByteArray encoded = a.data.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            out += encoded.mid(i, 76) + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

} // namespace kelvora
