#include "base/inifile.h"

#include "base/textdecode.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>

namespace kelvora {

namespace {

// Parsed files by path. Every access still reads the file; only when its
// bytes are the same as last time is the parsing skipped. Language lookups
// read the same file hundreds of times while windows are created.
struct CachedFile
{
    QByteArray bytes;
    QStringList lines;
};
QMutex g_cacheLock;
QHash<QString, CachedFile> g_cache;

QStringList parseLines(const QByteArray &bytes);

struct FileLines
{
    IniFile::FileState state = IniFile::FileState::Missing;
    QStringList lines;
    QString error;
};

FileLines readLines(const QString &path)
{
    FileLines r;
    QFile f(path);
    if (!f.exists()) {
        // A dangling link or a name that exists in some other form still
        // counts as there: it must not be replaced.
        if (!QFileInfo(path).isSymLink())
            return r;
    }
    r.state = IniFile::FileState::Unreadable;
    if (QFileInfo(path).isDir()) {
        r.error = QStringLiteral("a folder has that name");
        return r;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    if (f.size() > IniFile::kMaxFileSize) {
        r.error = QStringLiteral("larger than %1 bytes").arg(IniFile::kMaxFileSize);
        return r;
    }
    // Room for what the file holds and one byte more, which shows a file
    // that grew meanwhile (read on up to the limit then): a buffer of the
    // whole limit for every read made each lookup allocate 4 MB.
    QByteArray bytes = f.read(f.size() + 1);
    if (bytes.size() > f.size() && bytes.size() <= IniFile::kMaxFileSize)
        bytes += f.read(IniFile::kMaxFileSize + 1 - bytes.size());
    if (f.error() != QFileDevice::NoError || bytes.size() > IniFile::kMaxFileSize) {
        r.error = f.errorString();
        return r;
    }
    f.close();
    r.state = IniFile::FileState::Readable;
    {
        QMutexLocker lock(&g_cacheLock);
        const auto it = g_cache.constFind(path);
        if (it != g_cache.constEnd() && it->bytes == bytes) {
            r.lines = it->lines;
            return r;
        }
    }
    r.lines = parseLines(bytes);
    QMutexLocker lock(&g_cacheLock);
    if (g_cache.size() > 16)
        g_cache.clear();
    g_cache.insert(path, CachedFile{bytes, r.lines});
    return r;
}

QStringList parseLines(const QByteArray &bytes)
{
    // Old installations wrote the Windows code page; editors may have saved
    // UTF-16 with a byte-order mark.
    QString text = decodeText(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Section name of a "[name]" line, or a null string for any other line.
QString sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return t.mid(1, t.size() - 2).trimmed();
    return QString();
}

bool isComment(const QString &line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

// Splits "key=value"; false for lines without an equals sign.
bool splitEntry(const QString &line, QString *key, QString *value)
{
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0 || isComment(line))
        return false;
    *key = line.left(eq).trimmed();
    *value = line.mid(eq + 1).trimmed();
    return !key->isEmpty();
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool IniFile::lookup(const QString &section, const QString &key, QString *value) const
{
    const QStringList lines = readLines(m_path).lines;
    bool inSection = false;
    for (const QString &line : lines) {
        const QString sec = sectionOf(line);
        if (!sec.isNull()) {
            inSection = same(sec, section);
            continue;
        }
        if (!inSection)
            continue;
        QString k, v;
        if (splitEntry(line, &k, &v) && same(k, key)) {
            *value = v;
            return true;
        }
    }
    return false;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    QString v;
    return lookup(section, key, &v) ? v : def;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    QString v;
    return lookup(section, key, &v);
}

bool IniFile::parseInteger(const QString &text, int *out)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = t.mid(2);
        if (digits.isEmpty() || digits.size() > 8)
            return false;
        v = static_cast<qint64>(digits.toULongLong(&ok, 16));
        if (!ok)
            return false;
        // Eight hex digits cover the whole 32-bit pattern, as 0xFFFFFFFF = -1.
        v = static_cast<qint32>(static_cast<quint32>(v));
    } else {
        for (QChar c : t)
            if (!c.isDigit() || c.unicode() > 127)
                return false;
        v = t.toLongLong(&ok, 10);
        if (!ok || v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    QString v;
    int n = 0;
    if (lookup(section, key, &v) && parseInteger(v, &n))
        return n;
    return def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value) const
{
    const FileLines current = readLines(m_path);
    if (current.state == FileState::Unreadable)
        return false; // never replace what could not be read
    QStringList lines = current.lines;
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString entry = key + QLatin1Char('=') + clean;

    int sectionStart = -1;
    int lastEntryOfSection = -1;
    bool inSection = false;
    bool done = false;
    for (int i = 0; i < lines.size() && !done; ++i) {
        const QString sec = sectionOf(lines[i]);
        if (!sec.isNull()) {
            if (inSection)
                break; // the section ended without the key
            inSection = same(sec, section);
            if (inSection) {
                sectionStart = i;
                lastEntryOfSection = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        QString k, v;
        if (splitEntry(lines[i], &k, &v)) {
            if (same(k, key)) {
                if (v == clean.trimmed())
                    return true; // the value is there already: nothing to write
                lines[i] = k + QLatin1Char('=') + clean; // the file's own spelling of the key
                done = true;
            } else {
                lastEntryOfSection = i;
            }
        } else if (!lines[i].trimmed().isEmpty()) {
            lastEntryOfSection = i;
        }
    }
    if (!done) {
        if (sectionStart >= 0) {
            lines.insert(lastEntryOfSection + 1, entry);
        } else {
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines.append(QString());
            lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
            lines.append(entry);
        }
    }

    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out;
    for (const QString &l : lines) {
        out += l.toUtf8();
        out += "\r\n";
    }
    // Text that starts with zero characters would read back as UTF-16, and
    // text that starts with U+FEFF would lose it as a byte-order mark: a
    // mark of our own keeps such a file UTF-8 and its text as it is.
    TextEncoding encoding = TextEncoding::Utf8;
    decodeText(out, &encoding);
    if (encoding != TextEncoding::Utf8 || out.startsWith("\xEF\xBB\xBF"))
        out.prepend("\xEF\xBB\xBF");
    if (f.write(out) != out.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

IniFile::FileState IniFile::state(QString *error) const
{
    const FileLines r = readLines(m_path);
    if (error)
        *error = r.error;
    return r.state;
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value) const
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value) const
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace kelvora
