// Backfill to a local mosquitto: whole days of samplers read from their day
// files and published with QoS 1, while the event loop is watched for stalls
// (a 5 ms timer measuring how late it comes). Speed targets: at least 20,000
// messages/s; no stall longer than 100 ms.
#include "base/appshell.h"
#include "base/configkeys.h"
#include "base/ttimer.h"
#include "benchsupport.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/mqtt/mqttpassword.h"
#include "outputs/mqtt/mqttpublisher.h"
#include "outputs/mqtt/mqttkeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <unistd.h>

using namespace kelvora;

namespace {

// Listening on port 0 makes the system pick an unused port. The server closes when s goes out of
// scope, after serverPort() was read, so the broker can bind the same number.
int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void BM_MqttBackfill(benchmark::State &state)
{
    const int samplers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        bench::Fixture fx;
        // The fixture has just put TTimer in manual mode; this run uses a real event loop, so the
        // mode is switched back before the shell and the publisher are made.
        TTimer::setManualMode(false);
        const int port = freePort();
        QFile conf(fx.env.dataFolder + QStringLiteral("mosquitto.conf"));
        conf.open(QIODevice::WriteOnly);
        const passwd *pw = getpwuid(geteuid());
        // Mosquitto started as root switches to another account by default, which might not be
        // able to read this temporary folder; naming the current user prevents the switch.
        conf.write("user " + QByteArray(pw ? pw->pw_name : "root") + "\nlistener " + QByteArray::number(port)
                   + " 127.0.0.1\nallow_anonymous true\nlog_type error\n");
        conf.close();
        QProcess broker;
        broker.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        broker.waitForStarted();
        // A started process is not yet a listening one. Up to 100 tries, each at most 100 ms of
        // waiting plus a 50 ms pause, bound the wait to about 15 s.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (s.waitForConnected(100))
                break;
            QThread::msleep(50);
        }
        // Yesterday, every second of every sampler, in day files.
        const QDate day = QDate::currentDate().addDays(-1);
        std::vector<TASSample> records(kSecondsPerDay);
        for (int i = 0; i < kSecondsPerDay; ++i)
            records[size_t(i)] = TASSample{55.0f + float(i % 300) / 10.0f, 0, 80.0f, 0, 0, 0, 0};
        AppShell shell(fx.env);
        bench::NoPrompts prompts;
        TDeviceManager registry(shell, nullptr);
        for (int s = 0; s < samplers; ++s) {
            // The same address goes into the registry and into the day file's key, so each file
            // belongs to a registered sampler.
            const qint64 address = 0x0013a20040000000LL + s;
            registry.AddDevice(1, QStringLiteral("S%1").arg(s), address, 0x1000 + s, {}, false, 0, 80, 90, 1, {});
            QString error;
            TASDataSet::writeFile(fx.store.pathOf(dayKey(address, day)), records.data(), &error);
        }
        DevicePanel panel(shell, registry, prompts);
        panel.LoadDevicesToDevicePanel();
        const Config &c = shell.config();
        c.write(cfg::MqttEnabled, true);
        c.write(cfg::MqttHost, QStringLiteral("127.0.0.1"));
        c.write(cfg::MqttPort, port);
        c.write(cfg::MqttSite, QStringLiteral("bench"));
        c.write(cfg::MqttBackfillDays, 2);
        MqttPassword password;
        MqttPublisher publisher(shell, fx.store, panel, registry, password);

        QEventLoop loop;
        qint64 longestStallMs = 0;
        QElapsedTimer sinceTick;
        QTimer watch;
        watch.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // A tick 42 ms after the last one counts as a stall of 37 ms; a tick that comes early
            // gives a negative value, which max drops.
            longestStallMs = std::max(longestStallMs, sinceTick.restart() - 5);
        });
        QObject::connect(&publisher, &MqttPublisher::backfillFinished, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        state.ResumeTiming();
        t.start();
        publisher.start();
        // Started after publisher.start() has returned: time spent inside that call counts in the
        // message rate but not as a stall.
        sinceTick.start();
        watch.start(5);
        // Ends the loop after ten minutes if backfillFinished has not come.
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = t.nsecsElapsed() / 1e9;
        state.PauseTiming();
        // Computed, not counted at the broker: 3 samplers times 86,400 seconds are 259,200
        // messages, about 13 s at the target rate.
        const double messages = double(samplers) * kSecondsPerDay;
        state.counters["msg_per_s"] = messages / seconds;
        state.counters["longest_stall_ms"] = double(longestStallMs);
        state.counters["messages"] = messages;
        publisher.stop();
        broker.terminate();
        broker.waitForFinished();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MqttBackfill)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is made, which loads the platform plugin; the benchmark then
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
