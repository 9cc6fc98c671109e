#pragma once

#include <QDateTime>
#include <QVector>

#include <optional>

namespace kelvora {

class Config;
class TASDataManager;

// An exchange-rate rule: Tc hours allowed at Lc dB, halved for every X dB more.
struct ExchangeCurve
{
    int criterionTime = 8;
    int criterionLevel = 90;
    int exchangeRate = 3;

    // Curves 0..2 are fixed; any other index takes the configured values.
    static ExchangeCurve select(int index, const ExchangeCurve &configured);
    static ExchangeCurve configured(const Config &config);
    // The name of a fixed curve ("3dB / 85dB"); empty for other indices.
    static QString name(int index);
    // A curve named by its values: "3dB / 90dB, 8 h".
    QString text() const;
};

// Running statistics of a day chart: min, max, peak and the energy average
// of the samples the chart received since it was created (loading a span
// sets min, max, peak and average, and leaves the sum and count).
struct RunningStats
{
    float min = 3000.0f;
    float max = 0.0f;
    float maxLCpeak = 0.0f;
    float average = 0.0f;
    double sum = 0.0;
    int count = 0;

    void add(float laeq, float lcpeak);
    void refreshAverage();
};

// Hours allowed at a steady level.
float allowedHours(double level, const ExchangeCurve &curve);

// Energy average over the N seconds that end at `time`, crossing midnight
// into the previous day; none when fewer than 90 % of them hold a level.
std::optional<double> shortTermLevel(const TASDataManager &manager, int seconds, const QDateTime &time);

struct ExposurePoint
{
    int second = 0;     // wall-clock second of the day
    float hours = 0.0f;
    bool white = false; // 8 hours or more: drawn white, else red
    qint64 secs = 0;    // its moment, seconds since 1970 UTC (the chart's key)
};

// The allowed-exposure line of a day: a sliding 8-hour energy mean,
// evaluated second by second within [spanStart, spanEnd].
QVector<ExposurePoint> exposureLine(const TASDataManager &manager, const QDate &day, const QDateTime &spanStart,
                                    const QDateTime &spanEnd, const ExchangeCurve &curve);

// One point of the exposure line for a single second.
std::optional<ExposurePoint> exposurePoint(const TASDataManager &manager, const QDateTime &time,
                                           const ExchangeCurve &curve);

} // namespace kelvora
