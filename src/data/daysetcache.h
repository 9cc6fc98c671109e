#pragma once

#include "data/asdataset.h"

#include <functional>
#include <memory>
#include <vector>

namespace kelvora {

// The process-wide cache of at most 100 day sets, searched by day key in
// order of insertion. When it is full it is emptied; day sets holding samples
// not yet on disk are written first, so no measurement is lost, and a day set
// that cannot be written stays (with its samples) until it can.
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

    // Writes one day set (an unread file is read again first); false when
    // it was not written.
    static bool save(TASDataSet *set);
    // Writes every day set with unsaved samples; false if any failed.
    static bool saveAllDirty();
    // True when every sample stored in this run is in a day file: no cached
    // day set holds unsaved samples and none was ever dropped with them.
    static bool allSaved();
    // Where unreadable day files and refused saves are reported.
    static void setLog(std::function<void(const QString &)> log);
    static void clear();
    static int size();
    // Changes whenever day sets leave the cache, so holders of pointers
    // know to look again.
    static quint64 generation();

private:
    static void makeRoom();
};

} // namespace kelvora
