// The journal and the day files when their storage goes away or fills up:
// a data folder removed (and made again) while the program runs, a journal
// removed on its own, a disk that takes only part of a write.
#include "base/appshell.h"
#include "data/asdataset.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"
#include "data/samplejournal.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace kelvora;

namespace {

const QDate kDay(2026, 6, 9);
constexpr qint64 kSampler = 0x0013A20040A1B2C3LL;

Sample sampleAt(int second, float laeq)
{
    Sample s;
    s.time = QDateTime(kDay, QTime(0, 0)).addSecs(second);
    s.laeq = laeq;
    s.lcpeak = laeq + 20.0f;
    return s;
}

// A limit on the size of files this process writes, as a disk that fills
// up: writes past it fail with EFBIG (the signal it sends is ignored).
class FileSizeLimitScope
{
public:
    explicit FileSizeLimitScope(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_saved;
        l.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimitScope()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

class TestJournalStorage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<DayStore> m_store;

    QString folder() const { return m_env->dataFolder() + "AudioSamplerData/"; }
    QString journalPath() const { return m_env->dataFolder() + "KVRJournal.dat"; }
    QByteArray dayFile() const
    {
        QFile f(m_store->pathOf(dayKey(kSampler, kDay)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray log() const { return m_env->readFile("KVRLog.txt"); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_shell = std::make_unique<AppShell>(m_env->env());
        QDir().mkpath(folder());
        m_store = std::make_unique<DayStore>(folder());
        connect(m_store.get(), &DayStore::logLine, m_shell.get(), &AppShell::WriteLog);
    }
    void cleanup()
    {
        m_store.reset();
        m_shell.reset();
        m_env.reset();
    }

    // The data folder (or the journal alone) is removed while the program
    // runs: the folders and the journal are made again, the seconds the
    // lost journal held are written to their day file, and a crash
    // afterwards loses nothing.
    void folderRemovedWhileRunning_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("remade");
        QTest::newRow("data folder removed and made again") << "folder, made again" << true;
        QTest::newRow("data folder removed") << "folder" << true;
        QTest::newRow("journal removed") << "journal" << true;
        QTest::newRow("journal replaced") << "journal replaced" << true;
        QTest::newRow("day-file folder removed") << "day folder" << false;
    }
    void folderRemovedWhileRunning()
    {
        QFETCH(QString, what);
        QFETCH(bool, remade);
        {
            SampleJournal j(*m_shell, *m_store);
            QVERIFY(j.start());
            DayRecorder rec(*m_store, 0, kSampler);
            rec.setJournal(&j);
            for (int i = 0; i < 10; ++i)
                rec.storeAndShow(sampleAt(3600 + i, 50.0f + i));
            j.flush();
            QCOMPARE(j.fileSize(), 16 + 10 * 36);

            if (what.startsWith("folder")) {
                QVERIFY(QDir(m_env->dataFolder()).removeRecursively());
                if (what.endsWith("again"))
                    QVERIFY(QDir().mkpath(m_env->dataFolder()));
            } else if (what == "journal") {
                QVERIFY(QFile::remove(journalPath()));
            } else if (what == "journal replaced") {
                QVERIFY(QFile::remove(journalPath()));
                m_env->writeFile("KVRJournal.dat", "someone's file");
            } else {
                QVERIFY(QDir(folder()).removeRecursively());
            }
            for (int i = 10; i < 15; ++i)
                rec.storeAndShow(sampleAt(3600 + i, 50.0f + i));
            j.flush();
            QVERIFY(QFileInfo(journalPath()).isFile());
            if (remade) {
                QVERIFY2(log().contains("Journal was removed or replaced while the program ran; a new one is started"),
                         log().constData());
                // The new journal holds what came after; what the lost one
                // held is written to the day file at once.
                QCOMPARE(SampleJournal::readEntries(journalPath()).size(), 5);
                QVERIFY(QFileInfo::exists(j.lockPath()));
                m_store->waitForWrites();
                QVERIFY(QFileInfo::exists(folder()));
                QCOMPARE(dayFile().mid(16 * 3609, 4), QByteArray::fromRawData("\0\0\x6c\x42", 4)); // 59.0
                if (what == "journal replaced")
                    QCOMPARE(QDir(m_env->dataFolder()).entryList({"KVRJournal.dat.*"}).size(), 1);
            } else {
                QCOMPARE(SampleJournal::readEntries(journalPath()).size(), 15);
            }
            if (what.startsWith("folder"))
                QVERIFY2(log().contains("The data folder was removed while the program ran; made again: "),
                         log().constData());
        }
        // A crash now: nothing of the fifteen seconds is lost.
        m_store->clear();
        SampleJournal again(*m_shell, *m_store);
        QVERIFY(again.start());
        m_store->waitForWrites();
        TASDataSet set(dayKey(kSampler, kDay), m_store->pathOf(dayKey(kSampler, kDay)));
        QVERIFY(set.load());
        for (int i = 0; i < 15; ++i)
            QCOMPARE(set.raw(3600 + i).LAeq, 50.0f + i);
    }

    // A disk that takes only part of a write: the journal and the day file
    // say the system's reason and the file, never "Unknown error".
    void fullDiskNamesTheReason()
    {
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        DayRecorder rec(*m_store, 0, kSampler);
        rec.setJournal(&j);
        for (int i = 0; i < 100; ++i)
            rec.storeAndShow(sampleAt(i, 50.0f));
        j.flush();
        QCOMPARE(j.fileSize(), 16 + 100 * 36);
        {
            FileSizeLimitScope full(16 + 100 * 36 + 50);
            for (int i = 100; i < 110; ++i)
                rec.storeAndShow(sampleAt(i, 51.0f));
            j.flush();
            QCOMPARE(j.fileSize(), 16 + 100 * 36);
            QCOMPARE(j.pendingEntries(), 10);
            QVERIFY(!m_store->saveAllDirty());
        }
        const QByteArray text = log();
        QVERIFY2(text.contains("Journal cannot be written (File too large (EFBIG)); the samples are kept in memory: "
                               + journalPath().toUtf8()),
                 text.constData());
        QVERIFY2(text.contains("Day file " + m_store->pathOf(dayKey(kSampler, kDay)).toUtf8()
                               + " not saved: File too large (EFBIG)"),
                 text.constData());
        QVERIFY(!text.contains("Unknown error"));
        // Room again: everything reaches the disk.
        j.flush();
        QCOMPARE(j.pendingEntries(), 0);
        QVERIFY(m_store->saveAllDirty());
        QVERIFY(log().contains("Journal written again: "));
    }

    // A journal whose last entry was cut off is not said to come from a
    // crash: a full disk cuts it off as well.
    void tornEndIsNotCalledACrash()
    {
        {
            SampleJournal j(*m_shell, *m_store);
            QVERIFY(j.start());
            DayRecorder rec(*m_store, 0, kSampler);
            rec.setJournal(&j);
            rec.storeAndShow(sampleAt(5, 50.0f));
            j.flush();
        }
        m_store->clear();
        QFile f(journalPath());
        QVERIFY(f.open(QIODevice::Append));
        f.write(SampleJournal::encodeEntry({kSampler, kDay, 6, TASSample()}).left(20));
        f.close();
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        QCOMPARE(j.lastReplay().tornBytes, 20);
        QVERIFY2(log().contains("20 bytes at the end were not a whole entry (the last write was cut off: the program "
                                "ended while it wrote, or the disk was full)"),
                 log().constData());
        QVERIFY(!log().contains("crash"));
    }
};

QTEST_GUILESS_MAIN(TestJournalStorage)
#include "tst_journalstorage.moc"
