/*
 * Computes the sound levels of any second without keeping a history. The weekday and second of the
 * day pick a base level from a daily curve, and its height between the place's floor and top gives
 * an activity from 0 to 1. That activity scales the noise and decides which events can occur. All
 * randomness is hashed from seed, place, layer and time, so seconds can be asked for in any order.
 * Contributions are summed as energy, and the loudest one sets the crest of the peak.
 */
#include "sim/soundprofile.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kelvora {

namespace {

// A point of a daily pattern: minute of the day and level in dB; the level
// runs in straight lines between points.
struct Knot
{
    // Minutes must rise strictly within a table, because levelOn() divides by the gap between
    // neighbours. Each table runs from 0 to 1440 and ends on the level it starts with, so equal
    // days join without a jump at midnight.
    int minute;
    double level;
};

// Two shifts, 06:00-14:00 and 14:00-22:00, each with its half-hour lunch
// break, and a short lull at the change of shift.
constexpr Knot kWorkshopWorkday[] = {{0, 47},    {330, 47},  {360, 84},  {600, 84},  {603, 60},
                                     {627, 60},  {630, 84},  {830, 84},  {835, 70},  {845, 70},
                                     {850, 84},  {1080, 84}, {1083, 60}, {1107, 60}, {1110, 84},
                                     {1320, 84}, {1340, 47}, {1440, 47}};
constexpr Knot kWorkshopIdle[] = {{0, 46}, {1440, 46}};

// Kitchen from 06:00, breakfast, the lunch peak, the second shift's meal,
// cleaning, closed at night.
constexpr Knot kCanteenWorkday[] = {{0, 46},    {345, 46},  {390, 60},  {420, 66},  {460, 70},  {510, 63},
                                    {660, 63},  {690, 68},  {735, 74},  {780, 72},  {825, 62},  {1020, 60},
                                    {1050, 65}, {1095, 69}, {1140, 60}, {1200, 56}, {1230, 46}, {1440, 46}};
constexpr Knot kCanteenIdle[] = {{0, 46}, {1440, 46}};

// Office hours with a quieter lunch hour, the cleaner's vacuum in the evening.
// Ventilation keeps it a little above the meter's floor at night.
constexpr Knot kOfficeWorkday[] = {{0, 45.5},  {450, 45.5}, {510, 52},  {720, 53},  {730, 47},
                                   {770, 47},  {780, 53},   {1020, 52}, {1080, 46}, {1140, 46},
                                   {1145, 57}, {1175, 57},  {1180, 45.5}, {1440, 45.5}};
constexpr Knot kOfficeIdle[] = {{0, 45.5}, {1440, 45.5}};

// Outdoors at the gate: traffic and forklifts by day, deliveries on
// Saturday morning, a quiet Sunday.
constexpr Knot kBayWorkday[] = {{0, 49}, {300, 49}, {360, 60}, {1170, 60}, {1260, 50}, {1440, 49}};
constexpr Knot kBaySaturday[] = {{0, 49}, {390, 49}, {420, 56}, {720, 56}, {750, 51}, {1440, 49}};
constexpr Knot kBaySunday[] = {{0, 48}, {480, 48}, {540, 51}, {1200, 51}, {1260, 48}, {1440, 48}};

// Finds the first knot at or after the minute and interpolates from the one before it. On a
// workshop workday, second 20700 is minute 345, halfway between 330 (47 dB) and 360 (84 dB), which
// gives 65.5 dB.
template <size_t N>
double levelOn(const Knot (&knots)[N], int secondOfDay)
{
    const double minute = secondOfDay / 60.0;
    for (size_t i = 1; i < N; ++i) {
        if (minute <= knots[i].minute) {
            const Knot &a = knots[i - 1];
            const Knot &b = knots[i];
            const double f = (minute - a.minute) / static_cast<double>(b.minute - a.minute);
            return a.level + f * (b.level - a.level);
        }
    }
    return knots[N - 1].level;
}

// The SplitMix64 mixing step. Unsigned overflow is intended, and each operation is reversible, so
// different inputs never give the same output.
uint64_t mix(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Decibels can't be added directly, but energies can: two sources of 60 dB together make about 63
// dB.
double energyOf(double level)
{
    return std::pow(10.0, level / 10.0);
}

// Layers of the hash: one per kind of randomness, so they never correlate.
enum Layer : uint64_t {
    // These values feed hash(), so reordering them or inserting one in the middle changes the
    // sound generated for a given seed.
    Wander = 1,
    Jitter,
    Crest,
    Burst,
    Impact,
    NightDoor,
    Trays,
    Dishwasher,
    Peaks,
    Truck,
    Pallet,
    Forklift,
    TruckWobble,
};

} // namespace

QString SoundProfile::name(Place place)
{
    switch (place) {
    case Place::Workshop: return QStringLiteral("Workshop");
    case Place::Canteen: return QStringLiteral("Canteen");
    case Place::Office: return QStringLiteral("Office");
    case Place::LoadingBay: return QStringLiteral("Loading bay");
    }
    return QString();
}

// Seed, place and layer first select a stream, then the index (a second, slot or knot number)
// selects a value in it. The place sits in the top byte, which gives places sharing a seed
// different streams.
uint64_t SoundProfile::hash(uint64_t layer, int64_t index) const
{
    const uint64_t stream = mix(m_seed ^ (static_cast<uint64_t>(m_place) << 56) ^ (layer * 0x100000001B3ULL));
    return mix(stream ^ static_cast<uint64_t>(index));
}

// The k-th draw from one hash. The shift leaves 53 bits, as many as a double holds exactly, so the
// result can't round up to 1.
double SoundProfile::unit(uint64_t h, int k)
{
    return static_cast<double>(mix(h + static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ULL) >> 11) * 0x1.0p-53;
}

// Draws a random value for every knotSecs seconds and blends between neighbours along a curve that
// is flat at both ends, so the slope doesn't break at a knot. With knots 300 s apart, t = 375
// gives k = 1, f = 0.25 and s of about 0.156.
double SoundProfile::smoothNoise(int layer, int64_t t, int knotSecs) const
{
    const int64_t k = t / knotSecs;
    const double f = static_cast<double>(t - k * knotSecs) / knotSecs;
    const double a = 2.0 * unit(hash(static_cast<uint64_t>(layer), k), 0) - 1.0;
    const double b = 2.0 * unit(hash(static_cast<uint64_t>(layer), k + 1), 0) - 1.0;
    const double s = f * f * (3.0 - 2.0 * f);
    return a + s * (b - a);
}

// Decides from the slot's hash whether it holds an event, then its length and start, so every
// second asked with the same chance finds the same event. With 45 s slots, lengths 3 to 25 and
// draws of 0.5, it lasts 14 s and covers seconds 16 to 29 of the slot. It never crosses a slot's
// edge, so neighbouring slots need no look. The outputs are written only when true is returned;
// draws 0 to 2 are used up here, and callers take theirs from 3 on.
bool SoundProfile::slotEvent(int layer, int64_t t, int slotSecs, double chance, int minLen, int maxLen,
                             int64_t *start, int *length, uint64_t *bits) const
{
    const int64_t slot = t / slotSecs;
    const uint64_t h = hash(static_cast<uint64_t>(layer), slot);
    if (unit(h, 0) >= chance)
        return false;
    const int len = std::min(slotSecs, minLen + static_cast<int>(unit(h, 1) * (maxLen - minLen + 1)));
    const int64_t s = slot * slotSecs + static_cast<int64_t>(unit(h, 2) * (slotSecs - len + 1));
    if (t < s || t >= s + len)
        return false;
    *start = s;
    *length = len;
    *bits = h;
    return true;
}

// Saturday has a curve of its own only at the loading bay; elsewhere both weekend days use the
// idle one.
double SoundProfile::baseLevel(bool workday, bool saturday, int sod) const
{
    switch (m_place) {
    case Place::Workshop: return workday ? levelOn(kWorkshopWorkday, sod) : levelOn(kWorkshopIdle, sod);
    case Place::Canteen: return workday ? levelOn(kCanteenWorkday, sod) : levelOn(kCanteenIdle, sod);
    case Place::Office: return workday ? levelOn(kOfficeWorkday, sod) : levelOn(kOfficeIdle, sod);
    case Place::LoadingBay:
        if (workday)
            return levelOn(kBayWorkday, sod);
        return saturday ? levelOn(kBaySaturday, sod) : levelOn(kBaySunday, sod);
    }
    return 45.0;
}

// The base level that counts as no activity. It must stay below topLevel(), as at() divides by the
// difference.
double SoundProfile::floorLevel() const
{
    switch (m_place) {
    case Place::Workshop: return 47.0;
    case Place::Canteen: return 46.0;
    case Place::Office: return 45.5;
    case Place::LoadingBay: return 49.0;
    }
    return 45.0;
}

// The base level that counts as full activity. A curve may go higher, as the canteen's 74 dB lunch
// peak does; at() then clamps the activity to 1.
double SoundProfile::topLevel() const
{
    switch (m_place) {
    case Place::Workshop: return 84.0;
    case Place::Canteen: return 70.0;
    case Place::Office: return 53.0;
    case Place::LoadingBay: return 60.0;
    }
    return 60.0;
}

void SoundProfile::addEvents(int64_t t, double a, bool workday, int sod, double *energy, Event *loudest) const
{
    // The loudest event so far starts out as the steady sound, so an event quieter than that adds
    // energy but leaves the crest alone.
    auto add = [&](double level, double crest) {
        *energy += energyOf(level);
        if (level > loudest->level)
            *loudest = {level, crest};
    };
    int64_t start = 0;
    int len = 0;
    uint64_t h = 0;
    switch (m_place) {
    case Place::Workshop:
        // Activity 0.5 is a base of 65.5 dB here. The 60 dB lunch break comes to about 0.35,
        // between the two limits, and so has neither machining nor night events.
        if (a > 0.5) {
            // Grinding and machining bursts, now and then a dropped part.
            if (slotEvent(Burst, t, 45, 0.22, 3, 25, &start, &len, &h))
                add(90.0 + 10.0 * unit(h, 3), 20.0 + 7.0 * unit(h, 4));
            if (slotEvent(Impact, t, 90, 0.10, 1, 2, &start, &len, &h))
                add(97.0 + 8.0 * unit(h, 3), 26.0 + 6.0 * unit(h, 4));
        } else if (a < 0.2 && slotEvent(NightDoor, t, 1800, 0.25, 2, 6, &start, &len, &h)) {
            add(60.0 + 8.0 * unit(h, 3), 18.0 + 6.0 * unit(h, 4)); // a door, the compressor starting
        }
        break;
    case Place::Canteen:
        // The chance follows the activity, so trays are most frequent around the meals.
        if (a > 0.62 && slotEvent(Trays, t, 30, 0.18 * a, 1, 3, &start, &len, &h))
            add(76.0 + 11.0 * unit(h, 3), 24.0 + 6.0 * unit(h, 4)); // trays and cutlery
        // Level and crest come from the slot's hash, so they hold steady through a run of 150 to
        // 360 seconds.
        if (a > 0.3 && slotEvent(Dishwasher, t, 1500, 0.6, 150, 360, &start, &len, &h))
            add(66.0 + 4.0 * unit(h, 3), 12.0 + 3.0 * unit(h, 4));
        if (a < 0.2 && slotEvent(NightDoor, t, 2400, 0.3, 2, 5, &start, &len, &h))
            add(58.0 + 6.0 * unit(h, 3), 18.0 + 4.0 * unit(h, 4));
        break;
    case Place::Office:
        if (a > 0.5 && slotEvent(Peaks, t, 150, 0.12, 1, 4, &start, &len, &h))
            add(62.0 + 9.0 * unit(h, 3), 18.0 + 7.0 * unit(h, 4)); // a door, laughter, a phone
        if (a < 0.2 && slotEvent(NightDoor, t, 3600, 0.15, 1, 3, &start, &len, &h))
            add(56.0 + 6.0 * unit(h, 3), 18.0 + 4.0 * unit(h, 4));
        break;
    case Place::LoadingBay: {
        // A truck: reversing with its beeper, unloading, driving off.
        const double chance = a > 0.5 ? (workday ? 0.5 : 0.25) : 0.01;
        if (slotEvent(Truck, t, 600, chance, 180, 420, &start, &len, &h)) {
            // Taken now because the pallet call below overwrites start, len and h. A truck of 300
            // s reverses for seconds 0 to 49, unloads until 259 and drives off from 260; the
            // shortest, 180 s, still has room for all three.
            const int64_t offset = t - start;
            const double wobble = smoothNoise(TruckWobble, t, 20);
            if (offset < 50) {
                // Odd seconds are 3 dB louder than even ones, which makes the beeper's on and off.
                add(80.0 + 3.0 * unit(h, 3) + ((sod & 1) ? 2.0 : -1.0), 16.0 + 4.0 * unit(h, 4));
            } else if (offset >= len - 40) {
                add(78.0 + 3.0 * unit(h, 5) + wobble, 16.0 + 4.0 * unit(h, 4));
            } else {
                add(72.0 + 3.0 * unit(h, 6) + 1.5 * wobble, 15.0 + 4.0 * unit(h, 4));
                if (a > 0.5 && slotEvent(Pallet, t, 25, 0.12, 1, 2, &start, &len, &h))
                    add(90.0 + 10.0 * unit(h, 3), 30.0 + 6.0 * unit(h, 4)); // a dropped pallet
            }
        }
        if (a > 0.5 && slotEvent(Forklift, t, 120, 0.35, 8, 30, &start, &len, &h))
            add(70.0 + 6.0 * unit(h, 3), 16.0 + 4.0 * unit(h, 4));
        break;
    }
    }
}

// The daily pattern follows the local clock, while noise and events are keyed by the epoch second.
SoundProfile::Levels SoundProfile::at(int64_t secs) const
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs);
    return at(secs, local.date().dayOfWeek(), local.time().msecsSinceStartOfDay() / 1000);
}

