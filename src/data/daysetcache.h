#pragma once

#include "data/asdataset.h"

#include <memory>
#include <vector>

namespace kelvora {

// The process-wide cache of at most 100 day sets, searched by day key in
// order of insertion. When it is full it is emptied; day sets holding samples
// not yet on disk are written first, so no measurement is lost.
class DaySetCache
{
public:
    static constexpr int kMaxDaySets = 100;

    // The folder of the day files ("AudioSamplerData" in the data folder).
    static void setFolder(const QString &folder);
    static QString folder();
    static QString pathOf(const QString &key);

    // The day set of a key: from the cache, or loaded (empty when there is
    // no file) and cached.
    static TASDataSet *find(const QString &key);
    // Only when it is cached or its file loads; nothing is cached otherwise.
    static TASDataSet *findExisting(const QString &key);
    static TASDataSet *cached(const QString &key);

    // Writes every day set with unsaved samples; false if any failed.
    static bool saveAllDirty();
    static void clear();
    static int size();
    // Changes whenever day sets leave the cache, so holders of pointers
    // know to look again.
    static quint64 generation();

private:
    static void makeRoom();
};

} // namespace kelvora
