#pragma once

#include "data/asdatamanager.h"

#include <QDate>
#include <QDateTime>
#include <QObject>

namespace kelvora {

class DayStore;
class SampleJournal;

// One decoded measurement on its way to a sampler.
struct Sample
{
    QDateTime time;
    float laeq = 0.0f;
    float level2 = 0.0f;
    float lcpeak = 0.0f;
    uint8_t mode = 0;
    uint8_t aux = 0;
    uint8_t range = 0;
    bool history = false;
};

// Stores every sample of one panel place's sampler through its data
// manager, fills a single missing second and journals what it stored. It
// announces each stored second; whoever draws listens and reads the store.
class DayRecorder : public QObject
{
    Q_OBJECT
public:
    DayRecorder(DayStore &store, int position, qint64 longAddress, QObject *parent = nullptr);

    int position() const { return m_position; }
    qint64 longAddress() const { return m_manager.longAddress(); }
    TASDataManager &manager() { return m_manager; }
    const TASDataManager &manager() const { return m_manager; }

    // PC time of the last reception, milliseconds since 1970. It starts at
    // the moment the recorder was made, and again when a chart of the
    // sampler opens: a sampler counts as silent only 10 s after its chart
    // opened without data.
    qint64 lastDataMSecs() const { return m_lastDataMSecs; }
    void windowOpened();

    // Every second stored is also appended here (none: not journaled).
    void setJournal(SampleJournal *journal) { m_journal = journal; }

    // Stores one sample; the level is already clamped to at least 45 dB.
    void storeAndShow(const Sample &s);
    // Writes today's day set (at exit).
    void saveToday();

Q_SIGNALS:
    // A second now in the store: the sample itself, or the mean that fills a
    // single missing second before it (interpolated).
    void sampleStored(const kelvora::Sample &sample, bool interpolated);

private:
    // `slot`: the slot of the day set (daytime.h).
    void journal(const QDate &day, int slot, const TASSample &record);

    int m_position;
    TASDataManager m_manager;
    SampleJournal *m_journal = nullptr;
    qint64 m_lastDataMSecs;
    qint64 m_lastSecs = -100;
    Sample m_previous;
};

} // namespace kelvora
