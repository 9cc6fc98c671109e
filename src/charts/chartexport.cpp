#include "charts/chartexport.h"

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

double oneDecimal(double level)
{
    return std::round(level * 10.0) / 10.0;
}

// The spreadsheet's date-time number: days since 1899-12-30 of the local
// date, plus the local time of day as a fraction.
double serialOf(const QDateTime &t)
{
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    return static_cast<double>(t.date().toJulianDay() - epoch)
           + static_cast<double>(t.time().msecsSinceStartOfDay()) / 86400000.0;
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
    const QString format = series.milliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                               : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    QByteArray chunk = "Time,LAeq dB\n";
    chunk.reserve(1 << 16);
    const int n = static_cast<int>(std::min(series.keys.size(), series.levels.size()));
    for (int i = 0; i < n; ++i) {
        chunk += localOf(series.keys[i]).toString(format).toLatin1();
        chunk += ',';
        chunk += QByteArray::number(oneDecimal(series.levels[i]), 'f', 1);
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
    const int rows = std::min(n, 1048575);
    for (int i = 0; i < rows && failed == LXW_NO_ERROR; ++i) {
        failed = worksheet_write_number(sheet, static_cast<lxw_row_t>(i + 1), 0, serialOf(localOf(series.keys[i])),
                                        time);
        if (failed == LXW_NO_ERROR)
            failed = worksheet_write_number(sheet, static_cast<lxw_row_t>(i + 1), 1,
                                            oneDecimal(series.levels[i]), level);
    }
    const lxw_error closed = workbook_close(book);
    if (failed == LXW_NO_ERROR)
        failed = closed;
    if (failed != LXW_NO_ERROR) {
        QFile::remove(temp);
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, QString::fromLatin1(lxw_strerror(failed)));
        return false;
    }
    if (n > rows) {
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
