/*
 * Feeds hand-built device records into the intake and checks what comes out: decoded fields,
 * stored seconds, announcements, counters and progress. A rig joins a temporary environment, two
 * registered devices, a panel and a day store to one intake, and listens to its signals. The tests
 * push bytes in by short address or samples by long address, then look at the recorders, the panel
 * and the collected announcements. The clock is pinned before each test because a sample's age
 * decides whether it counts as live, as history or as too old. Timers are moved on by hand, so no
 * test waits in real time.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttranslate.h"
#include "data/daystore.h"
#include "calibration/calibrationcore.h"
#include "link/dsprecord.h"
#include "data/intake.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

namespace {
// Writes one two-byte level field, for records built field by field rather than by
// encodeDspRecord, as in the fast record test.
void putField(uint8_t *p, int type, double level)
{
    putLevelField(p, type, level);
}

// Builds a complete timed record. The time is narrowed to 32-bit epoch seconds, and the last three
// arguments default to 0 so that most tests name only time and levels.
QByteArray dsp(qint64 t, double laeq, double level2, double lcpeak, int mode = 0, int aux = 0, int range = 0)
{
    return encodeDspRecord(static_cast<uint32_t>(t), laeq, level2, lcpeak, mode, aux, range);
}

// Everything one test needs, built anew in each test so that no counter, timer or stored second
// carries over. Member order matters: each member is constructed from those above it, and
// destruction runs the other way, so the intake goes before the store, panel and shell it was
// given.
struct Rig
{
    test::TestEnv te;
    AppShell shell{te.env()};
    test::FakePrompts prompts;
    TDeviceManager reg{shell, nullptr};
    DevicePanel panel{shell, reg, prompts};
    DayStore store{te.dataFolder() + "AudioSamplerData"};
    MeasurementIntake intake{shell, panel, store};
    // References to the intake's own timers, so a test sees their live state and interval.
    TTimer &progress = intake.CCHistoryDataProgressBarTimer;
    TTimer &clear = intake.ClearProgressBarTimer;
    // One line per stored second that arrived, starting with H for history or L for live; stored
    // holds the panel position of the same second at the same index.
    QStringList tcp;
    QList<int> stored;
    int discoveries = 0;

    // Devices are registered before the panel loads them, which gives Hall (1000, short 0x1001)
    // position 0 and Shop (2000, short 0x1002) position 1. The tests rely on these positions.
    Rig()
    {
        reg.AddDevice(1, "Hall", 1000, 0x1001, {}, false, 0, 60, 85, 1, {});
        reg.AddDevice(1, "Shop", 2000, 0x1002, {}, false, 0, 60, 85, 1, {});
        panel.LoadDevicesToDevicePanel();
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        // The seconds that arrived (not those filled in between them).
        QObject::connect(&intake, &MeasurementIntake::sampleAccepted, [this](const AcceptedSample &a) {
            // Levels from fast records are announced but not stored, so they are left out here as
            // well.
            if (!a.stored() || a.interpolated)
                return;
            tcp << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(a.sample.history ? "H" : "L")
                       .arg(a.sample.laeq)
                       .arg(a.sample.lcpeak)
                       .arg(a.longAddress)
                       .arg(a.sample.time.toString(Qt::ISODate));
            stored << a.position;
        });
        QObject::connect(&intake, &MeasurementIntake::discoveryRequested, [this] { ++discoveries; });
    }
    void feed(uint16_t a, const QByteArray &r)
    {
        // The intake gets a bare pointer and length, as there is no link layer in the rig; r stays
        // alive for the whole call.
        intake.handleRecord(a, reinterpret_cast<const uint8_t *>(r.constData()), static_cast<int>(r.size()));
    }
};

const QDateTime kNow(QDate(2026, 6, 10), QTime(10, 0, 0));
} // namespace

class TestIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Local time must equal UTC: the tests mix local QDateTime values with epoch seconds, and
        // expect 86400 seconds back to be the same wall time the day before. tzset makes the C
        // library take up the changed variable.
        qputenv("TZ", "UTC");
        tzset();
    }
    void init() { Clock::setNow(kNow); }
    // Runs after a failed test too, so a pinned time never outlasts the test that set it.
    void cleanup() { Clock::useSystemClock(); }

    void decoder_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<float>("laeq");
        QTest::addColumn<float>("level2");
        QTest::addColumn<float>("lcpeak");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("aux");
        QTest::addColumn<int>("range");
        // 64.5 dB is 645 tenths, or 0x285: the low digit 5 sits in the upper half of 0x51, the
        // rest is 0x28, and the lower half, 1, marks the field as LAeq.
        QTest::newRow("0x51 0x28 is LAeq 64.5")
            << QByteArray::fromHex("DC00000000512800000000" "0000") << 64.5f << 0.0f << 0.0f << 0 << 0 << 0;
        QTest::newRow("three fields") << dsp(0, 70.3, 67.0, 95.5) << 70.3f << 67.0f << 95.5f << 0 << 0 << 0;
        // The fourth field (bytes 11-12) is decoded too and overrides LAeq;
        // the status bits come from the same bytes.
        QTest::newRow("fourth field overrides")
            << QByteArray::fromHex("DC000000005128" "0000" "0000" "F1" "02") << 4.7f << 0.0f << 0.0f << 3 << 3 << 2;
        // Three different values, so that swapped status fields would show; LAeq staying at 50
        // shows that these status bits are not taken for a level.
        QTest::newRow("status bits") << dsp(0, 50, 0, 0, 1, 2, 3) << 50.0f << 0.0f << 0.0f << 1 << 2 << 3;
        // Codes 5 and 6 carry the same digits as the 64.5 dB row, so a decoder that took them for
        // a level would give something other than 0.
        QTest::newRow("unknown type codes ignored")
            << QByteArray::fromHex("DC00000000" "5528" "5628" "0000" "0000") << 0.0f << 0.0f << 0.0f << 0 << 0 << 0;
    }
    void decoder()
    {
        QFETCH(QByteArray, record);
        QFETCH(float, laeq);
        QFETCH(float, level2);
        QFETCH(float, lcpeak);
        QFETCH(int, mode);
        QFETCH(int, aux);
        QFETCH(int, range);
        DspFields f;
        QVERIFY(decodeDspRecord(reinterpret_cast<const uint8_t *>(record.constData()),
                                static_cast<int>(record.size()), &f));
        QCOMPARE(f.laeq, laeq);
        QCOMPARE(f.level2, level2);
        QCOMPARE(f.lcpeak, lcpeak);
        // The casts match the int columns: QCOMPARE needs the same type on both sides.
        QCOMPARE(int(f.mode), mode);
        QCOMPARE(int(f.aux), aux);
        QCOMPARE(int(f.range), range);
    }

    // Each limit is tested on both sides. Ages are in seconds: 30 days are 30 * 86400 = 2592000,
    // and exactly that age is already too old, as exactly 150 dB is already too loud.
    void acceptanceEdges_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<double>("laeq");
        QTest::addColumn<double>("lcpeak");
        QTest::addColumn<QString>("expected"); // "" dropped, else L or H
        QTest::newRow("10 s old is live") << qint64(10) << 60.0 << 80.0 << "L";
        QTest::newRow("11 s old is history") << qint64(11) << 60.0 << 80.0 << "H";
        QTest::newRow("30 days old dropped") << qint64(2592000) << 60.0 << 80.0 << "";
        QTest::newRow("a second younger kept") << qint64(2591999) << 60.0 << 80.0 << "H";
        QTest::newRow("150 dB dropped") << qint64(0) << 150.0 << 80.0 << "";
        QTest::newRow("149.9 dB kept") << qint64(0) << 149.9 << 80.0 << "L";
        QTest::newRow("peak of 150 dropped") << qint64(0) << 60.0 << 150.0 << "";
    }
    void acceptanceEdges()
    {
        QFETCH(qint64, age);
        QFETCH(double, laeq);
        QFETCH(double, lcpeak);
        QFETCH(QString, expected);
        Rig rig;
        rig.feed(0x1001, dsp(kNow.toSecsSinceEpoch() - age, laeq, 0, lcpeak));
        // The counter goes up for a refused sample too: it counts complete records received, not
        // seconds stored.
        QCOMPARE(rig.intake.sampleCounter(), 1);
        if (expected.isEmpty()) {
            QVERIFY(rig.tcp.isEmpty());
            return;
        }
        QCOMPARE(rig.tcp.size(), 1);
        QVERIFY(rig.tcp[0].startsWith(expected));
        // The ear follows live samples only.
        QCOMPARE(rig.panel.place(0)->levelText != "-", expected == "L");
    }

    void clampGapFillAndStore()
    {
        Rig rig;
        // The three records below are 5, 3 and 0 seconds old, all inside the 10 seconds that count
        // as live.
        const qint64 t0 = kNow.toSecsSinceEpoch() - 5;
        rig.feed(0x1001, dsp(t0, 30.0, 20.0, 70.0));
        QCOMPARE(rig.stored, QList<int>{0});
        // 30 dB arrived and 45 is announced: the level is raised to the floor before it is stored
        // and sent on. The peak of 70 is unchanged.
        QCOMPARE(rig.tcp[0], QString("L 45 70 1000 2026-06-10T09:59:55"));
        // The sample is in the store when it is announced.
        QCOMPARE(rig.intake.existingRecorder(0)->manager().levelAt(QDateTime::fromSecsSinceEpoch(t0)), 45.0f);
        rig.feed(0x1001, dsp(t0 + 2, 65.0, 60.0, 90.0));
        rig.feed(0x1001, dsp(t0 + 5, 70.0, 60.0, 90.0));
        DayRecorder *r = rig.intake.existingRecorder(0);
        TASDataManager &m = r->manager();
        const QDateTime base = QDateTime::fromSecsSinceEpoch(t0);
        QCOMPARE(m.levelAt(base), 45.0f);
        // The mean uses the raised level: (45 + 65) / 2 = 55, where the received 30 would have
        // given 47.5.
        QCOMPARE(m.levelAt(base.addSecs(1)), 55.0f); // mean of 45 and 65
        // The peak is averaged in the same way: (70 + 90) / 2 = 80.
        QCOMPARE(m.recordAt(base.addSecs(1)).LCpeak, 80.0f);
        QCOMPARE(m.levelAt(base.addSecs(2)), 65.0f);
        QCOMPARE(m.levelAt(base.addSecs(3)), 0.0f);   // a gap of two stays empty
        QCOMPARE(m.levelAt(base.addSecs(4)), 0.0f);
        QCOMPARE(rig.stored, (QList<int>{0, 0, 0}));  // one announcement per record
        QVERIFY(rig.panel.place(0)->silenceTimer->enabled());
        QCOMPARE(rig.panel.place(0)->levelText, QString("70"));
    }

    // History of an older day arriving between live seconds (as after a PC
    // outage) never fills a second with a mean of two different days.
    void gapFillStaysWithinADay()
    {
        // Yesterday's 10:00:01 arrives right after today's 09:59:59. By time of day alone they are
        // 2 seconds apart, 35999 and 36001, and look like a single missing second at 36000.
        // Filling it would put (90 + 62) / 2 = 76 at 10:00:00 of one of the two days, so both are
        // checked: yesterday keeps its 61 and today stays empty.
        Rig rig;
        const qint64 now = kNow.toSecsSinceEpoch();
        const qint64 yesterday = now - 86400;
        rig.feed(0x1001, dsp(yesterday - 1, 60.0, 50.0, 80.0)); // history, in time order
        rig.feed(0x1001, dsp(yesterday, 61.0, 50.0, 80.0));
        rig.feed(0x1001, dsp(now - 1, 90.0, 50.0, 100.0));      // a live second between
        rig.feed(0x1001, dsp(yesterday + 1, 62.0, 50.0, 80.0)); // two seconds of the day after the live one
        TASDataManager &m = rig.intake.existingRecorder(0)->manager();
        QCOMPARE(m.levelAt(QDateTime::fromSecsSinceEpoch(yesterday)), 61.0f);
        QCOMPARE(m.levelAt(QDateTime::fromSecsSinceEpoch(yesterday + 1)), 62.0f);
        QCOMPARE(m.levelAt(QDateTime::fromSecsSinceEpoch(now)), 0.0f);
    }

    void unknownDevicesStartADiscovery()
    {
        Rig rig;
        rig.shell.setDisplayTextInStatusBar(true);
        // Twenty records from an unknown address are only counted; the next one asks for a
        // discovery and sets the count back to 0, so another request takes a new run of records.
        for (int i = 0; i < 20; ++i)
            rig.feed(0x7777, dsp(kNow.toSecsSinceEpoch(), 60, 0, 70));
        QCOMPARE(rig.discoveries, 0);
        // The short address is shown in decimal: 0x7777 is 30583.
        QCOMPARE(rig.shell.statusText(), QString("Data from unknown device 30583"));
        rig.feed(0x7777, dsp(kNow.toSecsSinceEpoch(), 60, 0, 70));
        QCOMPARE(rig.discoveries, 1);
        QCOMPARE(rig.intake.unknownCounter(), 0);
        QCOMPARE(rig.shell.statusText(), TTranslate(rig.te.env()).Lookup("MainDialog", "|S3|"));
    }

    void shortAndForeignRecords()
    {
        Rig rig;
        // One byte short of a full record: it is counted apart and never reaches the sample
        // counter.
        rig.feed(0x1001, dsp(kNow.toSecsSinceEpoch(), 60, 0, 70).left(12));
        QCOMPARE(rig.intake.shortRecords(), 1);
        QCOMPARE(rig.intake.sampleCounter(), 0);
        // A first byte that starts no known record leaves no trace among the stored seconds.
        rig.feed(0x1001, QByteArray::fromHex("AA0102"));
        QVERIFY(rig.tcp.isEmpty());
    }

    void debugLine()
    {
        Rig rig;
        rig.shell.setDebugOn(true);
        QStringList lines;
        connect(&rig.shell, &AppShell::debugLineAdded, this, [&](const QString &l) { lines << l; });
        rig.feed(0x12, QByteArray::fromHex("BD000A"));
        // The sender is written in decimal (0x12 is 18), the bytes in hex without leading zeros,
        // so 0x0A appears as a.
        QCOMPARE(lines, QStringList{" DSP:    18  bd 0 a"});
    }

    void fastRecordTiming()
    {
        Rig rig;
        // The 420 ms are there to be ignored: the levels are timed from the start of the clock's
        // second, 25 ms apart.
        Clock::setNow(QDateTime(kNow.date(), QTime(10, 0, 7, 420)));
        QList<QPair<int, QTime>> got;
        connect(&rig.intake, &MeasurementIntake::sampleAccepted, this, [&](const AcceptedSample &a) {
            // A failed check in here leaves only the lambda; the test is still marked as failed.
            QVERIFY(!a.stored());
            QCOMPARE(a.origin, SampleOrigin::Fast);
            QCOMPARE(a.longAddress, 1000); // the sender, found by its short address
            got << qMakePair(int(a.sample.laeq), a.sample.time.time());
        });
        QByteArray r = QByteArray::fromHex("BD0000");
        for (int i = 0; i < 5; ++i) {
            QByteArray f(2, 0);
            // The .9 shows that the fraction survives decoding: 60.9 cut to int is 60, while a
            // level already rounded to whole dB would give 61.
            putField(reinterpret_cast<uint8_t *>(f.data()), 1, 60.0 + i + 0.9);
            r += f;
        }
        // Half a field must not become a sixth level.
        r += char(0x55); // odd trailing byte
        rig.feed(0x1001, r);
        QCOMPARE(got.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(got[i].first, 60 + i);
            QCOMPARE(got[i].second, QTime(10, 0, 7, 25 * i));
        }
        // 41 levels: the counter wraps after 950 ms.
        got.clear();
        // 82 bytes are 41 fields. Index 38 is at 38 * 25 = 950 ms, and index 39 starts again at 0
        // instead of 975.
        rig.feed(0x1001, QByteArray::fromHex("BD0000") + QByteArray(82, 0));
        QCOMPARE(got[38].second.msec(), 950);
        QCOMPARE(got[39].second.msec(), 0);
    }

    // Follows the progress bar through its life: it counts history records, runs on to its end
    // once they stop coming, reports completion, and is cleared.
    void historyProgress()
    {
        Rig rig;
        // An empty file is enough for the day to count as present. It has to exist before the
        // first history record, after which the maximum is already set.
        QFile f(rig.store.pathOf(dayKey(1000, kNow.date().addDays(-1))));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const qint64 old = kNow.toSecsSinceEpoch() - 3600;
        rig.feed(0x1001, dsp(old, 60, 0, 70));
        // Two places: 15 days each, one file present: 29 missing days.
        QCOMPARE(rig.intake.progressMaximum(), 29 * 86400);
        QCOMPARE(rig.intake.progressValue(), 1);
        QVERIFY(rig.progress.enabled());
        // The first interval is the wait for more history; only when it runs out does the timer
        // switch to the quick 250 ms steps that fill the bar.
        QCOMPARE(rig.progress.interval(), 3000);
        rig.feed(0x1001, dsp(old + 1, 60, 0, 70));
        QCOMPARE(rig.intake.progressValue(), 2);
        // Set up before time moves, so the spy cannot miss the signal.
        QSignalSpy complete(&rig.intake, &MeasurementIntake::historyComplete);
        TTimer::advanceManual(3000);
        QCOMPARE(rig.progress.interval(), 250);
        // The rest is split into 20 whole steps: (2505600 - 2) / 20 = 125279, remainder dropped.
        // After 20 steps the bar stands at 2505582, 18 short of its maximum, so one more tick is
        // needed to reach the end, and it stops exactly there.
        const int step = (29 * 86400 - 2) / 20;
        QCOMPARE(rig.intake.progressValue(), 2 + step);
        TTimer::advanceManual(250 * 19);
        QCOMPARE(rig.intake.progressValue(), 2 + 20 * step);
        TTimer::advanceManual(250);
        QCOMPARE(rig.intake.progressValue(), 29 * 86400);
        // The bar filled up; the records that came are counted apart.
        QCOMPARE(complete.size(), 1);
        // The signal carries the number of records received, 2, not the bar's value.
        QCOMPARE(complete.at(0).at(0).toInt(), 2);
        QCOMPARE(rig.intake.historyRecords(), 2);
        QVERIFY(!rig.progress.enabled());
        QVERIFY(rig.clear.enabled());
        TTimer::advanceManual(6000);
        QCOMPARE(rig.intake.progressValue(), 0);
        QVERIFY(!rig.clear.enabled());
    }

    void daysWithData()
    {
        Rig rig;
        // The days are found by their files, even empty ones. The first and last day of the month
        // test its edges; the February file and the second device must not show up in the January
        // list.
        for (int d : {1, 15, 31}) {
            QFile f(rig.store.pathOf(dayKey(1000, QDate(2026, 1, d))));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile other(rig.store.pathOf(dayKey(1000, QDate(2026, 2, 1))));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QCOMPARE(rig.intake.daysWithData(1000, 2026, 1), (QList<int>{1, 15, 31}));
        QCOMPARE(rig.intake.daysWithData(2000, 2026, 1), QList<int>{});
    }

    void deliverByLongAddress()
    {
        Rig rig;
        Sample s;
        s.time = kNow.addDays(-2);
        s.laeq = 71.0f;
        s.history = true;
        rig.intake.deliverByLongAddress(2000, s);
        QCOMPARE(rig.intake.existingRecorder(1)->manager().levelAt(s.time), 71.0f);
        // An unknown long address raises the same counter as records from unknown short addresses.
        rig.intake.deliverByLongAddress(999, s);
        QCOMPARE(rig.intake.unknownCounter(), 1);
    }

    // Every accepted second is announced once, after it is in its day set,
    // with its origin; a refused record (unknown device, an invalid level,
    // too old) is never announced. A single missing second filled in is
    // announced as such, before the second that completed it.
    void acceptedSampleStream()
    {
        Rig rig;
        QList<AcceptedSample> got;
        QList<float> inStoreWhenAnnounced;
        connect(&rig.intake, &MeasurementIntake::sampleAccepted, this, [&](const AcceptedSample &a) {
            got << a;
            DayRecorder *r = rig.intake.existingRecorder(a.position);
            // Reads the store at the moment of the announcement; -1 stands for a recorder that
            // does not exist yet, which no stored level can be mistaken for.
            inStoreWhenAnnounced << (r ? r->manager().levelAt(a.sample.time) : -1.0f);
        });
        const qint64 now = kNow.toSecsSinceEpoch();
        rig.feed(0x1001, dsp(now, 66.0, 0, 90));             // live
        rig.feed(0x1002, dsp(now - 3600, 55.0, 0, 80));      // history
        // The history of the other device in between does not disturb this gap: it is judged per
        // device. A second slightly ahead of the clock still counts as live.
        rig.feed(0x1001, dsp(now + 2, 68.0, 0, 90));         // live; now + 1 is filled in between
        rig.feed(0x1003, dsp(now, 70.0, 0, 90));             // unknown device
        rig.feed(0x1001, dsp(now, 150.0, 0, 90));            // invalid level
        rig.feed(0x1001, dsp(now - 40 * 86400, 60.0, 0, 90)); // too old
        Sample meter;
        meter.time = kNow.addDays(-1);
        meter.laeq = 59.0f;
        meter.history = true;
        rig.intake.deliverByLongAddress(2000, meter);        // a meter's readout
        rig.intake.deliverByLongAddress(999, meter);         // a meter nobody knows

        // Eight deliveries, four of them refused, plus one second filled in.
        QCOMPARE(got.size(), 5);
        QCOMPARE(got[0].longAddress, 1000);
        QCOMPARE(got[0].shortAddress, 0x1001);
        QCOMPARE(got[0].position, 0);
        QCOMPARE(got[0].origin, SampleOrigin::Live);
        QCOMPARE(got[0].sample.laeq, 66.0f);
        QCOMPARE(got[1].longAddress, 2000);
        QCOMPARE(got[1].origin, SampleOrigin::History);
        QCOMPARE(got[2].sample.time, kNow.addSecs(1));
        QVERIFY(got[2].interpolated);
        QCOMPARE(got[3].sample.time, kNow.addSecs(2));
        QVERIFY(!got[3].interpolated);
        QCOMPARE(got[4].longAddress, 2000);
        // A meter's sample comes by long address, so there is no short address to report.
        QCOMPARE(got[4].shortAddress, -1);
        QCOMPARE(got[4].origin, SampleOrigin::Meter);
        // 67 is the filled second, the mean of 66 and 68, already in the store when it is
        // announced.
        QCOMPARE(inStoreWhenAnnounced, (QList<float>{66.0f, 55.0f, 67.0f, 68.0f, 59.0f}));
    }

    // The calibration target's live samples go to calibration with the level
    // as received (before the clamp to 45 dB); history and the meter's
    // download do not.
    void calibrationSampleAsReceived()
    {
        Rig rig;
        // Position 1 is the device with long address 2000; the same record from position 0 must
        // therefore yield nothing.
        rig.panel.setCalibrationTarget(1);
        QList<QPair<int, float>> got;
        connect(&rig.intake, &MeasurementIntake::sampleAccepted, this, [&](const AcceptedSample &a) {
            if (isCalibratorLevel(a, rig.panel))
                got << qMakePair(int(a.sample.mode), a.receivedLaeq);
        });
        rig.feed(0x1001, dsp(kNow.toSecsSinceEpoch(), 30.0, 0, 70, 1));
        QVERIFY(got.isEmpty());
        rig.feed(0x1002, dsp(kNow.toSecsSinceEpoch(), 30.0, 0, 70, 1));
        // Calibration sees the 30 dB as received, while the store holds 45 for the same second.
        QCOMPARE(got, (QList<QPair<int, float>>{{1, 30.0f}}));
        QCOMPARE(rig.intake.existingRecorder(1)->manager().levelAt(kNow), 45.0f);
        // Only 1 second old, so its age alone would let it pass for live; the way it was delivered
        // keeps it out.
        Sample s;
        s.time = kNow.addSecs(-1);
        s.laeq = 60.0f;
        rig.intake.deliverByLongAddress(2000, s);
        QCOMPARE(got.size(), 1);
        // History the controller sends after a gap is stored, but it is not
        // a level of the calibrator now.
        rig.feed(0x1002, dsp(kNow.toSecsSinceEpoch() - 60, 50.0, 0, 70, 0));
        QCOMPARE(rig.intake.existingRecorder(1)->manager().levelAt(kNow.addSecs(-60)), 50.0f);
        QCOMPARE(got.size(), 1);
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestIntake)
#include "tst_intake.moc"
