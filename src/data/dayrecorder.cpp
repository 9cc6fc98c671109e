#include "data/dayrecorder.h"

#include "base/clock.h"
#include "data/daytime.h"
#include "data/samplejournal.h"

namespace kelvora {

DayRecorder::DayRecorder(DayStore &store, int position, qint64 longAddress, QObject *parent)
    : QObject(parent), m_position(position), m_manager(store, longAddress), m_lastDataMSecs(Clock::nowMSecs())
{
    m_manager.staggerWriteBack(position);
}

void DayRecorder::windowOpened()
{
    m_lastDataMSecs = Clock::nowMSecs();
}

void DayRecorder::storeAndShow(const Sample &s)
{
    m_lastDataMSecs = Clock::nowMSecs();
    const QDate day = s.time.date();
    const qint64 secs = s.time.toSecsSinceEpoch();
    journal(day, slotOf(s.time), m_manager.storeSample(s.time, s.laeq, s.level2, s.lcpeak, s.mode, s.aux, s.range));

    // Only within one day: history of an older day arriving between live
    // seconds must not overwrite a stored second with a mean of two days.
    // A second between them that holds a level already (stored live before
    // history of the second before it came in) keeps it. Seconds are
    // counted on the true clock, so that the hour a clock change repeats or
    // skips is no gap and no step back.
    if (secs - m_lastSecs == 2 && m_previous.time.date() == day
        && !(m_manager.levelAt(s.time.addSecs(-1)) > 0.0f)) {
        // Exactly one second is missing: it gets the mean of its neighbours.
        Sample mid = s;
        mid.time = s.time.addSecs(-1);
        mid.laeq = (m_previous.laeq + s.laeq) / 2.0f;
        mid.level2 = (m_previous.level2 + s.level2) / 2.0f;
        mid.lcpeak = (m_previous.lcpeak + s.lcpeak) / 2.0f;
        journal(mid.time.date(), slotOf(mid.time),
                m_manager.storeLevels(mid.time, mid.laeq, mid.level2, mid.lcpeak));
        Q_EMIT sampleStored(mid, true);
    }
    m_lastSecs = secs;
    m_previous = s;
    Q_EMIT sampleStored(s, false);
}

void DayRecorder::journal(const QDate &day, int slot, const TASSample &record)
{
    // The record as it now lies in the day set (an interpolated second keeps
    // the status bytes it had).
    if (m_journal)
        m_journal->append(m_manager.longAddress(), day, slot, record);
}

void DayRecorder::saveToday()
{
    m_manager.saveDay(Clock::now());
}

} // namespace kelvora
