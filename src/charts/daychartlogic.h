#pragma once

#include "data/asdataset.h"

#include <QDateTime>
#include <QString>
#include <QVector>

namespace kelvora {

class TASDataManager;

// The computations of a day chart that need no window: what a span shows,
// how markers round and push apart, where navigation goes, which time
// format the bottom axis takes.
namespace daychart {

// Whole-second rounding of a marker: 501 ms or more rounds up; never past
// 23:59:59 of its day.
QDateTime roundToSecond(const QDateTime &t);

// "hh:mm:ss" below 240 visible seconds (but not at 0), "hh:mm" otherwise.
QString timeFormatFor(double visibleSeconds);

// Marker positions after a drag: the dragged one at its place, the other
// pushed to one second beyond it when they would cross, within the day.
void pushApart(bool draggingFirst, QDateTime *marker1, QDateTime *marker2);

struct Window
{
    double min = 0; // seconds since 1970
    double max = 0;
    bool followingLive = false;
};
enum class Nav { FastBackward, Backward, Forward, FastForward };
// The visible window after a navigation button; unchanged when it does not apply.
Window navigate(Nav button, const Window &current, double firstSample, double lastSample, double now);

// The top of the level axis for the highest level drawn: never below
// 110 dB, otherwise the next 10 dB above that level, so loud levels and
// peaks stay inside the chart with some room above them.
double levelAxisTop(double highestLevel);

// Points further apart than this never share a line.
constexpr double kLongestJoinedGap = 180.0;

// Whether the line joins the point at `key` to the point before it at
// `previous`; `beforePrevious` is the point before that (NaN for none or a
// break). Seconds next to each other join. A series recorded in minutes
// (a meter's recording: lone points) joins points up to a few minutes
// apart; a silence in a series of seconds breaks the line.
bool joinsLine(double beforePrevious, double previous, double key);

// Everything a span of a day puts into the chart.
struct SpanData
{
    bool hasFile = false;
    QVector<double> keys;      // seconds since 1970 of the seconds with a level in the span
    QVector<double> laeq;
    QVector<double> lcpeak;
    QVector<double> saturationKeys;
    QVector<double> saturationLevels;
    double firstSample = 0;    // first and last second with a level in the whole day
    double lastSample = 0;
    TASDataSet::Summary summary;
};
SpanData loadSpan(const TASDataManager &manager, const QDateTime &start, const QDateTime &end);

// A level as the chart shows it: one decimal in the user's number format,
// "-" for none (0 or below).
QString levelText(double level);

} // namespace daychart
} // namespace kelvora
