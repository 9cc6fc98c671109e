#pragma once

#include "data/assample.h"

#include <QString>

#include <cstdlib>
#include <new>
#include <vector>

namespace kelvora {

// Hands out zeroed memory from calloc and leaves the elements as they come:
// large blocks come straight from the system as pages that cost nothing until
// they are first written, so a new day set (2 MB) takes no time to make and
// only the part of the day that has samples takes memory. Only for types
// whose all-zero bytes are their default value.
template <typename T>
struct ZeroPageAllocator
{
    using value_type = T;
    ZeroPageAllocator() = default;
    template <typename U>
    ZeroPageAllocator(const ZeroPageAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (void *p = std::calloc(n, sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    // Value-initialisation would write every element: calloc has zeroed them.
    template <typename U>
    void construct(U *) noexcept
    {
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ZeroPageAllocator<U> &) const noexcept
    {
        return true;
    }
};

// The records of a day, in file order.
using RecordBuffer = std::vector<TASSample, ZeroPageAllocator<TASSample>>;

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
    // Replaces the file atomically with the whole day; false when it
    // cannot be written (the previous file then stays as it was). A file
    // that exists but could not be read is read again first and the samples
    // stored meanwhile are laid over it; while it still cannot be read it is
    // not saved over. Why it failed is in lastError(); the day store logs it.
    bool save();
    // Writes a day's records to a file the way save() does: replaced
    // atomically and forced to disk, or left as it was. False, with the
    // reason in *error, when it cannot be written.
    static bool writeFile(const QString &path, const TASSample *records, QString *error);
    // The same file from only the records [first, first + count) of the day
    // (records[0] is the record of second `first`); every other record is
    // written as zero.
    static bool writeFile(const QString &path, const TASSample *records, int first, int count, QString *error);
    // Writes the companion file of a day's repeated wall seconds: the
    // records of the second coming of wall seconds [first, first + count),
    // replaced atomically and forced to disk as a day file is.
    static bool writeRepeatFile(const QString &path, int first, const TASSample *records, int count,
                                QString *error);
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
        if (version > m_savedVersion && version <= m_version)
            m_savedVersion = version;
    }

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
    LoadResult readInto(RecordBuffer &records);
    LoadResult readInto(RecordBuffer &records, std::vector<TASSample> &repeat, int &repeatFirst);
    LoadResult readRepeat(std::vector<TASSample> &repeat, int &repeatFirst);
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
};

} // namespace kelvora
