/*
 * One worker thread takes jobs in the order requested, loads each with the mutex released, and
 * puts the result in a finished list that the owner empties. The same mutex guards the queue, that
 * list and the flags. A read already being loaded cannot be interrupted, so take() and cancelAll()
 * only mark it, and the worker checks the mark after loading. News of finished reads goes through
 * a queued call, which needs an event loop running on this object's thread.
 */
#include "data/dayfilereader.h"

#include <QMetaObject>

#include <algorithm>

namespace kelvora {

DayFileReader::DayFileReader(QObject *parent) : QObject(parent)
{
    m_thread = std::thread([this] { run(); });
}

DayFileReader::~DayFileReader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    // Joined before the members are destroyed, because run() uses the mutex and the queue until it
    // returns.
    if (m_thread.joinable())
        m_thread.join();
}

void DayFileReader::request(const QString &key, const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(Job{key, path});
    }
    m_wake.notify_one();
}

DayFileReader::Read DayFileReader::take(const QString &key)
{
    Read found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto done = std::find_if(m_done.begin(), m_done.end(), [&](const Read &r) { return r.key == key; });
        if (done != m_done.end()) {
            found = std::move(*done);
            m_done.erase(done);
            return found;
        }
        // Not finished: the caller reads the file itself, and this read
        // must not come later.
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [&](const Job &j) { return j.key == key; }),
                      m_queue.end());
        if (m_reading == key)
            m_dropReading = true;
    }
    return found;
}

std::vector<DayFileReader::Read> DayFileReader::takeAll()
{
    std::vector<Read> done;
    std::lock_guard<std::mutex> lock(m_mutex);
    done.swap(m_done);
    m_announced = false;
    return done;
}

void DayFileReader::cancelAll()
{
    // Declared outside the locked block, so the day sets are freed after the mutex is released.
    std::vector<Read> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        dropped.swap(m_done);
        if (!m_reading.isNull())
            m_dropReading = true;
    }
}

void DayFileReader::waitForIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_reading.isNull(); });
}

void DayFileReader::announce()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the signal, so that a read finishing while receivers run posts a new
        // call.
        m_announced = false;
        if (m_done.empty())
            return;
    }
    Q_EMIT ready();
}

void DayFileReader::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_reading = job.key;
        m_dropReading = false;
        lock.unlock();

        Read r;
        r.key = job.key;
        r.set = std::make_unique<TASDataSet>(job.key, job.path);
        r.result = r.set->loadFile();

        // A set that loading left dirty is handed over whatever the result.
        if (!r.set->dirty() && r.result != TASDataSet::LoadResult::Loaded) {
            // Nothing to hand over: a missing or unreadable file is dealt
            // with (and reported) when its day is asked for.
            r.set.reset();
        }

        lock.lock();
        const bool drop = m_dropReading;
        if (drop) {
            // Freed outside the lock: giving back a day's memory takes a while.
            lock.unlock();
            r.set.reset();
            lock.lock();
        } else {
            m_done.push_back(std::move(r));
            // Three reads finishing before announce() runs post one call, not three.
            if (!m_announced) {
                m_announced = true;
                QMetaObject::invokeMethod(this, &DayFileReader::announce, Qt::QueuedConnection);
            }
        }
        // Cleared after the result is listed, so waitForIdle() does not return before the last
        // read can be taken.
        m_reading = QString();
        m_dropReading = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_idle.notify_all();
}

} // namespace kelvora
