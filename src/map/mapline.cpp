/*
 * Cuts the server's byte stream into lines and turns each line into a typed MapLine.
 * LineSplitter::feed() gathers bytes across reads up to a line feed and limits the length;
 * parseMapLine() then checks one line strictly and returns either a complete MapLine or a
 * Malformed one with the reason. Times stay text until parseLineTime() is called for them. The
 * splitter's buffer and its discarding flag are the only state kept between calls, so a splitter
 * must be reset before it is used for another stream.
 */
#include "map/mapline.h"

#include "base/datetimetext.h"

#include <QLocale>

#include <cmath>

namespace kelvora::map {

namespace {

constexpr qsizetype kMaxTimeLength = 64;
constexpr qsizetype kMaxVersionLength = 64;
// Levels outside this range are not sound levels; the line is refused.
constexpr double kMinLevel = 0.0;
constexpr double kMaxLevel = 250.0;

bool printable(QByteArrayView text)
{
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters. They are let through, since the text is read as Latin-1.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%.1f" as Kelvora writes it: digits, a point, digits. No exponent, sign,
// blanks, "nan" or "inf".
bool parseLevel(QByteArrayView text, double *out)
{
    if (text.isEmpty() || text.size() > 12)
        return false;
    int points = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    // "63.4" and "63" pass; ".5", "5." and "1.2.3" do not.
    if (points > 1 || digits == 0 || text.front() == '.' || text.back() == '.')
        return false;
    bool ok = false;
    const double v = QByteArray(text.data(), text.size()).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < kMinLevel || v > kMaxLevel)
        return false;
    *out = v;
    return true;
}

MapLine malformed(const QString &why)
{
    MapLine l;
    l.kind = MapLine::Malformed;
    l.error = why;
    return l;
}

bool takeTime(QByteArrayView field, MapLine *l)
{
    if (field.isEmpty() || field.size() > kMaxTimeLength)
        return false;
    // Read back only where it is used: parsing locale formats is slow.
    l->timeText = QString::fromLatin1(field.data(), field.size());
    return true;
}

} // namespace

bool parseLongAddress(QByteArrayView text, qint64 *address)
{
    // Eight pairs of hex digits and seven colons make 23 characters, which also keeps every index
    // below in range.
    if (text.size() != 23)
        return false;
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) {
        // Pair i starts at 3 * i with its colon just before it: pair 2 is at 6 and 7, its colon at
        // 5.
        const qsizetype at = i * 3;
        if (i > 0 && text[at - 1] != ':')
            return false;
        const int hi = hexDigit(text[at]);
        const int lo = hexDigit(text[at + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first pair ends up highest: 00:00:00:00:00:00:01:2C gives 0x012C, which is 300. A
        // first pair of 80 or more makes the signed address negative.
        v = (v << 8) | static_cast<quint64>(hi * 16 + lo);
    }
    *address = static_cast<qint64>(v);
    return true;
}

QDateTime parseLineTime(const QString &text)
{
    const QLocale locale = QLocale::system();
    const QString dateFormat = shortDateFormat();
    // Reads by this system's date and time formats, and returns an invalid QDateTime when neither
    // form fits. With a two-digit year format, 25 is first read as 1925 and then moved to 2025.
    QDateTime t = locale.toDateTime(text, dateFormat + QLatin1Char(' ') + longTimeFormat());
    if (!t.isValid()) {
        // Midnight is written as the date alone.
        const QDate d = locale.toDate(text, dateFormat);
        if (d.isValid())
            t = QDateTime(d, QTime(0, 0));
    }
    if (!t.isValid())
        return {};
    // A two-digit year reads as 19yy; the measurements are from this century.
    if (!dateFormat.contains(QLatin1String("yyyy")) && t.date().year() < 1970)
        t = t.addYears(100);
    return t;
}

MapLine parseMapLine(QByteArrayView line)
{
    // The splitter cuts at the line feed only, so a CR LF ending leaves the CR here. It must go
    // before the check for control characters, which would refuse it.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return malformed(QStringLiteral("empty line"));
    if (!printable(line))
        return malformed(QStringLiteral("control character in line"));

    if (line.startsWith("Kelvora ")) {
        // The prefix with its blank is 8 bytes, so "Kelvora 2.1" gives "2.1".
        const QByteArrayView version = line.sliced(8);
        if (version.isEmpty() || version.size() > kMaxVersionLength || version.contains(';')
            || version.contains(' '))
            return malformed(QStringLiteral("bad greeting"));
        MapLine l;
        l.kind = MapLine::Greeting;
        l.version = QString::fromLatin1(version.data(), version.size());
        return l;
    }

    QList<QByteArrayView> f;
    qsizetype start = 0;
    // Runs one step past the end to close the last field, so there is at least one field and f[0]
    // exists. A trailing semicolon adds an empty field: "a;b;" gives three.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ';') {
            f << line.sliced(start, i - start);
            start = i + 1;
            // Stops at the seventh field, so a line full of semicolons does not build a long list.
            if (f.size() > 6)
                return malformed(QStringLiteral("too many fields"));
        }
    }

