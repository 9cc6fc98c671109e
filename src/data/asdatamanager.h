#pragma once

#include "data/asdataset.h"
#include "data/daytime.h"

#include <QDateTime>

namespace kelvora {

class DayStore;

// The one door through which the intake and the charts reach a sampler's
// measurements in the day store. Every operation works on the day set of
// its date, at the second of its time. Writes the day back after every
// 121st store and in the last seconds of the day. Reading needs only a
// const manager; storing and saving do not.
class TASDataManager
{
public:
    static constexpr int kWriteBackEvery = 120;
    // Every store from 23:59:41 on writes the day at once.
    static constexpr int kLastSecondsFrom = 23 * 3600 + 59 * 60 + 41;

    TASDataManager(DayStore &store, qint64 longAddress) : m_store(&store), m_address(longAddress) {}

    qint64 longAddress() const { return m_address; }

    // Both store at the slot of `t` (daytime.h: the second coming of a
    // repeated wall second has a slot of its own) and return the record as
    // it now lies in the day set (for the journal); it stays valid until
    // the next operation on the store.
    const TASSample &storeSample(const QDateTime &t, float laeq, float level2, float lcpeak, uint8_t mode,
                                 uint8_t aux, uint8_t range);
    const TASSample &storeLevels(const QDateTime &t, float laeq, float level2, float lcpeak);
    // Asks for a write of the day of `t` if it is in memory (nothing for a
    // sampler the store no longer has in its table); the file is written on
    // the store's writer thread.
    void saveDay(const QDateTime &t);

    float levelAt(const QDateTime &t) const;
    float levelAtSecond(int index, const QDate &day) const;
    float levelAndRangeAt(const QDateTime &t, uint8_t *range) const;
    SampleRecord recordAt(const QDateTime &t) const;
    double energySum(int index, int count, const QDate &day) const;
    double validEnergySum(int index, int count, const QDate &day, int *valid) const;
    // From `from` up to, not including, `to`, within the day of `from`.
    TASDataSet::Summary summary(const QDateTime &from, const QDateTime &to) const;
    bool openDay(const QDate &day) const;

    // Every stored second of the sampler's calendar day, in true time order
    // with its true moment (the hour that comes twice on the night the
    // clock is set back both times); none when the day has no file. The
    // way to read a whole day for a report, an export or a backfill.
    QVector<StoredSecond> secondsOfDay(const QDate &day) const;

    // The day set itself, for computations that walk a whole day.
    TASDataSet *daySet(const QDate &day);
    const TASDataSet *daySet(const QDate &day) const;

    int storeCounter() const { return m_counter; }
    // Samplers that start together would write their day files in the same
    // second every two minutes; the first write-back of the sampler at a
    // panel position comes earlier by a share of the interval that is
    // different for each position (none for position 0), which spreads the
    // writes of up to 121 samplers over the interval.
    void staggerWriteBack(int position)
    {
        if (position > 0)
            m_counter = static_cast<int>((static_cast<long long>(position) * 53) % (kWriteBackEvery + 1));
    }

private:
    TASDataSet *set(const QDate &day) const;
    void writeBack(const QDateTime &t, int second);

    // The cache behind a const read may load a day; it is not a change of
    // the measurements.
    DayStore *m_store;
    qint64 m_address;
    int m_counter = 0;
};

} // namespace kelvora
