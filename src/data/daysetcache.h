#pragma once

#include "data/asdataset.h"

#include <QObject>

#include <memory>
#include <vector>

namespace kelvora {

// A cache of at most 100 day sets, searched by day key in order of
// insertion. When it is full it is emptied; day sets holding samples not yet
// on disk are written first, so no measurement is lost, and a day set that
// cannot be written stays (with its samples) until it can.
class DaySetCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDaySets = 100;

    // The folder of the day files ("AudioSamplerData" in the data folder).
    explicit DaySetCache(const QString &folder, QObject *parent = nullptr);
    ~DaySetCache() override;

    const QString &folder() const { return m_folder; }
    QString pathOf(const QString &key) const;

    // The day set of a key: from the cache, or loaded (empty when there is
    // no file) and cached.
    TASDataSet *find(const QString &key);
    // Only when it is cached or its file loads; nothing is cached otherwise.
    TASDataSet *findExisting(const QString &key);
    TASDataSet *cached(const QString &key) const;

    // Writes one day set (an unread file is read again first); false, and
    // logged, when it was not written.
    bool save(TASDataSet *set);
    // Writes every day set with unsaved samples; false if any failed.
    bool saveAllDirty();
    // True when every sample stored since the cache was made is in a day
    // file: no cached day set holds unsaved samples and none was ever
    // dropped with them.
    bool allSaved() const;
    // Forgets every day set, unsaved samples included (what a crash does).
    void clear();
    int size() const { return static_cast<int>(m_sets.size()); }
    // Changes whenever day sets leave the cache, so holders of pointers
    // know to look again.
    quint64 generation() const { return m_generation; }

Q_SIGNALS:
    // Unreadable day files and refused saves, for the event log.
    void logLine(const QString &text);

private:
    std::unique_ptr<TASDataSet> loaded(const QString &key, bool *ok);
    void makeRoom();

    QString m_folder;
    std::vector<std::unique_ptr<TASDataSet>> m_sets;
    quint64 m_generation = 1;
    // Day sets with unsaved samples had to be let go (memory bound).
    bool m_droppedUnsaved = false;
};

} // namespace kelvora
