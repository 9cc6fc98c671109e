#pragma once

#include "calibration/calibrationrecord.h"
#include "devices/calibrationdates.h"

#include <QDateTime>
#include <QString>

namespace kelvora {

class AppShell;

// How a calibration run ended.
enum class CalibrationResult { Success, Failed, NoLevel, Stopped, ModeLeft };

// One finished calibration run.
struct CalibrationRun
{
    qint64 longAddress = 0;
    QString name;
    QDateTime started;
    QDateTime finished;
    bool valuesKnown = false;
    CalibrationValues before;
    CalibrationValues after;
    int corrections = 0;
    CalibrationResult result = CalibrationResult::Stopped;
    // The mean of the last evaluation, 0 when there was none.
    double lastMean = 0.0;
};

// The calibration history: one CSV line per finished run in
// "CalibrationHistory.csv" in the data folder, with a header line once.
// Lines are only ever appended; lines the reader does not understand are
// skipped.
class CalibrationHistory : public CalibrationDates
{
public:
    static constexpr const char *kFileName = "CalibrationHistory.csv";
    // Only the newest part of a larger file is read.
    static constexpr qint64 kMaxReadBytes = 4 * 1024 * 1024;

    explicit CalibrationHistory(AppShell &shell);

    QString path() const { return m_path; }

    // Appends the run; false (and an event-log line) when it was not written.
    bool append(const CalibrationRun &run);

    QDateTime lastSuccessfulCalibration(qint64 longAddress) const override;

    static QString resultName(CalibrationResult r);
    static QString header();
    static QString line(const CalibrationRun &run);
    // The fields of one CSV line; false when its quoting is broken.
    static bool splitLine(const QString &line, QStringList *fields);

private:
    AppShell &m_shell;
    QString m_path;
};

} // namespace kelvora
