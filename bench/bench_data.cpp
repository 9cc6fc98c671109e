// Measurement data: records through the intake, loading a day, the exposure
// line, the memory of a full day-set cache, and the bytes a sampler-hour
// writes to the data folder.
#include "base/allocation.h"
#include "base/appshell.h"
#include "benchsupport.h"
#include "base/ttimer.h"
#include "base/userprompts.h"
#include "charts/metrics.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"
#include "data/intake.h"
#include "data/samplejournal.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kelvora;

namespace {

using bench::Fixture;
using bench::NoPrompts;
using bench::record;

void BM_HandleRecordToDaySet(benchmark::State &state)
{
    Fixture fx;
    AppShell shell(fx.env);
    NoPrompts prompts;
    TDeviceManager reg(shell, nullptr);
    DevicePanel panel(shell, reg, prompts);
    MeasurementIntake intake(shell, panel, fx.store);
    reg.AddDevice(1, "s", 1234, 0x1001, {}, false, 0, 60, 85, 1, {});
    panel.LoadDevicesToDevicePanel();
    const uint32_t base = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()) - 43200;
    std::vector<QByteArray> records;
    for (int i = 0; i < 3600; ++i)
        records.push_back(record(base + static_cast<uint32_t>(i), 50.0 + i % 40));
    for (auto _ : state) {
        for (const QByteArray &r : records)
            intake.handleRecord(0x1001, reinterpret_cast<const uint8_t *>(r.constData()), 13);
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3600,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandleRecordToDaySet)->Unit(benchmark::kMillisecond);

// The same with the journal: every record appended, and the journal written
// and forced to disk once per batch (range(0) records: 7 is one second of
// seven samplers).
void BM_HandleRecordToDaySetJournaled(benchmark::State &state)
{
    Fixture fx;
    AppShell shell(fx.env);
    NoPrompts prompts;
    TDeviceManager reg(shell, nullptr);
    DevicePanel panel(shell, reg, prompts);
    MeasurementIntake intake(shell, panel, fx.store);
    SampleJournal journal(shell, fx.store);
    if (!journal.start()) {
        state.SkipWithError("no journal");
        return;
    }
    intake.setJournal(&journal);
    reg.AddDevice(1, "s", 1234, 0x1001, {}, false, 0, 60, 85, 1, {});
    panel.LoadDevicesToDevicePanel();
    const uint32_t base = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()) - 43200;
    std::vector<QByteArray> records;
    for (int i = 0; i < 3600; ++i)
        records.push_back(record(base + static_cast<uint32_t>(i), 50.0 + i % 40));
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int n = 0;
        for (const QByteArray &r : records) {
            intake.handleRecord(0x1001, reinterpret_cast<const uint8_t *>(r.constData()), 13);
            if (++n % batch == 0)
                journal.flush();
        }
        journal.flush();
    }
    journal.close();
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3600,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandleRecordToDaySetJournaled)->Arg(7)->Arg(3600)->Unit(benchmark::kMillisecond);

// The journal alone: 3600 entries appended, written and forced to disk in
// one batch (day sets kept unsaved, so it is never cut in between).
void BM_JournalAppendAndFlush(benchmark::State &state)
{
    Fixture fx;
    AppShell shell(fx.env);
    SampleJournal journal(shell, fx.store);
    if (!journal.start()) {
        state.SkipWithError("no journal");
        return;
    }
    TASDataManager m(fx.store, 4321);
    const QDate day(2026, 6, 9);
    m.daySet(day)->store(0, 50.0f, 0, 0, 0, 0, 0); // one unsaved day set
    TASSample r;
    r.LAeq = 61.5f;
    for (auto _ : state) {
        for (int i = 0; i < 3600; ++i)
            journal.append(4321, day, i, r);
        journal.flush();
        state.PauseTiming();
        journal.close(); // a fresh journal each round, so it does not grow without end
        QFile::remove(fx.env.dataFolder + SampleJournal::fileName());
        journal.start();
        state.ResumeTiming();
    }
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3600,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JournalAppendAndFlush)->Unit(benchmark::kMillisecond);

