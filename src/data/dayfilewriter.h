#pragma once

#include "data/asdataset.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora {

// Writes day files on a thread of its own, so that a slow disk (each write
// is forced to disk) never holds up the intake or the window.
//
// A save request takes what is to be written from the day set at the moment
// of the request (TASDataSet::takeWrite(): the pages stored since its last
// write, or the whole day when its file is to be made anew; dayfileio.h),
// with the day set's version at that moment. A request for the same day set
// that is still waiting takes in the newer one (the pages of both, the newer
// records where both carry a page), so a page is never written twice for
// one state and never older over newer. Requests are written in the order
// they were first made. Each finished write is reported back on the
// writer's thread of creation (written()), with the version the files now
// hold and what became of the write, for the day set (finishWrite()).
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
        DayWriteReport report;
    };

    explicit DayFileWriter(QObject *parent = nullptr);
    // Finishes every requested write before it returns: nothing requested
    // is lost by closing the program.
    ~DayFileWriter() override;
    DayFileWriter(const DayFileWriter &) = delete;
    DayFileWriter &operator=(const DayFileWriter &) = delete;

    // Takes what is to be written from the set now (the caller has made
    // sure the set may be written: an unread file is not). False when it
    // joined a waiting request of the same set (one report for both), true
    // when it is a write of its own (a report of its own).
    bool request(quint64 setId, TASDataSet &set, quint64 version);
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
        DayWrite write;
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
    std::thread m_thread;
};

} // namespace kelvora
