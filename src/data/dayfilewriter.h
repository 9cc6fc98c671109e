#pragma once

#include "data/asdataset.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora {

// Writes day files on a thread of its own, so that a slow disk (a day file
// is 1.38 MB and each write is forced to disk) never holds up the intake or
// the window.
//
// A save request carries a snapshot of the day's records taken at the
// moment of the request, with the day set's version at that moment. Requests
// for the same file that are still waiting are coalesced: the newer snapshot
// replaces the older one in place, so a file is never written twice for one
// state and never older over newer. Requests are written in the order they
// were first made. Each finished write is reported back on the writer's
// thread of creation (written()), with the version the file now holds.
//
// The file is written exactly as TASDataSet::save() writes it: replaced
// atomically, forced to disk, or left as it was when the write fails.
class DayFileWriter : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        quint64 setId = 0;
        quint64 version = 0;
        QString path;
        bool ok = false;
        QString error;
    };

    explicit DayFileWriter(QObject *parent = nullptr);
    // Finishes every requested write before it returns: nothing requested
    // is lost by closing the program.
    ~DayFileWriter() override;
    DayFileWriter(const DayFileWriter &) = delete;
    DayFileWriter &operator=(const DayFileWriter &) = delete;

    // Takes a snapshot of the set's records now (of the part of the day
    // that is not all zero); the caller has made sure
    // the set may be written (an unread file is not). False when the
    // snapshot joined a waiting request for the same file (one report for
    // both), true when it is a write of its own (a report of its own).
    bool request(quint64 setId, const TASDataSet &set, quint64 version);
    // Blocks until every write requested so far is done, then reports the
    // results (written()) before it returns.
    void waitForIdle();
    // Writes requested and not yet reported.
    int outstanding() const;
    // Reports the results that have arrived (also done by a queued call
    // from the thread).
    void deliver();
    // Destroys a day set on the writer's thread: giving back the memory of
    // a day (2 MB) costs the system time, which the window need not wait for
    // when many day sets leave at once.
    void discard(std::unique_ptr<TASDataSet> set);

Q_SIGNALS:
    void written(const kelvora::DayFileWriter::Result &result);

private:
    struct Job
    {
        quint64 setId = 0;
        quint64 version = 0;
        QString path;
        // The records [first, first + records.size()) of the day; all
        // others are zero.
        int first = 0;
        RecordBuffer records;
        // The repeated wall seconds of the day (none on most days), written
        // to their companion file before the day file.
        QString repeatPath;
        int repeatFirst = 0;
        std::vector<TASSample> repeat;
    };

    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::unique_ptr<Job>> m_queue;
    std::vector<Result> m_done;
    std::vector<std::unique_ptr<TASDataSet>> m_discarded;
    // Jobs in the queue or being written, and results not yet reported.
    int m_busy = 0;
    int m_unreported = 0;
    bool m_writing = false;
    bool m_deliveryPosted = false;
    bool m_stop = false;
    // Buffers of written jobs, kept for the next snapshots: as many as
    // were needed at once lately (the samplers' records of one second come
    // together, and at the end of the day each asks for a write), so a burst
    // does not map and fault in fresh memory for every copy.
    std::vector<RecordBuffer> m_spare;
    size_t m_peak = 0;
    size_t m_lastPeak = 0;
    std::chrono::steady_clock::time_point m_peakSince = std::chrono::steady_clock::now();
    std::thread m_thread;
};

} // namespace kelvora
