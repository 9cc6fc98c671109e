#pragma once

#include "data/assample.h"

#include <QDate>
#include <QDateTime>
#include <QVector>

namespace kelvora {

class TASDataSet;

// Day sets are indexed by wall-clock second of the day (0 to 86,399): the
// slot of the day file. On the night the clock is set back an hour of wall
// seconds comes twice; the second time round they have slots of their own,
// kRepeatBase + wall second, kept beside the day file (a day set's repeat).
inline constexpr int kRepeatBase = kSecondsPerDay;
inline constexpr int kSlotCount = 2 * kSecondsPerDay;

// How the local wall clock runs through one calendar day: its first instant,
// how long it lasts and where (if anywhere) the offset from UTC changes. A
// day has at most one such change (summer time); a shift < 0 sets the clock
// back (-shift wall seconds come twice), a shift > 0 forward (shift wall
// seconds never come).
struct DayLayout
{
    QDate day;
    qint64 startSecs = 0;   // the day's first instant, seconds since 1970 UTC
    int length = kSecondsPerDay;
    int changeAt = -1;      // seconds after the start at which the offset changes; -1: none
    int shift = 0;          // offset after the change minus offset before (seconds)
    int offsetBefore = 0;   // offset from UTC before and after the change (seconds)
    int offsetAfter = 0;

    bool hasChange() const { return changeAt >= 0 && shift != 0; }
    // The wall seconds that come twice: [repeatFirst, repeatFirst + repeatCount).
    int repeatFirst() const { return shift < 0 ? changeAt + shift : -1; }
    int repeatCount() const { return shift < 0 ? -shift : 0; }
    // The wall seconds that never come: [gapFirst, gapFirst + gapCount).
    int gapFirst() const { return shift > 0 ? changeAt : -1; }
    int gapCount() const { return shift > 0 ? shift : 0; }

    // Seconds since the day's start of a slot (a wall second, or
    // kRepeatBase + wall second for its second coming); -1 when that slot
    // has no moment on this day.
    int elapsedOfSlot(int slot) const;
    // The slot of a moment `elapsed` seconds after the day's start
    // (0 <= elapsed < length).
    int slotOfElapsed(int elapsed) const;
    int offsetAtElapsed(int elapsed) const { return hasChange() && elapsed >= changeAt ? offsetAfter : offsetBefore; }
    // The true local date-time of a slot (its offset included); invalid
    // when the slot has no moment on this day.
    QDateTime timeOfSlot(int slot) const;
};

// The layout of a local calendar day (kept for the last few days asked for,
// per thread: asking again costs nothing).
const DayLayout &dayLayout(const QDate &day);

// The slot of a local date-time within its day: its wall second, or
// kRepeatBase + wall second when it is the second coming of that second.
int slotOf(const QDateTime &t);

// One stored second of a sampler's day, at its true moment.
struct StoredSecond
{
    qint64 secs = 0;      // seconds since 1970 UTC
    int utcOffset = 0;    // the local offset from UTC at that moment (seconds)
    int slot = 0;         // where it lies in the day set (see kRepeatBase)
    SampleRecord record;

    int wallSecond() const { return slot % kSecondsPerDay; }
    bool repeated() const { return slot >= kRepeatBase; }
    // The local date-time, offset included.
    QDateTime time() const;
};

// Every second of a day set that holds a level, in true time order with its
// true moment: the seconds of the hour that comes twice both times, none of
// an hour that is skipped. The one way to read a whole day.
QVector<StoredSecond> storedSeconds(const TASDataSet &set, const QDate &day);

} // namespace kelvora
