#include "data/daysetcache.h"

#include <QDir>

namespace kelvora {

namespace {
struct Cache
{
    QString folder;
    std::vector<std::unique_ptr<TASDataSet>> sets;
    quint64 generation = 1;
};

Cache &cache()
{
    static Cache c;
    return c;
}
} // namespace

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
    if (static_cast<int>(cache().sets.size()) < kMaxDaySets)
        return;
    saveAllDirty();
    cache().sets.clear();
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
    auto set = std::make_unique<TASDataSet>(key, pathOf(key));
    set->load();
    cache().sets.push_back(std::move(set));
    return cache().sets.back().get();
}

TASDataSet *DaySetCache::findExisting(const QString &key)
{
    if (TASDataSet *s = cached(key))
        return s;
    auto set = std::make_unique<TASDataSet>(key, pathOf(key));
    if (!set->load())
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
            ok = s->save() && ok;
    return ok;
}

void DaySetCache::clear()
{
    cache().sets.clear();
    ++cache().generation;
}

int DaySetCache::size()
{
    return static_cast<int>(cache().sets.size());
}

} // namespace kelvora
