#include "charts/chartexport.h"

#include "data/asdataset.h"
#include "data/assample.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cmath>
#include <cerrno>
#include <cstdio>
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

void appendDigits(QByteArray &out, int value, int width)
{
    char buf[12];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buf, width);
}

// "2026-03-14T10:15:00" (and ".250" with milliseconds) of local milliseconds.
void appendIsoTime(QByteArray &out, qint64 localMs, bool milliseconds)
{
    const qint64 dayMs = 86400000;
    qint64 days = localMs >= 0 ? localMs / dayMs : (localMs - dayMs + 1) / dayMs;
    const qint64 msOfDay = localMs - days * dayMs;
    int y = 0, mo = 0, d = 0;
    civilFromDays(days, &y, &mo, &d);
    appendDigits(out, y, 4);
    out += '-';
    appendDigits(out, mo, 2);
    out += '-';
    appendDigits(out, d, 2);
    out += 'T';
    const int secs = static_cast<int>(msOfDay / 1000);
    appendDigits(out, secs / 3600, 2);
    out += ':';
    appendDigits(out, secs / 60 % 60, 2);
    out += ':';
    appendDigits(out, secs % 60, 2);
    if (milliseconds) {
        out += '.';
        appendDigits(out, static_cast<int>(msOfDay % 1000), 3);
    }
}

// A level to one decimal, as text: "62.5".
void appendLevel(QByteArray &out, double level)
{
    const qint64 tenths = std::llround(level * 10.0);
    const qint64 whole = tenths / 10;
    const int fraction = static_cast<int>(std::abs(tenths % 10));
    if (tenths < 0 && whole == 0)
        out += '-';
    out += QByteArray::number(whole);
    out += '.';
    out += static_cast<char>('0' + fraction);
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
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    LocalClock clock;
    QByteArray chunk = "Time,LAeq dB\n";
    chunk.reserve(1 << 16);
    const int n = static_cast<int>(std::min(series.keys.size(), series.levels.size()));
    for (int i = 0; i < n; ++i) {
        // A gap in a drawn line (no level) is not a row.
        if (!std::isfinite(series.levels[i]) || !std::isfinite(series.keys[i]))
            continue;
        appendIsoTime(chunk, clock.localMs(series.keys[i]), series.milliseconds);
        chunk += ',';
        appendLevel(chunk, series.levels[i]);
        chunk += '\n';
        if (chunk.size() > (1 << 16) - 64) {
            if (file.write(chunk) != chunk.size())
                break;
            chunk.clear();
        }
    }
    if (!chunk.isEmpty())
        file.write(chunk);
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
    // Written under a temporary name in the same folder, then renamed.
    QString temp;
    {
        QTemporaryFile reserve(folder + QStringLiteral("/.kelvora-export-XXXXXX.xlsx"));
        reserve.setAutoRemove(false);
        if (!reserve.open()) {
            *error = QStringLiteral("Cannot write %1: %2").arg(fileName, reserve.errorString());
            return false;
        }
        temp = reserve.fileName();
    }
    const QByteArray tempPath = QFile::encodeName(temp);
    const QByteArray tmpDir = QFile::encodeName(folder);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE; // rows go to disk as they are written
    options.tmpdir = const_cast<char *>(tmpDir.constData());
    lxw_workbook *book = workbook_new_opt(tempPath.constData(), &options);
    if (!book) {
        QFile::remove(temp);
        *error = QStringLiteral("Cannot write %1: the workbook could not be created").arg(fileName);
        return false;
    }
    lxw_worksheet *sheet = workbook_add_worksheet(book, "Levels");
    lxw_format *header = workbook_add_format(book);
    format_set_bold(header);
    lxw_format *time = workbook_add_format(book);
    format_set_num_format(time, series.milliseconds ? "yyyy-mm-dd hh:mm:ss.000" : "yyyy-mm-dd hh:mm:ss");
    lxw_format *level = workbook_add_format(book);
    format_set_num_format(level, "0.0");
    worksheet_set_column(sheet, 0, 0, 22, nullptr);
    worksheet_set_column(sheet, 1, 1, 10, nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_write_string(sheet, 0, 0, "Time", header);
    worksheet_write_string(sheet, 0, 1, "LAeq dB", header);
    lxw_error failed = LXW_NO_ERROR;
    const int n = static_cast<int>(std::min(series.keys.size(), series.levels.size()));
    // A sheet holds 1,048,576 rows; the header takes one.
    constexpr lxw_row_t kMaxRows = 1048575;
    LocalClock clock;
    lxw_row_t row = 0;
    bool tooMany = false;
    for (int i = 0; i < n && failed == LXW_NO_ERROR; ++i) {
        // A gap in a drawn line (no level) is not a row.
        if (!std::isfinite(series.levels[i]) || !std::isfinite(series.keys[i]))
            continue;
        if (row == kMaxRows) {
            tooMany = true;
            break;
        }
        ++row;
        failed = worksheet_write_number(sheet, row, 0, serialOf(clock.localMs(series.keys[i])), time);
        if (failed == LXW_NO_ERROR)
            failed = worksheet_write_number(sheet, row, 1, oneDecimal(series.levels[i]), level);
    }
    const lxw_error closed = workbook_close(book);
    if (failed == LXW_NO_ERROR)
        failed = closed;
    if (failed != LXW_NO_ERROR) {
        QFile::remove(temp);
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, QString::fromLatin1(lxw_strerror(failed)));
        return false;
    }
    if (tooMany) {
        QFile::remove(temp);
        *error = QStringLiteral("Cannot write %1: more rows than a worksheet holds").arg(fileName);
        return false;
    }
    // rename() replaces an old file in one step.
    if (std::rename(tempPath.constData(), QFile::encodeName(fileName).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, reason);
        return false;
    }
    QFile(fileName).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther);
    return true;
}

Series daySeries(const TASDataSet &set, const QDate &day, int fromSecond, int toSecond)
{
    Series out;
    const double midnight = static_cast<double>(QDateTime(day, QTime(0, 0)).toSecsSinceEpoch());
    const int first = std::max(0, fromSecond);
    const int last = std::min(kSecondsPerDay - 1, toSecond);
    for (int i = first; i <= last; ++i) {
        const float level = set.levelAt(i);
        if (!(level > 0.0f))
            continue;
        out.keys.append(midnight + i);
        out.levels.append(level);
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
