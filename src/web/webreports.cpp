/*
 * Makes the day report of one sampler or of the whole set, as JSON figures, CSV or PDF. prepare()
 * picks the devices, copies the store's seconds in memory into a day source and hands both to a
 * Job with a loaded context. The Job itself keeps no reference to the store or the shell, so it
 * can calculate on another thread. indicators() and document() both begin with compute(), and
 * cancel() reaches the builders through a shared flag.
 */
#include "web/webreports.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "data/daystore.h"
#include "reports/reportbuilder.h"

#include <QBuffer>

#include <atomic>

namespace kelvora {

namespace {

class Job : public WebReportJob
{
public:
    Job(ReportContext context, std::unique_ptr<ReportDaySource> source, QList<ReportDevice> devices, const QDate &day)
        : m_context(std::move(context)), m_source(std::move(source)), m_devices(std::move(devices)), m_day(day)
    {
    }

    // Returns the first data row as one object keyed by the CSV header. An empty object tells
    // runJob() in the web view that it failed, and the error text is sent instead.
    QJsonObject indicators(QString *error) override
    {
        std::vector<ReportDay> days;
        if (!compute(ReportRequest::Format::Csv, &days, error))
            return {};
        if (days.empty()) {
            *error = QStringLiteral("no report for that day");
            return {};
        }
        // The CSV's own row, so that the names and figures are the report's.
        const QByteArray csv = ReportBuilder::csv(days, false);
        const QList<QByteArray> lines = csv.split('\n');
        if (lines.size() < 2)
            return {};
        const QStringList header = ReportBuilder::csvHeader(false);
        const QList<QByteArray> cells = splitCsv(lines[1].trimmed());
        QJsonObject o;
        for (int i = 0; i < header.size() && i < cells.size(); ++i) {
            const QString cell = QString::fromUtf8(cells[i]);
            bool number = false;
            const double v = cell.toDouble(&number);
            // An empty cell becomes JSON null, not 0. The first three columns stay text even where
            // they look like numbers, and a leading apostrophe is dropped, so '-5A comes out as
            // -5A.
            if (cell.isEmpty())
                o.insert(header[i], QJsonValue());
            else if (number && i >= 3)
                o.insert(header[i], v);
            else
                o.insert(header[i], cell.startsWith(QLatin1Char('\'')) ? cell.mid(1) : cell);
        }
        return o;
    }

    QByteArray document(bool pdf, QString *error) override
    {
        std::vector<ReportDay> days;
        const auto format = pdf ? ReportRequest::Format::Pdf : ReportRequest::Format::Csv;
        if (!compute(format, &days, error))
            return {};
        if (days.empty()) {
            *error = QStringLiteral("no sampler has measurements on %1").arg(m_day.toString(Qt::ISODate));
            return {};
        }
        if (!pdf)
            return ReportBuilder::csv(days, false);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // compute() had a builder of its own, so this second one needs the flag too, or writing
        // the PDF could not be cancelled.
        ReportBuilder builder(m_context, *m_source);
        builder.setCancelFlag(&m_cancel);
        if (!builder.writePdf(days, request(format), &buffer, error))
            return {};
        return bytes;
    }

    void cancel() override { m_cancel = true; }

private:
    ReportRequest request(ReportRequest::Format format) const
    {
        ReportRequest r;
        r.devices = m_devices;
        r.from = m_day;
        r.to = m_day;
        r.format = format;
        return r;
    }

    bool compute(ReportRequest::Format format, std::vector<ReportDay> *days, QString *error)
    {
        ReportBuilder builder(m_context, *m_source);
        builder.setCancelFlag(&m_cancel);
        if (!builder.compute(request(format), days, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("the report was cancelled");
            return false;
        }
        return true;
    }

    // One CSV line into its cells (quoted cells may hold commas and "").
    static QList<QByteArray> splitCsv(const QByteArray &line)
    {
        QList<QByteArray> cells;
        QByteArray cell;
        bool quoted = false;
        // The line a,"b,""c""" gives the cells a and b,"c": the comma inside quotes does not
        // split, and a doubled quote counts as one character, which is why i skips ahead.
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    cell += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                cells << cell;
                cell.clear();
            } else {
                cell += c;
            }
        }
        // The last cell has no comma behind it and is added here; an empty line therefore gives
        // one empty cell.
        cells << cell;
        return cells;
    }

    ReportContext m_context;
    std::unique_ptr<ReportDaySource> m_source;
    QList<ReportDevice> m_devices;
    QDate m_day;
    // Set by cancel() while a builder reads it during a calculation, hence atomic. It is not set
    // back, so a cancelled job stays cancelled.
    std::atomic<bool> m_cancel{false};
};

} // namespace

WebReports::WebReports(AppShell &shell, DayStore &store) : m_shell(shell), m_store(store) {}

// An address of 0 selects all samplers. Null is returned, with the reason in error, if the devices
// cannot be read or none matches.
std::shared_ptr<WebReportJob> WebReports::prepare(qint64 longAddress, const QDate &day, QString *error)
{
    QList<ReportDevice> all;
    if (!reports::readDevices(m_shell.dataFolder(), &all, error))
        return nullptr;
    auto source = std::make_unique<ReportDaySource>(m_store.folder());
    QList<ReportDevice> devices;
    for (const ReportDevice &d : std::as_const(all))
        if (longAddress == 0 || d.longAddress == longAddress)
            devices << d;
    if (devices.isEmpty()) {
        *error = QStringLiteral("no such sampler");
        return nullptr;
    }
    QList<qint64> addresses;
    for (const ReportDevice &d : std::as_const(devices))
        addresses << d.longAddress;
    // Today's seconds not yet in their files come from memory, copied now.
    source->takeFromStore(m_store, addresses, day, day);
    // Comes after takeFromStore(), so that the source already holds the copied seconds when asked.
    // Samplers without data drop out of the joint report; one asked for by its address is kept.
    if (longAddress == 0) {
        QList<ReportDevice> withData;
        for (const ReportDevice &d : std::as_const(devices))
            if (source->hasDay(d.longAddress, day))
                withData << d;
        devices = withData;
    }
    ReportContext context = ReportContext::load(m_shell.dataFolder(), m_shell.config(), Clock::now());
    return std::make_shared<Job>(std::move(context), std::move(source), std::move(devices), day);
}

} // namespace kelvora
