// GUI-thread cost of one second of a large installation: 70 samplers report,
// every record goes through the intake, into its day set and out to 100 TCP
// clients.
#include "app/appshell.h"
#include "app/ttimer.h"
#include "app/userprompts.h"
#include "data/daysetcache.h"
#include "data/intake.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/tcpdataserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kelvora;

namespace {

struct NoPrompts : UserPrompts
{
    void information(const QString &) override {}
    bool question(const QString &, const QString &) override { return true; }
    bool deviceDialogVisible() const override { return false; }
    void showConfigDialog(qint64) override {}
};

QByteArray record(uint32_t t, double laeq)
{
    QByteArray r(13, 0);
    auto *b = reinterpret_cast<uint8_t *>(r.data());
    b[0] = 0xDC;
    b[1] = static_cast<uint8_t>(t);
    b[2] = static_cast<uint8_t>(t >> 8);
    b[3] = static_cast<uint8_t>(t >> 16);
    b[4] = static_cast<uint8_t>(t >> 24);
    const int raw = static_cast<int>(laeq * 10);
    b[5] = static_cast<uint8_t>(1 | ((raw & 0xF) << 4));
    b[6] = static_cast<uint8_t>(raw >> 4);
    b[9] = static_cast<uint8_t>(3 | ((raw & 0xF) << 4));
    b[10] = static_cast<uint8_t>((raw + 200) >> 4);
    return r;
}

void BM_SecondOf70SamplersTo100Clients(benchmark::State &state)
{
    TTimer::setManualMode(true);
    QTemporaryDir dir;
    AppEnvironment env;
    env.programName = QStringLiteral("Bench");
    env.dataFolder = dir.path() + QStringLiteral("/");
    QDir().mkpath(env.dataFolder + QStringLiteral("AudioSamplerData"));
    DaySetCache::clear();
    DaySetCache::setFolder(env.dataFolder + QStringLiteral("AudioSamplerData"));
    AppShell shell(env);
    NoPrompts prompts;
    DevicePanel panel(shell, prompts);
    TTimer t1("p", 5000, false), t2("c", 6000, false);
    MeasurementIntake intake(shell, panel, t1, t2);
    TcpDataServer server(shell, QStringLiteral("1.0.0.0"));
    server.Start(0, QHostAddress::LocalHost);
    intake.tcpLine = [&](bool h, float l, float c, qint64 la, const QDateTime &t) { server.SendDataLine(h, l, c, la, t); };

    TDeviceManager reg;
    reg.ClearDevices();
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
    for (auto _ : state) {
        std::vector<QByteArray> second;
        second.reserve(70);
        for (int i = 0; i < 70; ++i)
            second.push_back(record(now, 50.0 + (i + now) % 40));
        for (int i = 0; i < 70; ++i)
            intake.handleRecord(static_cast<uint16_t>(0x1000 + i), reinterpret_cast<const uint8_t *>(second[i].constData()), 13);
        // The event loop hands the lines to the kernel. The clients live in
        // the same loop here, so their reading is counted too: an upper bound.
        QCoreApplication::processEvents();
        state.PauseTiming();
        for (auto &c : clients)
            c->readAll();
        ++now;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SecondOf70SamplersTo100Clients)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