void BM_LoadDayAndSummary(benchmark::State &state)
{
    Fixture fx;
    const QDate day(2026, 6, 1);
    {
        TASDataManager m(fx.store, 99);
        TASDataSet *s = m.daySet(day);
        for (int i = 0; i < kSecondsPerDay; ++i)
            s->store(i, 40.0f + (i % 60), 0, 90.0f, 0, 0, 0);
        s->save();
    }
    const QString key = dayKey(99, day);
    for (auto _ : state) {
        TASDataSet set(key, fx.store.pathOf(key));
        set.load();
        benchmark::DoNotOptimize(set.summary(0, kSecondsPerDay));
    }
}
BENCHMARK(BM_LoadDayAndSummary)->Unit(benchmark::kMillisecond);

void BM_ExposureLineFullDay(benchmark::State &state)
{
    Fixture fx;
    const QDate day(2026, 6, 2);
    TASDataManager m(fx.store, 98);
    for (const QDate d : {day.addDays(-1), day}) {
        TASDataSet *s = m.daySet(d);
        for (int i = 0; i < kSecondsPerDay; ++i)
            s->store(i, 70.0f + (i % 30), 0, 90.0f, 0, 0, 0);
    }
    const QDateTime from(day, QTime(0, 0)), to(day, QTime(23, 59, 59));
    const ExchangeCurve curve = ExchangeCurve::select(1, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(exposureLine(m, day, from, to, curve));
}
BENCHMARK(BM_ExposureLineFullDay)->Unit(benchmark::kMillisecond);

// The same line for a day whose measurements start at 09:13:27 (the
// sampler was switched on then), not at the first second of the day.
void BM_ExposureLineFromMidday(benchmark::State &state)
{
    Fixture fx;
    const QDate day(2026, 6, 2);
    TASDataManager m(fx.store, 97);
    TASDataSet *s = m.daySet(day);
    for (int i = 9 * 3600 + 13 * 60 + 27; i < kSecondsPerDay; ++i)
        s->store(i, 70.0f + (i % 30), 0, 90.0f, 0, 0, 0);
    const QDateTime from(day, QTime(0, 0)), to(day, QTime(23, 59, 59));
    const ExchangeCurve curve = ExchangeCurve::select(1, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(exposureLine(m, day, from, to, curve));
}
BENCHMARK(BM_ExposureLineFromMidday)->Unit(benchmark::kMillisecond);

long residentKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void BM_MemoryOf100DaySets(benchmark::State &state)
{
    Fixture fx;
    long used = 0;
    for (auto _ : state) {
        fx.store.clear();
        const long before = residentKb();
        TASDataManager m(fx.store, 97);
        for (int d = 0; d < DaySetCache::kMaxDaySets; ++d) {
            TASDataSet *s = m.daySet(QDate(2026, 1, 1).addDays(d));
            for (int i = 0; i < kSecondsPerDay; i += 97)
                s->store(i, 60.0f, 0, 0, 0, 0, 0); // touch every page
        }
        used = residentKb() - before;
        fx.store.clear();
    }
    const double floorKb = 100.0 * (kDayFileSize + kSecondsPerDay * 8) / 1024.0;
    state.counters["MB_for_100"] = static_cast<double>(used) / 1024.0;
    state.counters["ratio_to_floor"] = static_cast<double>(used) / floorKb;
}
BENCHMARK(BM_MemoryOf100DaySets)->Iterations(1)->Unit(benchmark::kMillisecond);


// The process's I/O counters (/proc/self/io, all threads): write_bytes are
// the bytes it sent toward the disk, counted as pages are dirtied.
struct IoCounters
{
    double writeBytes = 0;
    double cancelledBytes = 0;
    double wchar = 0;
    double syscw = 0;
};

IoCounters ioCounters()
{
    IoCounters c;
    std::ifstream f("/proc/self/io");
    std::string key;
    double value = 0;
    while (f >> key >> value) {
        if (key == "write_bytes:")
            c.writeBytes = value;
        else if (key == "cancelled_write_bytes:")
            c.cancelledBytes = value;
        else if (key == "wchar:")
            c.wchar = value;
        else if (key == "syscw:")
            c.syscw = value;
    }
    return c;
}

// Bytes written to the data folder for a sampler-hour: range(0) samplers,
// journaled as in the program, store a second each from 23:01:00 to
// 00:00:59 (the last minute of the day, when every second writes its day
// back, and the first of the next, when its files are made). The day up to
// 23:00:59 is on disk before the hour starts. After every second the
// writes asked for are finished (a disk that keeps up) and the journal is
// flushed (its one-second timer). write_bytes is read from /proc/self/io,
// so the file system must count them (not tmpfs: TMPDIR on a disk).
void BM_BytesWrittenSamplerHour(benchmark::State &state)
{
    const int samplers = static_cast<int>(state.range(0));
    constexpr int kSeconds = 3600;
    const QDate day(2026, 6, 9);
    const QDateTime hourStart(day, QTime(23, 1, 0));
    IoCounters used;
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fx;
        AppShell shell(fx.env);
        SampleJournal journal(shell, fx.store);
        std::vector<std::unique_ptr<DayRecorder>> recorders;
        for (int i = 0; i < samplers; ++i) {
            recorders.push_back(std::make_unique<DayRecorder>(fx.store, i, 0x70000 + i));
            TASDataSet *s = recorders.back()->manager().daySet(day);
            for (int sec = 0; sec < 23 * 3600 + 60; ++sec)
                s->store(sec, 40.0f + static_cast<float>((sec + i) % 50), 1.0f, 80.0f, 1, 0, 0);
        }
        if (!fx.store.saveAllDirty() || !journal.start()) {
            state.SkipWithError("the day files or the journal cannot be written");
            return;
        }
        for (auto &r : recorders)
            r->setJournal(&journal);
        state.ResumeTiming();
        const IoCounters before = ioCounters();
        for (int k = 0; k < kSeconds; ++k) {
            Sample s;
            s.time = hourStart.addSecs(k);
            for (int i = 0; i < samplers; ++i) {
                s.laeq = 45.0f + static_cast<float>((k * 7 + i) % 40);
                s.level2 = s.laeq - 2.0f;
                s.lcpeak = s.laeq + 20.0f;
                recorders[static_cast<size_t>(i)]->storeAndShow(s);
            }
            fx.store.waitForWrites();
            journal.flush();
        }
        fx.store.waitForWrites();
        journal.flush();
        const IoCounters after = ioCounters();
        used.writeBytes = after.writeBytes - before.writeBytes;
        used.cancelledBytes = after.cancelledBytes - before.cancelledBytes;
        used.wchar = after.wchar - before.wchar;
        used.syscw = after.syscw - before.syscw;
        journal.close();
    }
    const double samplerSeconds = static_cast<double>(samplers) * kSeconds;
    state.counters["disk_B_per_sampler_s"] = used.writeBytes / samplerSeconds;
    state.counters["x_16B_record"] = used.writeBytes / samplerSeconds / 16.0;
    state.counters["cancelled_B_per_sampler_s"] = used.cancelledBytes / samplerSeconds;
    state.counters["written_B_per_sampler_s"] = used.wchar / samplerSeconds;
    state.counters["writes_per_s"] = used.syscw / kSeconds;
    state.counters["disk_MB"] = used.writeBytes / 1e6;
}
BENCHMARK(BM_BytesWrittenSamplerHour)->Arg(7)->Arg(70)->Iterations(1)->Unit(benchmark::kSecond);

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
