// The nights the clock changes (Europe/Berlin, 2026): in autumn the hour
// 02:00-02:59 comes twice, in spring it never comes. Every second measured is
// followed from the intake through the day files (and their companion file
// of repeated seconds), the journal's replay, the export, the day chart's
// series and the exposure line, and the TCP lines.

#include "app/commandlineexport.h"
#include "base/appshell.h"
#include "base/clock.h"
#include "charts/chartexport.h"
#include "charts/daychartlogic.h"
#include "charts/metrics.h"
#include "data/daystore.h"
#include "data/daytime.h"
#include "data/intake.h"
#include "data/samplejournal.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "link/dsprecord.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <ctime>

using namespace kelvora;

namespace {
constexpr qint64 kHall = 1000;

struct Rig
{
    test::TestEnv te;
    AppShell shell{te.env()};
    test::FakePrompts prompts;
    TDeviceManager reg{shell, nullptr};
    DevicePanel panel{shell, reg, prompts};
    std::unique_ptr<DayStore> store;
    std::unique_ptr<SampleJournal> journal;
    std::unique_ptr<MeasurementIntake> intake;
    QList<QDateTime> tcp;

    Rig()
    {
        reg.AddDevice(1, "Hall", kHall, 0x1001, {}, false, 0, 60, 85, 1, {});
        panel.LoadDevicesToDevicePanel();
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
                     "<ROW Name=\"Hall\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\"1000\" AlarmLevelLow=\"60\" "
                     "AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"1\"/></ROWDATA></DATAPACKET>");
        start();
    }
    // A start of the program: a fresh store, the journal replayed into it.
    void start()
    {
        intake.reset();
        journal.reset();
        store = std::make_unique<DayStore>(te.dataFolder() + "AudioSamplerData");
        journal = std::make_unique<SampleJournal>(shell, *store);
        QVERIFY(journal->start());
        intake = std::make_unique<MeasurementIntake>(shell, panel, *store);
        intake->setJournal(journal.get());
        QObject::connect(intake.get(), &MeasurementIntake::sampleAccepted, [this](const AcceptedSample &a) {
            if (a.stored() && !a.interpolated)
                tcp << a.sample.time;
        });
    }
    // A crash: what the journal holds on disk stays, the day sets are gone.
    void crash()
    {
        journal->flush();
        store->clear();
        intake.reset();
        journal.reset();
        store.reset();
    }
    void feed(qint64 t, double laeq, bool moveClock = true)
    {
        if (moveClock)
            Clock::setNow(QDateTime::fromSecsSinceEpoch(t));
        const QByteArray r = encodeDspRecord(static_cast<uint32_t>(t), laeq, laeq - 3, laeq + 20, 0, 0, 0);
        intake->handleRecord(0x1001, reinterpret_cast<const uint8_t *>(r.constData()), static_cast<int>(r.size()));
    }
    QString dayPath(const QDate &day) const
    {
        return te.dataFolder() + "AudioSamplerData/KVR" + dayKey(kHall, day) + ".dat";
    }
    QStringList logLines(const QString &containing) const
    {
        QStringList out;
        for (const QString &l : QString::fromUtf8(te.readFile("KVRLog.txt")).split(QLatin1Char('\n')))
            if (l.contains(containing))
                out << l;
        return out;
    }
    float levelAt(qint64 t) const
    {
        return TASDataManager(*store, kHall).levelAt(QDateTime::fromSecsSinceEpoch(t));
    }
};

// A level that names its second: the 0.1 dB steps of the wire.
double levelOf(qint64 k)
{
    return 50.0 + static_cast<double>(k % 397) / 10.0;
}

