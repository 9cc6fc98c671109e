#pragma once

#include <QDate>
#include <QString>
#include <QVector>

namespace kelvora {
class TASDataSet;
}

namespace kelvora::chartexport {

enum class Format { Xlsx, Csv };

// The points of one level series: local times (seconds since 1970, with
// milliseconds) and levels in dB.
struct Series
{
    QVector<double> keys;
    QVector<double> levels;
    // Times with milliseconds (the fast chart) rather than whole seconds.
    bool milliseconds = false;
};

// ".csv" (any case) is CSV; everything else is a workbook.
Format formatOf(const QString &fileName);

// Writes one row per point under a header row: the local date-time (in a
// CSV file with its offset from UTC, ISO 8601) and the level with one
// decimal. Points without a level (the gaps of a drawn
// line) are left out. The file is written beside its place and
// renamed over it only when complete, so a failed export leaves any old
// file as it was. False with a one-line reason on failure.
bool write(const QString &fileName, Format format, const Series &series, QString *error);
bool writeXlsx(const QString &fileName, const Series &series, QString *error);
bool writeCsv(const QString &fileName, const Series &series, QString *error);

// The LAeq line of a sampler's day as the day chart draws it: every second
// from `fromSecond` to `toSecond` (wall-clock seconds of the day, both
// included) that holds a level, in true time order at its true moment.
Series daySeries(const TASDataSet &set, const QDate &day, int fromSecond, int toSecond);

// The points of `series` whose time lies within [min, max].
Series within(const Series &series, double min, double max);

// "Export 10:15:00 – 10:45:00": the title of a dialog that exports only
// the visible part of a zoomed chart.
QString rangeTitle(double min, double max);

} // namespace kelvora::chartexport
