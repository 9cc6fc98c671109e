// `kelvora --report`, the whole process from start to exit: one sampler's
// day as CSV (target under 100 ms) and as PDF (under 500 ms), all 70
// samplers of a day as PDF (under 10 s) and a week of one sampler as PDF
// (under 2 s). Every day file holds every second of its day.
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

#include <cmath>
#include <cstdio>

using namespace kelvora;

namespace {

// Sampler n has the long address kFirstSampler + n, both in the device file and in the names of
// its day files.
constexpr qint64 kFirstSampler = 0x0013A20040A10000LL;
const QDate kDay(2026, 12, 14);
constexpr int kSamplers = 70;
constexpr int kWeek = 7;

// A data folder of 70 samplers: sampler 0 has a week of days (and the
// morning after), the others the day and the next.
struct ReportFolder
{
    QTemporaryDir dir;
    QString dataFolder() const { return dir.path() + QStringLiteral("/kelvora/"); }
    ReportFolder()
    {
        QDir().mkpath(dataFolder() + QStringLiteral("AudioSamplerData"));
        QList<DeviceFile::Row> rows;
        for (int n = 0; n < kSamplers; ++n) {
            DeviceFile::Row row;
            // Padded to two digits, "Sampler 01" to "Sampler 70"; runReport() is given the first
            // of these names, so the format must match.
            row.name = QStringLiteral("Sampler %1").arg(n + 1, 2, 10, QLatin1Char('0'));
            row.location = QStringLiteral("Site area %1").arg(n / 10 + 1);
            row.type = 1;
            row.longAddress = kFirstSampler + n;
            row.shortAddress = 0x1000 + n;
            row.alarmLow = 70;
            row.alarmHigh = 80;
            rows << row;
        }
        QFile f(dataFolder() + QStringLiteral("KVRDeviceData.xml"));
        if (!f.open(QIODevice::WriteOnly) || f.write(DeviceFile::serialize(rows)) <= 0)
            std::fprintf(stderr, "bench_report: cannot write the device file\n");
        f.close();
        // One day's records, written to every file (a working day's shape).
        std::vector<TASSample> records(kSecondsPerDay);
        for (int i = 0; i < kSecondsPerDay; ++i) {
            const double hour = i / 3600.0;
            // From 06:30 to 22:00 the level moves between about 62 and 77.6 (68, a sine of 6
            // either way, a sawtooth of 0 to 3.6), so it crosses alarmLow but stays below
            // alarmHigh. At night it is 20 lower; second 0 gives 48.0.
            const double base = (hour > 6.5 && hour < 22) ? 68.0 : 48.0;
            records[static_cast<size_t>(i)].LAeq = static_cast<float>(base + 6.0 * std::sin(i * 0.013) + (i % 37) * 0.1);
            records[static_cast<size_t>(i)].LCpeak = records[static_cast<size_t>(i)].LAeq + 25.0f;
        }
        auto write = [&](qint64 address, const QDate &day) {
            const QString key = dayKey(address, day);
            QString error;
            if (!TASDataSet::writeFile(dataFolder() + QStringLiteral("AudioSamplerData/KVR") + key + QStringLiteral(".dat"),
                                       records.data(), &error))
                std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
        };
        for (int n = 0; n < kSamplers; ++n) {
            write(kFirstSampler + n, kDay);
            write(kFirstSampler + n, kDay.addDays(1));
        }
        // Days 0 and 1 were written in the loop above. With these six, sampler 0 has eight files,
        // the last one for the day after the week's report ends.
        for (int d = 2; d <= kWeek; ++d)
            write(kFirstSampler, kDay.addDays(d));
    }
};

ReportFolder &folder()
{
    // Built at the first call and shared by the benchmarks, then deleted at exit. runReport()
    // calls this before its timing loop, so writing the files is not measured.
    static ReportFolder f;
    return f;
}

void runReport(benchmark::State &state, const QString &device, int days, const char *suffix)
{
    ReportFolder &f = folder();
    const QString output = f.dir.path() + QStringLiteral("/report") + QLatin1String(suffix);
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    // APPDATA is the parent of the kelvora/ folder, not the folder itself; it must agree with
    // dataFolder().
    penv.insert(QStringLiteral("APPDATA"), f.dir.path());
    // Without these two variables the report process has no X11 or Wayland display to connect to.
    penv.remove(QStringLiteral("DISPLAY"));
    penv.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.setProcessEnvironment(penv);
        // Both dates are inclusive, hence days - 1: one day gives the same date twice, seven give
        // 14 to 20 December.
        p.start(QStringLiteral(KELVORA_EXECUTABLE),
                {QStringLiteral("--report"), device, QStringLiteral("--from"), kDay.toString(Qt::ISODate),
                 QStringLiteral("--to"), kDay.addDays(days - 1).toString(Qt::ISODate), QStringLiteral("--output"),
                 output});
        // waitForFinished() is also false when the program could not be started, so that case ends
        // here as well as a timeout of 120 s.
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            // SkipWithError() does not leave the loop by itself, so the break has to follow.
            state.SkipWithError("kelvora --report failed");
            break;
        }
        // In seconds, as UseManualTime() expects. The clock was started before the process was, so
        // launching and exit are included.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    // Each iteration writes to the same path, so this is the size of the last report.
    state.counters["bytes"] = static_cast<double>(QFileInfo(output).size());
}

void BM_ReportOneDayCsv(benchmark::State &state)
{
    runReport(state, QStringLiteral("Sampler 01"), 1, ".csv");
}
BENCHMARK(BM_ReportOneDayCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_ReportOneDayPdf(benchmark::State &state)
{
    runReport(state, QStringLiteral("Sampler 01"), 1, ".pdf");
}
BENCHMARK(BM_ReportOneDayPdf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_ReportWeekPdf(benchmark::State &state)
{
    runReport(state, QStringLiteral("Sampler 01"), kWeek, ".pdf");
}
BENCHMARK(BM_ReportWeekPdf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ReportAllSamplersDayPdf(benchmark::State &state)
{
    // One process reports on the 70 samplers together, one day each.
    runReport(state, QStringLiteral("all"), 1, ".pdf");
}
BENCHMARK(BM_ReportAllSamplersDayPdf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    setProgramAllocation(); // as the program does
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
