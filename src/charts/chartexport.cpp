#include "charts/chartexport.h"

#include "charts/xlsxsheetwriter.h"

#include "data/asdataset.h"
#include "data/assample.h"
#include "data/daytime.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvora::chartexport {

namespace {
QDateTime localOf(double key)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(key * 1000.0)));
}

// Local wall-clock milliseconds of chart keys, for many keys in a row. The
// offset from UTC is looked up once per quarter of an hour of UTC time
// (every zone changes its offset on such a boundary), so a whole day costs
// about a hundred zone lookups instead of one per row.
class LocalClock
{
public:
    qint64 localMs(double key)
    {
        const qint64 ms = static_cast<qint64>(std::llround(key * 1000.0));
        const qint64 block = ms >= 0 ? ms / kBlockMs : (ms - kBlockMs + 1) / kBlockMs;
        if (!m_valid || block != m_block) {
            m_block = block;
            m_offsetMs = static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(block * kBlockMs).offsetFromUtc()) * 1000;
            m_valid = true;
        }
        return ms + m_offsetMs;
    }
    // The offset from UTC of the last key asked for, in seconds.
    int offsetSecs() const { return static_cast<int>(m_offsetMs / 1000); }

private:
    static constexpr qint64 kBlockMs = 15 * 60 * 1000;
    bool m_valid = false;
    qint64 m_block = 0;
    qint64 m_offsetMs = 0;
};

// Year, month and day of a count of days since 1970-01-01 (proleptic
// Gregorian; H. Hinnant's civil_from_days).
void civilFromDays(qint64 z, int *year, int *month, int *day)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 d = doy - (153 * mp + 2) / 5 + 1;
    const qint64 m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

char *putDigits(char *p, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// "2026-03-14T10:15:00" (and ".250" with milliseconds) of local milliseconds.
char *putIsoTime(char *p, qint64 localMs, bool milliseconds)
{
    const qint64 dayMs = 86400000;
    qint64 days = localMs >= 0 ? localMs / dayMs : (localMs - dayMs + 1) / dayMs;
    const qint64 msOfDay = localMs - days * dayMs;
    int y = 0, mo = 0, d = 0;
    civilFromDays(days, &y, &mo, &d);
    p = putDigits(p, y, 4);
    *p++ = '-';
    p = putDigits(p, mo, 2);
    *p++ = '-';
    p = putDigits(p, d, 2);
    *p++ = 'T';
    const int secs = static_cast<int>(msOfDay / 1000);
    p = putDigits(p, secs / 3600, 2);
    *p++ = ':';
    p = putDigits(p, secs / 60 % 60, 2);
    *p++ = ':';
    p = putDigits(p, secs % 60, 2);
    if (milliseconds) {
        *p++ = '.';
        p = putDigits(p, static_cast<int>(msOfDay % 1000), 3);
    }
    return p;
}

// The offset from UTC as ISO 8601 writes it: "+01:00", "-03:30".
char *putOffset(char *p, int offsetSecs)
{
    *p++ = offsetSecs < 0 ? '-' : '+';
    const int minutes = std::abs(offsetSecs) / 60;
    p = putDigits(p, minutes / 60 % 100, 2);
    *p++ = ':';
    return putDigits(p, minutes % 60, 2);
}

// A level to one decimal, as text: "62.5".
char *putLevel(char *p, double level)
{
    const qint64 tenths = std::llround(level * 10.0);
    const qint64 whole = tenths / 10;
    const int fraction = static_cast<int>(std::abs(tenths % 10));
    if (tenths < 0 && whole == 0)
        *p++ = '-';
    p = std::to_chars(p, p + 24, whole).ptr;
    *p++ = '.';
    *p++ = static_cast<char>('0' + fraction);
    return p;
}

// Writes all of `data`. A write that stops short (a file-size limit, a
// disk filling up) is tried again for the rest, which then fails with the
// system's reason.
bool writeAll(QIODevice &out, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = out.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

double oneDecimal(double level)
{
    return std::round(level * 10.0) / 10.0;
}

// The spreadsheet's date-time number: days since 1899-12-30 of the local
// date, plus the local time of day as a fraction.
double serialOf(qint64 localMs)
{
    // 25569 days lie between 1899-12-30 and 1970-01-01.
    return 25569.0 + static_cast<double>(localMs) / 86400000.0;
}
} // namespace

Format formatOf(const QString &fileName)
{
    return fileName.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? Format::Csv : Format::Xlsx;
}

bool write(const QString &fileName, Format format, const Series &series, QString *error)
{
    return format == Format::Csv ? writeCsv(fileName, series, error) : writeXlsx(fileName, series, error);
}

bool writeCsv(const QString &fileName, const Series &series, QString *error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    // Rows are put together in a block of 64 KiB and written a block at a
    // time; one row takes less than 64 characters.
    constexpr qsizetype kBlock = 64 * 1024;
    constexpr qsizetype kMaxRow = 64;
    QByteArray block(kBlock + kMaxRow, Qt::Uninitialized);
    char *const begin = block.data();
    char *p = begin;
    static const char kHeader[] = "Time,LAeq dB\n";
    std::memcpy(p, kHeader, sizeof kHeader - 1);
    p += sizeof kHeader - 1;
    LocalClock clock;
    bool ok = true;
    const int n = static_cast<int>(std::min(series.keys.size(), series.levels.size()));
    for (int i = 0; ok && i < n; ++i) {
        // A gap in a drawn line (no level) is not a row.
        if (!std::isfinite(series.levels[i]) || !std::isfinite(series.keys[i]))
            continue;
        // With the offset from UTC: the hour the clock repeats in autumn
        // reads twice, once at each offset.
        p = putIsoTime(p, clock.localMs(series.keys[i]), series.milliseconds);
        p = putOffset(p, clock.offsetSecs());
        *p++ = ',';
        p = putLevel(p, series.levels[i]);
        *p++ = '\n';
        if (p - begin >= kBlock) {
            ok = writeAll(file, begin, p - begin);
            p = begin;
        }
    }
    ok = ok && writeAll(file, begin, p - begin);
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, reason);
        return false;
    }
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

