// GUI-thread cost of one second of a large installation: 70 samplers report,
// every record goes through the intake, into its day set and out to 100 TCP
// clients.
#include "base/allocation.h"
#include "base/appshell.h"
#include "benchsupport.h"
#include "base/ttimer.h"
#include "base/userprompts.h"
#include "data/intake.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/tcpdataserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kelvora;

namespace {

using bench::Fixture;
using bench::NoPrompts;
using bench::record;

// The 5-second lines are not measured here.
struct NoDevices : TcpDeviceStatus
{
    bool controllerConnected() const override { return true; }
    int deviceCount() const override { return 0; }
    qint64 deviceLongAddress(int) const override { return 0; }
    qint64 deviceLastDataMSecs(int) const override { return 0; }
};

void BM_SecondOf70SamplersTo100Clients(benchmark::State &state)
{
    Fixture fx;
    AppShell shell(fx.env);
    NoPrompts prompts;
    TDeviceManager reg(shell, nullptr);
    DevicePanel panel(shell, reg, prompts);
    MeasurementIntake intake(shell, panel, fx.store);
    NoDevices devices;
    TcpDataServer server(shell, QStringLiteral("1.0.0.0"), devices);
    server.setMaxClients(100);
    server.Start(0, QHostAddress::LocalHost);
    QObject::connect(&intake, &MeasurementIntake::sampleAccepted, &server, [&server](const AcceptedSample &a) {
        if (a.stored() && !a.interpolated)
            server.SendDataLine(a.sample.history, a.sample.laeq, a.sample.lcpeak, a.longAddress, a.sample.time);
    });

    for (int i = 0; i < 70; ++i)
        reg.AddDevice(1, QStringLiteral("S%1").arg(i), 1000 + i, 0x1000 + i, {}, false, 0, 60, 85, 1, {});
    panel.LoadDevicesToDevicePanel();

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 100; ++i) {
        auto c = std::make_unique<QTcpSocket>();
        c->connectToHost(QHostAddress::LocalHost, server.serverPort());
        clients.push_back(std::move(c));
    }
    while (server.clientCount() < 100)
        QCoreApplication::processEvents();

    uint32_t now = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
    // The mean hides the seconds in which day files are written back: the
    // longest second is reported beside it.
    double worstMs = 0;
    double worstLaterMs = 0; // the first second makes every sampler's day set
    bool first = true;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        std::vector<QByteArray> second;
        second.reserve(70);
        for (int i = 0; i < 70; ++i)
            second.push_back(record(now, 50.0 + (i + now) % 40));
        for (int i = 0; i < 70; ++i)
            intake.handleRecord(static_cast<uint16_t>(0x1000 + i), reinterpret_cast<const uint8_t *>(second[i].constData()), 13);
        // The event loop hands the lines to the kernel. The clients live in
        // the same loop here, so their reading is counted too: an upper bound.
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        worstMs = std::max(worstMs, ms);
        if (!first)
            worstLaterMs = std::max(worstLaterMs, ms);
        first = false;
        state.PauseTiming();
        for (auto &c : clients)
            c->readAll();
        ++now;
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["worst_ms_after_first"] = worstLaterMs;
}
BENCHMARK(BM_SecondOf70SamplersTo100Clients)->Unit(benchmark::kMillisecond)->Iterations(300);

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
