#pragma once

#include "data/dayfileio.h"
#include "data/recordbuffer.h"

#include <QString>

#include <bitset>
#include <vector>

namespace kelvora {

// The image of one day file: 86,400 records and, mirroring them, the energy
// of every second, so that any energy average is a sum of doubles. On the
// night the clock is set back, the wall seconds that come a second time
// are kept beside them (the repeat, slots kRepeatBase + wall second, see
// daytime.h) and in a companion file of the day (repeatPathOf()). Every
// index below may name such a slot; summaries and energy sums cover the
// day file's slots only.
class TASDataSet
{
public:
    struct Summary
    {
        float min = 3000.0f;
        float max = 0.0f;
        float average = 0.0f;
        float maxLCpeak = 0.0f;
        double sum = 0.0;
        int count = 0;
    };

    TASDataSet(const QString &key, const QString &path);

    // Unique for the life of the program: names the set in write reports.
    quint64 id() const { return m_id; }

    const QString &key() const { return m_key; }
    const QString &path() const { return m_path; }
    // The companion file of the day's repeated wall seconds.
    const QString &repeatPath() const { return m_repeatPath; }
    static QString repeatPathOf(const QString &dayPath);

    enum class LoadResult { Loaded, Missing, Unreadable };

    // Reads the file as far as it goes (a short file leaves the rest zero).
    // False, with the day set unchanged, when the file cannot be read; when
    // it exists all the same, the day set remembers that (fileUnread()).
    bool load();
    LoadResult loadFile();
    // Writes what changed since the last write to the day's files (see
    // dayfileio.h: the pages of the records stored since, written where
    // they lie in the file, or the file made anew whole when there is none
    // to write into) and forces it to disk; false when it cannot be written
    // (what was not written is written at the next save). A file that
    // exists but could not be read is read again first and the samples
    // stored meanwhile are laid over it; while it still cannot be read it is
    // not saved over. Why it failed is in lastError(); the day store logs it.
    bool save();
    // Makes a day file anew from a day's records, as save() makes one:
    // replaced atomically and forced to disk, or left as it was. False, with
    // the reason in *error, when it cannot be written.
    static bool writeFile(const QString &path, const TASSample *records, QString *error);
    // The same file from only the records [first, first + count) of the day
    // (records[0] is the record of second `first`); every other record is
    // written as zero.
    static bool writeFile(const QString &path, const TASSample *records, int first, int count, QString *error);

    // Takes what is to be written now (the day set then counts it as on its
    // way) for writeDay(), here or on another thread; the caller has made
    // sure the set may be written (readyToSave()). Nothing to write gives
    // an empty write.
    DayWrite takeWrite();
    // The report of a write taken at `version`: a write done makes the set
    // clean unless it changed since (or an earlier write failed); what was
    // not written is taken again by the next write, and a file that was not
    // the one known is made anew then.
    // A file found in the place of the one known (another size, another
    // file) is kept aside first (fileaside.h), and *again says that a file
    // is to be made anew now (gone, or kept aside). What to log of it is
    // returned (nothing to tell: empty).
    QString finishWrite(const DayWriteReport &report, quint64 version, bool *again = nullptr);
    // The repeated wall seconds held: records of wall seconds
    // [repeatFirst(), repeatFirst() + repeatRecords().size()).
    const std::vector<TASSample> &repeatRecords() const { return m_repeat; }
    int repeatFirst() const { return m_repeatFirst; }
    // Ready for a save elsewhere (another thread): false when the file
    // could not be read, so it is not to be replaced (why in lastError()).
    // An unread file is read again first, as save() does.
    bool readyToSave();
    const RecordBuffer &records() const { return m_records; }
    // Every record outside [extentFirst(), extentEnd()) is all zero: a
    // snapshot of the day need not copy them.
    int extentFirst() const { return m_extentFirst; }
    int extentEnd() const { return m_extentEnd; }

    void store(int index, float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux, uint8_t range);
    void storeLevels(int index, float laeq, float level2, float lcpeak);
    // Puts a whole record as it was stored before (replay of the journal).
    void putRecord(int index, const TASSample &record);

    // The file exists but could not be read: what this day set holds is only
    // what was stored since, and the file must not be replaced by it.
    bool fileUnread() const { return m_unread; }
    // Reads an unread file again and lays the samples stored since over it;
    // true when the day set now holds the file's samples (or the file is gone).
    bool retryRead();
    // Why the last read or write failed.
    const QString &lastError() const { return m_error; }

