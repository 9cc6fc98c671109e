/*
 * Reduces the time-ordered seconds of a sampler's day, with those of the next day for the night,
 * to report figures and a minute-by-minute curve. Levels are averaged as energies: each valid
 * level becomes 10^(L/10), goes into the sums of the hour, period, day and shift it belongs to,
 * and only a finished sum turns back into dB. A sum that received no second gives an empty
 * optional, which the figures keep, so a gap is not mistaken for 0 dB. Nothing is kept between
 * calls.
 */
#include "reports/reportindicators.h"

#include "charts/arealevels.h"

#include <QVector>

#include <algorithm>
#include <cmath>

namespace kelvora {

bool ReportPeriods::isValid() const
{
    // The strict comparisons leave day and evening at least one hour each, and the limit of 23
    // leaves the night at least the hour before midnight.
    return dayStart >= 0 && dayStart < eveningStart && eveningStart < nightStart && nightStart <= 23;
}

QString ReportPeriods::text() const
{
    auto hh = [](int h) { return QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("Day %1–%2 h, evening %2–%3 h, night %3–%1 h")
        .arg(hh(dayStart), hh(eveningStart), hh(nightStart));
}

int ExposureSettings::shiftSeconds() const
{
    // 22:00 to 06:00 gives -57,600 s, and adding a day makes it 28,800 s. Equal times mean a full
    // 24 hours, so the result is above 0.
    int s = shiftStart.secsTo(shiftEnd);
    if (s <= 0)
        s += 86400;
    return s;
}

namespace reports {

namespace {

struct EnergySum
{
    double sum = 0;
    int count = 0;
    void add(double e)
    {
        sum += e;
        ++count;
    }
    std::optional<double> level() const
    {
        if (count == 0)
            return std::nullopt;
        return levelOfEnergy(sum, count);
    }
};

// 10^(L/10), as e^(L·ln 10/10): the same value, a cheaper function.
double energyOf(float level)
{
    return std::exp(static_cast<double>(level) * 0.23025850929940458);
}

bool isValidPeak(float peak)
{
    return std::isfinite(peak) && peak > 0.0f && peak < 200.0f;
}

qint64 instantOf(const QDate &day, const QTime &time)
{
    QDateTime t(day, time);
    if (!t.isValid()) // a time that a clock change skipped: the first moment after it
        t = QDateTime(day, time.addSecs(3600));
    return t.toMSecsSinceEpoch();
}

} // namespace

double levelOfEnergy(double sum, int count)
{
    // Needs a count above 0. Energies of 60 and 70 dB average to 5.5 million, which is 67.4 dB and
    // not 65.
    return 10.0 * std::log10(sum / count);
}

double lden(double lday, double levening, double lnight, const ReportPeriods &p)
{
    // The three lengths add up to 24 for any bounds, which is why the divisor is fixed. With 12, 4
    // and 8 hours, 60 dB in all three periods gives 66.4 dB.
    const double e = p.dayHours() * std::pow(10.0, lday / 10.0)
        + p.eveningHours() * std::pow(10.0, (levening + 5.0) / 10.0)
        + p.nightHours() * std::pow(10.0, (lnight + 10.0) / 10.0);
    return 10.0 * std::log10(e / 24.0);
}

double lex8h(double laeqShift, int shiftSeconds)
{
    // A shift of 4 hours at 85 dB gives 82.0 dB, as half the time carries half the energy.
    return laeqShift + 10.0 * std::log10(shiftSeconds / (8.0 * 3600.0));
}

int secondsOfLocalDay(const QDate &day)
{
    const QDateTime start(day, QTime(0, 0));
    const QDateTime end(day.addDays(1), QTime(0, 0));
    if (!start.isValid() || !end.isValid())
        return 86400;
    return static_cast<int>(start.secsTo(end));
}

DayIndicators computeDay(const QDate &day, const DaySeconds &seconds, const DaySeconds &nextDay,
                         const ReportPeriods &periods, const DayThresholds &thresholds, int alarmEpisodes,
                         const ExposureSettings &exposure)
{
    DayIndicators d;
    d.date = day;
    d.secondsOfDay = secondsOfLocalDay(day);
    d.alarmEpisodes = alarmEpisodes;

    std::array<EnergySum, 24> hours;
    EnergySum all, dayPart, evening, night, shift;
    QVector<float> levels;
    levels.reserve(static_cast<qsizetype>(seconds.size()));
    QVector<float> shiftLevels;
    float lamax = 0.0f;
    float peak = 0.0f;
    int aboveLow = 0;
    int aboveHigh = 0;

    qint64 shiftFrom = 0;
    qint64 shiftTo = 0;
    if (exposure.enabled) {
        // The shift is a span of absolute time, so it keeps its length across a clock change and
        // its end on the clock moves instead.
        shiftFrom = instantOf(day, exposure.shiftStart);
        shiftTo = shiftFrom + qint64(exposure.shiftSeconds()) * 1000;
    }
    auto inShift = [&](const ReportSecond &s) {
        if (!exposure.enabled)
            return false;
        const qint64 t = s.time.toMSecsSinceEpoch();
        return t >= shiftFrom && t < shiftTo;
    };

    for (const ReportSecond &s : seconds) {
        if (s.time.date() != day)
            continue;
        // The peak is taken before the level check, so a second without a valid level can still
        // supply the maximum peak.
        if (isValidPeak(s.lcpeak) && s.lcpeak > peak)
            peak = s.lcpeak;
        if (!isValidLevel(s.laeq))
            continue;
        const double e = energyOf(s.laeq);
        const int h = s.time.time().hour();
        hours[static_cast<size_t>(h)].add(e);
        all.add(e);
        // Hours before dayStart match no branch: they belong to the night of the day before. They
        // still count in the hourly and 24-hour levels.
        if (h >= periods.dayStart && h < periods.eveningStart)
            dayPart.add(e);
        else if (h >= periods.eveningStart && h < periods.nightStart)
            evening.add(e);
        else if (h >= periods.nightStart)
            night.add(e);
        levels.append(s.laeq);
        lamax = std::max(lamax, s.laeq);
        if (thresholds.low > 0 && s.laeq >= thresholds.low)
            ++aboveLow;
        if (thresholds.high > 0 && s.laeq >= thresholds.high)
            ++aboveHigh;
        if (inShift(s)) {
            shift.add(e);
            shiftLevels.append(s.laeq);
        }
    }

    const QDate next = day.addDays(1);
    bool anyNext = false;
    for (const ReportSecond &s : nextDay) {
        if (s.time.date() != next)
            continue;
        // Set before the level check: a next day that has seconds but no valid level is not
        // reported as missing.
        anyNext = true;
        if (!isValidLevel(s.laeq))
            continue;
        const double e = energyOf(s.laeq);
        if (s.time.time().hour() < periods.dayStart)
            night.add(e);
        if (inShift(s)) {
            shift.add(e);
            shiftLevels.append(s.laeq);
        }
    }
    d.nextDayMissing = !anyNext;

    for (size_t h = 0; h < hours.size(); ++h)
        d.hourly[h] = hours[h].level();
    d.validSeconds = all.count;
    d.coveragePercent = d.secondsOfDay > 0 ? 100.0 * all.count / d.secondsOfDay : 0.0;
    d.laeq24 = all.level();
    d.lday = dayPart.level();
    d.levening = evening.level();
    d.lnight = night.level();
    if (d.lday && d.levening && d.lnight)
        d.lden = lden(*d.lday, *d.levening, *d.lnight, periods);
    if (all.count > 0) {
        d.lamax = lamax;
        // Highest first, so the level exceeded in 10 % of the seconds lies near the front and the
        // one for 90 % near the end.
        std::sort(levels.begin(), levels.end(), std::greater<float>());
        d.la10 = arealevels::exceededInSorted(levels, 10);
        d.la50 = arealevels::exceededInSorted(levels, 50);
        d.la90 = arealevels::exceededInSorted(levels, 90);
    }
    if (peak > 0.0f)
        d.lcpeakMax = peak;
    if (thresholds.low > 0)
        d.aboveLow = aboveLow;
    if (thresholds.high > 0)
        d.aboveHigh = aboveHigh;
    if (exposure.enabled && shift.count > 0) {
        d.shiftLaeq = shift.level();
        // The full length of the shift is used even when seconds are missing: the mean of the
        // measured ones stands for the whole shift.
        d.lex8h = lex8h(*d.shiftLaeq, exposure.shiftSeconds());
        d.dosePercent = arealevels::dosePercent(shiftLevels, exposure.curve);
    }
    return d;
}

std::vector<std::vector<CurvePoint>> levelCurve(const QDate &day, const DaySeconds &seconds)
{
    std::vector<std::vector<CurvePoint>> lines;
    const qint64 start = instantOf(day, QTime(0, 0));
    qint64 minute = -1;
    EnergySum sum;
    qint64 lastMinute = -2;
    auto flush = [&] {
        if (sum.count == 0)
            return;
        // A minute without levels breaks the line: minutes 10, 11 and 13 give one line of two
        // points and one of a single point.
        if (lines.empty() || minute != lastMinute + 1)
            lines.emplace_back();
        lines.back().push_back({(minute + 0.5) / 60.0, *sum.level()});
        lastMinute = minute;
        sum = {};
    };
    for (const ReportSecond &s : seconds) {
        if (s.time.date() != day || !isValidLevel(s.laeq))
            continue;
        // Minutes count elapsed time, not clock time, so both passes of a repeated autumn hour get
        // their own place on the curve.
        const qint64 m = (s.time.toMSecsSinceEpoch() - start) / 60000;
        if (m != minute) {
            flush();
            minute = m;
        }
        sum.add(energyOf(s.laeq));
    }
    // A minute is stored when the next one begins; the last has no successor and needs this call.
    flush();
    return lines;
}

} // namespace reports

} // namespace kelvora
