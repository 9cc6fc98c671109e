// History after the PC was away: a day of one sampler into its open chart,
// and the demo controller's history through a pseudo-terminal into the core.
#include "base/allocation.h"
#include "base/clock.h"
#include "app/maincore.h"
#include "benchsupport.h"
#include "charts/ui/daychartwindow.h"
#include "data/dayrecorder.h"
#include "devices/devicemanager.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"

#include <QApplication>
#include <QDir>

#include <benchmark/benchmark.h>

using namespace kelvora;

namespace {

// A whole day of history for the day the chart shows, arriving while live
// seconds are drawn at its end, merged in batches as the event loop turns.
void BM_HistoryDayIntoOpenChart(benchmark::State &state)
{
    bench::Fixture fx;
    const QDate day = QDate::currentDate();
    DayChartOptions options;
    options.showLCpeak = true;
    for (auto _ : state) {
        state.PauseTiming();
        fx.store.clear();
        DayRecorder rec(fx.store, 0, 700);
        TDataDisplayChild w(fx.env, options);
        w.resize(1600, 900);
        w.bind(0, 700, &rec);
        w.show();
        w.loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59)));
        state.ResumeTiming();
        Sample s;
        s.history = true;
        for (int i = 0; i < kSecondsPerDay; ++i) {
            s.time = QDateTime(day, QTime(0, 0)).addSecs(i);
            s.laeq = 50.0f + static_cast<float>(i % 40);
            s.lcpeak = s.laeq + 20.0f;
            rec.storeAndShow(s);
            if (i % 400 == 399)
                QCoreApplication::processEvents(); // a pass of the event loop per drained batch
        }
        w.flushHistory();
        w.replotNow();
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(kSecondsPerDay) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryDayIntoOpenChart)->Unit(benchmark::kMillisecond)->Iterations(3);

// An hour of history of four samplers: the simulated controller's records
// through the line, the frame link and the intake into the day sets.
void BM_HistoryThroughTheLine(benchmark::State &state)
{
    bench::Fixture fx;
    QTemporaryDir links;
    qputenv("KELVORA_PORT_PREFIX", (links.path() + QStringLiteral("/tty")).toUtf8());
    qint64 records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round is a first start: no day files, nothing in memory.
        QDir(fx.store.folder()).removeRecursively();
        QDir().mkpath(fx.store.folder());
        PtyPair pty;
        pty.linkAs(links.path() + QStringLiteral("/tty"), 1);
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        SimController sim(pty.masterFd(), opt);
        const qint64 now = Clock::nowSecs();
        for (int i = 0; i < 4; ++i)
            sim.addHistory(i, now - 3600, now + 1);
        sim.start();
        bench::NoPrompts prompts;
        MainCore core(fx.env, prompts);
        core.setClosePauseMs(0);
        for (int i = 0; i < 4; ++i)
            core.registry().AddDevice(1, QStringLiteral("S%1").arg(i),
                                      static_cast<qint64>(0x0013A20040B00000ULL + 0x11 * (i + 1)), 0x1001 + i, {},
                                      false, 0, 60, 85, 1, {});
        core.panel().LoadDevicesToDevicePanel();
        core.link().OpenComControllerPort(1);
        const int before = core.intake().sampleCounter();
        state.ResumeTiming();
        sim.startHistory();
        while (!sim.historyDone() || core.intake().sampleCounter() - before < sim.historySent()) {
            if (sim.pendingBytes() < SimController::kHistoryQueueBytes)
                sim.sendHistoryBatch(SimController::kHistoryBatch);
            core.link().Timer1Timer();
            QCoreApplication::processEvents();
        }
        records += sim.historySent();
        state.PauseTiming();
        core.link().closePort();
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryThroughTheLine)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    setProgramAllocation(); // as the program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
