#include "base/clock.h"
#include "app/maincore.h"
#include "base/ttimer.h"
#include "data/asdataset.h"
#include "data/daysetcache.h"
#include "devices/devicemanager.h"
#include "sim/demonetwork.h"
#include "sim/simcontroller.h"
#include "sim/soundprofile.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace kelvora;

namespace {
using Place = SoundProfile::Place;

// Energy average of a profile's LAeq over [from, to) of a day.
double energyMean(const SoundProfile &p, const QDate &day, QTime from, QTime to)
{
    const qint64 a = QDateTime(day, from).toSecsSinceEpoch();
    const qint64 b = QDateTime(day, to).toSecsSinceEpoch();
    double sum = 0;
    for (qint64 t = a; t < b; ++t)
        sum += std::pow(10.0, p.at(t).laeq / 10.0);
    return 10.0 * std::log10(sum / static_cast<double>(b - a));
}

// Share of the seconds in [from, to) whose LAeq lies in [low, high].
double shareWithin(const SoundProfile &p, const QDate &day, QTime from, QTime to, double low, double high)
{
    const qint64 a = QDateTime(day, from).toSecsSinceEpoch();
    const qint64 b = QDateTime(day, to).toSecsSinceEpoch();
    int in = 0;
    for (qint64 t = a; t < b; ++t) {
        const double l = p.at(t).laeq;
        in += l >= low && l <= high;
    }
    return in / static_cast<double>(b - a);
}

// Minutes of [from, to) whose energy mean is at or above `level`.
int loudMinutes(const SoundProfile &p, const QDate &day, QTime from, QTime to, double level)
{
    int n = 0;
    for (QTime m = from; m < to; m = m.addSecs(60))
        n += energyMean(p, day, m, m.addSecs(60)) >= level;
    return n;
}

// Moves bytes between the simulated controller and Kelvora until done().
template <typename F>
bool pumpUntil(MainCore &core, F done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        core.link().Timer1Timer();
        QCoreApplication::processEvents();
        if (!done())
            QTest::qWait(1);
    }
    return done();
}

// Sends the held history through the line into Kelvora, a batch at a time,
// until Kelvora has taken every record.
bool deliverHistory(SimController &sim, MainCore &core)
{
    const qint64 before = core.intake().sampleCounter() - sim.historySent();
    QDeadlineTimer deadline(60000);
    while (!sim.historyDone() && !deadline.hasExpired()) {
        if (sim.pendingBytes() < SimController::kHistoryQueueBytes)
            sim.sendHistoryBatch(SimController::kHistoryBatch);
        core.link().Timer1Timer();
        QCoreApplication::processEvents();
    }
    return sim.historyDone()
           && pumpUntil(core, [&] { return core.intake().sampleCounter() == before + sim.historySent(); });
}

