#include "app/demonetwork.h"
#include "app/maincore.h"
#include "base/clock.h"
#include "base/ttimer.h"
#include "data/asdataset.h"
#include "data/daysetcache.h"
#include "sim/simcontroller.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QtTest>

using namespace kelvora;

namespace {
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

} // namespace

class TestDemoNetwork : public QObject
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
    // Fast mode in the demo: a sampler switched on sends 40 levels a second
    // that reach the intake; the broadcast off ends them.
    void demoAnswersFastMode()
    {
        test::TestEnv te;
        TTimer::setManualMode(true);
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)));
        DemoNetwork demo;
        demo.setHistoryDays(0);
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(pumpUntil(core, [&] { return core.panel().NumOfDevOnPanel() > 0 && core.link().port(); }));
        QList<int> levels;
        connect(&core.intake(), &MeasurementIntake::sampleAccepted, this, [&](const AcceptedSample &a) {
            if (a.origin == SampleOrigin::Fast)
                levels << int(a.sample.laeq);
        });
        auto fastOn = [&] {
            int n = 0;
            for (const SimController::Device &d : sim.devices())
                n += d.fastMode ? 1 : 0;
            return n;
        };
        core.link().SetFastMode(true, 0);
        QVERIFY(pumpUntil(core, [&] { return fastOn() == 1; }));
        sim.tick();
        QVERIFY(pumpUntil(core, [&] { return levels.size() >= 40; }));
        QCOMPARE(levels.size(), 40);
        for (int l : std::as_const(levels))
            QVERIFY2(l >= 30 && l < 150, qPrintable(QString::number(l)));
        core.link().AllFastModeOff();
        QVERIFY(pumpUntil(core, [&] { return fastOn() == 0; }));
        levels.clear();
        const int samples = core.intake().sampleCounter();
        sim.tick();
        // The second's measurement record arrives; no fast levels with it.
        QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() > samples && sim.pendingBytes() == 0; }));
        for (int i = 0; i < 20; ++i) {
            core.link().Timer1Timer();
            QCoreApplication::processEvents();
        }
        QCOMPARE(levels.size(), 0);
        core.shutDown();
    }

    void demoDeliversOnlyWhatIsMissing()
    {
        test::TestEnv te;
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

QTEST_GUILESS_MAIN(TestDemoNetwork)
#include "tst_demonetwork.moc"