SoundProfile::Levels SoundProfile::at(int64_t t, int dayOfWeek, int sod) const
{
    const bool workday = dayOfWeek >= 1 && dayOfWeek <= 5;
    const bool saturday = dayOfWeek == 6;
    const double base = baseLevel(workday, saturday, sod);
    // The clamp also covers bases below the floor, such as the idle workshop's 46 dB against 47.
    const double activity = std::clamp((base - floorLevel()) / (topLevel() - floorLevel()), 0.0, 1.0);

    // Wander and sigma are the noise amplitudes in dB at full activity; at none, they shrink to
    // the 0.6 and 0.8 used below.
    double wander = 0.0, sigma = 0.0, crestExtra = 0.0;
    switch (m_place) {
    case Place::Workshop: wander = 3.5, sigma = 1.7, crestExtra = 4.0; break;
    case Place::Canteen: wander = 2.0, sigma = 1.2, crestExtra = 3.0; break;
    case Place::Office: wander = 2.0, sigma = 1.0, crestExtra = 2.0; break;
    case Place::LoadingBay: wander = 2.5, sigma = 1.2, crestExtra = 3.0; break;
    }
    // The level wanders slowly (machines on and off, more or fewer people)
    // and jitters from second to second, both more when the place is busy.
    const double slow = (0.6 + activity * (wander - 0.6)) * smoothNoise(Wander, t, 300);
    const uint64_t j = hash(Jitter, t);
    // Three uniform draws have a mean of 1.5 and a standard deviation of 0.5, hence the
    // subtraction and the doubling. The result stays within 3 of zero, so no second gets an
    // extreme outlier.
    const double gauss = (unit(j, 0) + unit(j, 1) + unit(j, 2) - 1.5) * 2.0; // about N(0, 1)
    const double steady = base + slow + (0.8 + activity * (sigma - 0.8)) * gauss;

    double energy = energyOf(steady);
    Event loudest{steady, 12.0 + 6.0 * unit(hash(Crest, t), 0) + activity * crestExtra};
    addEvents(t, activity, workday, sod, &energy, &loudest);

    Levels out;
    // Back from energy to decibels: a steady 84 dB with an event of 97 dB gives about 97.2 dB. The
    // peak adds the crest of the loudest part to this total, so a crest of 30 makes it about 127.2
    // dB.
    out.laeq = std::clamp(10.0 * std::log10(energy), 30.0, 125.0);
    out.lcpeak = std::min(out.laeq + loudest.crest, 140.0);
    out.range = out.laeq > 110.0 ? 2 : 0;
    return out;
}

} // namespace kelvora
