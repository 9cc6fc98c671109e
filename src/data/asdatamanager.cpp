/*
 * Turns a date and time into a day set and a slot in it, and passes each read or store to that
 * set. The day set is fetched anew from the store by address and date on each call, so the
 * write-back counter is the only state that changes here. A store goes record first, then
 * write-back, then the lookup of the record to return.
 */
#include "data/asdatamanager.h"

#include "data/daystore.h"
#include "data/daytime.h"

namespace kelvora {

TASDataSet *TASDataManager::set(const QDate &day) const
{
    return m_store->daySet(m_address, day);
}

TASDataSet *TASDataManager::daySet(const QDate &day)
{
    return set(day);
}

const TASDataSet *TASDataManager::daySet(const QDate &day) const
{
    return set(day);
}

// A counter of 120 saves and resets, so from 0 the 121st store saves; staggered to 53, the 68th
// does. The early return keeps a late store from asking for two saves.
void TASDataManager::writeBack(const QDateTime &t, int second)
{
    if (m_counter >= kWriteBackEvery) {
        m_counter = 0;
        saveDay(t);
        return;
    }
    ++m_counter;
    if (second >= kLastSecondsFrom) // 23:59:41 or later
        saveDay(t);
}

namespace {
// Lives as long as the program, since callers receive a reference to it.
const TASSample kNoRecord;

const TASSample &recordOf(const TASDataSet *set, int slot)
{
    const TASSample *r = set->slot(slot);
    return r ? *r : kNoRecord;
}
} // namespace

const TASSample &TASDataManager::storeSample(const QDateTime &t, float laeq, float level2, float lcpeak,
                                             uint8_t mode, uint8_t aux, uint8_t range)
{
    const int slot = slotOf(t);
    TASDataSet *s = set(t.date());
    s->store(slot, laeq, level2, lcpeak, mode, aux, range);
    // A write-back keeps the day set in the cache, but reading an unread
    // file again replaces its records: the record is taken after it.
    writeBack(t, secondOfDay(t));
    return recordOf(s, slot);
}

// Mode, Aux and Range of the slot keep their earlier values.
const TASSample &TASDataManager::storeLevels(const QDateTime &t, float laeq, float level2, float lcpeak)
{
    const int slot = slotOf(t);
    TASDataSet *s = set(t.date());
    s->storeLevels(slot, laeq, level2, lcpeak);
    writeBack(t, secondOfDay(t));
    return recordOf(s, slot);
}

void TASDataManager::saveDay(const QDateTime &t)
{
    m_store->saveDay(m_address, t.date());
}

float TASDataManager::levelAt(const QDateTime &t) const
{
    return set(t.date())->levelAt(slotOf(t));
}

float TASDataManager::levelAtSecond(int index, const QDate &day) const
{
    return set(day)->levelAt(index);
}

float TASDataManager::levelAndRangeAt(const QDateTime &t, uint8_t *range) const
{
    return set(t.date())->levelAndRangeAt(slotOf(t), range);
}

SampleRecord TASDataManager::recordAt(const QDateTime &t) const
{
    return set(t.date())->recordAt(slotOf(t));
}

// Counts backwards from `index`: 100 with a count of 10 covers 91 to 100.
double TASDataManager::energySum(int index, int count, const QDate &day) const
{
    return set(day)->energySum(index, count);
}

double TASDataManager::validEnergySum(int index, int count, const QDate &day, int *valid) const
{
    return set(day)->validEnergySum(index, count, valid);
}

TASDataSet::Summary TASDataManager::summary(const QDateTime &from, const QDateTime &to) const
{
    int end = secondOfDay(to);
    // Midnight of the next day is second 0, which would leave the range empty; 23:00 to 00:00
    // becomes 82800 to 86400.
    if (to.date() > from.date())
        end = kSecondsPerDay;
    return set(from.date())->summary(secondOfDay(from), end);
}

QVector<StoredSecond> TASDataManager::secondsOfDay(const QDate &day) const
{
    if (!m_store->openDay(m_address, day))
        return {};
    return storedSeconds(*set(day), day);
}

bool TASDataManager::openDay(const QDate &day) const
{
    return m_store->openDay(m_address, day);
}

} // namespace kelvora
