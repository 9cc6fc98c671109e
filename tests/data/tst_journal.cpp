// The journal of accepted samples: its format, its batches, its replay after
// a crash, and what it does with torn, damaged and foreign files.
#include "base/appshell.h"
#include "base/clock.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"
#include "data/samplejournal.h"
#include "support/testenv.h"

#include <QDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using namespace kelvora;

namespace {

const QDate kDay(2026, 6, 9);

QByteArray record(float laeq, float lcpeak, uint8_t mode = 0, uint8_t range = 0)
{
    QByteArray r(16, 0);
    auto put = [&](int off, float f) {
        quint32 v;
        std::memcpy(&v, &f, 4);
        qToLittleEndian(v, r.data() + off);
    };
    put(0, laeq);
    put(8, lcpeak);
    r[12] = static_cast<char>(mode);
    r[14] = static_cast<char>(range);
    return r;
}

Sample sampleAt(int second, float laeq)
{
    Sample s;
    s.time = QDateTime(kDay, QTime(0, 0)).addSecs(second);
    s.laeq = laeq;
    s.lcpeak = laeq + 20.0f;
    return s;
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<DayStore> m_store;

    QString folder() const { return m_env->dataFolder() + "AudioSamplerData/"; }
    QString journalPath() const { return m_env->dataFolder() + "KVRJournal.dat"; }
    QByteArray dayFile(qint64 la) const
    {
        QFile f(m_store->pathOf(dayKey(la, kDay)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray journalBytes() const { return m_env->readFile("KVRJournal.dat"); }
    // What a crash leaves behind: the day sets in memory are gone.
    void loseMemory() { m_store->clear(); }
    // A journal written by a run that then died: n seconds of sampler la.
    void crashedRun(qint64 la, int n, int firstSecond = 3600)
    {
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        DayRecorder rec(*m_store, 0, la);
        rec.setJournal(&j);
        for (int i = 0; i < n; ++i)
            rec.storeAndShow(sampleAt(firstSecond + i, 50.0f + i));
        j.flush();
        QCOMPARE(j.fileSize(), SampleJournal::kHeaderSize + n * SampleJournal::kEntrySize);
        loseMemory();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_shell = std::make_unique<AppShell>(m_env->env());
        QDir().mkpath(folder());
        m_store = std::make_unique<DayStore>(folder());
    }
    void cleanup()
    {
        m_store.reset();
        m_shell.reset();
        m_env.reset();
    }

    void checksumAndEntryLayout()
    {
        QCOMPARE(SampleJournal::crc32("123456789", 9), 0xCBF43926u); // the published check value
        const QByteArray h = SampleJournal::header();
        QCOMPARE(h.size(), 16);
        QVERIFY(h.startsWith("KVRJ\x01\0\0\0\x24\0\0\0"));

        SampleJournal::Entry e;
        e.longAddress = -0x0013A20040A1B2C3LL;
        e.day = QDate(2026, 12, 31);
        e.second = 86399;
        e.record.LAeq = 61.5f;
        e.record.Level2 = 2.0f;
        e.record.LCpeak = 99.25f;
        e.record.Mode = 1;
        e.record.Aux = 2;
        e.record.Range = 3;
        const QByteArray b = SampleJournal::encodeEntry(e);
        QCOMPARE(b.size(), 36);
        QCOMPARE(qFromLittleEndian<qint64>(b.constData()), e.longAddress);
        QCOMPARE(b.mid(8, 4), QByteArray("\xEA\x07\x0C\x1F"));
        QCOMPARE(qFromLittleEndian<quint32>(b.constData() + 12), 86399u);
        QCOMPARE(b.mid(16, 16).left(4), record(61.5f, 0).left(4));
        SampleJournal::Entry back;
        QVERIFY(SampleJournal::decodeEntry(b.constData(), &back));
        QCOMPARE(back.longAddress, e.longAddress);
        QCOMPARE(back.day, e.day);
        QCOMPARE(back.second, e.second);
        QCOMPARE(std::memcmp(&back.record, &e.record, 16), 0);

        // Every single flipped bit is noticed, and so are zeros and a bad second.
        for (int bit = 0; bit < 36 * 8; ++bit) {
            QByteArray bad = b;
            bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
            QVERIFY2(!SampleJournal::decodeEntry(bad.constData(), &back), qPrintable(QString::number(bit)));
        }
        QVERIFY(!SampleJournal::decodeEntry(QByteArray(36, 0).constData(), &back));
        // 86,400 + s: the second time round of wall second s (the hour the
        // clock repeats); beyond that no slot.
        e.second = 86400 + 7200;
        QVERIFY(SampleJournal::decodeEntry(SampleJournal::encodeEntry(e).constData(), &back));
        QCOMPARE(back.second, 86400 + 7200);
        e.second = 2 * 86400;
        QVERIFY(!SampleJournal::decodeEntry(SampleJournal::encodeEntry(e).constData(), &back));
    }

    // Entries wait in memory and reach the disk in one batch per flush.
    void entriesGoToDiskInOneBatchPerFlush()
    {
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        QCOMPARE(journalBytes(), SampleJournal::header());
        DayRecorder rec(*m_store, 0, 77);
        rec.setJournal(&j);
        rec.storeAndShow(sampleAt(100, 60.0f));
        rec.storeAndShow(sampleAt(102, 64.0f)); // 101 is filled in between
        QCOMPARE(j.pendingEntries(), 3);
        QCOMPARE(journalBytes().size(), 16);
        j.flush();
        QCOMPARE(j.pendingEntries(), 0);
        const QList<SampleJournal::Entry> entries = SampleJournal::readEntries(journalPath());
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].second, 100);
        QCOMPARE(entries[1].second, 102);
        QCOMPARE(entries[2].second, 101);
        QCOMPARE(entries[2].record.LAeq, 62.0f);
        QCOMPARE(entries[0].longAddress, qint64(77));
        QCOMPARE(entries[0].day, kDay);
        // Nothing new: nothing written.
        j.flush();
        QCOMPARE(journalBytes().size(), 16 + 3 * 36);
    }

    // A run that died before its write-back: the next start puts every
    // journaled second into the day file and cuts the journal.
    void replayAfterACrash()
    {
        crashedRun(42, 30);
        QVERIFY(dayFile(42).isEmpty()); // the write-back never came
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        QCOMPARE(j.lastReplay().entries, 30);
        QVERIFY(j.lastReplay().saved);
        QCOMPARE(journalBytes(), SampleJournal::header());
        const QByteArray day = dayFile(42);
        QCOMPARE(day.size(), 1382400);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(day.mid(16 * (3600 + i), 16), record(50.0f + i, 70.0f + i));
        QCOMPARE(day.mid(16 * 3630, 16), QByteArray(16, 0));
        QVERIFY(m_env->readFile("KVRLog.txt").contains("Journal replayed: 30 seconds into the day files"));
    }

    // Samples already in the day file are kept; the journal only adds.
    void replayKeepsTheDayFile()
    {
        TASDataManager m(*m_store, 43);
        m.storeSample(QDateTime(kDay, QTime(0, 0, 5)), 77.0f, 0, 88.0f, 1, 0, 2);
        QVERIFY(m_store->saveAllDirty());
        loseMemory();
        crashedRun(43, 3, 10);
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        const QByteArray day = dayFile(43);
        QCOMPARE(day.mid(16 * 5, 16), record(77.0f, 88.0f, 1, 2));
        QCOMPARE(day.mid(16 * 12, 16), record(52.0f, 72.0f));
    }

    // The end of a journal written while the process died, or space the file
    // system filled with zeros, is no entry: ignored, not misread.
    void tornEndIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("tail");
        SampleJournal::Entry e;
        e.longAddress = 44;
        e.day = kDay;
        e.second = 9;
        e.record.LAeq = 99.0f;
        QTest::newRow("half an entry") << SampleJournal::encodeEntry(e).left(20);
        QTest::newRow("all but the checksum") << SampleJournal::encodeEntry(e).left(32);
        QTest::newRow("zeros") << QByteArray(4096, 0);
        QTest::newRow("a whole entry with a bad checksum") << SampleJournal::encodeEntry(e).left(35) + "X";
    }
    void tornEndIsIgnored()
    {
        QFETCH(QByteArray, tail);
        crashedRun(44, 5);
        QFile f(journalPath());
        QVERIFY(f.open(QIODevice::Append));
        f.write(tail);
        f.close();
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        QCOMPARE(j.lastReplay().entries, 5);
        QCOMPARE(j.lastReplay().tornBytes, tail.size());
        QCOMPARE(j.lastReplay().damaged, 0);
        QVERIFY(j.lastReplay().keptAs.isEmpty());
        QCOMPARE(journalBytes(), SampleJournal::header());
        QCOMPARE(dayFile(44).mid(16 * 9, 16), QByteArray(16, 0)); // the torn entry's second stays empty
        QCOMPARE(dayFile(44).mid(16 * 3604, 16), record(54.0f, 74.0f));
    }

    // A damaged entry among good ones: skipped, the rest replayed, and the
    // journal kept aside before it is cut.
    void damagedEntryAmongGoodOnes()
    {
        crashedRun(45, 4);
        QByteArray bytes = journalBytes();
        bytes[16 + 36 + 17] = static_cast<char>(bytes[16 + 36 + 17] ^ 0x40); // second entry
        m_env->writeFile("KVRJournal.dat", bytes);
        Clock::setNow(QDateTime(QDate(2026, 6, 10), QTime(8, 0)));
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        Clock::useSystemClock();
        QCOMPARE(j.lastReplay().entries, 3);
        QCOMPARE(j.lastReplay().damaged, 1);
        QCOMPARE(j.lastReplay().keptAs, journalPath() + ".bad-20260610-080000");
        QCOMPARE(m_env->readFile("KVRJournal.dat.bad-20260610-080000"), bytes);
        QCOMPARE(journalBytes(), SampleJournal::header());
        const QByteArray day = dayFile(45);
        QCOMPARE(day.mid(16 * 3601, 16), QByteArray(16, 0));
        QCOMPARE(day.mid(16 * 3602, 16), record(52.0f, 72.0f));
    }

    // What is not a journal, or too large to replay at start, is kept aside
    // untouched and a new journal begins.
    void unusableJournalIsKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("foreign file") << "foreign" << "Journal is not a journal of this program, not replayed; kept as";
        QTest::newRow("far too large") << "large" << "Journal is larger than 268435456 bytes, not replayed; kept as";
        QTest::newRow("folder in its place") << "folder" << "Journal is a folder, not replayed; kept as";
    }
    void unusableJournalIsKeptAside()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        const QByteArray foreign = "this is somebody else's file, not a journal at all";
        if (kind == "foreign") {
            m_env->writeFile("KVRJournal.dat", foreign);
        } else if (kind == "large") {
            m_env->writeFile("KVRJournal.dat", SampleJournal::header());
            QFile f(journalPath());
            QVERIFY(f.resize(SampleJournal::kMaxReplayBytes + SampleJournal::kEntrySize)); // sparse
        } else {
            QVERIFY(QDir().mkpath(journalPath() + "/inside"));
        }
        Clock::setNow(QDateTime(QDate(2026, 6, 10), QTime(8, 0)));
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        Clock::useSystemClock();
        QCOMPARE(j.lastReplay().entries, 0);
        const QString aside = journalPath() + ".bad-20260610-080000";
        QCOMPARE(j.lastReplay().keptAs, aside);
        if (kind == "foreign")
            QCOMPARE(m_env->readFile("KVRJournal.dat.bad-20260610-080000"), foreign);
        else if (kind == "large")
            QCOMPARE(QFileInfo(aside).size(), SampleJournal::kMaxReplayBytes + SampleJournal::kEntrySize);
        else
            QVERIFY(QFileInfo(aside + "/inside").isDir());
        QCOMPARE(journalBytes(), SampleJournal::header());
        QVERIFY2(m_env->readFile("KVRLog.txt").contains(logged.toUtf8()), qPrintable(logged));
    }

    // A journal cut short inside its header was torn while it was made: it
    // never held an entry, so a new one begins in its place.
    void headerCutShort_data()
    {
        QTest::addColumn<int>("keep");
        QTest::newRow("empty") << 0;
        QTest::newRow("first byte") << 1;
        QTest::newRow("all but one byte") << int(SampleJournal::kHeaderSize - 1);
    }
    void headerCutShort()
    {
        QFETCH(int, keep);
        m_env->writeFile("KVRJournal.dat", SampleJournal::header().left(keep));
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        QCOMPARE(j.lastReplay().entries, 0);
        QVERIFY(j.lastReplay().keptAs.isEmpty());
        QCOMPARE(journalBytes(), SampleJournal::header());
    }

    // When a day file cannot be written at start, the journal keeps its
    // samples (and takes new ones after them) until it can.
    void journalIsKeptWhileADayFileCannotBeWritten()
    {
        crashedRun(46, 4);
        const QString dayPath = m_store->pathOf(dayKey(46, kDay));
        QVERIFY(QDir().mkpath(dayPath));
        {
            SampleJournal j(*m_shell, *m_store);
            QVERIFY(j.start());
            QCOMPARE(j.lastReplay().entries, 4);
            QVERIFY(!j.lastReplay().saved);
            QCOMPARE(j.fileSize(), 16 + 4 * 36);
            DayRecorder rec(*m_store, 0, 46);
            rec.setJournal(&j);
            rec.storeAndShow(sampleAt(7000, 80.0f));
            j.flush();
            j.close(); // nothing could be saved: not cut
            QCOMPARE(SampleJournal::readEntries(journalPath()).size(), 5);
        }
        loseMemory();
        QVERIFY(QDir().rmdir(dayPath));
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        QCOMPARE(j.lastReplay().entries, 5);
        QVERIFY(j.lastReplay().saved);
        QCOMPARE(dayFile(46).mid(16 * 7000, 16), record(80.0f, 100.0f));
        QCOMPARE(journalBytes(), SampleJournal::header());
    }

    // The journal is cut whenever every day set is on disk: with one
    // sampler, at each write-back.
    void cutWhenEverythingIsSaved()
    {
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        DayRecorder rec(*m_store, 0, 47);
        rec.setJournal(&j);
        for (int i = 0; i < 120; ++i)
            rec.storeAndShow(sampleAt(i, 55.0f));
        j.flush();
        QCOMPARE(j.fileSize(), 16 + 120 * 36);
        rec.storeAndShow(sampleAt(120, 55.0f)); // the 121st store writes the day
        m_store->waitForWrites();
        QVERIFY(m_store->allSaved());
        j.flush();
        QCOMPARE(j.fileSize(), 16);
        QCOMPARE(journalBytes(), SampleJournal::header());
        QCOMPARE(j.pendingEntries(), 0);
    }

    // Many samplers are seldom all saved at once: past its limit the
    // journal writes their day sets itself, and then cuts.
    void largeJournalWritesTheDaysAndIsCut()
    {
        SampleJournal j(*m_shell, *m_store);
        QVERIFY(j.start());
        j.setCheckpointBytes(16 + 50 * 36);
        DayRecorder a(*m_store, 0, 48), b(*m_store, 1, 49);
        a.setJournal(&j);
        b.setJournal(&j);
        for (int i = 0; i < 24; ++i) {
            a.storeAndShow(sampleAt(i, 60.0f));
            b.storeAndShow(sampleAt(i, 61.0f));
            j.flush();
        }
        QCOMPARE(j.fileSize(), 16 + 48 * 36);
        QVERIFY(dayFile(48).isEmpty());
        a.storeAndShow(sampleAt(24, 60.0f));
        b.storeAndShow(sampleAt(24, 61.0f));
        j.flush(); // 50 entries: both days asked to be written
        m_store->waitForWrites();
        QVERIFY(m_store->allSaved());
        j.flush(); // written: the journal is cut
        QCOMPARE(j.fileSize(), 16);
        QCOMPARE(dayFile(48).mid(16 * 24, 16), record(60.0f, 80.0f));
        QCOMPARE(dayFile(49).mid(16 * 24, 16), record(61.0f, 81.0f));
        a.storeAndShow(sampleAt(25, 60.0f));
        j.flush();
        QCOMPARE(j.fileSize(), 16 + 36);
    }

    // Samples keep coming while the day sets of a checkpoint are written:
    // once those writes are reported, the entries up to the checkpoint go and
    // the ones after it stay, and a crash then loses nothing.
    void checkpointKeepsWhatCameAfterIt()
    {
        {
            SampleJournal j(*m_shell, *m_store);
            QVERIFY(j.start());
            j.setCheckpointBytes(16 + 40 * 36);
            DayRecorder a(*m_store, 0, 50), b(*m_store, 1, 51);
            a.setJournal(&j);
            b.setJournal(&j);
            for (int i = 0; i < 20; ++i) {
                a.storeAndShow(sampleAt(i, 60.0f));
                b.storeAndShow(sampleAt(i, 61.0f));
            }
            j.flush(); // 40 entries: the checkpoint asks for both days
            const qint64 atCheckpoint = j.fileSize();
            QCOMPARE(atCheckpoint, 16 + 40 * 36);
            for (int i = 20; i < 23; ++i) {
                a.storeAndShow(sampleAt(i, 62.0f));
                b.storeAndShow(sampleAt(i, 63.0f));
            }
            m_store->waitForWrites();
            QVERIFY(!m_store->allSaved());
            j.flush(); // the six new entries stay, the forty before them go
            QCOMPARE(j.fileSize(), 16 + 6 * 36);
            const QList<SampleJournal::Entry> left = SampleJournal::readEntries(m_env->dataFolder() + "KVRJournal.dat");
            QCOMPARE(left.size(), 6);
            QCOMPARE(left.first().second, 20);
            a.storeAndShow(sampleAt(23, 64.0f));
            j.flush();
            QCOMPARE(j.fileSize(), 16 + 7 * 36);
        }
        // A crash now: what was cut is in the day files, the rest in the journal.
        m_store->clear();
        SampleJournal again(*m_shell, *m_store);
        QVERIFY(again.start());
        QCOMPARE(again.lastReplay().entries, 7);
        QCOMPARE(dayFile(50).mid(16 * 5, 4), record(60.0f, 80.0f).left(4));
        QCOMPARE(dayFile(50).mid(16 * 23, 4), record(64.0f, 84.0f).left(4));
        QCOMPARE(dayFile(51).mid(16 * 22, 4), record(63.0f, 83.0f).left(4));
    }

    void secondProcessKeepsNoJournal()
    {
        SampleJournal first(*m_shell, *m_store);
        QVERIFY(first.start());
        SampleJournal second(*m_shell, *m_store);
        QVERIFY(!second.start());
        QVERIFY(m_env->readFile("KVRLog.txt").contains("Journal in use by another process ("));
        second.append(1, kDay, 1, TASSample());
        QCOMPARE(second.pendingEntries(), 0);
        first.close();
        SampleJournal third(*m_shell, *m_store);
        QVERIFY(third.start());
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
