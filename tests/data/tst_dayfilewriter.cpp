// Day files written on the writer thread: the bytes on disk, the clean and
// unsaved state of day sets whose write is under way, coalescing, and day sets
// that leave the cache while their write is not yet reported. Day files read
// ahead on the reader thread: which reads join the cache, and that a read
// never replaces what the cache holds or wrote since.
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "data/dayfilewriter.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

using namespace kelvora;

class TestDayFileWriter : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<DayStore> m_store;
    QString folder() const { return m_env->dataFolder() + "AudioSamplerData/"; }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        QDir().mkpath(folder());
        m_store = std::make_unique<DayStore>(folder());
    }
    void cleanup()
    {
        m_store.reset();
        m_env.reset();
    }

    // Whatever the order of stores and save requests, once the writes are
    // reported each file holds exactly what the synchronous writer writes
    // for the same day set, and the set is clean only if nothing came after.
    void savedFilesEqualTheSynchronousWriter()
    {
        QRandomGenerator rng(20261215);
        const QDate day(2026, 3, 9);
        const QString mirrorFolder = m_env->dataFolder() + "Mirror/";
        QVERIFY(QDir().mkpath(mirrorFolder));
        for (int round = 0; round < 3; ++round) {
            const qint64 address = 40 + round;
            TASDataSet *set = m_store->daySet(address, day);
            TASDataSet mirror(set->key(), mirrorFolder + "KVR" + set->key() + ".dat");
            for (int step = 0; step < 400; ++step) {
                const int second = static_cast<int>(rng.bounded(kSecondsPerDay));
                const float laeq = 30.0f + static_cast<float>(rng.bounded(900)) / 10.0f;
                if (rng.bounded(4) == 0) {
                    set->storeLevels(second, laeq, 1.0f, laeq + 20.0f);
                    mirror.storeLevels(second, laeq, 1.0f, laeq + 20.0f);
                } else {
                    const auto mode = static_cast<uint8_t>(rng.bounded(3));
                    set->store(second, laeq, 2.0f, laeq + 10.0f, mode, 1, mode);
                    mirror.store(second, laeq, 2.0f, laeq + 10.0f, mode, 1, mode);
                }
                // Requests now and then, several waiting at once.
                if (rng.bounded(37) == 0)
                    QVERIFY(m_store->cache().requestSave(set));
            }
            QVERIFY(m_store->cache().requestSave(set));
            m_store->waitForWrites();
            QVERIFY(!set->dirty());
            QVERIFY(mirror.save());
            const QByteArray written = read(set->path());
            QCOMPARE(written.size(), 1382400);
            QVERIFY(written == read(mirror.path()));

            // A store after the request: the report does not make it clean.
            QVERIFY(m_store->cache().requestSave(set));
            set->store(7, 44.0f, 0, 0, 0, 0, 0);
            m_store->waitForWrites();
            QVERIFY(set->dirty());
            QVERIFY(!m_store->allSaved());
            QVERIFY(m_store->saveAllDirty());
            QVERIFY(m_store->allSaved());
        }
    }

    // A snapshot copies only the part of the day that is not all zero; the
    // file on disk is the same as the synchronous writer's whatever part
    // the file held and where the new samples fall.
    void partialSnapshotsWriteTheWholeDay_data()
    {
        QTest::addColumn<int>("fileFirst"); // seconds the file holds before
        QTest::addColumn<int>("fileEnd");
        QTest::addColumn<QList<int>>("stores");
        QTest::newRow("new day, one sample") << 0 << 0 << QList<int>{0};
        QTest::newRow("new day, last second") << 0 << 0 << QList<int>{kSecondsPerDay - 1};
        QTest::newRow("new day, both ends") << 0 << 0 << QList<int>{kSecondsPerDay - 1, 0};
        QTest::newRow("morning on disk, evening stored") << 0 << 43200 << QList<int>{70000, 70001};
        QTest::newRow("middle on disk, before and after") << 30000 << 31000 << QList<int>{29000, 32000};
        QTest::newRow("middle on disk, inside") << 30000 << 31000 << QList<int>{30500};
        QTest::newRow("whole day on disk") << 0 << kSecondsPerDay << QList<int>{86399};
        QTest::newRow("an all-zero record stored") << 100 << 200 << QList<int>{-5000};
    }
    void partialSnapshotsWriteTheWholeDay()
    {
        QFETCH(int, fileFirst);
        QFETCH(int, fileEnd);
        QFETCH(QList<int>, stores);
        const QDate day(2026, 3, 11);
        const QString key = dayKey(90, day);
        const QString mirrorFolder = m_env->dataFolder() + "Mirror/";
        QVERIFY(QDir().mkpath(mirrorFolder));
        TASDataSet mirror(key, mirrorFolder + "KVR" + key + ".dat");
        if (fileEnd > fileFirst) {
            TASDataSet before(key, m_store->pathOf(key));
            for (int i = fileFirst; i < fileEnd; ++i) {
                before.store(i, 40.0f + static_cast<float>(i % 31), 1.0f, 60.0f, 1, 2, 0);
                mirror.store(i, 40.0f + static_cast<float>(i % 31), 1.0f, 60.0f, 1, 2, 0);
            }
            QVERIFY(before.save());
        }
        TASDataSet *set = m_store->daySet(90, day);
        for (int second : stores) {
            // A negative second stores an all-zero record at its opposite.
            const bool zero = second < 0;
            const int at = zero ? -second : second;
            const float laeq = zero ? 0.0f : 71.5f;
            set->store(at, laeq, 0, 0, 0, 0, 0);
            mirror.store(at, laeq, 0, 0, 0, 0, 0);
            QVERIFY(m_store->cache().requestSave(set));
        }
        m_store->waitForWrites();
        QVERIFY(!set->dirty());
        QVERIFY(mirror.save());
        const QByteArray written = read(set->path());
        QCOMPARE(written.size(), 1382400);
        QVERIFY(written == read(mirror.path()));
    }

    // Asking again for a state whose write is under way adds no write; a
    // failed write lets the next request write again.
    void aStateOnItsWayIsNotCopiedAgain()
    {
        QStringList log;
        connect(m_store.get(), &DayStore::logLine, this, [&](const QString &t) { log << t; });
        const QDate day(2026, 3, 12);
        TASDataSet *set = m_store->daySet(91, day);
        set->store(10, 55.0f, 0, 0, 0, 0, 0);
        // The way is blocked: the first write fails.
        QVERIFY(QDir().mkpath(set->path()));
        QVERIFY(m_store->cache().requestSave(set));
        const int underWay = m_store->cache().writesUnderWay();
        for (int i = 0; i < 5; ++i)
            QVERIFY(m_store->cache().requestSave(set));
        QVERIFY(m_store->cache().writesUnderWay() <= underWay);
        m_store->waitForWrites();
        QVERIFY(set->dirty());
        QVERIFY(!log.isEmpty());
        QVERIFY(QDir().rmdir(set->path()));
        QVERIFY(m_store->cache().requestSave(set));
        m_store->waitForWrites();
        QVERIFY(!set->dirty());
        TASDataSet check(set->key(), set->path());
        QVERIFY(check.load());
        QCOMPARE(check.levelAt(10), 55.0f);
    }

    // Many requests for one file while the thread is busy: the file ends with
    // the last state, never an older one written after a newer.
    void coalescedRequestsEndWithTheLastState()
    {
        const QDate day(2026, 3, 10);
        TASDataSet *set = m_store->daySet(50, day);
        for (int i = 0; i < 300; ++i) {
            set->store(i, 40.0f + static_cast<float>(i % 50), 0, 0, 0, 0, 0);
            QVERIFY(m_store->cache().requestSave(set));
        }
        m_store->waitForWrites();
        QCOMPARE(m_store->cache().writesUnderWay(), 0);
        TASDataSet check(set->key(), set->path());
        QVERIFY(check.load());
        for (int i = 0; i < 300; ++i)
            QCOMPARE(check.levelAt(i), 40.0f + static_cast<float>(i % 50));
        QVERIFY(!set->dirty());
    }

    // The cache empties while writes are under way: a day set asked for again
    // before its write is reported comes back with its samples, and the ones
    // that were written leave memory once reported.
    void daySetsLeavingWhileWrittenComeBackWhole()
    {
        const QDate first(2026, 4, 1);
        TASDataManager m(*m_store, 60);
        for (int d = 0; d < 100; ++d)
            m.storeSample(QDateTime(first.addDays(d), QTime(12, 0)), 50.0f + static_cast<float>(d % 40), 0, 0, 0,
                          0, 0);
        QCOMPARE(m_store->cache().size(), 100);
        m.levelAt(QDateTime(first.addDays(100), QTime(12, 0))); // the 101st
        QCOMPARE(m_store->cache().size() + m_store->cache().leaving(), 101);
        // Whether or not its write is done yet, the first day reads back whole.
        QCOMPARE(m.levelAt(QDateTime(first, QTime(12, 0))), 50.0f);
        m.storeSample(QDateTime(first, QTime(12, 1)), 77.0f, 0, 0, 0, 0, 0);
        m_store->waitForWrites();
        QCOMPARE(m_store->cache().leaving(), 0);
        QVERIFY(!m_store->allSaved()); // the store after the 101st
        QVERIFY(m_store->saveAllDirty());
        for (int d = 0; d < 100; ++d) {
            TASDataSet check(dayKey(60, first.addDays(d)), m_store->pathOf(dayKey(60, first.addDays(d))));
            QVERIFY(check.load());
            QCOMPARE(check.levelAt(12 * 3600), 50.0f + static_cast<float>(d % 40));
        }
        TASDataSet firstDay(dayKey(60, first), m_store->pathOf(dayKey(60, first)));
        QVERIFY(firstDay.load());
        QCOMPARE(firstDay.levelAt(12 * 3600 + 60), 77.0f);
    }

    // A write that fails is logged when reported, and the day set keeps its
    // samples in the cache (also one that was leaving it).
    void failedWriteIsReportedAndKept()
    {
        QStringList log;
        connect(m_store.get(), &DayStore::logLine, this, [&](const QString &t) { log << t; });
        const QDate first(2026, 5, 1);
        const QString key = dayKey(70, first);
        TASDataManager m(*m_store, 70);
        m.storeSample(QDateTime(first, QTime(8, 0)), 66.0f, 0, 0, 0, 0, 0);
        // Since it was read, a folder has taken the file's name: writes fail.
        QVERIFY(QDir().mkpath(m_store->pathOf(key)));
        for (int d = 1; d < 100; ++d)
            m.levelAt(QDateTime(first.addDays(d), QTime(8, 0)));
        m.levelAt(QDateTime(first.addDays(100), QTime(8, 0)));
        m_store->waitForWrites();
        QVERIFY(m_store->cache().cached(key));
        QCOMPARE(m.levelAt(QDateTime(first, QTime(8, 0))), 66.0f);
        QVERIFY(!m_store->allSaved());
        QVERIFY(!log.isEmpty());
        QVERIFY2(log.last().startsWith("Day file " + m_store->pathOf(key) + " not saved: "), qPrintable(log.last()));
        // Once the way is free the next save succeeds.
        QVERIFY(QDir().rmdir(m_store->pathOf(key)));
        QVERIFY(m_store->saveAllDirty());
        QVERIFY(m_store->allSaved());
    }

    // Only whole files join the cache; a missing file is made when asked
    // for, an unreadable one is reported then, as without reading ahead.
    void readAheadJoinsOnlyWholeFiles()
    {
        QStringList log;
        connect(m_store.get(), &DayStore::logLine, this, [&](const QString &t) { log << t; });
        const QDate day(2026, 7, 1);
        {
            TASDataSet onDisk(dayKey(1, day), m_store->pathOf(dayKey(1, day)));
            onDisk.store(3600, 58.5f, 0, 0, 0, 0, 0);
            QVERIFY(onDisk.save());
        }
        QVERIFY(QDir().mkpath(m_store->pathOf(dayKey(3, day)))); // a folder where the file should be
        {
            // A day and a byte: read ahead, it is checked as a file read at
            // once is (kept aside whole, logged).
            QFile longer(m_store->pathOf(dayKey(4, day)));
            QVERIFY(longer.open(QIODevice::WriteOnly));
            QVERIFY(longer.resize(1382401));
        }
        m_store->readAhead({1, 2, 3, 4}, day);
        m_store->cache().waitForReadAhead();
        QCOMPARE(m_store->cache().readingAhead(), 0);
        QCOMPARE(m_store->cache().size(), 2);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.takeFirst().startsWith("Day file is longer than a day (1382401 bytes); it is kept as "),
                 qPrintable(log.join('\n')));
        QCOMPARE(QFileInfo(m_store->pathOf(dayKey(4, day))).size(), 1382400);
        TASDataSet *one = m_store->cache().cached(dayKey(1, day));
        QVERIFY(one);
        QCOMPARE(one->levelAt(3600), 58.5f);
        QVERIFY(!one->dirty());
        QVERIFY(log.isEmpty());
        QVERIFY(!m_store->openDay(2, day)); // still no file, nothing cached
        QVERIFY(m_store->daySet(3, day)->fileUnread());
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().startsWith("Day file cannot be read ("));
        // Asked for again: nothing is read twice.
        m_store->readAhead({1}, day);
        QCOMPARE(m_store->cache().readingAhead(), 0);
    }

    // Whether the read has finished or not when the day is asked for, the
    // cache ends with one day set that holds what was stored, and the file
    // with what was saved: a read that comes later is dropped.
    void readAheadNeverOvertakesTheCache()
    {
        const QDate day(2026, 7, 2);
        for (qint64 a = 10; a < 30; ++a) {
            const QString key = dayKey(a, day);
            {
                TASDataSet onDisk(key, m_store->pathOf(key));
                onDisk.store(5, 40.0f, 0, 0, 0, 0, 0);
                QVERIFY(onDisk.save());
            }
            m_store->readAhead({a}, day);
            if (a % 2)
                QThread::yieldCurrentThread();
            TASDataSet *set = m_store->daySet(a, day);
            QCOMPARE(set->levelAt(5), 40.0f);
            set->store(5, 66.0f, 0, 0, 0, 0, 0);
            QVERIFY(m_store->cache().save(set));
        }
        m_store->cache().waitForReadAhead();
        QCOMPARE(m_store->cache().size(), 20);
        for (qint64 a = 10; a < 30; ++a) {
            const QString key = dayKey(a, day);
            QCOMPARE(m_store->cache().cached(key)->levelAt(5), 66.0f);
            TASDataSet check(key, m_store->pathOf(key));
            QVERIFY(check.load());
            QCOMPARE(check.levelAt(5), 66.0f);
        }
    }

    // Forgetting everything forgets the reads under way too.
    void clearDropsTheReadsAhead()
    {
        const QDate day(2026, 7, 3);
        for (qint64 a = 40; a < 45; ++a) {
            TASDataSet onDisk(dayKey(a, day), m_store->pathOf(dayKey(a, day)));
            onDisk.store(1, 50.0f, 0, 0, 0, 0, 0);
            QVERIFY(onDisk.save());
        }
        m_store->readAhead({40, 41, 42, 43, 44}, day);
        m_store->clear();
        m_store->cache().waitForReadAhead();
        QCOMPARE(m_store->cache().size(), 0);
        QCOMPARE(m_store->cache().readingAhead(), 0);
        // And a store destroyed while it reads ahead stops cleanly.
        m_store->readAhead({40, 41, 42, 43, 44}, day);
        m_store.reset();
    }

    // Closing waits for the writes asked for: nothing requested is lost.
    void destructionFinishesTheWrites()
    {
        const QDate day(2026, 6, 1);
        const QString path = m_store->pathOf(dayKey(80, day));
        TASDataSet *set = m_store->daySet(80, day);
        set->store(100, 61.5f, 0, 0, 0, 0, 0);
        QVERIFY(m_store->cache().requestSave(set));
        m_store.reset();
        TASDataSet check(dayKey(80, day), path);
        QVERIFY(check.load());
        QCOMPARE(check.levelAt(100), 61.5f);
    }
};

QTEST_GUILESS_MAIN(TestDayFileWriter)
#include "tst_dayfilewriter.moc"