    MapLine l;
    if (f[0] == "DATA" || f[0] == "HDATA") {
        if (f.size() != 5)
            return malformed(QStringLiteral("a data line has five fields"));
        l.kind = f[0] == "DATA" ? MapLine::Data : MapLine::HistoryData;
        if (!takeTime(f[1], &l))
            return malformed(QStringLiteral("bad time"));
        if (!parseLongAddress(f[2], &l.address))
            return malformed(QStringLiteral("bad address"));
        if (!parseLevel(f[3], &l.laeq))
            return malformed(QStringLiteral("bad LAeq"));
        if (!parseLevel(f[4], &l.lcpeak))
            return malformed(QStringLiteral("bad LCpeak"));
        return l;
    }
    if (f[0] == "NOCONN") {
        if (f.size() == 3 && f[2] == "CC") {
            l.kind = MapLine::NoConnController;
            if (!takeTime(f[1], &l))
                return malformed(QStringLiteral("bad time"));
            return l;
        }
        // The line ends with a semicolon after the address, which makes the fifth field; it has to
        // be empty.
        if (f.size() == 5 && f[2] == "AS" && f[4].isEmpty()) {
            l.kind = MapLine::NoConnSampler;
            if (!takeTime(f[1], &l))
                return malformed(QStringLiteral("bad time"));
            if (!parseLongAddress(f[3], &l.address))
                return malformed(QStringLiteral("bad address"));
            return l;
        }
        return malformed(QStringLiteral("bad NOCONN line"));
    }
    return malformed(QStringLiteral("unknown line"));
}

void LineSplitter::feed(QByteArrayView bytes, QList<Piece> *out)
{
    while (!bytes.isEmpty()) {
        // Each round handles the bytes up to one line feed, and a rest without one waits in
        // m_buffer. "DA" followed by "TA\nX" gives the piece "DATA" and keeps "X".
        const qsizetype nl = bytes.indexOf('\n');
        const QByteArrayView chunk = nl < 0 ? bytes : bytes.first(nl);
        if (!m_discarding) {
            // Never negative, as the buffer is not allowed to grow past the limit. A line of
            // exactly kMaxLineLength bytes still passes.
            const qsizetype room = kMaxLineLength - m_buffer.size();
            if (chunk.size() <= room) {
                m_buffer.append(chunk.data(), chunk.size());
            } else {
                // Too long: report it now (its end may never come) and drop
                // everything up to the next line feed.
                m_buffer.append(chunk.data(), room);
                out->append(Piece{m_buffer.left(80), true});
                m_buffer.clear();
                m_discarding = true;
            }
        }
        if (nl < 0)
            return;
        // An overlong line was already reported when it passed the limit, so its end adds no
        // second piece; it only ends the discarding.
        if (!m_discarding)
            out->append(Piece{m_buffer, false});
        m_buffer.clear();
        m_discarding = false;
        bytes = bytes.sliced(nl + 1);
    }
}

bool LineSplitter::reset()
{
    // Asked before the buffer is cleared. The result tells the caller that the stream ended inside
    // a line.
    const bool partial = hasPartialLine();
    m_buffer.clear();
    m_discarding = false;
    return partial;
}

} // namespace kelvora::map
