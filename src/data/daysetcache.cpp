#include "data/daysetcache.h"

#include <QDir>

namespace kelvora {

namespace {
struct Cache
{
    QString folder;
    std::vector<std::unique_ptr<TASDataSet>> sets;
    quint64 generation = 1;
    std::function<void(const QString &)> log;
    // Day sets with unsaved samples had to be let go (memory bound).
    bool droppedUnsaved = false;
};

Cache &cache()
{
    static Cache c;
    return c;
}

void log(const QString &text)
{
    if (cache().log)
        cache().log(text);
}

// Loads a new day set; an existing file that cannot be read is reported.
std::unique_ptr<TASDataSet> loaded(const QString &key, bool *ok)
{
    auto set = std::make_unique<TASDataSet>(key, DaySetCache::pathOf(key));
    const TASDataSet::LoadResult r = set->loadFile();
    *ok = r == TASDataSet::LoadResult::Loaded;
    if (r == TASDataSet::LoadResult::Unreadable)
        log(QStringLiteral("Day file cannot be read (") + set->lastError()
            + QStringLiteral("); new samples are kept in memory and the file is not saved over until it "
                             "can be read: ")
            + set->path());
    return set;
}
} // namespace

void DaySetCache::setLog(std::function<void(const QString &)> log)
{
    cache().log = std::move(log);
}

void DaySetCache::setFolder(const QString &folder)
{
    QString f = folder;
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    cache().folder = f;
}

QString DaySetCache::folder()
{
    return cache().folder;
}

QString DaySetCache::pathOf(const QString &key)
{
    return cache().folder + QStringLiteral("KVR") + key + QStringLiteral(".dat");
}

TASDataSet *DaySetCache::cached(const QString &key)
{
    for (const auto &s : cache().sets)
        if (s->key() == key)
            return s.get();
    return nullptr;
}

void DaySetCache::makeRoom()
{
    auto &sets = cache().sets;
    if (static_cast<int>(sets.size()) < kMaxDaySets)
        return;
    saveAllDirty();
    // Day sets that could not be written keep their samples in memory.
    std::vector<std::unique_ptr<TASDataSet>> kept;
    for (auto &s : sets)
        if (s->dirty())
            kept.push_back(std::move(s));
    // Bounded all the same: when nothing can be written for so long that
    // the cache is full of unsaved days, the oldest go (the journal keeps
    // their samples, since it is not cut after this).
    while (static_cast<int>(kept.size()) >= kMaxDaySets) {
        log(QStringLiteral("Day file could not be written and its samples leave memory: ") + kept.front()->path());
        cache().droppedUnsaved = true;
        kept.erase(kept.begin());
    }
    sets = std::move(kept);
    ++cache().generation;
}

quint64 DaySetCache::generation()
{
    return cache().generation;
}

TASDataSet *DaySetCache::find(const QString &key)
{
    if (TASDataSet *s = cached(key))
        return s;
    makeRoom();
    bool ok = false;
    cache().sets.push_back(loaded(key, &ok));
    return cache().sets.back().get();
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
    cache().sets.push_back(std::move(set));
    return cache().sets.back().get();
}

bool DaySetCache::saveAllDirty()
{
    bool ok = true;
    if (!cache().folder.isEmpty())
        QDir().mkpath(cache().folder);
    for (const auto &s : cache().sets)
        if (s->dirty())
            ok = save(s.get()) && ok;
    return ok;
}

bool DaySetCache::save(TASDataSet *set)
{
    const bool unread = set->fileUnread();
    if (set->save()) {
        if (unread)
            log(QStringLiteral("Day file read again and saved with the samples kept meanwhile: ") + set->path());
        return true;
    }
    if (unread && set->fileUnread())
        log(QStringLiteral("Day file not saved: ") + set->lastError() + QStringLiteral(": ") + set->path());
    return false;
}

bool DaySetCache::allSaved()
{
    if (cache().droppedUnsaved)
        return false;
    for (const auto &s : cache().sets)
        if (s->dirty())
            return false;
    return true;
}

void DaySetCache::clear()
{
    cache().sets.clear();
    cache().droppedUnsaved = false;
    ++cache().generation;
}

int DaySetCache::size()
{
    return static_cast<int>(cache().sets.size());
}

} // namespace kelvora
