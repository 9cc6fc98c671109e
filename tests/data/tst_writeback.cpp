// Day files written back in place (dayfileio.h): whatever the stores, the
// write-backs, the end of the day, a failed write or a replay after a page
// torn on purpose, every byte of every day file and companion file is what
// a whole-file write of its day set would be; only the pages that changed
// are written, into the same file; a file that is not the one known is
// never written into.
#include "base/appshell.h"
#include "data/asdatamanager.h"
#include "data/dayfileio.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"
#include "data/daytime.h"
#include "data/samplejournal.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

using namespace kelvora;

namespace {

// A day, and a day with a repeated hour (02:00-02:59 a second time: slots
// kRepeatBase + 7200 on, stored directly here).
const QDate kDay(2026, 6, 9);
const QDate kAutumn(2026, 10, 25);
constexpr int kRepeatFrom = 2 * 3600;

// What a whole-file write of the day set puts on disk (the host is
// little-endian, as the files are).
QByteArray wholeImage(const TASDataSet &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.records().data()), kDayFileSize);
}

QByteArray wholeRepeatImage(const TASDataSet &s)
{
    if (s.repeatRecords().empty())
        return QByteArray();
    QByteArray h("KVRR");
    char b[4];
    qToLittleEndian<quint16>(1, b);
    qToLittleEndian<quint16>(16, b + 2);
    h.append(b, 4);
    qToLittleEndian<quint32>(static_cast<quint32>(s.repeatFirst()), b);
    h.append(b, 4);
    qToLittleEndian<quint32>(static_cast<quint32>(s.repeatRecords().size()), b);
    h.append(b, 4);
    return h + QByteArray(reinterpret_cast<const char *>(s.repeatRecords().data()),
                          static_cast<qsizetype>(s.repeatRecords().size() * sizeof(TASSample)));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's inode: the same as long as it is written into, another once
// it is made anew.
quint64 inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<quint64>(st.st_ino) : 0;
}

// A day file's records as a byte image, compared with a message that says
// where the first difference lies.
bool sameImage(const QByteArray &file, const QByteArray &expected, QString *why)
{
    if (file.size() != expected.size()) {
        *why = QStringLiteral("%1 bytes on disk, %2 expected").arg(file.size()).arg(expected.size());
        return false;
    }
    for (qsizetype i = 0; i < file.size(); ++i)
        if (file[i] != expected[i]) {
            *why = QStringLiteral("first difference at byte %1 (record %2)").arg(i).arg(i / 16);
            return false;
        }
    return true;
}

#define COMPARE_IMAGE(file, expected)                                                                                  \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        QVERIFY2(sameImage((file), (expected), &why_), qPrintable(why_));                                              \
    } while (false)

// Stores into a day set and keeps in step what a journal would hold.
struct Stores
{
    QRandomGenerator rng;
    bool repeat = false;
    int next = 0;

    // A slot: mostly the next second (live), now and then anywhere in the
    // day (history), and on the autumn night now and then the second
    // coming of a repeated second.
    int slot()
    {
        const quint32 kind = rng.bounded(10);
        if (repeat && kind == 0)
            return kRepeatBase + kRepeatFrom + static_cast<int>(rng.bounded(3600));
        if (kind <= 2)
            return static_cast<int>(rng.bounded(kSecondsPerDay));
        next = (next + 1 + static_cast<int>(rng.bounded(3))) % kSecondsPerDay;
        return next;
    }
    void storeInto(TASDataSet &set)
    {
        const int s = slot();
        const float laeq = 30.0f + static_cast<float>(rng.bounded(900)) / 10.0f;
        switch (rng.bounded(3)) {
        case 0:
            set.storeLevels(s, laeq, laeq - 1.0f, laeq + 20.0f);
            break;
        case 1: {
            TASSample r;
            r.LAeq = laeq;
            r.LCpeak = laeq + 15.0f;
            r.Mode = static_cast<uint8_t>(rng.bounded(4));
            set.putRecord(s, r);
            break;
        }
        default:
            set.store(s, laeq, 2.0f, laeq + 10.0f, static_cast<uint8_t>(rng.bounded(3)), 1,
                      static_cast<uint8_t>(rng.bounded(4)));
        }
    }
};

} // namespace

