#include "charts/chartexport.h"
#include "charts/comparelogic.h"
#include "charts/daychartlogic.h"
#include "data/asdatamanager.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"
#include "support/testenv.h"
#include "support/unreadable.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace kelvora;

namespace {
QByteArray record(float laeq, float level2, float lcpeak, uint8_t mode, uint8_t aux, uint8_t range)
{
    QByteArray r(16, 0);
    auto put = [&](int off, float f) {
        quint32 v;
        std::memcpy(&v, &f, 4);
        qToLittleEndian(v, r.data() + off);
    };
    put(0, laeq);
    put(4, level2);
    put(8, lcpeak);
    r[12] = static_cast<char>(mode);
    r[13] = static_cast<char>(aux);
    r[14] = static_cast<char>(range);
    return r;
}

// A day of 60 dB with a peak of 80 in every second, as many bytes as asked.
QByteArray dayOf(qint64 bytes)
{
    QByteArray day;
    const QByteArray r = record(60.0f, 0, 80.0f, 0, 0, 0);
    day.reserve(bytes);
    while (day.size() < bytes)
        day += r;
    day.truncate(bytes);
    return day;
}
} // namespace

class TestDayFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<DayStore> m_store;
    QString folder() const { return m_env->dataFolder() + "AudioSamplerData/"; }
    // What is on disk once the writes asked for so far are done.
    QByteArray file(const QString &key) const
    {
        m_store->waitForWrites();
        QFile f(folder() + "KVR" + key + ".dat");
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

    void keyAndName()
    {
        const qint64 la = 0x0013A20040A1B2C3LL;
        QCOMPARE(dayKey(la, QDate(2016, 3, 14)), QString("5526146525541059-14-03-2016"));
        QCOMPARE(dayKey(-2, QDate(2016, 12, 1)), QString("-2-01-12-2016"));
        QCOMPARE(m_store->pathOf(dayKey(la, QDate(2016, 3, 14))),
                 folder() + "KVR5526146525541059-14-03-2016.dat");
    }

    void layoutFirstAndLastSecond()
    {
        const QDate day(2026, 3, 14);
        TASDataManager m(*m_store, 77);
        m.storeSample(QDateTime(day, QTime(0, 0, 0)), 61.5f, 58.5f, 80.25f, 1, 2, 3);
        m.storeSample(QDateTime(day, QTime(12, 0, 1)), 55.0f, 1.0f, 2.0f, 3, 1, 0);
        m.storeSample(QDateTime(day, QTime(23, 59, 59)), 70.0f, 0.0f, 90.0f, 0, 0, 2);
        const QByteArray bytes = file("77-14-03-2026"); // the last seconds write at once
        QCOMPARE(bytes.size(), 1382400);
        QCOMPARE(bytes.left(16), record(61.5f, 58.5f, 80.25f, 1, 2, 3));
        QCOMPARE(bytes.right(16), record(70.0f, 0.0f, 90.0f, 0, 0, 2));
        QCOMPARE(bytes.mid(16 * 43201, 16), record(55.0f, 1.0f, 2.0f, 3, 1, 0));
        QCOMPARE(bytes.mid(16, 16), QByteArray(16, 0));
    }

    void existingFileLoadsByteForByte()
    {
        // A day file as an existing installation writes it, short and with a
        // level of 150 (no sample) and a low level in saturation.
        QByteArray bytes(16 * 100, 0);
        bytes.replace(16 * 10, 16, record(150.0f, 0, 0, 0, 0, 0));
        bytes.replace(16 * 11, 16, record(44.0f, 0, 0, 0, 0, 2));
        bytes.replace(16 * 12, 16, record(44.0f, 0, 0, 0, 0, 0));
        bytes.replace(16 * 13, 16, record(60.0f, 1, 99.5f, 1, 0, 0));
        bytes.append("partial");
        QFile f(folder() + "KVR9-01-02-2026.dat");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();

        TASDataManager m(*m_store, 9);
        const QDate day(2026, 2, 1);
        QVERIFY(m.openDay(day));
        uint8_t range = 9;
        QCOMPARE(m.levelAtSecond(10, day), 0.0f);
        QCOMPARE(m.levelAndRangeAt(QDateTime(day, QTime(0, 0, 10)), &range), 0.0f);
        QCOMPARE(range, uint8_t(0));
        QCOMPARE(m.levelAndRangeAt(QDateTime(day, QTime(0, 0, 11)), &range), 45.0f);
        QCOMPARE(range, uint8_t(2));
        QCOMPARE(m.levelAndRangeAt(QDateTime(day, QTime(0, 0, 12)), &range), 44.0f);
        const SampleRecord r = m.recordAt(QDateTime(day, QTime(0, 0, 13)));
        QCOMPARE(r.LAeq, 60.0f);
        QCOMPARE(r.LCpeak, 99.5f);
        QCOMPARE(r.Mode, uint8_t(1));
        QCOMPARE(m.levelAtSecond(5000, day), 0.0f); // beyond the short file
        QCOMPARE(m.energySum(10, 1, day), 0.0);     // 150 dB carries no energy

        // Saving writes the whole day; the bytes that were there stay.
        m.saveDay(QDateTime(day, QTime(1, 0)));
        const QByteArray saved = file("9-01-02-2026");
        QCOMPARE(saved.size(), 1382400);
        QCOMPARE(saved.left(1600), bytes.left(1600));
    }

    void emptyDay()
    {
        TASDataManager m(*m_store, 5);
        const QDate day(2026, 1, 1);
        QVERIFY(!m.openDay(day));
        QCOMPARE(m_store->cache().size(), 0);
        const auto s = m.summary(QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0)));
        QCOMPARE(s.min, 3000.0f);
        QCOMPARE(s.max, 0.0f);
        QCOMPARE(s.average, 0.0f);
        QCOMPARE(s.maxLCpeak, 0.0f);
    }

    void summaryAndSums()
    {
        TASDataManager m(*m_store, 6);
        const QDate day(2026, 1, 2);
        for (int i = 0; i < 10; ++i)
            m.storeSample(QDateTime(day, QTime(8, 0, i)), i < 5 ? 60.0f : 70.0f, 0, 80.0f + i, 0, 0, 0);
        const auto s = m.summary(QDateTime(day, QTime(8, 0)), QDateTime(day, QTime(8, 0, 10)));
        QCOMPARE(s.min, 60.0f);
        QCOMPARE(s.max, 70.0f);
        QCOMPARE(s.maxLCpeak, 89.0f);
        QVERIFY(qAbs(s.average - 10 * std::log10((5e6 + 5e7) / 10)) < 1e-4);
        int valid = 0;
        const int b = 8 * 3600 + 9;
        QVERIFY(qAbs(m.validEnergySum(b, 20, day, &valid) - 5.5e7) < 1);
        QCOMPARE(valid, 10);
        QVERIFY(qAbs(m.energySum(b, 20, day) - 5.5e7) < 1);
        QCOMPARE(m.energySum(3, 100, day), 0.0); // never walks before midnight
    }

    // Samplers at different panel places write back in different seconds:
    // the first write-back comes earlier by a share that depends on the
    // place, and then every 121 stores as before.
    void writeBackIsSpreadOverThePlaces()
    {
        const QDate day(2026, 5, 6);
        const QDateTime t(day, QTime(10, 0, 0));
        DayRecorder first(*m_store, 0, 21), second(*m_store, 1, 22), third(*m_store, 2, 23);
        auto key = [&](qint64 a) { return dayKey(a, day); };
        int stored = 0;
        auto storeUpTo = [&](int n) {
            for (; stored < n; ++stored)
                for (DayRecorder *r : {&first, &second, &third})
                    r->manager().storeSample(t.addSecs(stored), 50.0f, 0, 60.0f, 0, 0, 0);
        };
        storeUpTo(14);
        QVERIFY(file(key(21)).isEmpty() && file(key(22)).isEmpty() && file(key(23)).isEmpty());
        storeUpTo(15); // place 2 starts 106 stores on
        QCOMPARE(file(key(23)).size(), 1382400);
        QVERIFY(file(key(22)).isEmpty());
        storeUpTo(68); // place 1 starts 53 stores on
        QCOMPARE(file(key(22)).size(), 1382400);
        QVERIFY(file(key(21)).isEmpty());
        storeUpTo(121); // place 0: the 121st store
        QCOMPARE(file(key(21)).size(), 1382400);
        QFile::remove(folder() + "KVR" + key(23) + ".dat");
        storeUpTo(15 + 121); // and every 121 stores after the first
        QCOMPARE(file(key(23)).size(), 1382400);
    }

    void writeBackRule()
    {
        TASDataManager m(*m_store, 11);
        const QDate day(2026, 5, 5);
        const QString key = "11-05-05-2026";
        QDateTime t(day, QTime(10, 0, 0));
        for (int i = 0; i < 120; ++i)
            m.storeSample(t.addSecs(i), 50.0f, 0, 60.0f, 0, 0, 0);
        QVERIFY(file(key).isEmpty());
        m.storeSample(t.addSecs(120), 50.0f, 0, 60.0f, 0, 0, 0); // the 121st
        QCOMPARE(file(key).size(), 1382400);
        QFile::remove(folder() + "KVR" + key + ".dat");
        for (int i = 121; i < 241; ++i)
            m.storeSample(t.addSecs(i), 50.0f, 0, 60.0f, 0, 0, 0);
        QVERIFY(file(key).isEmpty());
        m.storeLevels(t.addSecs(241), 50.0f, 0, 60.0f); // interpolated seconds count
        QCOMPARE(file(key).size(), 1382400);

        TASDataManager late(*m_store, 12);
        late.storeSample(QDateTime(day, QTime(23, 59, 40)), 50, 0, 0, 0, 0, 0);
        QVERIFY(file("12-05-05-2026").isEmpty());
        late.storeSample(QDateTime(day, QTime(23, 59, 41)), 50, 0, 0, 0, 0, 0);
        QCOMPARE(file("12-05-05-2026").size(), 1382400);
    }

    void cacheEvictionSavesUnsavedSamples()
    {
        TASDataManager m(*m_store, 13);
        const QDate first(2026, 1, 1);
        m.storeSample(QDateTime(first, QTime(9, 0)), 66.0f, 0, 70.0f, 0, 0, 0);
        QVERIFY(file("13-01-01-2026").isEmpty());
        for (int d = 1; d < 100; ++d)
            m.levelAt(QDateTime(first.addDays(d), QTime(9, 0)));
        QCOMPARE(m_store->cache().size(), 100);
        m.levelAt(QDateTime(first.addDays(100), QTime(9, 0))); // the 101st empties the cache
        QCOMPARE(m_store->cache().size(), 1);
        QCOMPARE(file("13-01-01-2026").size(), 1382400);
        QCOMPARE(m.levelAt(QDateTime(first, QTime(9, 0))), 66.0f); // loaded again
    }

    void samplerTableOfSeven()
    {
        const QDate day(2026, 1, 3);
        for (int s = 1; s <= 7; ++s)
            TASDataManager(*m_store, s).storeSample(QDateTime(day, QTime(1, 0)), 50.0f + s, 0, 0, 0, 0, 0);
        QCOMPARE(m_store->samplerTableSize(), 7);
        TASDataManager(*m_store, 8).levelAt(QDateTime(day, QTime(1, 0)));
        QCOMPARE(m_store->samplerTableSize(), 1);
        QCOMPARE(TASDataManager(*m_store, 3).levelAt(QDateTime(day, QTime(1, 0))), 53.0f); // still in the cache
        // saveDay of a sampler not in the table writes nothing.
        TASDataManager(*m_store, 5).saveDay(QDateTime(day, QTime(1, 0)));
        QVERIFY(file("5-03-01-2026").isEmpty());
        QVERIFY(m_store->saveAllDirty());
        QCOMPARE(file("5-03-01-2026").size(), 1382400);
    }

    // A day file that is there but cannot be read (a virus scanner or a
    // backup holds it) is never replaced by the few seconds stored since:
    // they wait in memory, and the next save reads the file again and lays
    // them over it.
    void unreadableDayFileIsNotSavedOver_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no permission") << "permission";
        QTest::newRow("held for a moment") << "folder";
    }
    void unreadableDayFileIsNotSavedOver()
    {
        QFETCH(QString, kind);
        QStringList log;
        connect(m_store.get(), &DayStore::logLine, this, [&](const QString &t) { log << t; });
        const QDate day(2026, 4, 7);
        const QString key = "21-07-04-2026";
        const QString path = folder() + "KVR" + key + ".dat";
        QByteArray stored(1382400, 0);
        for (int i = 0; i < 363; ++i)
            stored.replace(16 * i, 16, record(60.0f + i % 10, 1, 80, 0, 0, 0));
        stored.replace(16 * 2000, 16, record(70.0f, 2, 90, 3, 2, 1)); // its status bytes stay
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(stored);
        f.close();

        TASDataManager m(*m_store, 21);
        const QDateTime t0(day, QTime(1, 0));
        {
            std::unique_ptr<test::UnreadableScope> held;
            if (kind == "permission") {
                held = std::make_unique<test::UnreadableScope>(path, m_env->appData());
                QVERIFY(held->active());
            } else {
                QVERIFY(QFile::rename(path, path + ".away"));
                QVERIFY(QDir().mkpath(path));
            }
            // 128 new seconds: the 121st store's write-back is refused.
            for (int i = 0; i < 127; ++i)
                m.storeSample(t0.addSecs(i), 50.0f, 0, 70.0f, 0, 0, 0);
            m.storeLevels(QDateTime(day, QTime(0, 33, 20)), 55.0f, 3, 85); // second 2000
            QVERIFY(m.daySet(day)->fileUnread());
            QVERIFY(m.daySet(day)->dirty());
            QVERIFY(!m_store->saveAllDirty());
            QVERIFY(!m_store->allSaved());
            QVERIFY2(log.last().startsWith("Day file not saved: the file could not be read, so it is not replaced: "),
                     qPrintable(log.last()));
            QVERIFY(log.last().endsWith(path));
            QCOMPARE(m.levelAt(t0.addSecs(5)), 50.0f); // the new samples are there
            if (kind == "folder") {
                QVERIFY(QFileInfo(path).isDir());
                QVERIFY(QDir().rmdir(path));
                QVERIFY(QFile::rename(path + ".away", path));
            }
        }
        QCOMPARE(file(key), stored);
        QVERIFY2(log.first().startsWith("Day file cannot be read ("), qPrintable(log.first()));
        QVERIFY(log.first().endsWith(path));

        // Readable again: the next save holds the old and the new seconds.
        m.storeSample(t0.addSecs(127), 50.0f, 0, 70.0f, 0, 0, 0);
        QVERIFY(m_store->saveAllDirty());
        QVERIFY(m_store->allSaved());
        QVERIFY(log.last().startsWith("Day file read again and saved"));
        const QByteArray merged = file(key);
        QCOMPARE(merged.size(), 1382400);
        QCOMPARE(merged.left(16 * 363), stored.left(16 * 363));
        QCOMPARE(merged.mid(16 * 3600, 16), record(50.0f, 0, 70.0f, 0, 0, 0));
        QCOMPARE(merged.mid(16 * 3727, 16), record(50.0f, 0, 70.0f, 0, 0, 0));
        QCOMPARE(merged.mid(16 * 2000, 16), record(55.0f, 3, 85, 3, 2, 1));
        int seconds = 0;
        for (int i = 0; i < kSecondsPerDay; ++i)
            seconds += merged.mid(16 * i, 4) != QByteArray(4, 0);
        QCOMPARE(seconds, 363 + 128 + 1);
        QCOMPARE(m.levelAtSecond(100, day), 60.0f);
    }

    // Day sets that cannot be written stay in memory when the cache is
    // emptied; the others go.
    void fullCacheKeepsWhatCannotBeWritten()
    {
        const QDate first(2026, 2, 1);
        const QString path = folder() + "KVR31-01-02-2026.dat";
        QVERIFY(QDir().mkpath(path)); // a day whose file can be neither read nor replaced
        TASDataManager m(*m_store, 31);
        m.storeSample(QDateTime(first, QTime(9, 0)), 66.0f, 0, 70.0f, 0, 0, 0);
        for (int d = 1; d < 100; ++d)
            m.levelAt(QDateTime(first.addDays(d), QTime(9, 0)));
        QCOMPARE(m_store->cache().size(), 100);
        m.levelAt(QDateTime(first.addDays(100), QTime(9, 0)));
        QCOMPARE(m_store->cache().size(), 2);
        QVERIFY(m_store->cache().cached("31-01-02-2026"));
        QCOMPARE(m.levelAt(QDateTime(first, QTime(9, 0))), 66.0f);
        QVERIFY(!m_store->allSaved());
    }

    // Stores are objects: two of them (two data folders) share no day set,
    // no sampler table and no log.
    void storesShareNothing()
    {
        const QString otherFolder = m_env->dataFolder() + "Other/";
        QVERIFY(QDir().mkpath(otherFolder));
        DayStore other(otherFolder);
        QStringList mine, theirs;
        connect(m_store.get(), &DayStore::logLine, this, [&](const QString &t) { mine << t; });
        connect(&other, &DayStore::logLine, this, [&](const QString &t) { theirs << t; });
        const QDateTime t(QDate(2026, 1, 5), QTime(8, 0));
        TASDataManager here(*m_store, 15), there(other, 15);
        here.storeSample(t, 64.0f, 0, 80.0f, 0, 0, 0);
        QCOMPARE(here.levelAt(t), 64.0f);
        QCOMPARE(there.levelAt(t), 0.0f);
        QCOMPARE(m_store->samplerTableSize(), 1);
        QCOMPARE(other.samplerTableSize(), 1);
        QVERIFY(!m_store->allSaved());
        QVERIFY(other.allSaved());
        QVERIFY(m_store->saveAllDirty());
        QVERIFY(QFile::exists(folder() + "KVR15-05-01-2026.dat"));
        QVERIFY(!QFile::exists(otherFolder + "KVR15-05-01-2026.dat"));

        // A failed write is told by the store that holds the day.
        QVERIFY(QDir().mkpath(otherFolder + "KVR15-05-01-2026.dat"));
        there.storeSample(t, 65.0f, 0, 80.0f, 0, 0, 0);
        QVERIFY(!other.saveAllDirty());
        QVERIFY(mine.isEmpty());
        QVERIFY(!theirs.isEmpty());
    }

    // One missing second between two samples gets their mean, but a second
    // that holds a level already is never overwritten by it (live second 100,
    // then history 99, then live 101).
    void theMeanFillsOnlyAnEmptySecond()
    {
        const QDate day(2026, 1, 6);
        DayRecorder rec(*m_store, 0, 16);
        auto sample = [&](int second, float laeq) {
            Sample s;
            s.time = QDateTime(day, QTime(0, 0)).addSecs(second);
            s.laeq = laeq;
            s.lcpeak = 90.0f;
            rec.storeAndShow(s);
        };
        sample(200, 50.0f);
        sample(202, 60.0f);
        QCOMPARE(rec.manager().levelAtSecond(201, day), 55.0f); // filled
        sample(100, 70.0f);
        sample(99, 40.0f);
        sample(101, 80.0f);
        QCOMPARE(rec.manager().levelAtSecond(100, day), 70.0f); // kept
        QCOMPARE(rec.manager().levelAtSecond(99, day), 40.0f);
        QCOMPARE(rec.manager().levelAtSecond(101, day), 80.0f);
    }

    // Day files damaged outside the program: cut short, grown, overwritten
    // with 0xFF, or holding values no store writes. They load, the log says
    // what is wrong, nothing is saved over before a sample is stored, the
    // charts see only sane levels, and samples stored afterwards are kept
    // with every good second of the file.
    void damagedDayFileIsReadAndKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("growTo"); // sparse growth to this size (0: none)
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("goodSeconds"); // seconds of 60 dB the file holds

        QTest::newRow("1000 bytes") << dayOf(1000) << qint64(0)
                                    << "Day file is shorter than a day (1000 of 1382400 bytes)" << 62;
        QTest::newRow("a byte short") << dayOf(kDayFileSize - 1) << qint64(0)
                                      << "Day file is shorter than a day (1382399 of 1382400 bytes)"
                                      << kSecondsPerDay - 1;
        QTest::newRow("empty") << QByteArray() << qint64(0) << "Day file is shorter than a day (0 of" << 0;
        QTest::newRow("a byte long") << dayOf(kDayFileSize + 1) << qint64(0)
                                     << "Day file is longer than a day (1382401 bytes); it is kept as "
                                     << kSecondsPerDay;
        QTest::newRow("50 MB") << dayOf(16 * 1000) << qint64(50 * 1024 * 1024)
                               << "Day file is longer than a day (52428800 bytes); it is kept as " << 1000;
        QTest::newRow("all 0xFF") << QByteArray(kDayFileSize, char(0xFF)) << qint64(0)
                                  << "Day file holds 86400 records with impossible values (the first at second 0)"
                                  << 0;

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QByteArray odd = dayOf(kDayFileSize);
        const QList<QByteArray> bad = {record(nan, 0, 80, 0, 0, 0),  record(inf, 0, 80, 0, 0, 0),
                                       record(-inf, 0, 80, 0, 0, 0), record(-5.0f, 0, 80, 0, 0, 0),
                                       record(60, nan, nan, 0, 0, 0), record(60, 0, inf, 0, 0, 0),
                                       record(60, -inf, -inf, 0, 0, 0), record(60, 0, 80, 9, 200, 255)};
        for (int i = 0; i < bad.size(); ++i)
            odd.replace(16 * (40000 + 7 * i), 16, bad[i]);
        QTest::newRow("impossible values") << odd << qint64(0)
                                           << "Day file holds 8 records with impossible values (the first at "
                                              "second 40000)"
                                           << kSecondsPerDay - 4; // the rest keep a level of 60
    }
    void damagedDayFileIsReadAndKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, growTo);
        QFETCH(QString, logged);
        QFETCH(int, goodSeconds);
        const QString path = folder() + "KVR31-05-02-2026.dat";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), bytes.size());
            if (growTo > 0)
                QVERIFY(f.resize(growTo));
        }
        const qint64 size = QFileInfo(path).size();
        QSignalSpy log(m_store.get(), &DayStore::logLine);

        const QDate day(2026, 2, 5);
        TASDataManager m(*m_store, 31);
        QVERIFY(m.openDay(day));
        QVERIFY(!log.isEmpty());
        QVERIFY2(log.first().first().toString().contains(logged), qPrintable(log.first().first().toString()));
        QVERIFY(log.first().first().toString().endsWith(path));

        // A file of another size is never cut: a short one stays as it was
        // until it is saved whole, a long one is kept aside byte for byte.
        const QStringList asides = QDir(folder()).entryList({"KVR31-05-02-2026.dat.bad-*"});
        const QByteArray head = bytes.left(kDayFileSize);
        if (size > kDayFileSize) {
            QCOMPARE(asides.size(), 1);
            const QString aside = folder() + asides.first();
            QVERIFY(log.first().first().toString().contains("it is kept as " + aside));
            QCOMPARE(QFileInfo(aside).size(), size);
            QFile kept(aside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.read(bytes.size()), bytes);
            QCOMPARE(file("31-05-02-2026"), head + QByteArray(kDayFileSize - head.size(), 0));
        } else {
            QVERIFY(asides.isEmpty());
            QCOMPARE(file("31-05-02-2026"), bytes);
        }

        // Only sane levels come out: finite, and 0 or a level below 150.
        int good = 0;
        for (int i = 0; i < kSecondsPerDay; ++i) {
            const float l = m.levelAtSecond(i, day);
            uint8_t range = 0;
            const float lr = m.levelAndRangeAt(timeOfSecond(day, i), &range);
            const SampleRecord r = m.recordAt(timeOfSecond(day, i));
            QVERIFY2(l >= 0.0f && l < 150.0f, qPrintable(QString::number(i)));
            QVERIFY2(lr >= 0.0f && lr < 150.0f, qPrintable(QString::number(i)));
            QVERIFY2(std::isfinite(r.LCpeak) && std::isfinite(r.Level2), qPrintable(QString::number(i)));
            QVERIFY(std::isfinite(m.energySum(i, 1, day)));
            good += l == 60.0f;
        }
        QCOMPARE(good, goodSeconds);
        const auto s = m.summary(QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0)));
        QVERIFY(std::isfinite(s.min) && std::isfinite(s.max) && std::isfinite(s.average));
        QVERIFY(std::isfinite(s.maxLCpeak) && s.maxLCpeak <= 80.0f);
        QCOMPARE(s.average, goodSeconds > 0 ? 60.0f : 0.0f);

        // What the day chart, the compare chart and the export read of it.
        const auto span = daychart::loadSpan(m, QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0)));
        QCOMPARE(span.keys.size(), span.laeq.size());
        for (qsizetype i = 0; i < span.laeq.size(); ++i) {
            // A gap is drawn as a NaN point in both lines; every other point is a level.
            const bool gap = std::isnan(span.laeq[i]);
            QCOMPARE(std::isnan(span.lcpeak[i]), gap);
            QVERIFY(gap || (span.laeq[i] > 0.0 && span.laeq[i] < 150.0 && std::isfinite(span.lcpeak[i])));
        }
        QVERIFY(std::isfinite(span.summary.maxLCpeak) && std::isfinite(span.summary.average));
        const compare::DayLine line = compare::loadDay(m, day, day);
        for (double l : line.levels)
            QVERIFY(l > 0.0 && l < 150.0);
        QCOMPARE(line.levels.size(), goodSeconds);
        const auto series = chartexport::daySeries(*m.daySet(day), day, 0, kSecondsPerDay - 1);
        QCOMPARE(series.levels.size(), goodSeconds);

        // A sample stored now is written with everything the file held.
        m.storeSample(QDateTime(day, QTime(23, 59, 59)), 70.0f, 1.0f, 90.0f, 0, 0, 0);
        const QByteArray saved = file("31-05-02-2026");
        QCOMPARE(saved.size(), kDayFileSize);
        // (A store leaves the record's last byte as it was.)
        QCOMPARE(saved.right(16).left(15), record(70.0f, 1.0f, 90.0f, 0, 0, 0).left(15));
        const qsizetype whole = std::min<qsizetype>(head.size() / 16 * 16, kDayFileSize - 16);
        QCOMPARE(saved.left(whole), head.left(whole));
        QCOMPARE(saved.mid(whole, kDayFileSize - 16 - whole), QByteArray(kDayFileSize - 16 - whole, 0));
    }

    void failedSaveKeepsTheSamples()
    {
        TASDataManager m(*m_store, 14);
        const QDate day(2026, 1, 4);
        m.storeSample(QDateTime(day, QTime(23, 59, 50)), 60.0f, 0, 0, 0, 0, 0);
        const QByteArray before = file("14-04-01-2026");
        QCOMPARE(before.size(), 1382400);

        // A day set whose folder cannot hold files: the save fails and says so,
        // and the samples stay in memory, marked unsaved.
        const QString blocker = m_env->dataFolder() + "blocker";
        QFile b(blocker);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.close();
        TASDataSet lost("14-04-01-2026", blocker + "/KVR14-04-01-2026.dat");
        lost.store(5, 61.0f, 0, 0, 0, 0, 0);
        QVERIFY(!lost.save());
        QVERIFY(lost.dirty());
        QCOMPARE(lost.levelAt(5), 61.0f);
        // The good file is untouched by the failed save of another image of it.
        QCOMPARE(file("14-04-01-2026"), before);
    }
};

QTEST_GUILESS_MAIN(TestDayFiles)
#include "tst_dayfiles.moc"
