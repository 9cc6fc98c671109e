#include "app/commandlineexport.h"

#include "charts/chartexport.h"
#include "data/asdataset.h"
#include "data/assample.h"
#include "devices/devicefile.h"
#include "devices/longaddress.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

namespace kelvora {

namespace {

constexpr int kFailed = 2;
constexpr int kIncomplete = 1;

// HH:MM or HH:MM:SS as a second of the day; -1 when it is neither.
int secondOfDay(const QString &text)
{
    QTime t = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        t = QTime::fromString(text, QStringLiteral("HH:mm"));
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -1;
}

// The long addresses a text can stand for: as the program shows them
// ("00:13:a2:00:40:a1:b2:c3"), as sixteen hexadecimal digits, or as the
// decimal number of the day files' names. Sixteen decimal digits are both.
QList<qint64> longAddressesOf(const QString &text)
{
    static const QRegularExpression colonHex(QStringLiteral("^([0-9a-fA-F]{2}:){7}[0-9a-fA-F]{2}$"));
    static const QRegularExpression plainHex(QStringLiteral("^[0-9a-fA-F]{16}$"));
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,19}$"));
    QList<qint64> out;
    bool ok = false;
    if (colonHex.match(text).hasMatch()) {
        const quint64 v = QString(text).remove(QLatin1Char(':')).toULongLong(&ok, 16);
        if (ok)
            out.append(static_cast<qint64>(v));
    }
    if (plainHex.match(text).hasMatch()) {
        const quint64 v = text.toULongLong(&ok, 16);
        if (ok)
            out.append(static_cast<qint64>(v));
    }
    if (decimal.match(text).hasMatch()) {
        const qint64 v = text.toLongLong(&ok, 10);
        if (ok)
            out.append(v);
    }
    return out;
}

// The device of `wanted` among the rows: its long address, or an exact
// name, or (when no name matches exactly) one name that matches without
// regard to case.
bool findDevice(const QList<DeviceFile::Row> &rows, const QString &wanted, DeviceFile::Row *found,
                QString *error)
{
    const QList<qint64> addresses = longAddressesOf(wanted.trimmed());
    QList<DeviceFile::Row> byAddress;
    for (const DeviceFile::Row &r : rows)
        if (r.longAddress != 0 && addresses.contains(r.longAddress))
            byAddress.append(r);
    if (byAddress.size() == 1) {
        *found = byAddress.first();
        return true;
    }
    if (byAddress.size() > 1) {
        *error = QStringLiteral("\"%1\" is the long address of more than one device read as hexadecimal or "
                                "decimal; write it as 00:13:a2:...")
                     .arg(wanted);
        return false;
    }
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        QList<DeviceFile::Row> matches;
        for (const DeviceFile::Row &r : rows)
            if (r.name.trimmed().compare(wanted.trimmed(), cs) == 0)
                matches.append(r);
        if (matches.size() == 1) {
            *found = matches.first();
            return true;
        }
        if (matches.size() > 1) {
            *error = QStringLiteral("%1 devices are named \"%2\"; give the long address instead")
                         .arg(matches.size())
                         .arg(wanted);
            return false;
        }
    }
    *error = QStringLiteral("no device \"%1\" in the device file").arg(wanted);
    return false;
}

// The message is one line whatever the arguments hold: control characters
// (a newline in a file name, say) are written as escapes.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16);
        else
            out += c;
    }
    return out;
}

// Why an existing output may not be replaced; empty when it may. Only a
// regular file is replaced: a FIFO, a device, a socket or a folder of that
// name is left alone. A symbolic link to a regular file is followed, and
// the file it points to is replaced (the link stays); a link to anything
// else, or to nothing, is refused.
QString outputRefusal(const QString &output)
{
    const QFileInfo info(output);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("%1 is a symbolic link to nothing; it is left as it is").arg(output);
    if (info.exists() && !info.isFile())
        return QStringLiteral("%1 exists and is not a regular file; it is left as it is").arg(output);
    return QString();
}

} // namespace

