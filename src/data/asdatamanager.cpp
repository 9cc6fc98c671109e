#include "data/asdatamanager.h"

#include "data/daysetcache.h"

#include <memory>
#include <vector>

namespace kelvora {

// --- TASData ---------------------------------------------------------------

TASDataSet *TASData::daySet(const QDate &day) const
{
    if (m_lastSet && day == m_lastDay && m_lastGeneration == DaySetCache::generation())
        return m_lastSet;
    m_lastSet = DaySetCache::find(dayKey(m_address, day));
    m_lastDay = day;
    m_lastGeneration = DaySetCache::generation();
    return m_lastSet;
}

void TASData::storeSample(const QDateTime &t, float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux,
                          uint8_t range)
{
    daySet(t.date())->store(secondOfDay(t), laeq, level2, lcpeak, mode, aux, range);
}

void TASData::storeLevels(const QDateTime &t, float laeq, float level2, float lcpeak)
{
    daySet(t.date())->storeLevels(secondOfDay(t), laeq, level2, lcpeak);
}

float TASData::levelAt(const QDateTime &t) const
{
    return daySet(t.date())->levelAt(secondOfDay(t));
}

float TASData::levelAtSecond(int index, const QDate &day) const
{
    return daySet(day)->levelAt(index);
}

float TASData::levelAndRangeAt(const QDateTime &t, uint8_t *range) const
{
    return daySet(t.date())->levelAndRangeAt(secondOfDay(t), range);
}

SampleRecord TASData::recordAt(const QDateTime &t) const
{
    return daySet(t.date())->recordAt(secondOfDay(t));
}

double TASData::energySum(int index, int count, const QDate &day) const
{
    return daySet(day)->energySum(index, count);
}

double TASData::validEnergySum(int index, int count, const QDate &day, int *valid) const
{
    return daySet(day)->validEnergySum(index, count, valid);
}

TASDataSet::Summary TASData::summary(const QDateTime &from, const QDateTime &to) const
{
    int end = secondOfDay(to);
    if (to.date() > from.date())
        end = kSecondsPerDay;
    return daySet(from.date())->summary(secondOfDay(from), end);
}

bool TASData::openDay(const QDate &day) const
{
    return DaySetCache::findExisting(dayKey(m_address, day)) != nullptr;
}

bool TASData::saveDay(const QDate &day) const
{
    TASDataSet *s = DaySetCache::cached(dayKey(m_address, day));
    if (!s)
        return false;
    return DaySetCache::save(s);
}

// --- TASDataManager -----------------------------------------------------------

namespace {
std::vector<std::unique_ptr<TASData>> &samplerTable()
{
    static std::vector<std::unique_ptr<TASData>> t;
    return t;
}
} // namespace

void TASDataManager::clearSamplerTable()
{
    samplerTable().clear();
}

int TASDataManager::samplerTableSize()
{
    return static_cast<int>(samplerTable().size());
}

TASData &TASDataManager::sampler() const
{
    auto &t = samplerTable();
    for (const auto &d : t)
        if (d->longAddress() == m_address)
            return *d;
    if (static_cast<int>(t.size()) >= kMaxSamplers)
        t.clear();
    t.push_back(std::make_unique<TASData>(m_address));
    return *t.back();
}

void TASDataManager::writeBack(const QDateTime &t)
{
    if (m_counter >= kWriteBackEvery) {
        m_counter = 0;
        saveDay(t);
        return;
    }
    ++m_counter;
    const QTime tm = t.time();
    if (tm.hour() == 23 && tm.minute() == 59 && tm.second() > 40)
        saveDay(t);
}

void TASDataManager::storeSample(const QDateTime &t, float laeq, float level2, float lcpeak, uint8_t mode,
                                 uint8_t aux, uint8_t range)
{
    sampler().storeSample(t, laeq, level2, lcpeak, mode, aux, range);
    writeBack(t);
}

void TASDataManager::storeLevels(const QDateTime &t, float laeq, float level2, float lcpeak)
{
    sampler().storeLevels(t, laeq, level2, lcpeak);
    writeBack(t);
}

float TASDataManager::levelAt(const QDateTime &t) const
{
    return sampler().levelAt(t);
}

float TASDataManager::levelAtSecond(int index, const QDate &day) const
{
    return sampler().levelAtSecond(index, day);
}

float TASDataManager::levelAndRangeAt(const QDateTime &t, uint8_t *range) const
{
    return sampler().levelAndRangeAt(t, range);
}

SampleRecord TASDataManager::recordAt(const QDateTime &t) const
{
    return sampler().recordAt(t);
}

double TASDataManager::energySum(int index, int count, const QDate &day) const
{
    return sampler().energySum(index, count, day);
}

double TASDataManager::validEnergySum(int index, int count, const QDate &day, int *valid) const
{
    return sampler().validEnergySum(index, count, day, valid);
}

TASDataSet::Summary TASDataManager::summary(const QDateTime &from, const QDateTime &to) const
{
    return sampler().summary(from, to);
}

bool TASDataManager::openDay(const QDate &day) const
{
    auto &t = samplerTable();
    for (const auto &d : t)
        if (d->longAddress() == m_address)
            return d->openDay(day);
    TASData probe(m_address);
    if (!probe.openDay(day))
        return false;
    if (static_cast<int>(t.size()) >= kMaxSamplers)
        t.clear();
    t.push_back(std::make_unique<TASData>(m_address));
    return true;
}

void TASDataManager::saveDay(const QDateTime &t) const
{
    for (const auto &d : samplerTable())
        if (d->longAddress() == m_address) {
            d->saveDay(t.date());
            return;
        }
}

TASDataSet *TASDataManager::daySet(const QDate &day) const
{
    return sampler().daySet(day);
}

} // namespace kelvora
