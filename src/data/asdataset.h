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

    // Reads the file as far as it goes (a short file leaves the rest zero).
    bool load();
    // Replaces the file atomically with the whole day; false when it
    // cannot be written (the previous file then stays as it was).
    bool save();

    void store(int index, float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux, uint8_t range);
    void storeLevels(int index, float laeq, float level2, float lcpeak);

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
    void setEnergy(int index);

    QString m_key;
    QString m_path;
    std::vector<TASSample> m_records;
    std::vector<double> m_energy;
    bool m_dirty = false;
};

} // namespace kelvora
