#include "outputs/alarmlog.h"

#include "base/appshell.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace kelvora {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A field as CSV: quoted when it holds a separator, a quote or a line end;
// a text a spreadsheet would take for a formula gets a leading apostrophe.
QString field(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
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
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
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
    return QStringLiteral("%1").arg(static_cast<quint64>(a), 16, 16, QLatin1Char('0')).toUpper();
}

} // namespace

AlarmLog::AlarmLog(AppShell &shell, QObject *parent) : QObject(parent), m_shell(shell) {}

AlarmLog::~AlarmLog() = default;

QString AlarmLog::path() const
{
    return m_shell.dataFolder() + QLatin1String(kFileName);
}

QString AlarmLog::csvHeader()
{
    return QStringLiteral("Device,Long address,Start,End,Highest LAeq,Threshold,Count,Mail");
}

QString AlarmLog::csvLine(const Episode &e)
{
    return QStringList{field(e.device),
                       addressText(e.longAddress),
                       e.start.toString(kTimeFormat),
                       e.end.toString(kTimeFormat),
                       QString::number(e.highest, 'f', 1),
                       QString::number(e.threshold),
                       QString::number(e.count),
                       field(e.mail)}
        .join(QLatin1Char(','));
}

quint64 AlarmLog::begin(qint64 longAddress, const QString &device, const QDateTime &start, double level,
                        int threshold, int count)
{
    if (const quint64 old = openEpisode(longAddress))
        end(old, start);
    const quint64 id = m_next++;
    Open o;
    o.e.device = device;
    o.e.longAddress = longAddress;
    o.e.start = start;
    o.e.highest = level;
    o.e.threshold = threshold;
    o.e.count = count;
    m_open.insert(id, o);
    return id;
}

void AlarmLog::level(quint64 id, double level)
{
    auto it = m_open.find(id);
    if (it != m_open.end() && !it->ended && level > it->e.highest)
        it->e.highest = level;
}

void AlarmLog::setMail(quint64 id, const QString &outcome)
{
    auto it = m_open.find(id);
    if (it == m_open.end())
        return;
    it->e.mail = outcome;
    it->mailKnown = true;
    writeIfDone(id);
}

void AlarmLog::end(quint64 id, const QDateTime &end)
{
    auto it = m_open.find(id);
    if (it == m_open.end() || it->ended)
        return;
    it->e.end = end;
    it->ended = true;
    writeIfDone(id);
}

quint64 AlarmLog::openEpisode(qint64 longAddress) const
{
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it)
        if (!it->ended && it->e.longAddress == longAddress)
            return it.key();
    return 0;
}

void AlarmLog::closeAll(const QDateTime &end)
{
    const QList<quint64> ids = m_open.keys();
    for (quint64 id : ids) {
        auto it = m_open.find(id);
        if (it == m_open.end())
            continue;
        if (!it->ended) {
            it->e.end = end;
            it->ended = true;
        }
        if (!it->mailKnown) {
            it->e.mail = QStringLiteral("in flight at exit");
            it->mailKnown = true;
        }
        writeIfDone(id);
    }
}

void AlarmLog::writeIfDone(quint64 id)
{
    auto it = m_open.find(id);
    if (it == m_open.end() || !it->ended || !it->mailKnown)
        return;
    const Episode e = it->e;
    m_open.erase(it);
    if (append(e))
        Q_EMIT episodeWritten(e);
}

bool AlarmLog::append(const Episode &e)
{
    QFile f(path());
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
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        m_shell.WriteLog(QStringLiteral("Alarm log cannot be written (") + f.errorString() + QStringLiteral("): ")
                         + csvLine(e));
        return false;
    }
    return true;
}

QList<AlarmLog::Episode> AlarmLog::read(const QString &path, int *skipped, QString *error)
{
    QList<Episode> out;
    int bad = 0;
    QFile f(path);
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
        if (first && line == csvHeader()) {
            first = false;
            continue;
        }
        first = false;
        QStringList fl;
        if (!splitCsv(line, &fl) || fl.size() != 8) {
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
        if (!okA || !okH || !okT || !okC || !e.start.isValid() || !e.end.isValid()) {
            ++bad;
            continue;
        }
        out << e;
    }
    if (skipped)
        *skipped = bad;
    return out;
}

bool AlarmLog::exportCsv(const QString &path, const QList<Episode> &episodes, QString *error)
{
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
