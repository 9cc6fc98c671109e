/*
 * Turns alarm episodes into CSV lines and back. append and exportCsv write through csvLine, which
 * escapes free text with field; read undoes that with splitCsv and unformula, and merged then
 * folds later news into the episode it belongs to. Writer and reader share the column order, the
 * time format and the words of kindText, so a change on one side needs the same on the other, and
 * lines already in a user's file have to stay readable. No log contents are held between calls:
 * append opens the file anew each time.
 */
#include "outputs/alarmlog.h"

#include "base/appshell.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSaveFile>
#include <QTextStream>

namespace kelvora {

namespace {

// Whole seconds without a time zone: milliseconds of a start are lost in the file, so starts can
// only be matched to the second.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A field as CSV: quoted when it holds a separator, a quote or a line end;
// a text a spreadsheet would take for a formula gets a leading apostrophe.
QString field(QString text)
{
    // read splits the file at line feeds before it looks at quotes, so a line end kept inside a
    // quoted field would tear the record in two.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Has to come before the quoting, so that the apostrophe ends up inside the quotes: =1,2
    // becomes '=1,2 and then "'=1,2".
    if (!text.isEmpty() && QStringLiteral("=+-@\t").contains(text.at(0)))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))) {
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString unformula(const QString &text)
{
    // Undoes only what field adds: '=1 becomes =1, while 'night keeps its apostrophe. The size
    // test keeps at(1) in range for a lone apostrophe.
    if (text.size() > 1 && text.at(0) == QLatin1Char('\'') && QStringLiteral("=+-@\t").contains(text.at(1)))
        return text.mid(1);
    return text;
}

// Splits one CSV line into fields; false when a quote is left open.
bool splitCsv(const QString &line, QStringList *fields)
{
    fields->clear();
    QString cur;
    bool quoted = false;
    // A comma closes a field only outside quotes. The last field has no comma behind it and is
    // added after the loop, so "a," gives two fields, the second one empty.
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes inside a quoted field stand for one; the extra step of i keeps the
                // second from being taken as the closing quote.
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            *fields << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    *fields << cur;
    return !quoted;
}

QString addressText(qint64 a)
{
    // The unsigned cast gives negative addresses their full 16 digits: -1 becomes FFFFFFFFFFFFFFFF
    // and 255 becomes 00000000000000FF. read parses them as unsigned and casts back.
    return QStringLiteral("%1").arg(static_cast<quint64>(a), 16, 16, QLatin1Char('0')).toUpper();
}

} // namespace

AlarmLog::AlarmLog(AppShell &shell, QObject *parent) : QObject(parent), m_shell(shell) {}

AlarmLog::~AlarmLog() = default;

QString AlarmLog::path() const
{
    return m_shell.dataFolder() + QLatin1String(kFileName);
}

QString AlarmLog::oldCsvHeader()
{
    return QStringLiteral("Device,Long address,Start,End,Highest LAeq,Threshold,Count,Mail");
}

QString AlarmLog::csvHeader()
{
    return oldCsvHeader() + QStringLiteral(",Acknowledged,Acknowledged by,Comment,Escalated,Kind");
}

QString AlarmLog::kindText(Kind kind)
{
    // These words are stored in the file and compared by read; after renaming one, lines written
    // with the old word would be skipped as unreadable.
    switch (kind) {
    case Kind::Acknowledged: return QStringLiteral("acknowledged");
    case Kind::Escalated: return QStringLiteral("escalated");
    case Kind::Episode: break;
    }
    return QStringLiteral("episode");
}

QString AlarmLog::csvLine(const Episode &e)
{
    // The order must match the headers and the indexes in read. QString::number always writes a
    // decimal point, so 71.46 becomes 71.5 and no decimal comma can split the column. An invalid
    // end gives an empty field, and read rejects such a line, so end has to be set before a line
    // is written.
    return QStringList{field(e.device),
                       addressText(e.longAddress),
                       e.start.toString(kTimeFormat),
                       e.end.toString(kTimeFormat),
                       QString::number(e.highest, 'f', 1),
                       QString::number(e.threshold),
                       QString::number(e.count),
                       field(e.mail),
                       e.acknowledged.isValid() ? e.acknowledged.toString(kTimeFormat) : QString(),
                       field(e.acknowledgedBy),
                       field(e.comment),
                       field(e.escalated),
                       kindText(e.kind)}
        .join(QLatin1Char(','));
}

bool AlarmLog::append(const Episode &e)
{
    QFile f(path());
    // An existing but empty file also gets the header.
    const bool fresh = !f.exists() || f.size() == 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_shell.WriteLog(QStringLiteral("Alarm log cannot be opened (") + f.errorString() + QStringLiteral("): ")
                         + csvLine(e));
        return false;
    }
    QByteArray bytes;
    if (fresh)
        bytes += csvHeader().toUtf8() + "\r\n";
    bytes += csvLine(e).toUtf8() + "\r\n";
    // QFile buffers, so a full disk may show only at the flush. On failure the whole line goes to
    // the event log instead, and episodeWritten is not emitted.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        m_shell.WriteLog(QStringLiteral("Alarm log cannot be written (") + f.errorString() + QStringLiteral("): ")
                         + csvLine(e));
        return false;
    }
    Q_EMIT episodeWritten(e);
    return true;
}

