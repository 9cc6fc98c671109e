#pragma once

#include "data/asdataset.h"

#include <QDateTime>

namespace kelvora {

// One sampler's access to its day sets through the day-set cache.
class TASData
{
public:
    explicit TASData(qint64 longAddress) : m_address(longAddress) {}

    qint64 longAddress() const { return m_address; }

    TASDataSet *daySet(const QDate &day) const;

    void storeSample(const QDateTime &t, float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux,
                     uint8_t range);
    void storeLevels(const QDateTime &t, float laeq, float level2, float lcpeak);
    float levelAt(const QDateTime &t) const;
    float levelAtSecond(int index, const QDate &day) const;
    float levelAndRangeAt(const QDateTime &t, uint8_t *range) const;
    SampleRecord recordAt(const QDateTime &t) const;
    double energySum(int index, int count, const QDate &day) const;
    double validEnergySum(int index, int count, const QDate &day, int *valid) const;
    TASDataSet::Summary summary(const QDateTime &from, const QDateTime &to) const;
    bool openDay(const QDate &day) const;
    bool saveDay(const QDate &day) const;

private:
    qint64 m_address;
    // The day set used last: consecutive samples mostly hit the same day.
    mutable QDate m_lastDay;
    mutable TASDataSet *m_lastSet = nullptr;
    mutable quint64 m_lastGeneration = 0;
};

// The one door through which intake and charts reach a sampler's
// measurements. Finds the sampler's TASData in a process-wide table of 7 and
// writes the day back after every 121st store and in the last seconds of
// the day.
class TASDataManager
{
public:
    static constexpr int kMaxSamplers = 7;
    static constexpr int kWriteBackEvery = 120;

    explicit TASDataManager(qint64 longAddress) : m_address(longAddress) {}

    qint64 longAddress() const { return m_address; }

    void storeSample(const QDateTime &t, float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux,
                     uint8_t range);
    void storeLevels(const QDateTime &t, float laeq, float level2, float lcpeak);
    float levelAt(const QDateTime &t) const;
    float levelAtSecond(int index, const QDate &day) const;
    float levelAndRangeAt(const QDateTime &t, uint8_t *range) const;
    SampleRecord recordAt(const QDateTime &t) const;
    double energySum(int index, int count, const QDate &day) const;
    double validEnergySum(int index, int count, const QDate &day, int *valid) const;
    TASDataSet::Summary summary(const QDateTime &from, const QDateTime &to) const;
    bool openDay(const QDate &day) const;
    void saveDay(const QDateTime &t) const;

    // The day set itself, for computations that walk a whole day.
    TASDataSet *daySet(const QDate &day) const;

    int storeCounter() const { return m_counter; }

    // Empties the sampler table (tests).
    static void clearSamplerTable();
    static int samplerTableSize();

private:
    TASData &sampler() const;
    void writeBack(const QDateTime &t);

    qint64 m_address;
    int m_counter = 0;
};

} // namespace kelvora