int CommandLineExport::run(const QString &dataFolder, QString *message) const
{
    auto fail = [message](const QString &why) {
        *message = oneLine(why);
        return kFailed;
    };

    if (device.trimmed().isEmpty())
        return fail(QStringLiteral("--export names a device: a name from the device file or a long address"));
    // Four digits of year, no sign: what QDate alone would take includes
    // negative and five-digit years.
    static const QRegularExpression isoDate(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const QDate day = isoDate.match(date).hasMatch() ? QDate::fromString(date, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!day.isValid())
        return fail(QStringLiteral("--date takes a date as YYYY-MM-DD, not \"%1\"").arg(date));
    const int first = from.isEmpty() ? 0 : secondOfDay(from);
    const int last = to.isEmpty() ? kSecondsPerDay - 1 : secondOfDay(to);
    if (first < 0)
        return fail(QStringLiteral("--from takes a time as HH:MM, not \"%1\"").arg(from));
    if (last < 0)
        return fail(QStringLiteral("--to takes a time as HH:MM, not \"%1\"").arg(to));
    if (first > last)
        return fail(QStringLiteral("--from %1 lies after --to %2").arg(from, to));
    if (output.isEmpty())
        return fail(QStringLiteral("--output names the file to write (.xlsx or .csv)"));
    const bool csv = output.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    if (!csv && !output.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        return fail(QStringLiteral("--output must end in .xlsx or .csv: %1").arg(output));
    if (const QString refusal = outputRefusal(output); !refusal.isEmpty())
        return fail(refusal);
    if (!QFileInfo(dataFolder).isDir())
        return fail(QStringLiteral("no data folder %1").arg(dataFolder));

    // The device file, read and never touched.
    const QString devicePath = dataFolder + QStringLiteral("KVRDeviceData.xml");
    QFile deviceFile(devicePath);
    if (!deviceFile.exists())
        return fail(QStringLiteral("no device file %1").arg(devicePath));
    if (deviceFile.size() > DeviceFile::kMaxFileSize)
        return fail(QStringLiteral("%1 is too large to be a device file").arg(devicePath));
    if (!deviceFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(devicePath, deviceFile.errorString()));
    QList<DeviceFile::Row> rows;
    QString parseError;
    if (!DeviceFile::parse(deviceFile.readAll(), &rows, &parseError))
        return fail(QStringLiteral("cannot read %1: %2").arg(devicePath, parseError));

    DeviceFile::Row row;
    QString findError;
    if (!findDevice(rows, device, &row, &findError))
        return fail(findError);

    const QString key = dayKey(row.longAddress, day);
    const QString dayPath = dataFolder + QStringLiteral("AudioSamplerData/KVR") + key + QStringLiteral(".dat");
    const QString label = row.name.trimmed().isEmpty() ? FormatLongAddress(row.longAddress)
                                                       : row.name.trimmed();
    // Anything but a regular file (a FIFO would keep the export waiting for
    // a writer) is not read.
    const QFileInfo dayInfo(dayPath);
    if (dayInfo.exists() && !dayInfo.isFile())
        return fail(QStringLiteral("cannot read %1: not a regular file").arg(dayPath));
    TASDataSet set(key, dayPath);
    switch (set.loadFile()) {
    case TASDataSet::LoadResult::Loaded:
        break;
    case TASDataSet::LoadResult::Missing:
        return fail(QStringLiteral("no measurements of %1 on %2 (no file %3)")
                        .arg(label, day.toString(Qt::ISODate), QFileInfo(dayPath).fileName()));
    case TASDataSet::LoadResult::Unreadable:
        return fail(QStringLiteral("cannot read %1: %2").arg(dayPath, set.lastError()));
    }

    // A day file always holds the whole day; an empty or shorter one was
    // cut (a full disk, a copy broken off) and is said to be.
    const qint64 fileSize = dayInfo.size();
    if (fileSize == 0)
        return fail(QStringLiteral("the day file %1 is empty (0 bytes); nothing exported").arg(dayPath));

    const chartexport::Series series = chartexport::daySeries(set, day, first, last);
    QString writeError;
    if (!chartexport::write(output, csv ? chartexport::Format::Csv : chartexport::Format::Xlsx, series, &writeError))
        return fail(writeError);
    *message = QStringLiteral("%1 levels of %2 on %3 written to %4")
                   .arg(series.keys.size())
                   .arg(label, day.toString(Qt::ISODate), output);
    if (fileSize < kDayFileSize) {
        const int whole = static_cast<int>(fileSize / static_cast<qint64>(sizeof(TASSample)));
        *message += QStringLiteral("; the day file %1 is cut short (%2 of %3 bytes): nothing is known from "
                                   "%4 on")
                        .arg(dayPath)
                        .arg(fileSize)
                        .arg(kDayFileSize)
                        .arg(QTime(0, 0).addSecs(whole).toString(QStringLiteral("HH:mm:ss")));
        *message = oneLine(*message);
        return kIncomplete;
    }
    *message = oneLine(*message);
    return 0;
}

} // namespace kelvora