float floatAt(const QByteArray &b, qint64 offset)
{
    const quint32 v = qFromLittleEndian<quint32>(b.constData() + offset);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// "2026-10-25T02:05:00+01:00": the local time with its offset from UTC.
QString isoWithOffset(const QDateTime &t)
{
    const int off = t.offsetFromUtc();
    return t.toString("yyyy-MM-ddTHH:mm:ss")
           + QString::asprintf("%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 3600, std::abs(off) / 60 % 60);
}

qint64 startOf(const QDate &day)
{
    return QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
}
} // namespace

class TestClockChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        TTimer::setManualMode(true);
    }
    void cleanup() { Clock::useSystemClock(); }

    void theLayoutOfTheDay()
    {
        const DayLayout autumn = dayLayout(QDate(2026, 10, 25));
        QCOMPARE(autumn.length, 90000);
        QCOMPARE(autumn.repeatFirst(), 7200);
        QCOMPARE(autumn.repeatCount(), 3600);
        QCOMPARE(autumn.offsetBefore, 7200);
        QCOMPARE(autumn.offsetAfter, 3600);
        QCOMPARE(isoWithOffset(autumn.timeOfSlot(2 * 3600 + 300)), "2026-10-25T02:05:00+02:00");
        QCOMPARE(isoWithOffset(autumn.timeOfSlot(kRepeatBase + 2 * 3600 + 300)), "2026-10-25T02:05:00+01:00");
        QCOMPARE(isoWithOffset(autumn.timeOfSlot(3 * 3600 + 300)), "2026-10-25T03:05:00+01:00");
        QVERIFY(!autumn.timeOfSlot(kRepeatBase + 4 * 3600).isValid());
        const DayLayout spring = dayLayout(QDate(2026, 3, 29));
        QCOMPARE(spring.length, 82800);
        QCOMPARE(spring.gapFirst(), 7200);
        QCOMPARE(spring.gapCount(), 3600);
        QVERIFY(!spring.timeOfSlot(2 * 3600 + 300).isValid());
        QCOMPARE(isoWithOffset(spring.timeOfSlot(3 * 3600 + 300)), "2026-03-29T03:05:00+02:00");
        const DayLayout plain = dayLayout(QDate(2026, 6, 10));
        QVERIFY(!plain.hasChange());
        QCOMPARE(plain.length, kSecondsPerDay);
        for (const QDate &d : {QDate(2026, 10, 25), QDate(2026, 3, 29), QDate(2026, 6, 10)}) {
            const DayLayout l = dayLayout(d);
            for (int e = 0; e < l.length; e += 7) {
                const int slot = l.slotOfElapsed(e);
                QCOMPARE(l.elapsedOfSlot(slot), e);
                QCOMPARE(slotOf(QDateTime::fromSecsSinceEpoch(l.startSecs + e)), slot);
            }
        }
    }

    void throughTheNight_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("dayLength");
        QTest::addColumn<int>("repeated");
        QTest::newRow("autumn: 02:00-02:59 twice") << QDate(2026, 10, 25) << 90000 << 3600;
        QTest::newRow("spring: no 02:00-02:59") << QDate(2026, 3, 29) << 82800 << 0;
    }
    void throughTheNight()
    {
        QFETCH(QDate, day);
        QFETCH(int, dayLength);
        QFETCH(int, repeated);
        QCOMPARE(dayLayout(day).length, dayLength);
        Rig rig;
        const qint64 start = startOf(day);
        // Six true hours from midnight, a record a second, live.
        const int seconds = 6 * 3600;
        // The first half reaches the day files (a clean stop); the second
        // half only the journal (a crash), replayed at the next start.
        const int half = seconds / 2 + 1800; // past the change in both seasons
        for (int k = 0; k < half; ++k)
            rig.feed(start + k, levelOf(k));
        QVERIFY(rig.store->saveAllDirty());
        rig.journal->flush();
        for (int k = half; k < seconds; ++k)
            rig.feed(start + k, levelOf(k));
        QCOMPARE(rig.intake->futureRecords(), 0);
        rig.crash();
        rig.start();
        QVERIFY(rig.journal->lastReplay().entries > 0);
        QVERIFY(rig.journal->lastReplay().saved);

        // TCP lines: one per second, in true order, at its true moment.
        QCOMPARE(rig.tcp.size(), seconds);
        for (int k = 0; k < seconds; ++k)
            QCOMPARE(rig.tcp[k].toSecsSinceEpoch(), start + k);

        // The day file keeps its size; the repeated hour lies beside it.
        QFile dayFile(rig.dayPath(day));
        QVERIFY(dayFile.open(QIODevice::ReadOnly));
        const QByteArray bytes = dayFile.readAll();
        QCOMPARE(bytes.size(), 1382400);
        const QString repeatPath = TASDataSet::repeatPathOf(rig.dayPath(day));
        QCOMPARE(QFile::exists(repeatPath), repeated > 0);
        QByteArray repeat;
        if (repeated > 0) {
            QFile f(repeatPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            repeat = f.readAll();
            QCOMPARE(repeat.size(), 16 + repeated * 16);
            QCOMPARE(repeat.left(4), QByteArray("KVRR"));
            QCOMPARE(qFromLittleEndian<quint32>(repeat.constData() + 8), 7200u);
            QCOMPARE(qFromLittleEndian<quint32>(repeat.constData() + 12), static_cast<quint32>(repeated));
        }
        const DayLayout layout = dayLayout(day);
        for (int k = 0; k < seconds; ++k) {
            const int slot = layout.slotOfElapsed(k);
            const float expected = static_cast<float>(levelOf(k));
            const float stored = slot >= kRepeatBase ? floatAt(repeat, 16 + (slot - kRepeatBase - 7200) * 16)
                                                     : floatAt(bytes, slot * 16);
            if (qAbs(stored - expected) > 0.01f)
                QFAIL(qPrintable(QStringLiteral("second %1 (slot %2): %3 stored, %4 sent")
                                     .arg(k)
                                     .arg(slot)
                                     .arg(stored)
                                     .arg(expected)));
        }
        // The hour that never came holds nothing.
        for (int s = 7200; s < 10800 && repeated == 0; ++s)
            QCOMPARE(floatAt(bytes, s * 16), 0.0f);

        // The day read through the data layer: every second once, in order.
        TASDataManager manager(*rig.store, kHall);
        const QVector<StoredSecond> all = manager.secondsOfDay(day);
        QCOMPARE(all.size(), seconds);
        for (int k = 0; k < seconds; ++k) {
            QCOMPARE(all[k].secs, start + k);
            QCOMPARE(all[k].time().toSecsSinceEpoch(), start + k);
            QCOMPARE(all[k].utcOffset, all[k].time().offsetFromUtc());
            QVERIFY(qAbs(all[k].record.LAeq - static_cast<float>(levelOf(k))) < 0.01f);
        }

        // The day chart's series and its exposure line: true moments.
        const daychart::SpanData span =
            daychart::loadSpan(manager, QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0)));
        QVERIFY(span.hasFile);
        QCOMPARE(span.keys.size(), seconds);
        for (int k = 0; k < seconds; ++k)
            QCOMPARE(span.keys[k], static_cast<double>(start + k));
        QCOMPARE(span.lastSample, static_cast<double>(start + seconds - 1));
        const QVector<ExposurePoint> exposure = exposureLine(manager, day, QDateTime(day, QTime(0, 0)),
                                                             QDateTime(day, QTime(23, 59, 59)),
                                                             ExchangeCurve::select(1, {}));
        QVERIFY(exposure.size() > seconds - 10);
        for (int i = 0; i < exposure.size(); ++i) {
            const ExposurePoint &p = exposure[i];
            QVERIFY(i == 0 || p.secs > exposure[i - 1].secs);
            QCOMPARE(secondOfDay(QDateTime::fromSecsSinceEpoch(p.secs)), p.second);
        }
        QCOMPARE(exposure.last().secs, start + seconds - 1);

        // The export, from the command line: a row per second, in order,
        // each with its offset from UTC.
        CommandLineExport exp;
        exp.device = "Hall";
        exp.date = day.toString(Qt::ISODate);
        exp.output = rig.te.appData() + "/night.csv";
        QString message;
        QCOMPARE(exp.run(rig.te.dataFolder(), &message), 0);
        QFile csv(exp.output);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csv.readAll().split('\n');
        QCOMPARE(rows.size(), seconds + 2); // header, rows, the end of the last line
        for (int k = 0; k < seconds; ++k) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(start + k);
            const QByteArray expected =
                isoWithOffset(t).toLatin1() + ',' + QByteArray::number(levelOf(k), 'f', 1);
            if (rows[k + 1] != expected)
                QFAIL(qPrintable(QStringLiteral("row %1: %2, not %3").arg(k).arg(rows[k + 1], expected)));
        }
        if (repeated > 0) {
            QVERIFY(rows.contains("2026-10-25T02:05:00+02:00,85.4"));
            QVERIFY(rows.contains("2026-10-25T02:05:00+01:00,88.1"));
            QVERIFY(rows.contains("2026-10-25T03:05:00+01:00,51.1"));
        } else {
            QVERIFY(rows.contains("2026-03-29T03:05:00+02:00,85.4"));
        }
        // A wall-clock range takes both comings of a repeated minute.
        exp.from = "02:05";
        exp.to = "02:05:09";
        QCOMPARE(exp.run(rig.te.dataFolder(), &message), 0);
        QFile part(exp.output);
        QVERIFY(part.open(QIODevice::ReadOnly));
        QCOMPARE(part.readAll().count('\n'), 1 + (repeated > 0 ? 20 : 0));
    }

    // A companion file that cannot be read is never saved over; its day's
    // new seconds wait in memory, as they do for an unreadable day file.
    void aDamagedCompanionIsKept()
    {
        test::TestEnv te;
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        const QDate day(2026, 10, 25);
        const QString path = te.dataFolder() + "AudioSamplerData/KVR" + dayKey(kHall, day) + ".dat";
        const QString repeatPath = TASDataSet::repeatPathOf(path);
        QVERIFY(repeatPath.endsWith("KVR1000-25-10-2026.rep"));
        const QByteArray junk("KVRR\x01\x00\x10\x00 not a whole header");
        QFile f(repeatPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(junk);
        f.close();
        TASDataSet set(dayKey(kHall, day), path);
        QCOMPARE(set.loadFile(), TASDataSet::LoadResult::Unreadable);
        QVERIFY2(set.lastError().contains(repeatPath), qPrintable(set.lastError()));
        set.store(kRepeatBase + 7300, 70.0f, 67.0f, 90.0f, 0, 0, 0);
        set.store(7300, 71.0f, 68.0f, 91.0f, 0, 0, 0);
        QVERIFY(!set.save());
        QFile again(repeatPath);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), junk);
        QVERIFY(!QFile::exists(path));
        // Once it is gone (moved aside by hand), the day is written whole.
        QVERIFY(QFile::rename(repeatPath, repeatPath + ".old"));
        QVERIFY(set.save());
        TASDataSet back(dayKey(kHall, day), path);
        QCOMPARE(back.loadFile(), TASDataSet::LoadResult::Loaded);
        QCOMPARE(back.levelAt(7300), 71.0f);
        QCOMPARE(back.levelAt(kRepeatBase + 7300), 70.0f);
        QCOMPARE(back.repeatFirst(), 7300);
        QCOMPARE(QFileInfo(path).size(), 1382400);
    }

    // The controller's clock is set every 15 s: a record a minute ahead is
    // a sound one late in a bad radio spell; further ahead it is a wild clock.
    void recordsFromTheFutureAreRefused()
    {
        Rig rig;
        const qint64 now = QDateTime(QDate(2026, 6, 10), QTime(10, 0)).toSecsSinceEpoch();
        Clock::setNow(QDateTime::fromSecsSinceEpoch(now));
        const qint64 year2100 = QDateTime(QDate(2100, 1, 1), QTime(12, 0)).toSecsSinceEpoch();
        rig.feed(now + MeasurementIntake::kMaxAheadSecs, 70.0, false);
        rig.feed(now + MeasurementIntake::kMaxAheadSecs + 1, 71.0, false);
        for (int i = 0; i < 3; ++i)
            rig.feed(year2100 + i, 72.0, false);
        QCOMPARE(rig.intake->futureRecords(), 4);
        QCOMPARE(rig.tcp.size(), 1);
        QVERIFY(rig.store->saveAllDirty());
        QVERIFY(rig.levelAt(now + MeasurementIntake::kMaxAheadSecs) > 69.0f);
        QCOMPARE(rig.levelAt(now + MeasurementIntake::kMaxAheadSecs + 1), 0.0f);
        QVERIFY(!QFile::exists(rig.dayPath(QDate(2100, 1, 1))));
        // Logged once per device and hour.
        QCOMPARE(rig.logLines("ahead of the PC's clock").size(), 1);
        QVERIFY(rig.logLines("ahead of the PC's clock").first().contains("00:00:00:00:00:00:03:e8"));
        Clock::setNow(QDateTime::fromSecsSinceEpoch(now + 1800));
        rig.feed(year2100, 72.0, false);
        QCOMPARE(rig.logLines("ahead of the PC's clock").size(), 1);
        Clock::setNow(QDateTime::fromSecsSinceEpoch(now + 3600));
        rig.feed(year2100, 72.0, false);
        QCOMPARE(rig.logLines("ahead of the PC's clock").size(), 2);
        QCOMPARE(rig.intake->futureRecords(), 6);
    }

    // Steps of the PC's clock are logged with their size; after a step back
    // the seconds stored before it are not saved over.
    void stepsOfThePcClock()
    {
        Rig rig;
        qint64 steady = 0;
        rig.intake->setSteadyClock([&steady] { return steady; });
        qint64 now = QDateTime(QDate(2026, 6, 10), QTime(10, 0)).toSecsSinceEpoch();
        auto tick = [&](qint64 wallStepSecs) {
            steady += 1000;
            now += 1 + wallStepSecs;
            Clock::setNow(QDateTime::fromSecsSinceEpoch(now));
            QVERIFY(rig.intake->ClockWatchTimer.fire());
        };
        Clock::setNow(QDateTime::fromSecsSinceEpoch(now));
        QVERIFY(rig.intake->ClockWatchTimer.fire());
        tick(0);
        tick(2); // within the tolerance
        QCOMPARE(rig.intake->clockSteps(), 0);
        tick(5);
        QCOMPARE(rig.intake->clockSteps(), 1);
        QCOMPARE(rig.logLines("jumped forwards by 5.0 s").size(), 1);

        // Ten seconds stored live, then the clock goes back 30 s.
        const qint64 first = now;
        for (int i = 0; i < 10; ++i) {
            rig.feed(first + i, 60.0 + i, false);
            tick(0);
        }
        tick(-30);
        QCOMPARE(rig.intake->clockSteps(), 2);
        QCOMPARE(rig.logLines("set back by 30.0 s").size(), 1);
        // The controller, set back too, sends the same seconds again.
        for (int i = 0; i < 10; ++i)
            rig.feed(first + i, 90.0, false);
        QCOMPARE(rig.intake->relivedRecords(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(rig.levelAt(first + i), static_cast<float>(60.0 + i));
        QCOMPARE(rig.logLines("is stored already").size(), 1);
        // A second of that span not stored yet is taken.
        rig.feed(first - 10, 80.0, false);
        QCOMPARE(rig.levelAt(first - 10), 80.0f);
        QCOMPARE(rig.intake->relivedRecords(), 10);
    }
};

QTEST_GUILESS_MAIN(TestClockChange)
#include "tst_clockchange.moc"
