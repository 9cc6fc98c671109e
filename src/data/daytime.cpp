#include "data/daytime.h"

#include "data/asdataset.h"

#include <array>

namespace kelvora {

namespace {
int offsetAt(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).offsetFromUtc();
}

DayLayout computeLayout(const QDate &day)
{
    DayLayout l;
    l.day = day;
    if (!day.isValid())
        return l;
    const qint64 start = day.startOfDay().toSecsSinceEpoch();
    const qint64 next = day.addDays(1).startOfDay().toSecsSinceEpoch();
    l.startSecs = start;
    l.offsetBefore = offsetAt(start);
    l.offsetAfter = offsetAt(next - 1);
    l.length = static_cast<int>(next - start);
    if (l.length <= 0 || l.length > 2 * kSecondsPerDay) {
        l.length = kSecondsPerDay;
        l.offsetAfter = l.offsetBefore;
        return l;
    }
    if (l.offsetAfter == l.offsetBefore) {
        // Two changes within one day (or none): read as a plain day.
        l.length = kSecondsPerDay;
        return l;
    }
    // The first moment with the new offset.
    qint64 lo = start; // old offset
    qint64 hi = next - 1; // new offset
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (offsetAt(mid) == l.offsetBefore ? lo : hi) = mid;
    }
    l.changeAt = static_cast<int>(hi - start);
    l.shift = l.offsetAfter - l.offsetBefore;
    // A day whose length does not match its change (a zone that moved
    // midnight itself): read as a plain day rather than guessed.
    if (l.length != kSecondsPerDay - l.shift || l.changeAt + l.shift < 0
        || l.changeAt + l.shift > kSecondsPerDay) {
        l.length = kSecondsPerDay;
        l.changeAt = -1;
        l.shift = 0;
        l.offsetAfter = l.offsetBefore;
    }
    return l;
}
} // namespace

int DayLayout::elapsedOfSlot(int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return -1;
    const bool repeat = slot >= kRepeatBase;
    const int wall = repeat ? slot - kRepeatBase : slot;
    if (!hasChange())
        return repeat ? -1 : wall;
    if (shift < 0) {
        const int first = repeatFirst();
        if (repeat)
            return wall >= first && wall < first + repeatCount() ? wall - shift : -1;
        return wall < changeAt ? wall : wall - shift;
    }
    if (repeat)
        return -1;
    if (wall < changeAt)
        return wall;
    return wall < changeAt + shift ? -1 : wall - shift;
}

int DayLayout::slotOfElapsed(int elapsed) const
{
    if (!hasChange() || elapsed < changeAt)
        return elapsed;
    const int wall = elapsed + shift;
    if (shift < 0 && elapsed < changeAt - shift)
        return kRepeatBase + wall;
    return wall;
}

QDateTime DayLayout::timeOfSlot(int slot) const
{
    const int e = elapsedOfSlot(slot);
    if (e < 0)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(startSecs + e);
}

const DayLayout &dayLayout(const QDate &day)
{
    // A few days at a time: a chart, the intake and an export each work
    // on a day or two.
    thread_local std::array<DayLayout, 4> cache;
    thread_local std::array<bool, 4> filled{};
    thread_local size_t next = 0;
    for (size_t i = 0; i < cache.size(); ++i)
        if (filled[i] && cache[i].day == day)
            return cache[i];
    const size_t i = next;
    next = (next + 1) % cache.size();
    cache[i] = computeLayout(day);
    filled[i] = true;
    return cache[i];
}

int slotOf(const QDateTime &when)
{
    const QDateTime t = when.timeSpec() == Qt::LocalTime ? when : when.toLocalTime();
    const int wall = secondOfDay(t);
    const DayLayout &l = dayLayout(t.date());
    if (l.shift < 0 && wall >= l.repeatFirst() && wall < l.repeatFirst() + l.repeatCount()
        && t.toSecsSinceEpoch() - l.startSecs >= l.changeAt)
        return kRepeatBase + wall;
    return wall;
}

QDateTime StoredSecond::time() const
{
    return QDateTime::fromSecsSinceEpoch(secs);
}

QVector<StoredSecond> storedSeconds(const TASDataSet &set, const QDate &day)
{
    QVector<StoredSecond> out;
    const DayLayout &l = dayLayout(day);
    auto add = [&](int elapsed, int slot) {
        const SampleRecord r = set.recordAt(slot);
        if (!(r.LAeq > 0.0f))
            return;
        StoredSecond s;
        s.secs = l.startSecs + elapsed;
        s.utcOffset = l.offsetAtElapsed(elapsed);
        s.slot = slot;
        s.record = r;
        out.append(s);
    };
    if (!l.hasChange()) {
        // Only the part of the day that holds records.
        const int first = std::clamp(set.extentFirst(), 0, kSecondsPerDay);
        const int end = std::clamp(set.extentEnd(), first, kSecondsPerDay);
        out.reserve(end - first);
        for (int i = first; i < end; ++i)
            add(i, i);
        // A repeat kept from another zone's clock change has no moment here.
        return out;
    }
    out.reserve(l.length);
    for (int e = 0; e < l.length; ++e)
        add(e, l.slotOfElapsed(e));
    return out;
}

} // namespace kelvora
