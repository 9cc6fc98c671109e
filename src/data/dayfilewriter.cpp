#include "data/dayfilewriter.h"

#include <QMetaObject>

#include <algorithm>

namespace kelvora {

DayFileWriter::DayFileWriter(QObject *parent) : QObject(parent)
{
    m_thread = std::thread([this] { run(); });
}

DayFileWriter::~DayFileWriter()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The thread writes what is queued before it ends.
    if (m_thread.joinable())
        m_thread.join();
}

bool DayFileWriter::request(quint64 setId, TASDataSet &set, quint64 version)
{
    // Taken before the lock: a few pages as a rule, copied on this thread.
    DayWrite write = set.takeWrite();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto &job : m_queue) {
        if (job->setId == setId) {
            // Waiting still: it takes in the newer state.
            job->write.absorb(std::move(write));
            job->version = std::max(job->version, version);
            return false;
        }
    }
    auto job = std::make_unique<Job>();
    job->setId = setId;
    job->version = version;
    job->write = std::move(write);
    m_queue.push_back(std::move(job));
    ++m_unreported;
    lock.unlock();
    m_wake.notify_one();
    return true;
}

int DayFileWriter::outstanding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unreported;
}

void DayFileWriter::waitForIdle()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_writing; });
    }
    deliver();
}

void DayFileWriter::deliver()
{
    std::vector<Result> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        done.swap(m_done);
        m_deliveryPosted = false;
        m_unreported -= static_cast<int>(done.size());
    }
    // A receiver may delete things, never this writer (it belongs to the
    // day-set cache, which is the receiver).
    for (const Result &r : done)
        Q_EMIT written(r);
}

void DayFileWriter::discard(std::unique_ptr<TASDataSet> set)
{
    if (!set)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_discarded.push_back(std::move(set));
    }
    m_wake.notify_one();
}

void DayFileWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty() || !m_discarded.empty(); });
        if (!m_discarded.empty()) {
            std::vector<std::unique_ptr<TASDataSet>> gone;
            gone.swap(m_discarded);
            lock.unlock();
            gone.clear();
            lock.lock();
            continue;
        }
        if (m_queue.empty())
            break; // stopping, and nothing left to write
        std::unique_ptr<Job> job = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();

        Result r;
        r.setId = job->setId;
        r.version = job->version;
        r.path = job->write.path;
        r.report = writeDay(job->write);
        r.ok = r.report.ok();
        r.error = r.report.error;
        job.reset(); // its records go on this thread

        lock.lock();
        m_writing = false;
        m_done.push_back(std::move(r));
        if (!m_deliveryPosted) {
            m_deliveryPosted = true;
            QMetaObject::invokeMethod(this, &DayFileWriter::deliver, Qt::QueuedConnection);
        }
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_idle.notify_all();
}

} // namespace kelvora
