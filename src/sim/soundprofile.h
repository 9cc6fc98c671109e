#pragma once

#include <QString>

#include <cstdint>

namespace kelvora {

// The sound of one kind of place over the days of a week, as a simulated
// Audio Sampler measures it: a daily pattern (shifts, meals, office hours,
// deliveries), quiet nights and weekends, slow wandering of the level and
// short events on top (a dropped pallet, a door, a truck reversing).
//
// The level of a second is a pure function of the seed, the place and the
// time, so a week of history and the live seconds that follow it come from
// the same pattern, and two runs with the same seed measure the same.
class SoundProfile
{
public:
    enum class Place { Workshop, Canteen, Office, LoadingBay };
    static constexpr int kPlaces = 4;

    struct Levels
    {
        double laeq = 0.0;
        double lcpeak = 0.0;
        int range = 0; // 2: the meter's range was exceeded
    };

    SoundProfile(Place place, uint64_t seed) : m_place(place), m_seed(seed) {}

    Place place() const { return m_place; }
    static QString name(Place place);

    // The levels of the second that starts at `secsSinceEpoch` (local time of
    // day and weekday from the system's time zone).
    Levels at(int64_t secsSinceEpoch) const;
    // The same, with the local weekday (1 Monday .. 7 Sunday) and second of
    // the day already known.
    Levels at(int64_t secsSinceEpoch, int dayOfWeek, int secondOfDay) const;

private:
    struct Event
    {
        double level = 0.0;
        double crest = 0.0;
    };

    double baseLevel(bool workday, bool saturday, int secondOfDay) const;
    double floorLevel() const;
    double topLevel() const;
    // Energetic sum of the events under way at second t.
    void addEvents(int64_t t, double activity, bool workday, int secondOfDay, double *energy, Event *loudest) const;
    bool slotEvent(int layer, int64_t t, int slotSecs, double chance, int minLen, int maxLen, int64_t *start,
                   int *length, uint64_t *bits) const;

    uint64_t hash(uint64_t layer, int64_t index) const;
    static double unit(uint64_t h, int k); // [0, 1)
    double smoothNoise(int layer, int64_t t, int knotSecs) const; // about -1 .. 1

    Place m_place;
    uint64_t m_seed;
};

} // namespace kelvora
