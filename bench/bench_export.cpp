// `kelvora --export` of a full day, the whole process from start to exit:
// targets under 300 ms for a workbook and under 100 ms for CSV.
#include "base/allocation.h"
#include "data/asdataset.h"
#include "data/assample.h"
#include "devices/devicefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace kelvora;

namespace {

// Used both in the device file and in the day key. The two must match, or the sampler found by the
// name Workshop would have no day to export.
const qint64 kSampler = 0x0013A20040A1B2C3LL;
const QDate kDay(2026, 12, 14);

// A data folder with one sampler and every second of one day.
struct ExportFolder
{
    QTemporaryDir dir;
    // Ends with a slash because file names are appended to it directly. The kelvora folder lies
    // right under the path that runExport passes as APPDATA.
    QString dataFolder() const { return dir.path() + QStringLiteral("/kelvora/"); }
    ExportFolder()
    {
        QDir().mkpath(dataFolder() + QStringLiteral("AudioSamplerData"));
        DeviceFile::Row row;
        row.name = QStringLiteral("Workshop");
        row.type = 1;
        row.longAddress = kSampler;
        row.shortAddress = 0x1001;
        QFile f(dataFolder() + QStringLiteral("KVRDeviceData.xml"));
        // An empty result from serialize counts as a failure too, since write then returns 0.
        if (!f.open(QIODevice::WriteOnly) || f.write(DeviceFile::serialize({row})) <= 0)
            std::fprintf(stderr, "bench_export: cannot write the device file\n");
        f.close();
        const QString key = dayKey(kSampler, kDay);
        TASDataSet set(key, dataFolder() + QStringLiteral("AudioSamplerData/KVR") + key + QStringLiteral(".dat"));
        // Levels climb from 45.0 to 84.9 in steps of 0.1 and start again every 400 seconds.
        for (int i = 0; i < kSecondsPerDay; ++i)
            set.store(i, 45.0f + static_cast<float>(i % 400) * 0.1f, 0, 90.0f, 0, 0, 0);
        if (!set.save())
            std::fprintf(stderr, "bench_export: cannot write the day file\n");
    }
};

// The suffix ends up in the output path, and nothing else in the arguments tells a workbook from
// CSV.
void runExport(benchmark::State &state, const char *suffix)
{
    ExportFolder folder;
    const QString output = folder.dir.path() + QStringLiteral("/day") + QLatin1String(suffix);
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("APPDATA"), folder.dir.path());
    // Without these two variables the child has no display to connect to, so the export has to
    // manage without one.
    penv.remove(QStringLiteral("DISPLAY"));
    penv.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (auto _ : state) {
        // Started before the process object exists, so the creation of the process is counted as
        // well.
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.setProcessEnvironment(penv);
        p.start(QStringLiteral(KELVORA_EXECUTABLE),
                {QStringLiteral("--export"), QStringLiteral("Workshop"), QStringLiteral("--date"),
                 kDay.toString(Qt::ISODate), QStringLiteral("--output"), output});
        // waitForFinished is false both when the program could not be started and when 60 seconds
        // have passed.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            state.SkipWithError("kelvora --export failed");
            break;
        }
        // The library expects seconds: 250,000,000 ns are reported as 0.25.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["rows"] = kSecondsPerDay;
    // Every round writes to the same path, so this is the size of the last export.
    state.counters["bytes"] = static_cast<double>(QFileInfo(output).size());
}

void BM_ExportDayXlsx(benchmark::State &state)
{
    runExport(state, ".xlsx");
}
BENCHMARK(BM_ExportDayXlsx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_ExportDayCsv(benchmark::State &state)
{
    runExport(state, ".csv");
}
BENCHMARK(BM_ExportDayCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace

int main(int argc, char **argv)
{
    setProgramAllocation(); // as the program does
    // No window is opened in this process, so the core application is enough.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
