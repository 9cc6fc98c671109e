#pragma once

#include "data/asdatamanager.h"

#include <QDate>
#include <QDateTime>
#include <QObject>

namespace kelvora {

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

// Running statistics of a day chart: min, max, peak and the energy average
// of the live samples received since the chart was created.
struct RunningStats
{
    float min = 3000.0f;
    float max = 0.0f;
    float maxLCpeak = 0.0f;
    float average = 0.0f;
    double sum = 0.0;
    int count = 0;

    void add(float laeq, float lcpeak);
    void refreshAverage();
};

// The storing half of a sampler's day chart: stores every sample of the
// sampler through its data manager, fills a single missing second, keeps the
// running statistics of the shown day and tells the drawing half what to add.
class DayRecorder : public QObject
{
    Q_OBJECT
public:
    DayRecorder(int position, qint64 longAddress, QObject *parent = nullptr);

    int position() const { return m_position; }
    qint64 longAddress() const { return m_manager.longAddress(); }
    TASDataManager &manager() { return m_manager; }

    // The day the chart shows (invalid while nothing is shown).
    void setShownDay(const QDate &day) { m_shownDay = day; }
    const QDate &shownDay() const { return m_shownDay; }
    RunningStats &stats() { return m_stats; }
    // PC time of the last reception, milliseconds since 1970. It starts at
    // the moment the recorder, or a chart window for it, was made: a sampler
    // counts as silent only 10 s after its chart opened without data.
    qint64 lastDataMSecs() const { return m_lastDataMSecs; }
    void windowOpened();

    // Every second stored is also appended here (none: not journaled).
    void setJournal(SampleJournal *journal) { m_journal = journal; }

    // Stores one sample; the level is already clamped to at least 45 dB.
    void storeAndShow(const Sample &s);
    // Writes today's day set (at exit).
    void saveToday();

Q_SIGNALS:
    // A point for the chart of the shown day; interpolated points fill a
    // single missing second.
    void sampleShown(const Sample &sample, bool interpolated);

private:
    void journal(const QDateTime &t);

    int m_position;
    TASDataManager m_manager;
    SampleJournal *m_journal = nullptr;
    QDate m_shownDay;
    RunningStats m_stats;
    qint64 m_lastDataMSecs;
    int m_lastSecond = -100;
    Sample m_previous;
};

} // namespace kelvora
