#include "base/datetimetext.h"

#include <QLocale>
#include <QRegularExpression>

namespace kelvora {

namespace {
QString stripZone(QString fmt)
{
    // A 't' outside quotes is the zone name; the long time format of the
    // desktop locale carries one, the program's time stamps do not.
    QString out;
    bool quoted = false;
    for (QChar c : fmt) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.simplified();
}
} // namespace

QString longTimeFormat()
{
    static const QString fmt = stripZone(QLocale::system().timeFormat(QLocale::LongFormat));
    return fmt;
}

QString shortDateFormat()
{
    static const QString fmt = QLocale::system().dateFormat(QLocale::ShortFormat);
    return fmt;
}

QString dateTimeText(const QDateTime &t)
{
    const QLocale loc = QLocale::system();
    QString s = loc.toString(t.date(), shortDateFormat());
    if (t.time() != QTime(0, 0, 0, 0) || t.time().msec() != 0)
        s += QLatin1Char(' ') + loc.toString(t.time(), longTimeFormat());
    return s;
}

} // namespace kelvora
