/*
 * Works out what a day chart shows, from plain values and without touching a window. loadSpan
 * reads one day into drawable lines, saturation points and a summary, and also reports the day's
 * first and last samples, the kind of bounds navigate needs for its jumps. The marker and text
 * helpers keep no state, so they can be called in any order.
 */
#include "charts/daychartlogic.h"

#include "data/asdatamanager.h"
#include "data/daytime.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace kelvora::daychart {

QDateTime roundToSecond(const QDateTime &t)
{
    const QDate day = t.date();
    QDateTime whole(day, QTime(t.time().hour(), t.time().minute(), t.time().second()));
    // 10:00:00.500 stays at 10:00:00 and 10:00:00.501 becomes 10:00:01. From 23:59:59.501 on, the
    // added second lands on the next day, which the limit below brings back to 23:59:59.
    if (t.time().msec() >= 501)
        whole = whole.addSecs(1);
    const QDateTime last(day, QTime(23, 59, 59));
    return whole > last ? last : whole;
}

QString timeFormatFor(double visibleSeconds)
{
    if (visibleSeconds > 0 && visibleSeconds < 240)
        return QStringLiteral("hh:mm:ss");
    return QStringLiteral("hh:mm");
}

void pushApart(bool draggingFirst, QDateTime *m1, QDateTime *m2)
{
    const QDate day = draggingFirst ? m1->date() : m2->date();
    const QDateTime first(day, QTime(0, 0, 0));
    const QDateTime last(day, QTime(23, 59, 59));
    if (draggingFirst && *m1 >= *m2) {
        *m2 = m1->addSecs(1);
        // With the first marker dragged to 23:59:59, the second would fall on the next midnight,
        // so the pair becomes 23:59:58 and 23:59:59. Here the dragged marker gives way too, which
        // keeps them one second apart.
        if (*m2 > last) {
            *m2 = last;
            *m1 = last.addSecs(-1);
        }
    } else if (!draggingFirst && *m2 <= *m1) {
        *m1 = m2->addSecs(-1);
        if (*m1 < first) {
            *m1 = first;
            *m2 = first.addSecs(1);
        }
    }
}

Window navigate(Nav button, const Window &cur, double firstSample, double lastSample, double now)
{
    // The width is kept by every move: a window of 100 to 160 goes back to 40 to 100 and forward
    // to 160 to 220.
    const double w = cur.max - cur.min;
    Window next = cur;
    switch (button) {
    case Nav::FastBackward:
        next.min = firstSample;
        next.max = firstSample + w;
        break;
    case Nav::Backward:
        next.min = cur.min - w;
        next.max = cur.min;
        next.followingLive = false;
        break;
    case Nav::Forward:
        next.min = cur.max;
        next.max = cur.max + w;
        next.followingLive = next.max >= now;
        break;
    case Nav::FastForward:
        // A window that already reaches the last sample stays where it is, but following is
        // switched on either way.
        if (lastSample > cur.max) {
            next.min = lastSample - w;
            next.max = lastSample;
        }
        next.followingLive = true;
        break;
    }
    return next;
}

SpanData loadSpan(const TASDataManager &m, const QDateTime &start, const QDateTime &end)
{
    SpanData d;
    const QDate day = start.date();
    d.hasFile = m.openDay(day);
    if (!d.hasFile)
        return d;
    const TASDataSet *set = m.daySet(day);
    // Every second at its true moment: on the days the clock changes, the
    // repeated hour lies in its place and the skipped one is no gap.
    const QVector<StoredSecond> seconds = storedSeconds(*set, day);
    const qint64 s0 = start.toSecsSinceEpoch();
    const qint64 s1 = end.toSecsSinceEpoch();
    d.keys.reserve(seconds.size());
    d.laeq.reserve(seconds.size());
    d.lcpeak.reserve(seconds.size());
    // Gathered for every day but used only when the clock changes on it; other days take the data
    // set's own summary at the end.
    TASDataSet::Summary summary;
    for (const StoredSecond &s : seconds) {
        if (s.secs < s0 || s.secs > s1)
            continue;
        const SampleRecord &r = s.record;
        const double key = static_cast<double>(s.secs);
        // A line never bridges missing seconds: a gap is drawn as a gap.
        if (!d.keys.isEmpty() && key - d.keys.last() > 2.0) {
            // The NaN point one second before the new key breaks the line: after 100, a sample at
            // 105 puts the break at 104. A step of 2, one missing second, is still joined.
            d.keys.append(key - 1.0);
            d.laeq.append(std::numeric_limits<double>::quiet_NaN());
            d.lcpeak.append(std::numeric_limits<double>::quiet_NaN());
        }
        d.keys.append(key);
        d.laeq.append(r.LAeq);
        d.lcpeak.append(r.LCpeak);
        if (r.Range == 2) {
            d.saturationKeys.append(key);
            d.saturationLevels.append(r.LAeq);
        }
        if (r.LAeq < summary.min)
            summary.min = r.LAeq;
        summary.max = std::max(summary.max, r.LAeq);
        summary.maxLCpeak = std::max(summary.maxLCpeak, r.LCpeak);
        // Levels of 150 dB or more still count for the minimum and maximum but stay out of the
        // average.
        if (r.LAeq < 150.0f) {
            summary.sum += TASDataSet::energyOf(r.LAeq);
            ++summary.count;
        }
    }
    // Taken from the whole day rather than the span, so they are set even when the span itself
    // holds no sample.
    if (!seconds.isEmpty()) {
        d.firstSample = static_cast<double>(seconds.first().secs);
        d.lastSample = static_cast<double>(seconds.last().secs);
    }
    const DayLayout &layout = dayLayout(day);
    if (!layout.hasChange()) {
        // The day file's own summary: it also counts the peaks of seconds
        // without a level.
        const double midnight = static_cast<double>(layout.startSecs);
        int e = static_cast<int>(static_cast<double>(s1) - midnight);
        if (end.date() > day)
            e = kSecondsPerDay;
        d.summary = set->summary(static_cast<int>(static_cast<double>(s0) - midnight), e);
    } else {
        // The average is the level of the mean energy, not the mean of the levels; with nothing
        // counted it keeps its initial value.
        if (summary.count > 0 && summary.sum > 0.0)
            summary.average = static_cast<float>(10.0 * std::log10(summary.sum / summary.count));
        d.summary = summary;
    }
    return d;
}

QString levelText(double level)
{
    // Written as a negation so that NaN also gives the dash.
    if (!(level > 0.0))
        return QStringLiteral("-");
    return QLocale::system().toString(level, 'f', 1);
}

} // namespace kelvora::daychart
