#pragma once

#include "charts/metrics.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <array>
#include <optional>
#include <vector>

namespace kelvora {

// One second of a sampler as a report reads it: its local time (with the
// offset from UTC it had), its LAeq and its LCpeak. A level is valid when
// it lies above 0 and below 150 dB; anything else is a second without a
// level.
struct ReportSecond
{
    QDateTime time;
    float laeq = 0.0f;
    float lcpeak = 0.0f;
};

// The seconds of a day in true time order (a repeated autumn hour appears
// twice, once per offset).
using DaySeconds = std::vector<ReportSecond>;

inline bool isValidLevel(float level)
{
    return level > 0.0f && level < 150.0f;
}

// The bounds of day, evening and night as whole hours: day from dayStart to
// eveningStart, evening to nightStart, night from nightStart of D to
// dayStart of D+1.
struct ReportPeriods
{
    int dayStart = 7;
    int eveningStart = 19;
    int nightStart = 23;

    // 0 <= dayStart < eveningStart < nightStart <= 23.
    bool isValid() const;
    int dayHours() const { return eveningStart - dayStart; }
    int eveningHours() const { return nightStart - eveningStart; }
    int nightHours() const { return 24 - nightStart + dayStart; }
    // "Day 07–19 h, evening 19–23 h, night 23–07 h".
    QString text() const;
};

// The optional section for workplaces: the daily noise exposure level over
// a shift of the day (ISO 9612) and the dose of an exchange-rate curve.
struct ExposureSettings
{
    bool enabled = false;
    QTime shiftStart = QTime(8, 0);
    QTime shiftEnd = QTime(16, 0); // the shift ends the next day when not after the start
    ExchangeCurve curve;
    QString curveName;

    // Effective duration of the shift, seconds.
    int shiftSeconds() const;
};

struct DayIndicators
{
    QDate date;
    int secondsOfDay = 86400; // 82,800 or 90,000 on a day of a clock change
    int validSeconds = 0;
    double coveragePercent = 0;
    std::array<std::optional<double>, 24> hourly;
    std::optional<double> laeq24;
    std::optional<double> lday;
    std::optional<double> levening;
    std::optional<double> lnight;
    std::optional<double> lden;
    std::optional<double> lamax;
    std::optional<double> lcpeakMax;
    std::optional<double> la10;
    std::optional<double> la50;
    std::optional<double> la90;
    std::optional<int> aboveLow;  // empty when the low threshold is 0
    std::optional<int> aboveHigh; // empty when the high threshold is 0
    int alarmEpisodes = 0;
    // The workplace section (empty when it is off or the shift has no level).
    std::optional<double> lex8h;
    std::optional<double> shiftLaeq;
    std::optional<double> dosePercent;
    bool nextDayMissing = false; // Lnight had no seconds of D+1 to read
};

struct DayThresholds
{
    int low = 0;  // whole dB; 0 = none
    int high = 0;
};

namespace reports {

// 10·lg of the mean energy of `count` seconds whose energies add up to `sum`.
double levelOfEnergy(double sum, int count);

// Lden from the three period levels and their lengths in hours.
double lden(double lday, double levening, double lnight, const ReportPeriods &periods);

// ISO 9612: LEX,8h = LAeq,Te + 10·lg(Te / 8 h).
double lex8h(double laeqShift, int shiftSeconds);

// Every indicator of day D from its seconds and the seconds of D+1 (read
// for the night only; empty when there are none).
DayIndicators computeDay(const QDate &day, const DaySeconds &seconds, const DaySeconds &nextDay,
                         const ReportPeriods &periods, const DayThresholds &thresholds, int alarmEpisodes,
                         const ExposureSettings &exposure = {});

// The seconds of a local day: 82,800, 86,400 or 90,000.
int secondsOfLocalDay(const QDate &day);

// Energy averages of each minute of the day in time order, for the level
// curve: x is hours since the start of the day (0 to 23, 24 or 25).
struct CurvePoint
{
    double hours = 0;
    double level = 0;
};
std::vector<std::vector<CurvePoint>> levelCurve(const QDate &day, const DaySeconds &seconds);

} // namespace reports

} // namespace kelvora
