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

// Reads day files ahead of need on a thread of its own: at start every
// sampler's day file of today is read here, so the first sample of each
// does not wait for its file on the window's thread.
//
// A read is a new day set, made and loaded on the thread. Finished reads
// wait until they are taken (take(), takeAll()); ready() is emitted on the
// reader's thread of creation when reads have finished. The reader never
// decides whether a read is still good to use: its owner does.
class DayFileReader : public QObject
{
    Q_OBJECT
public:
    struct Read
    {
        QString key;
        std::unique_ptr<TASDataSet> set;
        TASDataSet::LoadResult result = TASDataSet::LoadResult::Missing;
    };

    explicit DayFileReader(QObject *parent = nullptr);
    // Stops after the file being read; reads not begun are dropped.
    ~DayFileReader() override;
    DayFileReader(const DayFileReader &) = delete;
    DayFileReader &operator=(const DayFileReader &) = delete;

    void request(const QString &key, const QString &path);
    // The finished read of a key, taken; none when it has not finished (it
    // is then dropped when it does) or was never asked for.
    Read take(const QString &key);
    // Every finished read, taken.
    std::vector<Read> takeAll();
    // Drops every read asked for, finished or not.
    void cancelAll();
    // Blocks until every read asked for has finished (tests, shutdown).
    void waitForIdle();

Q_SIGNALS:
    void ready();

private:
    struct Job
    {
        QString key;
        QString path;
    };
    void run();
    void announce();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::vector<Read> m_done;
    // The key being read now, and whether its read is to be dropped.
    QString m_reading;
    bool m_dropReading = false;
    bool m_announced = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace kelvora
