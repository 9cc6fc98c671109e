/*
 * Appends finished calibration runs to a CSV file and searches that file for a device's latest
 * success. Writer and reader meet only in the text: the reader compares the address and result
 * columns with freshly formatted strings. Changing the column order, the address format or the
 * wording of the success result would therefore make existing lines stop counting. File errors go
 * to the event log and the caller gets false or an invalid time.
 */
#include "calibration/calibrationhistory.h"

#include "base/appshell.h"
#include "devices/longaddress.h"

#include <QFile>
#include <QStringList>

namespace kelvora {

namespace {

// Quoted when it needs it; a text a spreadsheet would take for a formula
// is kept as text.
QString csvField(QString text)
{
    // A name "=A1" is written as "'=A1"; the apostrophe is part of the field when it is read back.
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // Line breaks become blanks because the reader takes one line at a time, even inside quotes.
    // This comes after the check above, which still has to see a leading tab or carriage return.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')))
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

// Gives the time a fixed offset so that the text ends in one, such as +02:00. A plain local time
// is written without it and would be ambiguous when the clocks go back or the time zone changes.
QString timeText(const QDateTime &t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

CalibrationHistory::CalibrationHistory(AppShell &shell)
    : m_shell(shell), m_path(shell.dataFolder() + QLatin1String(kFileName))
{
}

QString CalibrationHistory::resultName(CalibrationResult r)
{
    switch (r) {
    case CalibrationResult::Success: return QStringLiteral("success");
    case CalibrationResult::Failed: return QStringLiteral("failed after 10 corrections");
    case CalibrationResult::NoLevel: return QStringLiteral("no level received");
    case CalibrationResult::Stopped: return QStringLiteral("stopped by the user");
    case CalibrationResult::ModeLeft: return QStringLiteral("left calibration mode");
    }
    // Reached only by a value outside the enum.
    return QString();
}

QString CalibrationHistory::header()
{
    return QStringLiteral("Finished,Started,Long address,Name,Result,Corrections,Mean dB,"
                          "Before g0,Before g1,Before g2,After g0,After g1,After g2");
}

// Gives 13 fields in the order of header(): seven for the run, then three values before and three
// after. Unknown values and a missing mean become empty fields, so the columns never shift.
QString CalibrationHistory::line(const CalibrationRun &run)
{
    QStringList f;
    f << timeText(run.finished) << timeText(run.started) << FormatLongAddress(run.longAddress)
      << csvField(run.name) << csvField(resultName(run.result)) << QString::number(run.corrections)
      << (run.lastMean > 0.0 ? QString::number(run.lastMean, 'f', 2) : QString());
    for (const CalibrationValues *v : {&run.before, &run.after})
        for (int i = 0; i < 3; ++i)
            f << (run.valuesKnown ? QString::number(v->g[i]) : QString());
    return f.join(QLatin1Char(','));
}

bool CalibrationHistory::append(const CalibrationRun &run)
{
    QFile file(m_path);
    // Must be asked before open(), which creates a missing file. An existing but empty file gets
    // the header as well.
    const bool fresh = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_shell.WriteLog(QStringLiteral("Calibration history not written (") + file.errorString()
                         + QStringLiteral("): ") + m_path);
        return false;
    }
    QByteArray bytes;
    if (fresh)
        bytes += header().toUtf8() + "\r\n";
    bytes += line(run).toUtf8() + "\r\n";
    // write() may only fill the buffer, so an error such as a full disk can show up first in
    // flush(); both have to succeed.
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    if (!ok) {
        m_shell.WriteLog(QStringLiteral("Calibration history not written (") + file.errorString()
                         + QStringLiteral("): ") + m_path);
        return false;
    }
    return true;
}

// Reverses the quoting of csvField(): a,"b,""c""",d gives the fields a, then b,"c" and then d. A
// quote opens a quoted part only at the start of a field and is ordinary text elsewhere. The
// fields are filled in even when the result is false because the line ended inside quotes.
bool CalibrationHistory::splitLine(const QString &line, QStringList *fields)
{
    fields->clear();
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            *fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    *fields << field;
    return !quoted;
}

// The latest finishing time wins, not the last line, so the order of the lines does not matter.
// The result is an invalid QDateTime when the file is missing or unreadable or holds no success
// for the device.
QDateTime CalibrationHistory::lastSuccessfulCalibration(qint64 longAddress) const
{
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        m_shell.WriteLog(QStringLiteral("Calibration history cannot be read (") + file.errorString()
                         + QStringLiteral("): ") + m_path);
        return {};
    }
    if (file.size() > kMaxReadBytes) {
        file.seek(file.size() - kMaxReadBytes);
        file.readLine(); // the rest of a line cut by the seek
    }
    const QString address = FormatLongAddress(longAddress);
    const QString success = resultName(CalibrationResult::Success);
    QDateTime last;
    int bad = 0;
    QStringList f;
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (text.isEmpty() || text == header())
            continue;
        // Columns 0, 2 and 4 are used below, so five fields are enough.
        if (!splitLine(text, &f) || f.size() < 5) {
            ++bad;
            continue;
        }
        const QDateTime when = QDateTime::fromString(f[0], Qt::ISODate);
        if (!when.isValid()) {
            ++bad;
            continue;
        }
        // Times are compared as instants, so lines written with different UTC offsets still order
        // correctly.
        if (f[2] == address && f[4] == success && (!last.isValid() || when > last))
            last = when;
    }
    if (bad > 0)
        m_shell.WriteLog(QStringLiteral("Calibration history: %1 unreadable lines skipped in ").arg(bad) + m_path);
    return last.isValid() ? last.toLocalTime() : last;
}

} // namespace kelvora
