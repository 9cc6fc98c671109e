// Received measurement frames decoded and dispatched per second through the
// frame link's receive step and the DIZI check and dispatch; and the whole
// serial path: a pseudo-terminal, the port's reader thread, the pump, the
// frame link and the dispatch to the intake's signal.
#include "base/allocation.h"
#include "base/appenvironment.h"
#include "base/appshell.h"
#include "base/ttimer.h"
#include "link/comlink.h"
#include "link/dizi.h"
#include "link/framelink.h"
#include "sim/ptypair.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvora;

namespace {

// Shares its name with the library's counter type, which is why benchmark::Counter is written out
// in full below.
struct Counter : DIZIResp
{
    long records = 0;
    // The comparison adds 1 for a 13-byte record and 0 for any other length.
    void AppData(uint16_t, const uint8_t *, int n) override { records += n == 13; }
};

// The wire image of one APP_DATA frame with a 13-byte measurement record.
std::vector<uint8_t> measurementFrame(uint32_t time)
{
    // Only the four time bytes differ between frames, low byte first: 1700000000 is 0x6553F100 and
    // goes out as 00 F1 53 65.
    std::vector<uint8_t> body = {0x09, 15, 0x10, 0x01, 0xDC,
                                 static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
                                 static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 24),
                                 0x51, 0x28, 0x02, 0x25, 0x33, 0x2D, 0x00, 0x00};
    // The check byte is the XOR of the whole body before escaping, so the XOR over body and check
    // byte together is 0.
    uint8_t x = 0;
    for (uint8_t b : body)
        x ^= b;
    body.push_back(x);
    std::vector<uint8_t> wire = {FRAME_END};
    // Runs after the check byte is appended, because that byte can also equal FRAME_END or
    // FRAME_ESC. Left as it is, such a byte would be taken for a frame border or an escape. The 18
    // bytes become 20 on the wire with both borders, and 38 if every one needed escaping.
    for (uint8_t b : body) {
        if (b == FRAME_END) {
            wire.push_back(FRAME_ESC);
            wire.push_back(FRAME_ESC_END);
        } else if (b == FRAME_ESC) {
            wire.push_back(FRAME_ESC);
            wire.push_back(FRAME_ESC_ESC);
        } else {
            wire.push_back(b);
        }
    }
    wire.push_back(FRAME_END);
    return wire;
}

void BM_ReceiveMeasurementFrames(benchmark::State &state)
{
    // All 1000 frames are built beforehand, so the loop times receiving only.
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 1000; ++i) {
        const auto f = measurementFrame(1700000000u + i);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameLink link;
    int ch = -1;
    // Comes first, because the channel number it is given room for in ch is used by the calls that
    // follow.
    link.FrameLinkOpen(&ch);
    size_t pos = 0;
    DIZI dizi(link);
    Counter counter;
    dizi.setResponseHandler(&counter);
    // Hands out the next byte without looking at the end of the stream. The bound is the loop
    // condition below, checked before each receive step.
    link.FrameLinkSetByteIO(ch, {}, [&](uint8_t &b) { b = stream[pos++]; });
    // Joins the two layers: a completed frame goes to CheckFrame, and a measurement record comes
    // out at the counter's AppData.
    link.FrameLinkSetFrameHandler(ch, [&](uint8_t *bytes, int n) { dizi.CheckFrame(bytes, n); });

    for (auto _ : state) {
        // Rewinds, so each round receives the same 1000 frames.
        pos = 0;
        while (pos < stream.size())
            link.FrameLinkRxStep(ch);
    }
    // The 1000 here and in the counters is the number of frames in the stream; change them
    // together.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                                                    benchmark::Counter::kIsRate);
    // 307200 baud carries about 1,500 such frames a second.
    state.counters["x_line_limit"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000 / 1500.0,
                                                        benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(counter.records);
}
BENCHMARK(BM_ReceiveMeasurementFrames)->Unit(benchmark::kMicrosecond);

// Stands for a panel without devices, as the link needs a PanelAddresses to be constructed.
struct NoPanel : PanelAddresses
{
    int panelCount() const override { return 0; }
    int panelShortAddress(int) const override { return -1; }
};

// 20,000 measurement frames written into a pseudo-terminal by another
// thread, taken by the controller link as the program takes them (arrival
// events and the 10 ms pump) until every one has been dispatched.
void BM_SerialPathFrames(benchmark::State &state)
{
    constexpr int kFrames = 20000;
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const auto f = measurementFrame(1700000000u + i);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    QTemporaryDir dir;
    AppEnvironment env;
    env.programName = QStringLiteral("Bench");
    env.dataFolder = dir.path() + QStringLiteral("/");
    AppShell shell(env);
    NoPanel panel;
    const QString prefix = dir.path() + QStringLiteral("/tty");
    // Set before the port is opened. The prefix and the number 1 must be the same here, in linkAs
    // and in OpenComControllerPort, so that the port opened is the pseudo-terminal.
    qputenv("KELVORA_PORT_PREFIX", prefix.toUtf8());
    long frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PtyPair pty;
        pty.linkAs(prefix, 1);
        ComControllerLink link(shell, panel);
        link.Timer1.setEnabled(false); // the loop below pumps as the timer would
        long received = 0;
        // A direct connection counts within the emit itself, without a queued event in between.
        QObject::connect(&link.resp(), &TResp::appDataReceived, &link,
                         [&](uint16_t, const uint8_t *, int n) { received += n == 13; }, Qt::DirectConnection);
        if (!link.OpenComControllerPort(1)) {
            state.SkipWithError("no pseudo-terminal");
            break;
        }
        state.ResumeTiming();
        // Writes from its own thread because a pseudo-terminal buffers far less than the whole
        // stream, and this thread has to read meanwhile. A short write only moves the position on
        // by n; EAGAIN and EINTR lead to another try.
        std::thread writer([&] {
            size_t at = 0;
            while (at < stream.size()) {
                const ssize_t n = ::write(pty.masterFd(), stream.data() + at, std::min<size_t>(4096, stream.size() - at));
                if (n > 0)
                    at += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
            }
        });
        // The time runs until the last frame is dispatched, not until the last one is written.
        while (received < kFrames) {
            link.Timer1Timer();
            QCoreApplication::processEvents();
        }
        // Must come before the end of the round: the thread uses pty, and destroying a std::thread
        // that was not joined ends the program.
        writer.join();
        frames += received;
        state.PauseTiming();
        link.closePort();
        state.ResumeTiming();
    }
    // Frames are summed over the rounds, 100,000 for five, and the library divides by the measured
    // time. At 150,000 a second the line limit counter shows 100.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_line_limit"] = benchmark::Counter(static_cast<double>(frames) / 1500.0,
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SerialPathFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    setProgramAllocation(); // as the program does
    // Applies to the whole process and is set before any link creates its timer, as the benchmark
    // calls Timer1Timer itself.
    kelvora::TTimer::setManualMode(true);
    // The processEvents calls in the serial benchmark need an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
