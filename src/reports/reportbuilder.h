#pragma once

#include "reports/reportdata.h"
#include "reports/reportindicators.h"

#include <QDate>
#include <QIODevice>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace kelvora {

// One sampler's day as a report shows it.
struct ReportDay
{
    ReportDevice device;
    DayIndicators figures;
    bool exposure = false;
    QDateTime lastCalibration; // invalid when none is on record
    std::vector<std::vector<reports::CurvePoint>> curve;
};

struct ReportRequest
{
    enum class Format { Csv, Pdf };

    QList<ReportDevice> devices; // in the order of the report
    QDate from;
    QDate to;
    QString output;
    Format format = Format::Pdf;

    // The format an output file's name asks for; false when it ends in
    // neither .pdf nor .csv.
    static bool formatOf(const QString &path, Format *format);
};

// Computes the figures of every device and day of a request and writes the
// report. Runs on any thread; reads only through the day source. The file
// appears only when it is complete: it is written beside its place and
// moved there at the end, and left alone on failure or cancel.
class ReportBuilder
{
public:
    using Progress = std::function<void(int done, int total)>;

    ReportBuilder(const ReportContext &context, const ReportDaySource &source);

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Checked between days and pages; a cancelled run writes nothing.
    void setCancelFlag(const std::atomic<bool> *cancel) { m_cancel = cancel; }

    // The figures of the request's devices and days, in device then date
    // order; false with a one-line reason when a day file is unreadable.
    bool compute(const ReportRequest &request, std::vector<ReportDay> *days, QString *error);
    // Computes and writes; false with a one-line reason (empty when cancelled).
    bool run(const ReportRequest &request, QString *error, int *written = nullptr);
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // The CSV of the days (UTF-8, one header line, one line per day).
    static QByteArray csv(const std::vector<ReportDay> &days, bool withExposure);
    static QStringList csvHeader(bool withExposure);
    // The PDF of the days to a device; false with a reason.
    bool writePdf(const std::vector<ReportDay> &days, const ReportRequest &request, QIODevice *out, QString *error);

private:
    // Progress of one phase of a run; a PDF has two (figures, pages).
    void step(int done, int total) const
    {
        if (!m_progress || total <= 0)
            return;
        m_progress(m_phase * total + done, m_phases * total);
    }

    const ReportContext &m_context;
    const ReportDaySource &m_source;
    Progress m_progress;
    const std::atomic<bool> *m_cancel = nullptr;
    int m_phase = 0;
    int m_phases = 1;
};

} // namespace kelvora
