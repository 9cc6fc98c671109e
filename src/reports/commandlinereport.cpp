/*
 * Turns the text of the report options into a written report, with a one-line message and an exit
 * code. The options are checked first, then the device file is read and the devices are narrowed
 * to those with day data in the range. Only after that are the configuration and the report
 * context loaded and the finished request handed to ReportBuilder. The first check that fails ends
 * the run with its reason, so the builder never starts on a half-valid request.
 */
#include "reports/commandlinereport.h"

#include "base/config.h"
#include "reports/reportbuilder.h"

#include <QDir>
#include <QFileInfo>

namespace kelvora {

namespace {
constexpr int kFailed = 2;
// A report of more days than this is refused: a year of one sampler is
// 366 pages already.
constexpr int kMaxDays = 366;
} // namespace

int CommandLineReport::run(const QString &dataFolder, const QString &configPath, const QDateTime &now,
                           QString *message) const
{
    auto fail = [message](const QString &why) {
        *message = why;
        return kFailed;
    };
    ReportRequest request;
    request.from = QDate::fromString(from, QStringLiteral("yyyy-MM-dd"));
    if (!request.from.isValid())
        return fail(QStringLiteral("--from takes a date as YYYY-MM-DD, not \"%1\"").arg(from));
    // Without an end date the report covers one day. The start date is checked first because it
    // stands in for the end date here and is the base of both range checks below.
    request.to = to.isEmpty() ? request.from : QDate::fromString(to, QStringLiteral("yyyy-MM-dd"));
    if (!request.to.isValid())
        return fail(QStringLiteral("--to takes a date as YYYY-MM-DD, not \"%1\"").arg(to));
    if (request.to < request.from)
        return fail(QStringLiteral("--to %1 lies before --from %2").arg(to, from));
    // daysTo() leaves out the last day, hence >= instead of >. 1 January to 31 December of a leap
    // year gives 365, which is 366 days and passes; one day more gives 366 and is refused.
    if (request.from.daysTo(request.to) >= kMaxDays)
        return fail(QStringLiteral("a report covers at most %1 days").arg(kMaxDays));
    if (output.isEmpty())
        return fail(QStringLiteral("--output names the file to write (.pdf or .csv)"));
    if (!ReportRequest::formatOf(output, &request.format))
        return fail(QStringLiteral("--output must end in .pdf or .csv: %1").arg(output));
    request.output = output;
    const QFileInfo outInfo(output);
    // Checked here so that a mistyped folder is reported before the device file and the day files
    // are touched.
    if (!outInfo.absoluteDir().exists())
        return fail(QStringLiteral("cannot write %1: no folder %2").arg(output, outInfo.absolutePath()));

    QList<ReportDevice> devices;
    QString error;
    if (!reports::readDevices(dataFolder, &devices, &error))
        return fail(error);
    const ReportDaySource source(dataFolder + QStringLiteral("AudioSamplerData/"));
    // Asks only whether a day is present, without loading it, and stops at the first hit.
    auto hasData = [&](const ReportDevice &d) {
        for (QDate day = request.from; day <= request.to; day = day.addDays(1))
            if (source.hasDay(d.longAddress, day))
                return true;
        return false;
    };
    // The word is tested before the device names, so a device called "all" cannot be picked by
    // that name.
    if (device.trimmed().compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0) {
        for (const ReportDevice &d : devices)
            if (hasData(d))
                request.devices.append(d);
    } else {
        ReportDevice d;
        if (!reports::findDevice(devices, device, &d, &error))
            return fail(error);
        if (hasData(d))
            request.devices.append(d);
    }
    const QString range = request.from == request.to
        ? request.from.toString(Qt::ISODate)
        : QStringLiteral("%1 to %2").arg(request.from.toString(Qt::ISODate), request.to.toString(Qt::ISODate));
    if (request.devices.isEmpty())
        return fail(QStringLiteral("no measurements of %1 from %2").arg(device, range));

    const Config config(configPath);
    const ReportContext context = ReportContext::load(dataFolder, config, now);
    // The builder keeps references to the context and the source, so both must outlive it.
    ReportBuilder builder(context, source);
    int written = 0;
    // written counts one for each device and day: two samplers over three days give 6.
    if (!builder.run(request, &error, &written))
        return fail(error);
    *message = QStringLiteral("report of %1 sampler%2 from %3 (%4 day%5) written to %6")
                   .arg(request.devices.size())
                   .arg(request.devices.size() == 1 ? QString() : QStringLiteral("s"))
                   .arg(range)
                   .arg(written)
                   .arg(written == 1 ? QString() : QStringLiteral("s"))
                   .arg(output);
    return 0;
}

} // namespace kelvora
