/*
 * Delivers a stored day as a list of publishable seconds, from the store's memory when the day is
 * cached there and otherwise from its file. Both ways convert through fromSet() and end in
 * dayReady(). File reads are remembered in m_wanted until their result is collected, which is how
 * a cancelled read is told from one still wanted.
 */
#include "outputs/mqtt/backfilldayreader.h"

#include "data/dayfilereader.h"
#include "data/daystore.h"
#include "data/daytime.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvora {

BackfillDayReader::BackfillDayReader(DayStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_reader(std::make_unique<DayFileReader>())
{
    // Queued, so results are collected from the event loop on this object's thread and not inside
    // the reader's signal.
    connect(m_reader.get(), &DayFileReader::ready, this, &BackfillDayReader::takeReads, Qt::QueuedConnection);
}

BackfillDayReader::~BackfillDayReader() = default;

BackfillDay BackfillDayReader::fromSet(const QDate &day, const TASDataSet &set)
{
    // In true time order: the hour that comes twice in autumn both times,
    // none of the hour that spring skips.
    BackfillDay out;
    const QVector<StoredSecond> seconds = storedSeconds(set, day);
    out.reserve(static_cast<size_t>(seconds.size()));
    for (const StoredSecond &stored : seconds) {
        const SampleRecord &r = stored.record;
        // Written as a negated range so that NaN, which fails both comparisons, is skipped too; 0
        // and 150 themselves are left out.
        if (!(r.LAeq > 0.0f && r.LAeq < 150.0f))
            continue;
        BackfillSecond s;
        s.laeq = r.LAeq;
        // A peak that is infinite or NaN becomes 0, and the second is kept for its LAeq.
        s.lcpeak = std::isfinite(r.LCpeak) ? r.LCpeak : 0.0f;
        s.secs = stored.secs;
        s.offset = stored.utcOffset;
        out.push_back(s);
    }
    return out;
}

void BackfillDayReader::request(qint64 longAddress, const QDate &day)
{
    const QString key = dayKey(longAddress, day);
    if (const TASDataSet *set = m_store.cache().cached(key)) {
        // In memory: the newest state, the seconds not yet written included.
        auto seconds = std::make_shared<const BackfillDay>(fromSet(day, *set));
        // The zero timer puts the signal off until request() has returned, as with a file read.
        QTimer::singleShot(0, this, [this, longAddress, day, seconds] {
            Q_EMIT dayReady(longAddress, day, seconds, {});
        });
        return;
    }
    m_wanted.push_back({longAddress, day, key});
    m_reader->request(key, m_store.pathOf(key));
}

void BackfillDayReader::cancelAll()
{
    m_wanted.clear();
    m_reader->cancelAll();
}

void BackfillDayReader::takeReads()
{
    for (DayFileReader::Read &r : m_reader->takeAll()) {
        // No entry means the read was cancelled, so its result is dropped.
        auto it = std::find_if(m_wanted.begin(), m_wanted.end(), [&](const Wanted &w) { return w.key == r.key; });
        if (it == m_wanted.end())
            continue;
        // Copied out because the erase ends the iterator, and removed before the signal so that a
        // slot may call request() or cancelAll().
        const Wanted w = *it;
        m_wanted.erase(it);
        // A day written meanwhile by the store may now be in memory with
        // newer seconds: the store's copy wins.
        if (const TASDataSet *set = m_store.cache().cached(w.key)) {
            Q_EMIT dayReady(w.address, w.day,
                            std::make_shared<const BackfillDay>(fromSet(w.day, *set)), {});
            continue;
        }
        QString error;
        std::shared_ptr<const BackfillDay> seconds;
        if (r.result == TASDataSet::LoadResult::Loaded && r.set)
            seconds = std::make_shared<const BackfillDay>(fromSet(w.day, *r.set));
        else
            seconds = std::make_shared<const BackfillDay>();
        // Other results that did not load give an empty day without an error text; Unreadable
        // alone sets one.
        if (r.result == TASDataSet::LoadResult::Unreadable)
            error = r.set ? r.set->lastError() : QStringLiteral("the day file cannot be read");
        Q_EMIT dayReady(w.address, w.day, seconds, error);
    }
}

} // namespace kelvora
