/*
 * Turns a request into rows of daily figures and writes them as CSV or PDF. run() has compute()
 * build one ReportDay for each device and day, then passes the list to csv() or writePdf() and
 * commits the file last. The day source and the context are only referenced, while the phase
 * counters set by run() let step() show computing and page writing as one progress. Errors travel
 * as a false result with a reason; a cancel gives false and leaves the reason untouched.
 */
#include "reports/reportbuilder.h"

#include "devices/longaddress.h"

#include <QFileInfo>
#include <QSaveFile>

namespace kelvora {

namespace {

// The order matters: line breaks become spaces first, so they never need quoting, and the
// apostrophe is added before the quotes so that it ends up inside them. For example =A,"B" becomes
// "'=A,""B""", and the header LEX,8h is quoted for its comma.
QString csvField(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A text a spreadsheet would take for a formula is kept as text.
    if (!text.isEmpty() && QStringLiteral("=+-@\t").contains(text.at(0)))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))) {
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

// A missing value gives an empty field, which keeps it apart from a measured 0.0.
// QString::number() ignores the locale, so the decimal sign is a point and cannot clash with the
// comma between fields.
QString number(const std::optional<double> &v)
{
    return v ? QString::number(*v, 'f', 1) : QString();
}

QString number(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QString();
}

} // namespace

// Only the ending counts, in either case; on false *format keeps its former value.
bool ReportRequest::formatOf(const QString &path, Format *format)
{
    if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        *format = Format::Pdf;
        return true;
    }
    if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        *format = Format::Csv;
        return true;
    }
    return false;
}

ReportBuilder::ReportBuilder(const ReportContext &context, const ReportDaySource &source)
    : m_context(context), m_source(source)
{
}

// Each day is computed from its own seconds and those of the following day, so the day after
// request.to is read as well. A missing day file is no error: the day is computed from empty data
// and still gets its entry. On failure or cancel *days may hold the entries finished so far.
bool ReportBuilder::compute(const ReportRequest &request, std::vector<ReportDay> *days, QString *error)
{
    days->clear();
    // Both ends count: the 1st to the 3rd is 2 + 1 = 3 days.
    const int dayCount = static_cast<int>(request.from.daysTo(request.to)) + 1;
    const int total = static_cast<int>(request.devices.size()) * dayCount;
    const bool pdf = request.format == ReportRequest::Format::Pdf;
    int done = 0;
    DaySeconds current;
    DaySeconds next;
    for (const ReportDevice &device : request.devices) {
        const bool exposure = m_context.exposureFor(device);
        // A copy for this device, because the context's settings are shared by all devices.
        ExposureSettings settings = m_context.exposure;
        settings.enabled = exposure;
        bool haveCurrent = false;
        for (QDate d = request.from; d <= request.to; d = d.addDays(1)) {
            if (cancelled())
                return false;
            QString readError;
            // Only a device's first day is read here; later days arrive through the swap below.
            // haveCurrent starts false for each device, so one device never inherits another's
            // seconds.
            if (!haveCurrent && m_source.read(device.longAddress, d, &current, &readError)
                    == ReportDaySource::Result::Unreadable) {
                *error = readError;
                return false;
            }
            if (m_source.read(device.longAddress, d.addDays(1), &next, &readError)
                == ReportDaySource::Result::Unreadable) {
                *error = readError;
                return false;
            }
            ReportDay day;
            day.device = device;
            day.exposure = exposure;
            day.lastCalibration = m_context.lastCalibration.value(device.longAddress);
            day.figures = reports::computeDay(d, current, next, m_context.periods, device.thresholds,
                                              m_context.episodes(device.longAddress, d), settings);
            if (pdf)
                day.curve = reports::levelCurve(d, current);
            days->push_back(std::move(day));
            // The next day becomes the current one without a second read, so three days cost four
            // reads instead of six. This must come after the figures and the curve, which still
            // need current. The old seconds left in next are cleared by read().
            std::swap(current, next);
            haveCurrent = true;
            step(++done, total);
        }
    }
    return true;
}

