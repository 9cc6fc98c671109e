#pragma once

#include <QDate>
#include <QObject>

#include <memory>
#include <vector>

namespace kelvora {

class TASDataSet;

class DayFileReader;
class DayStore;

// One stored second as the backfill publishes it.
struct BackfillSecond
{
    qint64 secs = 0;   // since 1970, UTC
    int offset = 0;    // the local time's offset from UTC then
    float laeq = 0.0f;
    float lcpeak = 0.0f;
};
using BackfillDay = std::vector<BackfillSecond>;

// The backfill's one door to the stored measurements: a sampler's stored
// seconds of a day, oldest first. A day the store holds in memory (today,
// with the seconds not yet in its file) is taken from there; any other day
// is read from its file on a thread, so the event loop never waits for the
// disk. The day file keeps one record per clock second, so of the repeated
// hour of an autumn night it holds the later one only.
class BackfillDayReader : public QObject
{
    Q_OBJECT
public:
    explicit BackfillDayReader(DayStore &store, QObject *parent = nullptr);
    ~BackfillDayReader() override;

    // Asks for a day; dayReady() follows, later, from the event loop.
    void request(qint64 longAddress, const QDate &day);
    // Drops every read asked for.
    void cancelAll();

    // The stored seconds of a day set in true time order: both passes of the
    // hour that comes twice in autumn, none of the hour spring skips.
    static BackfillDay fromSet(const QDate &day, const TASDataSet &set);

Q_SIGNALS:
    // Empty when there is no file or it cannot be read (*error says why).
    void dayReady(qint64 longAddress, const QDate &day, std::shared_ptr<const kelvora::BackfillDay> seconds,
                  const QString &error);

private:
    void takeReads();

    DayStore &m_store;
    std::unique_ptr<DayFileReader> m_reader;
    struct Wanted
    {
        qint64 address;
        QDate day;
        QString key;
    };
    std::vector<Wanted> m_wanted;
};

} // namespace kelvora
