// Day chart: opening a full day, a live append with redraw, and ten open
// charts receiving a sample a second.
#include "base/allocation.h"
#include "base/ttimer.h"
#include "benchsupport.h"
#include "charts/ui/daychartwindow.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kelvora;

namespace {

// A data folder with a full day of every sampler on disk.
struct Fixture : bench::Fixture
{
    // Read once, so the day written to disk and the spans loaded later agree even when a run
    // passes midnight.
    QDate day = QDate::currentDate();
    // Sampler s is stored under the number 500 + s; a benchmark has to give its recorders the same
    // numbers to reach these day files.
    explicit Fixture(int samplers)
    {
        for (int s = 0; s < samplers; ++s) {
            TASDataManager m(store, 500 + s);
            TASDataSet *set = m.daySet(day);
            // The second value runs from 50 to 94 and the fourth from 90 to 109, so the curves
            // move all day. The last one is 2 at seconds 0, 3000 and so on up to 84000, 29 times
            // in the day.
            for (int i = 0; i < kSecondsPerDay; ++i)
                set->store(i, 50.0f + (i % 45), 0, 90.0f + (i % 20), 0, 0, i % 3000 == 0 ? 2 : 0);
            set->save();
        }
        // Has to follow the saves: the benchmarks then start with no day in memory and take it
        // from the files.
        store.clear();
    }
    DayChartOptions settings() const
    {
        DayChartOptions o;
        o.showLCpeak = true;
        return o;
    }
};

void BM_OpenFullDay(benchmark::State &state)
{
    Fixture fx(1);
    for (auto _ : state) {
        fx.store.clear(); // read from the file each time
        // Declared before the window bound to it, so it is destroyed after the window.
        DayRecorder rec(fx.store, 0, 500);
        TDataDisplayChild w(fx.env, fx.settings());
        w.resize(1600, 900);
        w.bind(0, 500, &rec);
        w.show();
        w.loadSpan(QDateTime(fx.day, QTime(0, 1)), QDateTime(fx.day, QTime(23, 59)));
        // Draws at once, so the plot falls inside the timed part and does not wait for the event
        // loop.
        w.replotNow();
        // Hiding is not timed, but the window and the recorder are destroyed after ResumeTiming,
        // at the end of the loop body, and that is.
        state.PauseTiming();
        w.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenFullDay)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LiveAppendAndRedraw(benchmark::State &state)
{
    Fixture fx(1);
    // Recorder and window are made once, outside the loop, so the day's first load is not part of
    // the result.
    DayRecorder rec(fx.store, 0, 500);
    TDataDisplayChild w(fx.env, fx.settings());
    w.resize(1600, 900);
    w.bind(0, 500, &rec);
    w.show();
    w.loadSpan(QDateTime(fx.day, QTime(0, 0)), QDateTime(fx.day, QTime(23, 59, 59)));
    // Starts at noon and moves on one second a round: 200 rounds cover 12:00:00 to 12:03:19. The
    // fixture has already filled these seconds, so the chart keeps a full day of points
    // throughout.
    int second = 43200;
    for (auto _ : state) {
        Sample s;
        s.time = QDateTime(fx.day, QTime(0, 0)).addSecs(second++ % kSecondsPerDay);
        s.laeq = 66.0f;
        s.lcpeak = 90.0f;
        rec.storeAndShow(s);
        w.replotNow();
    }
}
BENCHMARK(BM_LiveAppendAndRedraw)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_TenChartsOneSecond(benchmark::State &state)
{
    Fixture fx(10);
    // Declared before the windows, so the recorders outlive them. Each sits behind its own
    // pointer, so the address given to bind stays valid while the vector grows.
    std::vector<std::unique_ptr<DayRecorder>> recs;
    std::vector<std::unique_ptr<TDataDisplayChild>> wins;
    for (int i = 0; i < 10; ++i) {
        recs.push_back(std::make_unique<DayRecorder>(fx.store, i, 500 + i));
        auto w = std::make_unique<TDataDisplayChild>(fx.env, fx.settings());
        w->resize(1600, 900);
        w->bind(i, 500 + i, recs.back().get());
        w->show();
        w->loadSpan(QDateTime(fx.day, QTime(0, 0)), QDateTime(fx.day, QTime(23, 59, 59)));
        wins.push_back(std::move(w));
    }
    int second = 43200;
    for (auto _ : state) {
        for (auto &r : recs) {
            Sample s;
            s.time = QDateTime(fx.day, QTime(0, 0)).addSecs(second % kSecondsPerDay);
            s.laeq = 66.0f;
            s.lcpeak = 90.0f;
            r->storeAndShow(s);
        }
        // Moves on only after all ten recorders have stored the same second.
        ++second;
        QApplication::processEvents(); // the queued redraws
    }
}
BENCHMARK(BM_TenChartsOneSecond)->Unit(benchmark::kMillisecond)->Iterations(100);

// The same ten charts as a user sees them: tiled in one 1600 x 900 window.
void BM_TenTiledChartsOneSecond(benchmark::State &state)
{
    Fixture fx(10);
    QMdiArea area;
    area.resize(1600, 900);
    std::vector<std::unique_ptr<DayRecorder>> recs;
    for (int i = 0; i < 10; ++i) {
        recs.push_back(std::make_unique<DayRecorder>(fx.store, i, 500 + i));
        // No unique_ptr here: addSubWindow puts the chart under a subwindow of the area, and Qt
        // deletes it with that parent. Its size comes from the tiling below.
        auto *w = new TDataDisplayChild(fx.env, fx.settings());
        w->bind(i, 500 + i, recs.back().get());
        area.addSubWindow(w)->show();
        w->loadSpan(QDateTime(fx.day, QTime(0, 0)), QDateTime(fx.day, QTime(23, 59, 59)));
    }
    area.show();
    area.tileSubWindows();
    // Handles the events queued by showing and tiling before the timing starts.
    QApplication::processEvents();
    int second = 43200;
    for (auto _ : state) {
        for (auto &r : recs) {
            Sample s;
            s.time = QDateTime(fx.day, QTime(0, 0)).addSecs(second % kSecondsPerDay);
            s.laeq = 66.0f;
            s.lcpeak = 90.0f;
            r->storeAndShow(s);
        }
        ++second;
        QApplication::processEvents();
    }
}
BENCHMARK(BM_TenTiledChartsOneSecond)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char **argv)
{
    setProgramAllocation(); // as the program does
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
