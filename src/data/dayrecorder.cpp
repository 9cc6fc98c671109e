#include "data/dayrecorder.h"

#include "base/clock.h"
#include "data/samplejournal.h"

#include <cmath>

namespace kelvora {

void RunningStats::add(float laeq, float lcpeak)
{
    if (laeq > max)
        max = laeq;
    if (laeq < min)
        min = laeq;
    if (lcpeak > maxLCpeak)
        maxLCpeak = lcpeak;
    if (laeq > 0.0f && laeq < 150.0f) {
        sum += std::pow(10.0, 0.1 * static_cast<double>(laeq));
        ++count;
    }
}

void RunningStats::refreshAverage()
{
    if (count > 0 && sum > 0.0)
        average = static_cast<float>(10.0 * std::log10(sum / count));
}

DayRecorder::DayRecorder(int position, qint64 longAddress, QObject *parent)
    : QObject(parent), m_position(position), m_manager(longAddress), m_lastDataMSecs(Clock::nowMSecs())
{
}

void DayRecorder::windowOpened()
{
    m_lastDataMSecs = Clock::nowMSecs();
}

void DayRecorder::storeAndShow(const Sample &s)
{
    m_lastDataMSecs = Clock::nowMSecs();
    m_manager.storeSample(s.time, s.laeq, s.level2, s.lcpeak, s.mode, s.aux, s.range);
    journal(s.time);

    const int second = secondOfDay(s.time);
    const bool shown = m_shownDay.isValid() && s.time.date() == m_shownDay;
    // Only within one day: history of an older day arriving between live
    // seconds must not overwrite a stored second with a mean of two days.
    if (second - m_lastSecond == 2 && m_previous.time.date() == s.time.date()) {
        // Exactly one second is missing: it gets the mean of its neighbours.
        Sample mid = s;
        mid.time = s.time.addSecs(-1);
        mid.laeq = (m_previous.laeq + s.laeq) / 2.0f;
        mid.level2 = (m_previous.level2 + s.level2) / 2.0f;
        mid.lcpeak = (m_previous.lcpeak + s.lcpeak) / 2.0f;
        m_manager.storeLevels(mid.time, mid.laeq, mid.level2, mid.lcpeak);
        journal(mid.time);
        if (shown)
            Q_EMIT sampleShown(mid, true);
    }
    m_lastSecond = second;

    if (shown) {
        m_stats.add(s.laeq, s.lcpeak);
        m_stats.refreshAverage();
        Q_EMIT sampleShown(s, false);
    }
    m_previous = s;
}

void DayRecorder::journal(const QDateTime &t)
{
    if (!m_journal)
        return;
    // The record as it now lies in the day set (an interpolated second keeps
    // the status bytes it had).
    const QDate day = t.date();
    const int second = secondOfDay(t);
    m_journal->append(m_manager.longAddress(), day, second, m_manager.daySet(day)->raw(second));
}

void DayRecorder::saveToday()
{
    m_manager.saveDay(Clock::now());
}

} // namespace kelvora
