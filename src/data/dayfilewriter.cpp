#include "data/dayfilewriter.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kelvora {

namespace {
// Buffers kept between writes at least; more while the demand of the last
// seconds needed more.
constexpr size_t kSpareBuffers = 4;
constexpr std::chrono::seconds kPeakWindow{10};
// Snapshots of at most this many records (an hour) do not take a spare
// buffer of a whole day.
constexpr int kSmallSnapshot = 3600;

// Records are plain bytes: a snapshot is one copy, not one per record.
void copyRecords(RecordBuffer &to, const TASSample *from, size_t n)
{
    static_assert(std::is_trivially_copyable_v<TASSample>);
    to.resize(n); // no writes: the allocator leaves new records as they are
    if (n > 0)
        std::memcpy(static_cast<void *>(to.data()), from, n * sizeof(TASSample));
}
} // namespace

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

bool DayFileWriter::request(quint64 setId, const TASDataSet &set, quint64 version)
{
    const RecordBuffer &records = set.records();
    const int first = std::clamp(set.extentFirst(), 0, kSecondsPerDay);
    const int end = std::clamp(set.extentEnd(), first, kSecondsPerDay);
    const TASSample *from = records.data() + first;
    const size_t count = static_cast<size_t>(end - first);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto &job : m_queue) {
        if (job->path == set.path()) {
            // Waiting still: the newer state replaces the older one.
            job->first = first;
            copyRecords(job->records, from, count);
            job->repeatFirst = set.repeatFirst();
            job->repeat = set.repeatRecords();
            job->version = job->setId == setId ? std::max(job->version, version) : version;
            job->setId = setId;
            return false;
        }
    }
    auto job = std::make_unique<Job>();
    job->setId = setId;
    job->version = version;
    job->path = set.path();
    job->first = first;
    // A spare buffer (a whole day's size) for a large part of the day, or a
    // new one of that size that becomes a spare after its write; a few
    // records are copied into a small one of their own.
    if (end - first > kSmallSnapshot) {
        if (!m_spare.empty()) {
            job->records = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            job->records.reserve(kSecondsPerDay);
        }
    }
    // The copy is made under the lock, but the thread holds the lock only
    // to take and return jobs, never while it writes.
    copyRecords(job->records, from, count);
    job->repeatPath = set.repeatPath();
    job->repeatFirst = set.repeatFirst();
    job->repeat = set.repeatRecords();
    m_queue.push_back(std::move(job));
    ++m_unreported;
    m_peak = std::max(m_peak, m_queue.size() + (m_writing ? 1 : 0));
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
        r.path = job->path;
        const auto write = [&job, &r] {
            return (job->repeat.empty()
                    || TASDataSet::writeRepeatFile(job->repeatPath, job->repeatFirst, job->repeat.data(),
                                                   static_cast<int>(job->repeat.size()), &r.error))
                   && TASDataSet::writeFile(job->path, job->records.data(), job->first,
                                            static_cast<int>(job->records.size()), &r.error);
        };
        r.ok = write();
        if (!r.ok) {
            // The folder was removed while the program ran: it is made
            // again, and the day written there.
            const QString folder = QFileInfo(job->path).absolutePath();
            if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
                r.ok = write();
        }

        lock.lock();
        m_writing = false;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_peakSince > kPeakWindow) {
            m_lastPeak = m_peak;
            m_peak = m_queue.size();
            m_peakSince = now;
        }
        const size_t keep = std::max({kSpareBuffers, m_peak, m_lastPeak});
        if (m_spare.size() < keep && job->records.capacity() >= static_cast<size_t>(kSecondsPerDay))
            m_spare.push_back(std::move(job->records));
        while (m_spare.size() > keep)
            m_spare.pop_back();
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
