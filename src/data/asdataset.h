#pragma once

#include "data/assample.h"

#include <QString>

#include <vector>

namespace kelvora {

// The image of one day file: 86,400 records and, mirroring them, the energy
// of every second, so that any energy average is a sum of doubles.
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

    const QString &key() const { return m_key; }
    const QString &path() const { return m_path; }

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
    double energy(int index) const { return m_energy[static_cast<size_t>(index)]; }
    const double *energies() const { return m_energy.data(); }

    // Samples stored since the last successful save.
    bool dirty() const { return m_dirty; }

    static double energyOf(float level);

private:
    enum Touch : uint8_t { Untouched = 0, LevelsTouched = 1, AllTouched = 2 };

    void setEnergy(int index);
    void touch(int index, Touch how);
    LoadResult readInto(std::vector<TASSample> &records);

    QString m_key;
    QString m_path;
    std::vector<TASSample> m_records;
    std::vector<double> m_energy;
    bool m_dirty = false;
    bool m_unread = false;
    // While the file is unread: which seconds were stored since, and how.
    std::vector<uint8_t> m_touched;
    QString m_error;
};

} // namespace kelvora