QStringList ReportBuilder::csvHeader(bool withExposure)
{
    QStringList h{QStringLiteral("Device"),
                  QStringLiteral("Long address"),
                  QStringLiteral("Date"),
                  QStringLiteral("Coverage %"),
                  QStringLiteral("LAeq 24h"),
                  QStringLiteral("Lday"),
                  QStringLiteral("Levening"),
                  QStringLiteral("Lnight"),
                  QStringLiteral("Lden"),
                  QStringLiteral("LAmax 1s"),
                  QStringLiteral("LCpeak max"),
                  QStringLiteral("LA10"),
                  QStringLiteral("LA50"),
                  QStringLiteral("LA90"),
                  QStringLiteral("Time above low s"),
                  QStringLiteral("Time above high s"),
                  QStringLiteral("Alarm episodes")};
    // Padded to two digits, from "LAeq 00h" to "LAeq 23h".
    for (int hour = 0; hour < 24; ++hour)
        h << QStringLiteral("LAeq %1h").arg(hour, 2, 10, QLatin1Char('0'));
    if (withExposure)
        h << QStringLiteral("LEX,8h") << QStringLiteral("Dose %");
    return h;
}

QByteArray ReportBuilder::csv(const std::vector<ReportDay> &days, bool withExposure)
{
    QStringList header;
    for (const QString &h : csvHeader(withExposure))
        header << csvField(h);
    QString out = header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const ReportDay &day : days) {
        const DayIndicators &f = day.figures;
        // The fields must stay in the order of csvHeader(), since nothing else ties a value to its
        // column.
        QStringList row{csvField(day.device.name),
                        FormatLongAddress(day.device.longAddress),
                        f.date.toString(Qt::ISODate),
                        QString::number(f.coveragePercent, 'f', 1),
                        number(f.laeq24),
                        number(f.lday),
                        number(f.levening),
                        number(f.lnight),
                        number(f.lden),
                        number(f.lamax),
                        number(f.lcpeakMax),
                        number(f.la10),
                        number(f.la50),
                        number(f.la90),
                        number(f.aboveLow),
                        number(f.aboveHigh),
                        QString::number(f.alarmEpisodes)};
        for (const auto &h : f.hourly)
            row << number(h);
        // Every row gets these two fields once the columns exist, even if a value is missing, so
        // that the row lengths match.
        if (withExposure) {
            row << number(f.lex8h);
            row << (f.dosePercent ? QString::number(*f.dosePercent, 'f', 1) : QString());
        }
        out += row.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

bool ReportBuilder::run(const ReportRequest &request, QString *error, int *written)
{
    std::vector<ReportDay> days;
    // step() scales by these: a PDF of 6 device days runs to 6 of 12 while computing, and the
    // pages continue from there. A CSV has the one phase.
    m_phases = request.format == ReportRequest::Format::Pdf ? 2 : 1;
    m_phase = 0;
    const bool computed = compute(request, &days, error);
    m_phase = 1;
    if (!computed)
        return false;
    // Opened only after the figures are complete. QSaveFile writes to a temporary file and
    // replaces the target in commit(), so an earlier report of that name survives a failure.
    QSaveFile file(request.output);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(request.output, file.errorString());
        return false;
    }
    if (request.format == ReportRequest::Format::Csv) {
        // One device with exposure figures is enough to give the whole table the extra columns.
        bool withExposure = false;
        for (const ReportDay &d : days)
            withExposure = withExposure || d.exposure;
        const QByteArray bytes = csv(days, withExposure);
        if (file.write(bytes) != bytes.size()) {
            *error = QStringLiteral("cannot write %1: %2").arg(request.output, file.errorString());
            file.cancelWriting();
            return false;
        }
    } else if (!writePdf(days, request, &file, error)) {
        file.cancelWriting();
        return false;
    }
    // The last chance to cancel, since commit() puts the file in place.
    if (cancelled()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(request.output, file.errorString());
        return false;
    }
    if (written)
        *written = static_cast<int>(days.size());
    return true;
}

} // namespace kelvora
