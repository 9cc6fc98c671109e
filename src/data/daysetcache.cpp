#include "data/daysetcache.h"

#include <QDir>

namespace kelvora {

DaySetCache::DaySetCache(const QString &folder, QObject *parent) : QObject(parent), m_folder(folder)
{
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

DaySetCache::~DaySetCache() = default;

QString DaySetCache::pathOf(const QString &key) const
{
    return m_folder + QStringLiteral("KVR") + key + QStringLiteral(".dat");
}

// Loads a new day set; an existing file that cannot be read is reported.
std::unique_ptr<TASDataSet> DaySetCache::loaded(const QString &key, bool *ok)
{
    auto set = std::make_unique<TASDataSet>(key, pathOf(key));
    const TASDataSet::LoadResult r = set->loadFile();
    *ok = r == TASDataSet::LoadResult::Loaded;
    if (r == TASDataSet::LoadResult::Unreadable)
        Q_EMIT logLine(QStringLiteral("Day file cannot be read (") + set->lastError()
                       + QStringLiteral("); new samples are kept in memory and the file is not saved over until "
                                        "it can be read: ")
                       + set->path());
    return set;
}

TASDataSet *DaySetCache::cached(const QString &key) const
{
    for (const auto &s : m_sets)
        if (s->key() == key)
            return s.get();
    return nullptr;
}

void DaySetCache::makeRoom()
{
    if (static_cast<int>(m_sets.size()) < kMaxDaySets)
        return;
    saveAllDirty();
    // Day sets that could not be written keep their samples in memory.
    std::vector<std::unique_ptr<TASDataSet>> kept;
    for (auto &s : m_sets)
        if (s->dirty())
            kept.push_back(std::move(s));
    // Bounded all the same: when nothing can be written for so long that
    // the cache is full of unsaved days, the oldest go (the journal keeps
    // their samples, since it is not cut after this).
    while (static_cast<int>(kept.size()) >= kMaxDaySets) {
        Q_EMIT logLine(QStringLiteral("Day file could not be written and its samples leave memory: ")
                       + kept.front()->path());
        m_droppedUnsaved = true;
        kept.erase(kept.begin());
    }
    m_sets = std::move(kept);
    ++m_generation;
}

TASDataSet *DaySetCache::find(const QString &key)
{
    if (TASDataSet *s = cached(key))
        return s;
    makeRoom();
    bool ok = false;
    m_sets.push_back(loaded(key, &ok));
    return m_sets.back().get();
}

TASDataSet *DaySetCache::findExisting(const QString &key)
{
    if (TASDataSet *s = cached(key))
        return s;
    bool ok = false;
    auto set = loaded(key, &ok);
    if (!ok)
        return nullptr;
    makeRoom();
    m_sets.push_back(std::move(set));
    return m_sets.back().get();
}

bool DaySetCache::saveAllDirty()
{
    bool ok = true;
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
    for (const auto &s : m_sets)
        if (s->dirty())
            ok = save(s.get()) && ok;
    return ok;
}

bool DaySetCache::save(TASDataSet *set)
{
    const bool unread = set->fileUnread();
    if (set->save()) {
        if (unread)
            Q_EMIT logLine(QStringLiteral("Day file read again and saved with the samples kept meanwhile: ")
                           + set->path());
        return true;
    }
    if (unread && set->fileUnread())
        Q_EMIT logLine(QStringLiteral("Day file not saved: ") + set->lastError() + QStringLiteral(": ")
                       + set->path());
    else
        Q_EMIT logLine(QStringLiteral("Day file %1 not saved: %2").arg(set->path(), set->lastError()));
    return false;
}

bool DaySetCache::allSaved() const
{
    if (m_droppedUnsaved)
        return false;
    for (const auto &s : m_sets)
        if (s->dirty())
            return false;
    return true;
}

void DaySetCache::clear()
{
    m_sets.clear();
    m_droppedUnsaved = false;
    ++m_generation;
}

} // namespace kelvora