    float levelAt(int index) const;
    float levelAndRangeAt(int index, uint8_t *range) const;
    SampleRecord recordAt(int index) const;
    Summary summary(int first, int end) const;
    double energySum(int index, int count) const;
    double validEnergySum(int index, int count, int *valid) const;

    const TASSample &raw(int index) const { return m_records[static_cast<size_t>(index)]; }
    // The record of any slot; none for a slot that holds nothing.
    const TASSample *slot(int index) const;
    double energy(int index) const { return m_energy[static_cast<size_t>(index)]; }
    // The energy of any slot (0 for one that holds nothing).
    double slotEnergy(int index) const;
    const double *energies() const { return m_energy.data(); }

    // Samples stored since the last successful save.
    bool dirty() const { return m_version != m_savedVersion; }
    // Counts the changes of the records; a write of the records as they
    // were at version v makes the set clean unless it changed since.
    quint64 version() const { return m_version; }
    quint64 savedVersion() const { return m_savedVersion; }
    void markSaved(quint64 version)
    {
        if (version >= m_writeFloor && version > m_savedVersion && version <= m_version)
            m_savedVersion = version;
    }
    // The day file is a whole day that holds every record of this set
    // except those of pages stored since the last write was taken: the next
    // write goes into it. False when it is to be made anew.
    bool writesInPlace() const { return m_fileWhole; }
    // Pages stored since the last write was taken.
    int dirtyPages() const { return static_cast<int>(m_dirtyPages.count()); }

    static double energyOf(float level);

private:
    enum Touch : uint8_t { Untouched = 0, LevelsTouched = 1, AllTouched = 2 };

    void setEnergy(int index);
    void setAllEnergies();
    void touch(int index, Touch how);
    // The record of a slot to write, made when it is a repeated second not
    // held yet; none for an index out of range.
    TASSample *writable(int index);
    void stored(int index, Touch how);
    // What a read found on disk.
    struct Found
    {
        bool whole = false;        // a day file of a day's size
        FileIdentity day;
        bool repeat = false;       // a companion file, read
        FileIdentity repeatFile;
        int repeatFirst = 0;       // the seconds it holds
        int repeatCount = 0;
    };
    LoadResult readInto(RecordBuffer &records, Found &found);
    LoadResult readInto(RecordBuffer &records, std::vector<TASSample> &repeat, int &repeatFirst, Found &found);
    LoadResult readRepeat(std::vector<TASSample> &repeat, int &repeatFirst, Found &found);
    // After a read: what the files hold is what the set holds, but for the
    // pages stored since.
    void adopt(const Found &found);
    void markDirty(int index);
    void widenExtent(int index);
    void findExtent();

    QString m_key;
    QString m_path;
    QString m_repeatPath;
    quint64 m_id;
    RecordBuffer m_records;
    std::vector<double, ZeroPageAllocator<double>> m_energy;
    std::vector<TASSample> m_repeat;
    std::vector<double> m_repeatEnergy;
    int m_repeatFirst = 0;
    int m_extentFirst = 0;
    int m_extentEnd = 0;
    quint64 m_version = 0;
    quint64 m_savedVersion = 0;
    bool m_unread = false;
    // While the file is unread: which seconds were stored since, and how.
    std::vector<uint8_t> m_touched;
    QString m_error;

    // Writing back. Pages of the day file changed since the last write was
    // taken, and whether the file holds all other pages as they are here.
    std::bitset<kDayPages> m_dirtyPages;
    bool m_fileWhole = false;
    FileIdentity m_fileId;
    // Day files made anew so far: a report of a write taken before the
    // latest was made says nothing of the file there now.
    quint64 m_creates = 0;
    // The companion file holds the repeat's seconds [first, first + count)
    // but for the records of the wall seconds [dirtyFirst, dirtyEnd).
    bool m_repeatOnDisk = false;
    int m_repeatDiskFirst = 0;
    int m_repeatDiskCount = 0;
    FileIdentity m_repeatFileId;
    quint64 m_repeatCreates = 0;
    int m_repeatDirtyFirst = 0;
    int m_repeatDirtyEnd = 0;
    // A write failed when the set was at this version: reports of writes
    // taken before do not make it clean.
    quint64 m_writeFloor = 0;
};

} // namespace kelvora