bool writeXlsx(const QString &fileName, const Series &series, QString *error)
{
    const QFileInfo target(fileName);
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable()
        || (target.exists() && !target.isWritable())) {
        *error = QStringLiteral("Cannot write %1: the folder or file is not writable").arg(fileName);
        return false;
    }
    const int n = static_cast<int>(std::min(series.keys.size(), series.levels.size()));
    // A gap in a drawn line (no level) is not a row.
    auto isRow = [&series](int i) { return std::isfinite(series.levels[i]) && std::isfinite(series.keys[i]); };
    qint64 rows = 0;
    for (int i = 0; i < n; ++i)
        rows += isRow(i) ? 1 : 0;
    if (rows > XlsxSheetWriter::kMaxRows) {
        *error = QStringLiteral("Cannot write %1: more rows than a worksheet holds").arg(fileName);
        return false;
    }
    // Written beside its place (unnamed where the system allows) and put in
    // place by commit() only when complete; a failure leaves nothing behind.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    XlsxSheetWriter sheet(&file);
    const QList<XlsxSheetWriter::Column> columns = {
        {QStringLiteral("Time"), 22,
         series.milliseconds ? QStringLiteral("yyyy-mm-dd hh:mm:ss.000") : QStringLiteral("yyyy-mm-dd hh:mm:ss")},
        {QStringLiteral("LAeq dB"), 10, QStringLiteral("0.0")}};
    bool ok = sheet.begin(QStringLiteral("Levels"), columns, rows);
    LocalClock clock;
    for (int i = 0; ok && i < n; ++i) {
        if (!isRow(i))
            continue;
        const double row[2] = {serialOf(clock.localMs(series.keys[i])), oneDecimal(series.levels[i])};
        ok = sheet.addRow(row);
    }
    ok = ok && sheet.finish();
    if (!ok) {
        file.cancelWriting();
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, sheet.errorString());
        return false;
    }
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    QFile(fileName).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther);
    return true;
}

Series daySeries(const TASDataSet &set, const QDate &day, int fromSecond, int toSecond)
{
    Series out;
    const int first = std::max(0, fromSecond);
    const int last = std::min(kSecondsPerDay - 1, toSecond);
    if (last < first)
        return out;
    // In true time order at their true moments; a wall-clock range takes
    // both comings of a repeated second.
    const QVector<StoredSecond> seconds = storedSeconds(set, day);
    out.keys.reserve(seconds.size());
    out.levels.reserve(seconds.size());
    for (const StoredSecond &s : seconds) {
        const int wall = s.wallSecond();
        if (wall < first || wall > last)
            continue;
        out.keys.append(static_cast<double>(s.secs));
        out.levels.append(s.record.LAeq);
    }
    return out;
}

Series within(const Series &series, double min, double max)
{
    Series out;
    out.milliseconds = series.milliseconds;
    const int n = static_cast<int>(std::min(series.keys.size(), series.levels.size()));
    for (int i = 0; i < n; ++i)
        if (series.keys[i] >= min && series.keys[i] <= max) {
            out.keys.append(series.keys[i]);
            out.levels.append(series.levels[i]);
        }
    return out;
}

QString rangeTitle(double min, double max)
{
    return QStringLiteral("Export %1 \u2013 %2")
        .arg(localOf(min).toString(QStringLiteral("hh:mm:ss")), localOf(max).toString(QStringLiteral("hh:mm:ss")));
}

} // namespace kelvora::chartexport
