/*
 * Turns a sampler address and a date into a day key and fetches that day set through the cache. A
 * small table remembers the set each sampler used last, so repeated calls for one day skip the
 * search by key. The cache owns the sets; the table only borrows them.
 */
#include "data/daystore.h"

namespace kelvora {

DayStore::DayStore(const QString &folder, QObject *parent) : QObject(parent), m_cache(folder)
{
    connect(&m_cache, &DaySetCache::logLine, this, &DayStore::logLine);
    m_samplers.reserve(kMaxSamplers);
}

DayStore::~DayStore() = default;

DayStore::Sampler *DayStore::findSampler(qint64 longAddress)
{
    for (Sampler &s : m_samplers)
        if (s.longAddress == longAddress)
            return &s;
    return nullptr;
}

DayStore::Sampler &DayStore::addSampler(qint64 longAddress)
{
    // An eighth address empties the whole table, which loses only remembered pointers; earlier
    // Sampler pointers and references end here.
    if (static_cast<int>(m_samplers.size()) >= kMaxSamplers)
        m_samplers.clear();
    m_samplers.push_back(Sampler{longAddress, {}, nullptr, 0});
    return m_samplers.back();
}

TASDataSet *DayStore::daySet(qint64 longAddress, const QDate &day)
{
    Sampler *s = findSampler(longAddress);
    if (!s)
        s = &addSampler(longAddress);
    // A changed generation means sets may have left the cache, so lastSet could point to a
    // destroyed one.
    if (s->lastSet && s->lastDay == day && s->lastGeneration == m_cache.generation())
        return s->lastSet;
    s->lastSet = m_cache.find(dayKey(longAddress, day));
    s->lastDay = day;
    // Read after find(), which can itself raise the generation when it makes room.
    s->lastGeneration = m_cache.generation();
    return s->lastSet;
}

bool DayStore::openDay(qint64 longAddress, const QDate &day)
{
    const bool known = findSampler(longAddress) != nullptr;
    if (!m_cache.findExisting(dayKey(longAddress, day)))
        return false;
    if (!known)
        addSampler(longAddress);
    return true;
}

bool DayStore::saveDay(qint64 longAddress, const QDate &day)
{
    if (!findSampler(longAddress))
        return false;
    TASDataSet *set = m_cache.cached(dayKey(longAddress, day));
    return set && m_cache.requestSave(set);
}

void DayStore::readAhead(const QList<qint64> &longAddresses, const QDate &day)
{
    QStringList keys;
    keys.reserve(longAddresses.size());
    for (qint64 a : longAddresses)
        keys << dayKey(a, day);
    m_cache.readAhead(keys);
}

void DayStore::clear()
{
    m_samplers.clear();
    m_cache.clear();
}

} // namespace kelvora