const QDate kWednesday(2026, 12, 9);
const QDate kSunday(2026, 12, 13);
} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }
    void cleanup()
    {
        Clock::useSystemClock();
        TTimer::setManualMode(false);
    }

    void profilesAreSeededAndRepeatable()
    {
        const qint64 start = QDateTime(kWednesday, QTime(5, 0)).toSecsSinceEpoch();
        for (int place = 0; place < SoundProfile::kPlaces; ++place) {
            const SoundProfile a(static_cast<Place>(place), 42), b(static_cast<Place>(place), 42);
            const SoundProfile other(static_cast<Place>(place), 43);
            int differ = 0;
            for (qint64 t = start; t < start + 4 * 3600; ++t) {
                const SoundProfile::Levels x = a.at(t), y = b.at(t);
                QCOMPARE(x.laeq, y.laeq);
                QCOMPARE(x.lcpeak, y.lcpeak);
                QCOMPARE(x.range, y.range);
                differ += std::abs(other.at(t).laeq - x.laeq) > 0.05;
            }
            QVERIFY2(differ > 3 * 3600, qPrintable(SoundProfile::name(static_cast<Place>(place))));
        }

        // The simulator's samplers measure their profile, live and as history.
        SimController::Options opt;
        opt.places = {Place::Office, Place::Workshop};
        opt.samplers = 3;
        opt.seed = 7;
        SimController one(-1, opt), two(-1, opt);
        QCOMPARE(one.devices()[0].place, Place::Office);
        QCOMPARE(one.devices()[1].place, Place::Workshop);
        QCOMPARE(one.devices()[2].place, Place::Office); // beyond the list: in turn
        for (qint64 t = start; t < start + 600; ++t)
            QCOMPARE(one.levelsOf(1, t).laeq, two.levelsOf(1, t).laeq);
    }

    // Levels within what such places measure, by time of day and weekday.
    void levelsByPlace_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("from");
        QTest::addColumn<QTime>("to");
        QTest::addColumn<double>("low");  // energy mean within [low, high]
        QTest::addColumn<double>("high");
        auto row = [](const char *name, Place p, QDate d, QTime a, QTime b, double low, double high) {
            QTest::newRow(name) << int(p) << d << a << b << low << high;
        };
        row("workshop early shift", Place::Workshop, kWednesday, QTime(7, 0), QTime(9, 30), 83, 93);
        row("workshop late shift", Place::Workshop, kWednesday, QTime(15, 0), QTime(17, 30), 83, 93);
        row("workshop lunch", Place::Workshop, kWednesday, QTime(10, 5), QTime(10, 25), 55, 70);
        row("workshop night", Place::Workshop, kWednesday, QTime(1, 0), QTime(4, 0), 44, 53);
        row("workshop Sunday", Place::Workshop, kSunday, QTime(9, 0), QTime(17, 0), 42, 55);
        row("canteen lunch", Place::Canteen, kWednesday, QTime(12, 0), QTime(12, 30), 72, 80);
        row("canteen breakfast", Place::Canteen, kWednesday, QTime(7, 30), QTime(8, 0), 66, 75);
        row("canteen afternoon", Place::Canteen, kWednesday, QTime(15, 0), QTime(16, 30), 57, 67);
        row("canteen night", Place::Canteen, kWednesday, QTime(1, 0), QTime(4, 0), 43, 50);
        row("canteen Sunday", Place::Canteen, kSunday, QTime(11, 0), QTime(14, 0), 43, 52);
        row("office morning", Place::Office, kWednesday, QTime(9, 0), QTime(11, 30), 50, 60);
        row("office lunch", Place::Office, kWednesday, QTime(12, 15), QTime(12, 45), 44, 52);
        row("office night", Place::Office, kWednesday, QTime(1, 0), QTime(5, 0), 40, 47);
        row("loading bay day", Place::LoadingBay, kWednesday, QTime(8, 0), QTime(18, 0), 64, 80);
        row("loading bay night", Place::LoadingBay, kWednesday, QTime(0, 0), QTime(4, 0), 46, 62);
        row("loading bay Sunday", Place::LoadingBay, kSunday, QTime(10, 0), QTime(16, 0), 48, 62);
    }
    void levelsByPlace()
    {
        QFETCH(int, place);
        QFETCH(QDate, day);
        QFETCH(QTime, from);
        QFETCH(QTime, to);
        QFETCH(double, low);
        QFETCH(double, high);
        for (uint64_t seed : {1ULL, 20261215ULL}) {
            const SoundProfile p(static_cast<Place>(place), seed);
            const double mean = energyMean(p, day, from, to);
            QVERIFY2(mean >= low && mean <= high, qPrintable(QString::number(mean, 'f', 1)));
        }
    }

    void levelsStayPlausible()
    {
        for (int place = 0; place < SoundProfile::kPlaces; ++place) {
            const SoundProfile p(static_cast<Place>(place), 5);
            const qint64 start = QDateTime(kWednesday, QTime(0, 0)).toSecsSinceEpoch();
            double lowest = 200, highest = 0;
            for (qint64 t = start; t < start + 86400; ++t) {
                const SoundProfile::Levels l = p.at(t);
                lowest = std::min(lowest, l.laeq);
                highest = std::max(highest, l.laeq);
                QVERIFY(l.lcpeak >= l.laeq && l.lcpeak <= 140.0);
                QCOMPARE(l.range, 0);
            }
            QVERIFY2(lowest >= 35.0 && highest <= 110.0,
                     qPrintable(QString("%1: %2 .. %3").arg(place).arg(lowest).arg(highest)));
        }
        // The office stays between 40 and 60 dB but for a few short peaks.
        const SoundProfile office(Place::Office, 5);
        QVERIFY(shareWithin(office, kWednesday, QTime(8, 30), QTime(17, 0), 40, 60) > 0.98);
        QVERIFY(shareWithin(office, kWednesday, QTime(8, 30), QTime(17, 0), 61, 80) > 0.0);
        // Trucks come to the loading bay on working days, rarely on Sunday.
        const SoundProfile bay(Place::LoadingBay, 5);
        QVERIFY(loudMinutes(bay, kWednesday, QTime(6, 0), QTime(20, 0), 75) >= 30);
        QVERIFY(loudMinutes(bay, kSunday, QTime(6, 0), QTime(20, 0), 75) <= 15);
        // The workshop's machines make short loud events during the shifts.
        const SoundProfile shop(Place::Workshop, 5);
        QVERIFY(shareWithin(shop, kWednesday, QTime(6, 30), QTime(9, 30), 95, 110) > 0.002);
    }

    // What the demo's day files lack over the week: whole days, the end of a
    // day, a hole in a day, a day file that cannot be read.
    void missingSpansOfTheWeek()
    {
        test::TestEnv te;
        const QString folder = te.dataFolder() + "AudioSamplerData/";
        QDir().mkpath(folder);
        const qint64 sampler = 0x0013A20040B00011LL;
        const QDateTime now(QDate(2026, 12, 15), QTime(9, 30, 0));
        auto at = [](const QDate &d, QTime t) { return QDateTime(d, t).toSecsSinceEpoch(); };
        using Spans = QList<std::pair<qint64, qint64>>;
        auto writeDay = [&](const QDate &day, int from, int to) { // stored seconds [from, to]
            const QString key = dayKey(sampler, day);
            TASDataSet set(key, folder + "KVR" + key + ".dat");
            set.load();
            for (int i = from; i <= to; ++i)
                set.store(i, 55.0f, 52.0f, 75.0f, 0, 0, 0);
            QVERIFY(set.save());
        };
        const qint64 end = now.toSecsSinceEpoch() + 1;
        // Nothing stored: the whole week, today and the six days before, up to now.
        QCOMPARE(DemoNetwork::missingSpans(folder, sampler, now, 7), (Spans{{at(QDate(2026, 12, 9), QTime(0, 0)), end}}));
        // A day too old to matter plays no part.
        writeDay(QDate(2026, 12, 1), 0, 86399);
        QCOMPARE(DemoNetwork::missingSpans(folder, sampler, now, 7), (Spans{{at(QDate(2026, 12, 9), QTime(0, 0)), end}}));
        // Saturday until 10:00, Sunday complete, Monday with a hole from
        // 10:00 to 14:00, today until a minute ago.
        writeDay(QDate(2026, 12, 12), 0, 36000);
        writeDay(QDate(2026, 12, 13), 0, 86399);
        writeDay(QDate(2026, 12, 14), 0, 36000);
        writeDay(QDate(2026, 12, 14), 50400, 86399);
        writeDay(now.date(), 0, 9 * 3600 + 29 * 60);
        const Spans week{{at(QDate(2026, 12, 9), QTime(0, 0)), at(QDate(2026, 12, 12), QTime(0, 0))},
                         {at(QDate(2026, 12, 12), QTime(10, 0, 1)), at(QDate(2026, 12, 13), QTime(0, 0))},
                         {at(QDate(2026, 12, 14), QTime(10, 0, 1)), at(QDate(2026, 12, 14), QTime(14, 0))},
                         {at(now.date(), QTime(9, 29, 1)), end}};
        QCOMPARE(DemoNetwork::missingSpans(folder, sampler, now, 7), week);
        // A file that cannot be read counts as a day without data.
        QFile::remove(folder + "KVR" + dayKey(sampler, QDate(2026, 12, 13)) + ".dat");
        QDir().mkpath(folder + "KVR" + dayKey(sampler, QDate(2026, 12, 13)) + ".dat");
        Spans unreadable = week;
        unreadable[1].second = at(QDate(2026, 12, 14), QTime(0, 0));
        QCOMPARE(DemoNetwork::missingSpans(folder, sampler, now, 7), unreadable);
        // Only today looked at.
        QCOMPARE(DemoNetwork::missingSpans(folder, sampler, now, 1), (Spans{{at(now.date(), QTime(9, 29, 1)), end}}));
    }

    // The demo fills what the day files lack through the real protocol path,
    // newest day first, and leaves what is stored alone; after an
    // interrupted start the next one sends what is still missing, and only
    // that.
    void demoDeliversOnlyWhatIsMissing()
    {
        test::TestEnv te;
        TDeviceManager().ClearDevices();
        TTimer::setManualMode(true);
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        const QDate today(2026, 12, 15);
        const QDate yesterday = today.addDays(-1);
        // The demo last ran until 23:00 yesterday.
        const QString folder = te.dataFolder() + "AudioSamplerData/";
        QDir().mkpath(folder);
        QList<qint64> samplers;
        for (int i = 1; i <= 4; ++i) {
            const qint64 la = static_cast<qint64>(0x0013A20040B00000ULL + 0x11 * i);
            samplers << la;
            const QString key = dayKey(la, yesterday);
            TASDataSet set(key, folder + "KVR" + key + ".dat");
            for (int s = 0; s <= 23 * 3600; ++s)
                set.store(s, 50.0f, 47.0f, 70.0f, 0, 0, 0);
            QVERIFY(set.save());
        }
        using Spans = QList<std::pair<qint64, qint64>>;
        const QDateTime firstStart(today, QTime(0, 20, 0));
        Clock::setNow(firstStart);
        {
            DemoNetwork demo;
            demo.setHistoryDays(2);
            QVERIFY(demo.start(te.env()));
            SimController &sim = *demo.simulator();
            for (const SimController::Device &d : sim.devices())
                if (d.type == 1)
                    QCOMPARE(d.history, (Spans{{QDateTime(yesterday, QTime(23, 0, 1)).toSecsSinceEpoch(),
                                                firstStart.toSecsSinceEpoch() + 1}}));
            test::FakePrompts prompts;
            test::FakeFtdi ftdi;
            MainCore core(te.env(), prompts, &ftdi);
            core.setClosePauseMs(0);
            core.startUp();
            core.onShow();
            // The PC sets the controller's clock: the history begins.
            QVERIFY(pumpUntil(core, [&] { return sim.historyStarted(); }));
            QVERIFY(!sim.historyDone());
            // Newest day first: today up to now, then the end of yesterday;
            // the start is cut short after today.
            const int before = core.intake().sampleCounter();
            const int today20 = 4 * (20 * 60 + 1);
            for (int sent = 0; sent < today20; sent += 4) {
                QCOMPARE(sim.sendHistoryBatch(4), 4);
                core.link().Timer1Timer();
            }
            QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() == before + today20; }));
            QVERIFY(core.intake().progressValue() > 0); // the history bar ran
            for (qint64 la : samplers) {
                TASDataManager m(core.dayStore(), la);
                QVERIFY(m.levelAt(QDateTime(today, QTime(0, 0))) >= 45.0f);
                QVERIFY(m.levelAt(firstStart) >= 45.0f);
                QCOMPARE(m.levelAt(QDateTime(yesterday, QTime(23, 59, 59))), 0.0f);
            }
            core.shutDown();
            pumpUntil(core, [&] { return sim.pcStoppedCount() == 1; });
        }

        // An hour later: the end of yesterday and the last hour are missing.
        const QDateTime secondStart = firstStart.addSecs(3600);
        Clock::setNow(secondStart);
        DemoNetwork demo;
        demo.setHistoryDays(2);
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();
        for (const SimController::Device &d : sim.devices())
            if (d.type == 1)
                QCOMPARE(d.history, (Spans{{QDateTime(yesterday, QTime(23, 0, 1)).toSecsSinceEpoch(),
                                            QDateTime(today, QTime(0, 0)).toSecsSinceEpoch()},
                                           {firstStart.toSecsSinceEpoch() + 1, secondStart.toSecsSinceEpoch() + 1}}));
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(pumpUntil(core, [&] { return sim.historyStarted(); }));
        QVERIFY(deliverHistory(sim, core));
        QCOMPARE(sim.historySent(), qint64(4 * (3599 + 3600)));
        QCOMPARE(sim.droppedFrames(), 0);
        for (qint64 la : samplers) {
            TASDataManager m(core.dayStore(), la);
            QCOMPARE(m.levelAt(QDateTime(yesterday, QTime(22, 59, 59))), 50.0f); // stored, kept
            QCOMPARE(m.levelAt(QDateTime(yesterday, QTime(23, 0, 0))), 50.0f);
            for (int s = 23 * 3600 + 1; s < 86400; s += 7)
                QVERIFY(m.levelAtSecond(s, yesterday) >= 45.0f);
            for (int s = 0; s <= 80 * 60; s += 7)
                QVERIFY(m.levelAtSecond(s, today) >= 45.0f);
        }
        core.shutDown();
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