QList<AlarmLog::Episode> AlarmLog::read(const QString &path, int *skipped, QString *error)
{
    QList<Episode> out;
    int bad = 0;
    QFile f(path);
    // A log that does not exist yet is an empty one, not an error.
    if (!f.exists()) {
        if (skipped)
            *skipped = 0;
        return out;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        if (skipped)
            *skipped = 0;
        return out;
    }
    // A log read for display is bounded: at most 64 MB.
    const QByteArray data = f.read(64 * 1024 * 1024);
    const QStringList lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    bool first = true;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A file of an earlier version that this one appended to holds the
        // old header first and lines of both widths.
        if (line == csvHeader() || (first && line == oldCsvHeader())) {
            first = false;
            continue;
        }
        // From here on the old header is no longer accepted and would count as a bad line; the
        // current header is skipped wherever it stands.
        first = false;
        QStringList fl;
        // 8 fields are the old layout, 12 lack only the kind, 13 are the full line. Shorter lines
        // keep the defaults, so their kind is Episode.
        if (!splitCsv(line, &fl) || (fl.size() != 8 && fl.size() != 12 && fl.size() != 13)) {
            ++bad;
            continue;
        }
        Episode e;
        bool okA = false, okH = false, okT = false, okC = false;
        e.device = unformula(fl[0]);
        e.longAddress = static_cast<qint64>(fl[1].toULongLong(&okA, 16));
        e.start = QDateTime::fromString(fl[2], kTimeFormat);
        e.end = QDateTime::fromString(fl[3], kTimeFormat);
        e.highest = fl[4].toDouble(&okH);
        e.threshold = fl[5].toInt(&okT);
        e.count = fl[6].toInt(&okC);
        e.mail = unformula(fl[7]);
        bool okK = true;
        if (fl.size() >= 12) {
            if (!fl[8].isEmpty()) {
                e.acknowledged = QDateTime::fromString(fl[8], kTimeFormat);
                okK = e.acknowledged.isValid();
            }
            e.acknowledgedBy = unformula(fl[9]);
            e.comment = unformula(fl[10]);
            e.escalated = unformula(fl[11]);
        }
        if (fl.size() == 13) {
            if (fl[12] == kindText(Kind::Acknowledged))
                e.kind = Kind::Acknowledged;
            else if (fl[12] == kindText(Kind::Escalated))
                e.kind = Kind::Escalated;
            else if (fl[12] != kindText(Kind::Episode))
                okK = false;
        }
        // One unreadable number, time or kind drops the whole line. An empty acknowledgement time
        // is fine, but one that is present must parse.
        if (!okA || !okH || !okT || !okC || !okK || !e.start.isValid() || !e.end.isValid()) {
            ++bad;
            continue;
        }
        out << e;
    }
    if (skipped)
        *skipped = bad;
    return out;
}

QList<AlarmLog::Episode> AlarmLog::merged(const QList<Episode> &lines)
{
    QList<Episode> out;
    QHash<QPair<qint64, qint64>, qsizetype> byStart; // (address, start) -> index in out
    for (const Episode &l : lines) {
        const QPair<qint64, qint64> key(l.longAddress, l.start.toSecsSinceEpoch());
        const auto it = byStart.constFind(key);
        // An episode line always opens a new entry, and later news goes to the latest entry with
        // its key. For example, episode A, episode B, acknowledgement of A gives two entries, with
        // the acknowledgement in the first.
        if (l.kind == Kind::Episode || it == byStart.cend()) {
            Episode e = l;
            e.kind = Kind::Episode;
            byStart.insert(key, out.size());
            out << e;
            continue;
        }
        Episode &e = out[*it];
        // Only the news is copied; level, count and mail stay as the episode line has them. With
        // several acknowledgements the last one wins.
        if (l.kind == Kind::Acknowledged) {
            e.acknowledged = l.acknowledged;
            e.acknowledgedBy = l.acknowledgedBy;
            e.comment = l.comment;
        } else if (!l.escalated.isEmpty()) {
            e.escalated = l.escalated;
        }
    }
    return out;
}

bool AlarmLog::exportCsv(const QString &path, const QList<Episode> &episodes, QString *error)
{
    // QSaveFile replaces the target only at commit, so a failed export leaves an existing file as
    // it was. Here error must not be null.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = f.errorString();
        return false;
    }
    QByteArray bytes = csvHeader().toUtf8() + "\r\n";
    for (const Episode &e : episodes)
        bytes += csvLine(e).toUtf8() + "\r\n";
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace kelvora