class TestWriteBack : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<DayStore> m_store;
    QStringList m_log;

    QString folder() const { return m_env->dataFolder() + "AudioSamplerData/"; }
    QString dayPath(qint64 address, const QDate &day) const { return m_store->pathOf(dayKey(address, day)); }
    void newStore()
    {
        m_store = std::make_unique<DayStore>(folder());
        connect(m_store.get(), &DayStore::logLine, this, [this](const QString &t) { m_log << t; });
    }
    // What a crash leaves: the journal not closed, the day sets gone.
    void crash(std::unique_ptr<SampleJournal> &journal)
    {
        m_store->waitForWrites();
        journal.reset();
        m_store->clear();
    }
    // Both files of a clean day set hold exactly its whole image.
    void checkFiles(const TASDataSet &set)
    {
        QVERIFY2(!set.dirty(), qPrintable(set.path()));
        COMPARE_IMAGE(readAll(set.path()), wholeImage(set));
        COMPARE_IMAGE(readAll(set.repeatPath()), wholeRepeatImage(set));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_shell = std::make_unique<AppShell>(m_env->env());
        QDir().mkpath(folder());
        newStore();
        m_log.clear();
    }
    void cleanup()
    {
        failDayFileWritesWith(0);
        m_store.reset();
        m_shell.reset();
        m_env.reset();
    }

    // Random stores of three samplers, write-backs now and then (on the
    // writer thread, several waiting at once, or at once in the caller),
    // some of them failing: after every write-back the files equal the
    // whole image of their day set, byte for byte, and stay the same file.
    void filesEqualAWholeWrite_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("onWriterThread");
        QTest::addColumn<bool>("fileBefore"); // the day's file exists, full of other seconds
        QTest::addColumn<int>("failEvery");    // every n-th write-back fails (0: none)
        QTest::addColumn<int>("failure");
        QTest::addColumn<QDate>("day");
        QTest::newRow("new day, writer thread") << 11u << true << false << 0 << 0 << kDay;
        QTest::newRow("file on disk, writer thread") << 12u << true << true << 0 << 0 << kDay;
        QTest::newRow("new day, saved at once") << 13u << false << false << 0 << 0 << kDay;
        QTest::newRow("file on disk, saved at once") << 14u << false << true << 0 << 0 << kDay;
        QTest::newRow("I/O errors now and then, writer thread") << 15u << true << true << 4 << EIO << kDay;
        QTest::newRow("full disk now and then, saved at once") << 16u << false << false << 3 << ENOSPC << kDay;
        QTest::newRow("autumn night, writer thread") << 17u << true << false << 0 << 0 << kAutumn;
        QTest::newRow("autumn night, file on disk, failures") << 18u << false << true << 5 << EIO << kAutumn;
    }
    void filesEqualAWholeWrite()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, onWriterThread);
        QFETCH(bool, fileBefore);
        QFETCH(int, failEvery);
        QFETCH(int, failure);
        QFETCH(QDate, day);
        Stores stores{QRandomGenerator(seed), day == kAutumn};
        const QList<qint64> samplers{101, 102, 103};
        if (fileBefore) {
            for (qint64 a : samplers) {
                TASDataSet before(dayKey(a, day), dayPath(a, day));
                for (int i = 0; i < 5000; ++i)
                    stores.storeInto(before);
                QVERIFY(before.save());
            }
        }
        // The day sets: the store's own (writer thread) or of their own
        // (saved at once).
        std::vector<std::unique_ptr<TASDataSet>> own;
        QList<TASDataSet *> sets;
        for (qint64 a : samplers) {
            if (onWriterThread) {
                sets << m_store->daySet(a, day);
            } else {
                own.push_back(std::make_unique<TASDataSet>(dayKey(a, day), dayPath(a, day)));
                own.back()->loadFile();
                sets << own.back().get();
            }
        }
        QHash<QString, quint64> inodes;
        for (TASDataSet *s : sets)
            inodes[s->path()] = inodeOf(s->path());
        int writeBacks = 0;
        int failed = 0;
        for (int step = 0; step < 3000; ++step) {
            TASDataSet *set = sets[static_cast<int>(stores.rng.bounded(sets.size()))];
            stores.storeInto(*set);
            if (stores.rng.bounded(40) != 0)
                continue;
            // A write-back.
            const bool fail = failEvery > 0 && ++writeBacks % failEvery == 0;
            if (fail && onWriterThread)
                m_store->waitForWrites(); // what waits is written first
            const QByteArray before = readAll(set->path());
            if (fail)
                failDayFileWritesWith(failure);
            if (onWriterThread) {
                QVERIFY(m_store->cache().requestSave(set));
                if (!fail && stores.rng.bounded(3) == 0)
                    continue; // more waiting at once
                m_store->waitForWrites();
            } else {
                QCOMPARE(set->save(), !fail);
            }
            failDayFileWritesWith(0);
            if (fail) {
                // Nothing stored is lost: the set is unsaved, and its file
                // as it was.
                ++failed;
                QVERIFY(set->dirty());
                QCOMPARE(readAll(set->path()), before);
                continue;
            }
            for (TASDataSet *s : sets) {
                if (s->dirty() || s->version() == 0)
                    continue; // unsaved, or nothing stored yet (no file)
                checkFiles(*s);
                if (QTest::currentTestFailed())
                    return;
                // Made once, then written into.
                if (inodes[s->path()] == 0)
                    inodes[s->path()] = inodeOf(s->path());
                QCOMPARE(inodeOf(s->path()), inodes[s->path()]);
            }
        }
        QCOMPARE(failed > 0, failEvery > 0);
        // The last write-back of the day.
        for (TASDataSet *s : sets) {
            if (onWriterThread)
                QVERIFY(m_store->cache().requestSave(s));
            else
                QVERIFY(s->save());
        }
        m_store->waitForWrites();
        for (TASDataSet *s : sets) {
            checkFiles(*s);
            QCOMPARE(inodeOf(s->path()), inodes[s->path()]);
            QVERIFY(s->writesInPlace());
            // And it reads back as it was.
            TASDataSet back(s->key(), s->path());
            QCOMPARE(back.loadFile(), TASDataSet::LoadResult::Loaded);
            QCOMPARE(wholeImage(back), wholeImage(*s));
            QCOMPARE(wholeRepeatImage(back), wholeRepeatImage(*s));
        }
        if (day == kAutumn)
            QVERIFY(!sets.first()->repeatRecords().empty());
        QVERIFY(m_log.filter("changed on disk").isEmpty());
    }

    // Only the pages that changed reach the system, into the same file;
    // a new file is made once with the pages that hold records.
    void onlyChangedPagesAreWritten_data()
    {
        QTest::addColumn<QList<int>>("before"); // seconds on disk already (none: no file)
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<int>("bytes");         // handed to the system by the write-back
        QTest::addColumn<bool>("madeAnew");
        QTest::newRow("a new day, one second") << QList<int>{} << QList<int>{43200} << 4096 << true;
        QTest::newRow("a new day, two far apart") << QList<int>{} << QList<int>{10, 80000} << 8192 << true;
        QTest::newRow("one second") << QList<int>{0, 40000} << QList<int>{300} << 4096 << false;
        QTest::newRow("121 seconds in one page") << QList<int>{5} << [] {
            QList<int> l;
            for (int s = 2560; s < 2681; ++s)
                l << s;
            return l;
        }() << 4096 << false;
        QTest::newRow("two neighbouring pages") << QList<int>{5} << QList<int>{255, 256} << 8192 << false;
        QTest::newRow("the last half page") << QList<int>{5} << QList<int>{86399} << 2048 << false;
        QTest::newRow("the same second again") << QList<int>{700} << QList<int>{700, 700} << 4096 << false;
        QTest::newRow("repeated hour, a second in place")
            << QList<int>{kRepeatBase + 7200, kRepeatBase + 7300} << QList<int>{kRepeatBase + 7250} << 16 << false;
        QTest::newRow("repeated hour grows: made anew")
            << QList<int>{kRepeatBase + 7200, kRepeatBase + 7300} << QList<int>{kRepeatBase + 7301}
            << 16 + 102 * 16 << false;
    }
    void onlyChangedPagesAreWritten()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, stored);
        QFETCH(int, bytes);
        QFETCH(bool, madeAnew);
        const QDate day = kAutumn;
        const QString path = dayPath(7, day);
        if (!before.isEmpty()) {
            TASDataSet onDisk(dayKey(7, day), path);
            for (int s : before)
                onDisk.store(s, 50.0f, 0, 70.0f, 0, 0, 0);
            QVERIFY(onDisk.save());
        }
        const quint64 inode = inodeOf(path);
        TASDataSet *set = m_store->daySet(7, day);
        for (int s : stored)
            set->store(s, 66.0f, 1.0f, 80.0f, 1, 0, 0);
        const quint64 written = m_store->cache().bytesWritten();
        QVERIFY(m_store->cache().requestSave(set));
        m_store->waitForWrites();
        QCOMPARE(static_cast<int>(m_store->cache().bytesWritten() - written), bytes);
        checkFiles(*set);
        if (!madeAnew)
            QCOMPARE(inodeOf(path), inode);
        QCOMPARE(QFileInfo(path).size(), kDayFileSize);
        // Nothing changed since: the next write-back writes nothing.
        QVERIFY(m_store->cache().requestSave(set));
        m_store->waitForWrites();
        QCOMPARE(static_cast<int>(m_store->cache().bytesWritten() - written), bytes);
    }

    // Three samplers, journaled, from 23:59:00 to 00:01:00: from 23:59:41
    // every second writes the day back, then the next day's files are made.
    // After every second each clean day set's file is its whole image, the
    // day's files stay the same files, and at the end the journal is cut.
    void endOfDay()
    {
        auto journal = std::make_unique<SampleJournal>(*m_shell, *m_store);
        QVERIFY(journal->start());
        std::vector<std::unique_ptr<DayRecorder>> recorders;
        for (int p = 0; p < 3; ++p) {
            recorders.push_back(std::make_unique<DayRecorder>(*m_store, p, 200 + p));
            recorders.back()->setJournal(journal.get());
            // The day until now is on disk.
            TASDataSet *set = recorders.back()->manager().daySet(kDay);
            for (int s = 0; s < 23 * 3600 + 59 * 60; s += 7)
                set->store(s, 50.0f, 0, 70.0f, 0, 0, 0);
        }
        QVERIFY(m_store->saveAllDirty());
        QHash<QString, quint64> inodes;
        for (int p = 0; p < 3; ++p)
            inodes[dayPath(200 + p, kDay)] = inodeOf(dayPath(200 + p, kDay));
        const QDateTime from(kDay, QTime(23, 59, 0));
        for (int k = 0; k < 120; ++k) {
            Sample s;
            s.time = from.addSecs(k);
            for (int p = 0; p < 3; ++p) {
                s.laeq = 40.0f + static_cast<float>((k + 10 * p) % 50);
                s.lcpeak = s.laeq + 20.0f;
                if (k == 30 && p == 1)
                    continue; // a second missing: filled with the mean
                recorders[static_cast<size_t>(p)]->storeAndShow(s);
            }
            m_store->waitForWrites();
            journal->flush();
            for (int p = 0; p < 3; ++p) {
                for (const QDate &d : {kDay, kDay.addDays(1)}) {
                    const TASDataSet *set = m_store->cache().cached(dayKey(200 + p, d));
                    if (!set || set->dirty())
                        continue;
                    checkFiles(*set);
                    if (QTest::currentTestFailed())
                        return;
                }
                const int second = secondOfDay(s.time);
                if (s.time.date() == kDay && second >= TASDataManager::kLastSecondsFrom)
                    QVERIFY(!m_store->cache().cached(dayKey(200 + p, kDay))->dirty());
                QCOMPARE(inodeOf(dayPath(200 + p, kDay)), inodes[dayPath(200 + p, kDay)]);
            }
        }
        QVERIFY(m_store->saveAllDirty());
        for (int p = 0; p < 3; ++p)
            for (const QDate &d : {kDay, kDay.addDays(1)})
                checkFiles(*m_store->cache().cached(dayKey(200 + p, d)));
        journal->flush();
        QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize);
    }

    // A write the system refuses keeps the journal's entries and the pages
    // to be written, and says why; the next write-back writes them, or a
    // crash before it loses nothing (the replay writes them).
    void failedWriteKeepsTheJournal_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("crashThen");
        QTest::newRow("I/O error, written at the next write-back") << EIO << "Input/output error (EIO)" << false;
        QTest::newRow("full disk, written at the next write-back")
            << ENOSPC << "No space left on device (ENOSPC)" << false;
        QTest::newRow("I/O error, then a crash") << EIO << "Input/output error (EIO)" << true;
    }
    void failedWriteKeepsTheJournal()
    {
        QFETCH(int, failure);
        QFETCH(QString, reason);
        QFETCH(bool, crashThen);
        auto journal = std::make_unique<SampleJournal>(*m_shell, *m_store);
        QVERIFY(journal->start());
        DayRecorder rec(*m_store, 0, 300);
        rec.setJournal(journal.get());
        const QDateTime from(kDay, QTime(10, 0));
        auto second = [&](int k) {
            Sample s;
            s.time = from.addSecs(k);
            s.laeq = 45.0f + static_cast<float>(k % 40);
            s.lcpeak = s.laeq + 20.0f;
            rec.storeAndShow(s);
        };
        for (int k = 0; k < 121; ++k) // the 121st writes the day
            second(k);
        m_store->waitForWrites();
        journal->flush();
        QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize);
        const TASDataSet *set = m_store->cache().cached(dayKey(300, kDay));
        const QByteArray durable = wholeImage(*set);
        checkFiles(*set);

        for (int k = 121; k < 200; ++k)
            second(k);
        failDayFileWritesWith(failure);
        QVERIFY(m_store->cache().requestSave(m_store->cache().cached(dayKey(300, kDay))));
        m_store->waitForWrites();
        failDayFileWritesWith(0);
        QVERIFY(set->dirty());
        QCOMPARE(m_log.last(), "Day file " + dayPath(300, kDay) + " not saved: " + reason);
        journal->flush();
        QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize + 79 * SampleJournal::kEntrySize);
        COMPARE_IMAGE(readAll(set->path()), durable);
        const QByteArray expected = wholeImage(*set);

        if (crashThen) {
            crash(journal);
            journal = std::make_unique<SampleJournal>(*m_shell, *m_store);
            QVERIFY(journal->start());
            QCOMPARE(journal->lastReplay().entries, 79);
            QVERIFY(journal->lastReplay().saved);
        } else {
            for (int k = 200; k < 242; ++k) // the next write-back
                second(k);
            m_store->waitForWrites();
            QVERIFY(!set->dirty());
            journal->flush();
            QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize);
            checkFiles(*set);
        }
        // Every second up to the failed write-back is in the file.
        TASDataSet back(dayKey(300, kDay), dayPath(300, kDay));
        QCOMPARE(back.loadFile(), TASDataSet::LoadResult::Loaded);
        COMPARE_IMAGE(wholeImage(back).left((36000 + 200) * 16), expected.left((36000 + 200) * 16));
    }

    // A write cut off by a crash may leave a page half written: the seconds
    // of it the journal holds are torn, the others are as they were (a page
    // is written with what the file held of them). At the next start the
    // replay writes the journaled seconds into the file again, whatever
    // the file holds there.
    void tornPageIsRepairedFromTheJournal_data()
    {
        QTest::addColumn<int>("durableFrom"); // seconds on disk and out of the journal
        QTest::addColumn<int>("durableCount");
        QTest::addColumn<int>("journaledFrom"); // seconds only in the journal
        QTest::addColumn<int>("journaledCount");
        QTest::addColumn<int>("tornFrom"); // the torn bytes: garbage over these seconds
        QTest::addColumn<int>("tornCount");
        QTest::newRow("the head of a page") << 2000 << 560 << 2560 << 100 << 2560 << 60;
        QTest::newRow("the tail of a page after durable seconds") << 2560 << 100 << 2660 << 156 << 2700 << 116;
        QTest::newRow("across two pages") << 3000 << 50 << 3050 << 300 << 3060 << 280;
        QTest::newRow("the last half page of the day") << 86000 << 300 << 86300 << 100 << 86310 << 90;
        QTest::newRow("a page whose only seconds were journaled") << 0 << 1 << 50000 << 256 << 50000 << 100;
        QTest::newRow("the repeated hour's companion file")
            << kRepeatBase + 7200 << 100 << kRepeatBase + 7300 << 50 << kRepeatBase + 7310 << 40;
    }
    void tornPageIsRepairedFromTheJournal()
    {
        QFETCH(int, durableFrom);
        QFETCH(int, durableCount);
        QFETCH(int, journaledFrom);
        QFETCH(int, journaledCount);
        QFETCH(int, tornFrom);
        QFETCH(int, tornCount);
        const QDate day = kAutumn;
        const qint64 address = 400;
        auto journal = std::make_unique<SampleJournal>(*m_shell, *m_store);
        QVERIFY(journal->start());
        TASDataSet *set = m_store->daySet(address, day);
        auto storeJournaled = [&](int slot, float laeq) {
            set->store(slot, laeq, laeq - 3.0f, laeq + 20.0f, 1, 0, 2);
            journal->append(address, day, slot, *set->slot(slot));
        };
        for (int i = 0; i < durableCount; ++i)
            storeJournaled(durableFrom + i, 50.0f + static_cast<float>(i % 30));
        QVERIFY(m_store->saveAllDirty());
        journal->flush(); // everything is in the day files: cut
        QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize);
        for (int i = 0; i < journaledCount; ++i)
            storeJournaled(journaledFrom + i, 70.0f + static_cast<float>(i % 20));
        journal->flush();
        QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize + journaledCount * SampleJournal::kEntrySize);
        const QByteArray expected = wholeImage(*set);
        const QByteArray expectedRepeat = wholeRepeatImage(*set);
        // The write-back of the journaled seconds began and was cut off:
        // part of their page holds garbage.
        const bool repeat = tornFrom >= kRepeatBase;
        const QString torn = repeat ? set->repeatPath() : set->path();
        const qint64 offset = repeat ? 16 + static_cast<qint64>(tornFrom - kRepeatBase - set->repeatFirst()) * 16
                                     : static_cast<qint64>(tornFrom) * 16;
        if (repeat) {
            // The companion grew with the journaled seconds: the crash came
            // after it was made anew with them, before the day was cut.
            QVERIFY(m_store->saveAllDirty());
            COMPARE_IMAGE(readAll(torn), expectedRepeat);
        }
        crash(journal);
        {
            QFile f(torn);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(offset));
            QByteArray garbage(tornCount * 16, 0);
            for (qsizetype i = 0; i < garbage.size(); ++i)
                garbage[i] = static_cast<char>(0xA5 ^ (i * 7));
            QCOMPARE(f.write(garbage), garbage.size());
        }
        QVERIFY(readAll(torn) != (repeat ? expectedRepeat : expected));

        journal = std::make_unique<SampleJournal>(*m_shell, *m_store);
        QVERIFY(journal->start());
        QCOMPARE(journal->lastReplay().entries, journaledCount);
        QVERIFY(journal->lastReplay().saved);
        QCOMPARE(journal->fileSize(), SampleJournal::kHeaderSize);
        COMPARE_IMAGE(readAll(dayPath(address, day)), expected);
        COMPARE_IMAGE(readAll(TASDataSet::repeatPathOf(dayPath(address, day))), expectedRepeat);
    }

    // A day file that changed on disk while the program ran is never
    // written into: what lies there is kept aside (logged) and the day is
    // written whole in a new file; a file gone is made again.
    void fileChangedOnDiskIsNotWrittenInto_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("logged"); // empty: nothing logged
        QTest::newRow("cut short") << "short" << "Day file changed on disk while the program ran (1000 bytes found)";
        QTest::newRow("a byte longer") << "long"
                                       << "Day file changed on disk while the program ran (1382401 bytes found)";
        QTest::newRow("another file of a day's size put in its place")
            << "replaced" << "Day file changed on disk while the program ran (another file found)";
        QTest::newRow("removed") << "removed" << QString();
    }
    void fileChangedOnDiskIsNotWrittenInto()
    {
        QFETCH(QString, change);
        QFETCH(QString, logged);
        const QString path = dayPath(500, kDay);
        TASDataSet *set = m_store->daySet(500, kDay);
        for (int s = 100; s < 5000; s += 3)
            set->store(s, 60.0f, 0, 80.0f, 0, 0, 0);
        QVERIFY(m_store->cache().save(set));
        QByteArray foreign = readAll(path);
        foreign.replace(0, 4, "ELSE");
        if (change == "short") {
            foreign.truncate(1000);
            QVERIFY(QFile::resize(path, 1000));
        } else if (change == "long") {
            foreign.append('x');
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            QCOMPARE(f.write("x"), 1);
        } else if (change == "replaced") {
            QFile f(path + ".new");
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(foreign), foreign.size());
            f.close();
            QVERIFY(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0);
        } else {
            QVERIFY(QFile::remove(path));
        }
        if (change == "short" || change == "long") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write("ELSE"), 4);
        }
        set->store(4000, 77.0f, 0, 90.0f, 0, 0, 0);
        QVERIFY(m_store->cache().requestSave(set));
        m_store->waitForWrites();
        checkFiles(*set);
        const QStringList asides = QDir(folder()).entryList({QFileInfo(path).fileName() + ".bad-*"});
        if (logged.isEmpty()) {
            QVERIFY(asides.isEmpty());
            QVERIFY2(m_log.isEmpty(), qPrintable(m_log.join('\n')));
        } else {
            QCOMPARE(asides.size(), 1);
            QCOMPARE(readAll(folder() + asides.first()), foreign);
            QCOMPARE(m_log.size(), 1);
            QVERIFY2(m_log.first().startsWith(logged), qPrintable(m_log.first()));
            QVERIFY(m_log.first().endsWith("it is kept as " + folder() + asides.first()
                                           + " and the day is written whole: " + path));
        }
        // From now on written into again.
        const quint64 inode = inodeOf(path);
        set->store(4001, 78.0f, 0, 90.0f, 0, 0, 0);
        QVERIFY(m_store->cache().save(set));
        checkFiles(*set);
        QCOMPARE(inodeOf(path), inode);
    }
};

QTEST_GUILESS_MAIN(TestWriteBack)
#include "tst_writeback.moc"
