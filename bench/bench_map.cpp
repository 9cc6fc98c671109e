// Noise map: reading Kelvora's lines (split, parse, apply) and drawing a
// second's worth of changes on a plan with 70 markers.
#include "base/allocation.h"
#include "base/ttimer.h"
#include "map/mapcore.h"
#include "map/demolayout.h"
#include "map/mapline.h"
#include "map/ui/mapwindow.h"
#include "map/ui/planview.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kelvora;
using namespace kelvora::map;

namespace {

QByteArray dataLine(int sampler, int second)
{
    return QStringLiteral("DATA;14/03/2026 09:%1:%2;00:13:a2:00:40:b0:00:%3;%4.%5;%6.%7\r\n")
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(second % 60, 2, 10, QLatin1Char('0'))
        .arg(sampler, 2, 16, QLatin1Char('0'))
        .arg(50 + (second + sampler) % 40)
        .arg(second % 10)
        .arg(80 + (second + sampler) % 40)
        .arg(sampler % 10)
        .toLatin1();
}

// Split and parse a stream of data lines, as the connection does per read.
void BM_SplitAndParse(benchmark::State &state)
{
    QByteArray stream;
    for (int i = 0; i < 10000; ++i)
        stream += dataLine(i % 70, i);
    for (auto _ : state) {
        LineSplitter splitter;
        QList<LineSplitter::Piece> pieces;
        for (qsizetype at = 0; at < stream.size(); at += 64 * 1024)
            splitter.feed(QByteArrayView(stream).sliced(at, qMin<qsizetype>(64 * 1024, stream.size() - at)), &pieces);
        int good = 0;
        for (const auto &p : pieces)
            good += parseMapLine(p.line).kind == MapLine::Data;
        benchmark::DoNotOptimize(good);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_SplitAndParse)->Unit(benchmark::kMillisecond);

// One second of 70 samplers on the plan: 70 lines into the model, then the
// window's refresh of every marker and list row.
void BM_SecondOnThePlan(benchmark::State &state)
{
    TTimer::setManualMode(true);
    QTemporaryDir dir;
    MapOptions o;
    o.dataFolder = dir.path() + QStringLiteral("/");
    o.port = 1;
    MapCore core(o);
    core.start();
    core.connection().stop();
    MapWindow w(core);
    w.resize(1600, 1000);
    w.show();
    QString error;
    if (!w.openPlan(DemoLayout::planPath(), &error))
        state.SkipWithError("no plan");
    core.model().setServerConnected(true);
    QList<MapLine> lines;
    for (int s = 0; s < 70; ++s) {
        lines << parseMapLine(dataLine(s, 0).chopped(2));
        core.placeSampler(lines.last().address, QPointF((s % 10) / 10.0 + 0.05, (s / 10) / 7.0 + 0.05));
    }
    w.refreshNow();
    QApplication::processEvents();
    int second = 0;
    for (auto _ : state) {
        ++second;
        for (MapLine &l : lines) {
            l.laeq = 50 + (second + l.address) % 40;
            core.model().applyLine(l);
        }
        w.refreshNow();
        w.planView()->viewport()->repaint();
    }
}
BENCHMARK(BM_SecondOnThePlan)->Unit(benchmark::kMillisecond)->Iterations(50);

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
