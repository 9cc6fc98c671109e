#pragma once

#include "data/asdataset.h"
#include "data/dayfilereader.h"
#include "data/dayfilewriter.h"

#include <QObject>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvora {

// A cache of at most 100 day sets, searched by day key in order of
// insertion. When it is full it is emptied; day sets holding samples not yet
// on disk are written first, so no measurement is lost, and a day set that
// cannot be written stays (with its samples) until it can.
//
// Day files are written by a writer thread (DayFileWriter): a save request
// takes what changed (dayfileio.h) and returns at once; the set is clean when the report of
// the write comes back and nothing was stored since. A day set that leaves
// the cache while its write is under way waits beside it until the write is
// reported, and is taken back if it is asked for meanwhile, so a file is
// never read while a newer state of it is still on its way to the disk.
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
    // Reads the day files of these keys on a thread ahead of need (those
    // not cached already). A read joins the cache when it finishes, unless
    // the cache is full or the day set was asked for meanwhile: a find()
    // then takes the read if it has finished, or reads the file itself.
    void readAhead(const QStringList &keys);
    // Keys asked to be read ahead that have not joined the cache yet.
    int readingAhead() const { return static_cast<int>(m_readAhead.size()); }
    // Blocks until the reads ahead have finished, and lets them join.
    void waitForReadAhead();

    // Writes one day set (an unread file is read again first) and waits for
    // the write; false, and logged, when it was not written.
    bool save(TASDataSet *set);
    // Asks the writer thread to write the day set as it is now; false, and
    // logged, when it cannot be written (an unread file). Failed writes are
    // logged when they are reported.
    bool requestSave(TASDataSet *set);
    // Writes every day set with unsaved samples and waits; false if any failed.
    bool saveAllDirty();
    // A day set and the version a write must reach.
    struct SaveMark
    {
        quint64 setId = 0;
        quint64 version = 0;
    };
    // Asks for a write of every day set with unsaved samples, without
    // waiting; what was asked for, for savedThrough().
    std::vector<SaveMark> requestSaveAllDirty();
    // True when every sample the marks stand for is in its day file.
    bool savedThrough(const std::vector<SaveMark> &marks) const;
    // Blocks until every write asked for so far is done and reported.
    void waitForWrites();
    // Writes asked for and not yet reported.
    int writesUnderWay() const { return m_writer->outstanding(); }
    // Bytes of records handed to the system by the writes reported so far
    // (dayfileio.h: the pages written, or the records of files made anew).
    quint64 bytesWritten() const { return m_bytesWritten; }
    // True when every sample stored since the cache was made is in a day
    // file: no cached day set holds unsaved samples and none was ever
    // dropped with them.
    bool allSaved() const;
    // Forgets every day set, unsaved samples included (what a crash does).
    void clear();
    int size() const { return static_cast<int>(m_sets.size()); }
    // Day sets out of the cache whose write is still under way.
    int leaving() const { return static_cast<int>(m_leaving.size()); }
    // Changes whenever day sets leave the cache, so holders of pointers
    // know to look again.
    quint64 generation() const { return m_generation; }

Q_SIGNALS:
    // Unreadable day files and refused saves, for the event log.
    void logLine(const QString &text);

private:
    std::unique_ptr<TASDataSet> loaded(const QString &key, bool *ok);
    std::unique_ptr<TASDataSet> readAheadOf(const QString &key);
    void readAheadFinished();
    void makeRoom();
    TASDataSet *reclaim(const QString &key);
    const TASDataSet *byId(quint64 id) const;
    bool byKeyLeaving(const QString &key) const;
    void written(const DayFileWriter::Result &result);
    bool writing(const TASDataSet *set) const { return m_inFlight.count(set->id()) != 0; }

    QString m_folder;
    std::vector<std::unique_ptr<TASDataSet>> m_sets;
    // Out of the cache, waiting for their write to be reported.
    std::vector<std::unique_ptr<TASDataSet>> m_leaving;
    // Writes under way per day set.
    std::unordered_map<quint64, int> m_inFlight;
    // The newest version asked for per day set while writes are under way:
    // a request for a state already on its way to the disk adds nothing.
    std::unordered_map<quint64, quint64> m_requested;
    // Day sets whose unread file was read again, told when written.
    std::unordered_set<quint64> m_reread;
    // Keys being read ahead. Any other way a key joins the cache takes it
    // out, so a read that finishes later (and may be older than what the
    // cache has written since) is dropped.
    std::unordered_set<QString> m_readAhead;
    std::unique_ptr<DayFileReader> m_reader;
    // Last: destroyed first, so it finishes its writes while the sets exist.
    std::unique_ptr<DayFileWriter> m_writer;
    quint64 m_generation = 1;
    // Day sets with unsaved samples had to be let go (memory bound).
    bool m_droppedUnsaved = false;
    quint64 m_bytesWritten = 0;
};

} // namespace kelvora
