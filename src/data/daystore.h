#pragma once

#include "data/daysetcache.h"

#include <QDate>
#include <QObject>

#include <vector>

namespace kelvora {

// Every measurement the program holds: the day-set cache and the table of
// the samplers in use, each with the day set it used last. One store serves
// the intake, the journal and every chart; its owner passes it on by
// reference. Samplers reach it through a TASDataManager.
class DayStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxSamplers = 7;

    // The folder of the day files ("AudioSamplerData" in the data folder).
    explicit DayStore(const QString &folder, QObject *parent = nullptr);
    ~DayStore() override;

    DaySetCache &cache() { return m_cache; }
    const DaySetCache &cache() const { return m_cache; }
    const QString &folder() const { return m_cache.folder(); }
    QString pathOf(const QString &key) const { return m_cache.pathOf(key); }
    // Writes every unsaved day set and waits for the writes (start, exit).
    bool saveAllDirty() { return m_cache.saveAllDirty(); }
    bool allSaved() const { return m_cache.allSaved(); }
    // Blocks until every day-file write asked for is done and reported.
    void waitForWrites() { m_cache.waitForWrites(); }

    // A sampler's day set of a day, found or loaded (empty when there is no
    // file). The sampler joins the table; when the table is full it is
    // emptied first (the day sets stay in the cache).
    TASDataSet *daySet(qint64 longAddress, const QDate &day);
    // True when the day set is cached or its file loads (the sampler then
    // joins the table); false when there is no file, and nothing is cached.
    bool openDay(qint64 longAddress, const QDate &day);
    // Asks for a write of the sampler's day set of that day if the sampler
    // is in the table and the day set in the cache; false otherwise or when
    // it cannot be written. The write itself happens on the writer thread.
    bool saveDay(qint64 longAddress, const QDate &day);

    // Reads these samplers' day files of a day ahead of need, on a thread.
    void readAhead(const QList<qint64> &longAddresses, const QDate &day);

    int samplerTableSize() const { return static_cast<int>(m_samplers.size()); }
    // Forgets every sampler and day set, unsaved samples included (what a
    // crash does; tests).
    void clear();

Q_SIGNALS:
    // Unreadable day files and refused saves, for the event log.
    void logLine(const QString &text);

private:
    struct Sampler
    {
        qint64 longAddress = 0;
        // The day set used last: consecutive samples mostly hit the same day.
        QDate lastDay;
        TASDataSet *lastSet = nullptr;
        quint64 lastGeneration = 0;
    };
    Sampler *findSampler(qint64 longAddress);
    Sampler &addSampler(qint64 longAddress);

    DaySetCache m_cache;
    std::vector<Sampler> m_samplers;
};

} // namespace kelvora
