// kelvora-sim: a simulated Com Controller with its radio network, served on a
// serial line (for example one end of a socat pty pair, or a pseudo-terminal
// of its own).
#include "base/clock.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <termios.h>
#include <unistd.h>

using namespace kelvora;

namespace {

// The handlers only store into these two flags, because a signal can arrive in the middle of any
// call, and neither Qt nor stdio functions may be called from a handler. The stopWatch timer in
// main reads them on the event loop and does the actual work.
volatile std::sig_atomic_t g_stopSignal = 0;
volatile std::sig_atomic_t g_hushSignal = 0;

void onStopSignal(int signalNumber)
{
    g_stopSignal = signalNumber;
}

void onHushSignal(int)
{
    g_hushSignal = 1;
}

// Long addresses of the devices that join while the simulator runs.
constexpr uint64_t kJoiningIndicatorBase = 0x0013A20040D00000ULL;
constexpr uint64_t kMeterLongAddress = 0x0013A20040E00001ULL;

// Times are counted in scenario seconds, the steps of the timer in main. Main assigns every field
// from the command line, so the initial values here do not decide what a run without options does.
struct Scenario
{
    int burstEvery = 0;    // seconds between radio gaps of a group of samplers (0: none)
    int burstLength = 20;  // seconds a group stays quiet
    int burstSamplers = 10;
    int announceEvery = 0; // seconds between unasked discovery answers (0: none)
    int joinEvery = 0;     // seconds between new indicators joining (0: none)
    int joinMax = 0;
    bool meter = false;    // a meter on the network, configured whenever found
    int outageEvery = 0;   // seconds between controller outages (0: none)
    int outageLength = 30;
};

// Reads one whole number within low..high. Empty text, text that is no number and a number too
// large for int all fail in toInt and are reported like a value out of range. A failure clears *ok
// and nothing here sets it back to true, so a series of calls can share one flag and name all bad
// options in one run.
int intOption(const QCommandLineParser &parser, const QString &name, int low, int high, bool *ok)
{
    bool good = false;
    const int v = parser.value(name).toInt(&good);
    if (!good || v < low || v > high) {
        std::fprintf(stderr, "kelvora-sim: --%s must be %d..%d\n", name.toLocal8Bit().constData(), low, high);
        *ok = false;
        // The caller still gets a value within the range, though main ends before using it once
        // *ok is false.
        return low;
    }
    return v;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvora-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Com Controller with Audio Samplers and Audio Level Indicators."));
    parser.addHelpOption();
    // For options that take a value and have a default. Those added directly have no default, so
    // an empty value() or isSet() tells that the user did not give them.
    auto add = [&](const char *name, const char *help, const char *value, const char *def) {
        parser.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                          QString::fromLatin1(def)});
    };
    parser.addOption({QStringLiteral("port"), QStringLiteral("Serial line to serve."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("pty"),
                      QStringLiteral("Serve a pseudo-terminal of its own instead, linked as <PREFIX><N> (--com); "
                                     "its line survives the program closing and reopening it."),
                      QStringLiteral("PREFIX")});
    add("com", "COM port number of the --pty link (default 7).", "N", "7");
    add("samplers", "Number of Audio Samplers (default 4).", "N", "4");
    add("indicators", "Number of Audio Level Indicators (default 2).", "N", "2");
    add("seed", "Seed of the levels and of the scenario (default 1).", "N", "1");
    add("burst-every", "Every N seconds a group of samplers goes quiet and later sends its gap as history "
                       "(0: never).", "N", "0");
    add("burst-length", "Seconds a group stays quiet (default 20).", "N", "20");
    add("burst-samplers", "Samplers per group (default 10).", "N", "10");
    add("announce-every", "Send the discovery answers of the whole network every N seconds unasked (0: never).",
        "N", "0");
    add("join-every", "A new Audio Level Indicator joins every N seconds (0: never), at most --join-max.", "N",
        "0");
    add("join-max", "Most indicators that join (default 10).", "N", "10");
    parser.addOption({QStringLiteral("meter"),
                      QStringLiteral("A Quibra meter answers discovery too (the PC configures it whenever it "
                                     "finds it, saving its device file).")});
    add("outage-every", "Every N seconds the controller goes silent (0: never); its samplers keep their seconds "
                        "and send them as history when it is back.", "N", "0");
    add("outage-length", "Seconds an outage lasts (default 30).", "N", "30");
    add("history-seconds", "Every sampler holds the N seconds before the start as history for the PC (default 0).",
        "N", "0");
    parser.addOption({QStringLiteral("wait-for-pc"),
                      QStringLiteral("The samplers keep their seconds until the PC first speaks, then send them "
                                     "as history (nothing goes into a line nobody reads yet).")});
    parser.addOption({QStringLiteral("sent-log"),
                      QStringLiteral("Write each measurement record that reached the line as \"<long address "
                                     "hex> <seconds since 1970>\" to FILE."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("summary"),
                      QStringLiteral("At SIGTERM or SIGINT print the records sent (a line starting "
                                     "\"kelvora-sim: sent\") and end. SIGUSR1 makes the controller silent "
                                     "for good.")});
    // Ends the process itself after --help or an unknown option, so it comes before anything is
    // opened.
    parser.process(app);

    // The same shifted clock as the program under test, until it sets ours.
    const QString clockStart = qEnvironmentVariable("KELVORA_BENCH_CLOCK_START");
    // The clock is shifted before its first reading below, where the history span is laid out back
    // from the current second.
    if (!clockStart.isEmpty()) {
        const QDateTime start = QDateTime::fromString(clockStart, Qt::ISODate);
        if (!start.isValid()) {
            std::fprintf(stderr, "kelvora-sim: KELVORA_BENCH_CLOCK_START is no date-time\n");
            return 2;
        }
        Clock::runFrom(start);
    }

    const QString port = parser.value(QStringLiteral("port"));
    const QString ptyPrefix = parser.value(QStringLiteral("pty"));
    // Equal emptiness means that neither or both were given, and both cases are refused.
    if (port.isEmpty() == ptyPrefix.isEmpty()) {
        std::fprintf(stderr, "kelvora-sim: one of --port PATH or --pty PREFIX is required\n");
        return 2;
    }
    bool ok = true;
    const int samplers = intOption(parser, QStringLiteral("samplers"), 0, 70, &ok);
    const int indicators = intOption(parser, QStringLiteral("indicators"), 0, 10, &ok);
    const int com = intOption(parser, QStringLiteral("com"), 1, 255, &ok);
    const int seed = intOption(parser, QStringLiteral("seed"), 0, 0x7fffffff, &ok);
    const int historySeconds = intOption(parser, QStringLiteral("history-seconds"), 0, 7 * 86400, &ok);
    Scenario sc;
    sc.burstEvery = intOption(parser, QStringLiteral("burst-every"), 0, 86400, &ok);
    sc.burstLength = intOption(parser, QStringLiteral("burst-length"), 1, 86400, &ok);
    sc.burstSamplers = intOption(parser, QStringLiteral("burst-samplers"), 1, 70, &ok);
    sc.announceEvery = intOption(parser, QStringLiteral("announce-every"), 0, 86400, &ok);
    sc.joinEvery = intOption(parser, QStringLiteral("join-every"), 0, 86400, &ok);
    sc.joinMax = intOption(parser, QStringLiteral("join-max"), 0, 100, &ok);
    sc.meter = parser.isSet(QStringLiteral("meter"));
    sc.outageEvery = intOption(parser, QStringLiteral("outage-every"), 0, 86400, &ok);
    sc.outageLength = intOption(parser, QStringLiteral("outage-length"), 1, 86400, &ok);
    // Tested once after all options are read. Exit code 2 stands for bad input from the user, 1
    // for a line or file that could not be opened.
    if (!ok)
        return 2;

    // Declared before sim, so it is destroyed after it and the descriptor's owner outlives its
    // user. With --pty the descriptor belongs to this object, with --port to main.
    std::unique_ptr<PtyPair> pty;
    int fd = -1;
    if (!ptyPrefix.isEmpty()) {
        pty = std::make_unique<PtyPair>();
        if (!pty->isOpen() || !pty->linkAs(ptyPrefix, com)) {
            std::fprintf(stderr, "kelvora-sim: cannot make the pseudo-terminal %s%d\n",
                         ptyPrefix.toLocal8Bit().constData(), com);
            return 1;
        }
        fd = pty->masterFd();
    } else {
        // O_NOCTTY keeps the line from becoming the controlling terminal, where an interrupt byte
        // from the far end could signal this process. O_NONBLOCK lets the open return without a
        // carrier and keeps reads and writes from stalling the event loop.
        fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::perror("kelvora-sim: cannot open port");
            return 1;
        }
        termios tio {};
        // Raw mode stops the terminal driver from echoing, translating line ends or swallowing
        // control bytes, which would damage binary frames. The line speed stays as it was. A path
        // that is no terminal fails tcgetattr and is used unchanged.
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    SimController::Options opt;
    opt.samplers = samplers;
    opt.indicators = indicators;
    opt.seed = static_cast<uint32_t>(seed);
    SimController sim(fd, opt);
    if (sc.meter)
        sim.addDevice(5, kMeterLongAddress);
    // The spans must be added before start(). Each is half open: with 3600 seconds and now at
    // 10000, a sampler holds 6400 to 9999, and second 10000 is left to the live records.
    if (historySeconds > 0) {
        const qint64 now = Clock::nowSecs();
        for (int i = 0; i < samplers; ++i)
            sim.addHistory(i, now - historySeconds, now);
    }
    std::FILE *sentLog = nullptr;
    if (parser.isSet(QStringLiteral("sent-log"))) {
        sentLog = std::fopen(parser.value(QStringLiteral("sent-log")).toLocal8Bit().constData(), "w");
        if (!sentLog) {
            std::perror("kelvora-sim: cannot write the sent log");
            return 1;
        }
        // The signal carries only the short address, so the long one is looked up for the log.
        // Connected before start(), so that the first records are logged too. The file has to stay
        // open as long as the event loop runs.
        QObject::connect(&sim, &SimController::recordQueued, &sim, [&sim, sentLog](uint16_t a, qint64 t) {
            for (const SimController::Device &d : sim.devices())
                if (d.shortAddress == a) {
                    std::fprintf(sentLog, "%016llx %lld\n", static_cast<unsigned long long>(d.longAddress),
                                 static_cast<long long>(t));
                    break;
                }
        });
    }
    bool waitingForPc = parser.isSet(QStringLiteral("wait-for-pc"));
    // The samplers go quiet before start(), so their first second is already kept. Every request
    // raises the signal, but the flag lets only the first one release them.
    if (waitingForPc) {
        for (int i = 0; i < samplers; ++i)
            sim.setQuiet(i, true);
        QObject::connect(&sim, &SimController::requestReceived, &sim, [&] {
            if (!waitingForPc)
                return;
            waitingForPc = false;
            for (int i = 0; i < samplers; ++i)
                sim.setQuiet(i, false);
        });
    }
    sim.start();

    // The scenario runs on a one-second step of its own.
    std::mt19937 rng(static_cast<uint32_t>(seed) * 2654435761u + 17u);
    // Counts timer steps, not clock time, so the PC setting the controller's clock does not move
    // the scenario. The first step is 1, so an interval of N first comes due at second N.
    qint64 second = 0;
    int nextGroup = 0;
    // Holds at most one entry per sampler, since a burst passes over samplers that are already
    // quiet.
    QList<std::pair<int, qint64>> quietUntil; // sampler index, scenario second
    int joined = 0;
    // The scenario second at which the running outage ends; -1 means that none is running.
    qint64 outageEnds = -1;
    QTimer step;
    step.setInterval(1000);
    QObject::connect(&step, &QTimer::timeout, &sim, [&] {
        ++second;
        // The end is handled before a new start, so outages can follow one another directly: every
        // 30 s for 30 s, one ends at 60 and the next begins in the same step. With every 20 s for
        // 30 s, the first runs from 20 to 50, second 40 is passed over and the next starts at 60.
        if (outageEnds >= 0 && second >= outageEnds) {
            outageEnds = -1;
            // The controller speaks again before the samplers are released, since a silent one
            // would withhold the kept seconds they send.
            sim.setSilent(false);
            // A sampler whose burst is still running stays quiet until its own time is up.
            for (int i = 0; i < samplers; ++i)
                if (!std::any_of(quietUntil.cbegin(), quietUntil.cend(), [i](const auto &q) { return q.first == i; }))
                    sim.setQuiet(i, false);
            std::fprintf(stderr, "kelvora-sim: controller back\n");
        }
        if (sc.outageEvery > 0 && outageEnds < 0 && second % sc.outageEvery == 0) {
            outageEnds = second + sc.outageLength;
            // A silent controller withholds records, so the samplers go quiet with it and keep
            // their seconds for later.
            for (int i = 0; i < samplers; ++i)
                sim.setQuiet(i, true);
            sim.setSilent(true);
            std::fprintf(stderr, "kelvora-sim: controller silent for %d s\n", sc.outageLength);
        }
        // Runs backwards, so that removeAt shifts only entries already visited.
        for (qsizetype i = quietUntil.size() - 1; i >= 0; --i)
            if (second >= quietUntil[i].second) {
                // A burst that ends during an outage loses its entry, but the sampler stays quiet.
                // With a burst until 40 and an outage from 30 to 60, the entry goes at 40, and at
                // 60 the outage's end finds none and releases the sampler.
                if (outageEnds < 0 && !waitingForPc)
                    sim.setQuiet(quietUntil[i].first, false);
                quietUntil.removeAt(i);
            }
        // The test on samplers guards the remainders by samplers below. A length of 20 draws 10 to
        // 30 s; a length of 1 gives exactly 1, as the lower bound is held at 1.
        if (sc.burstEvery > 0 && samplers > 0 && second % sc.burstEvery == 0) {
            // A group in turn, quiet for a length around the chosen one.
            std::uniform_int_distribution<int> len(std::max(1, sc.burstLength / 2), sc.burstLength * 3 / 2);
            // Without this cap the wrap-around below would visit a sampler twice in one group.
            const int n = std::min(sc.burstSamplers, samplers);
            // Drawn once, so the whole group comes back in the same step.
            const qint64 until = second + len(rng);
            for (int k = 0; k < n; ++k) {
                // Groups wrap around the end: with 4 samplers in groups of 3, they are 0 1 2, then
                // 3 0 1, then 2 3 0.
                const int i = (nextGroup + k) % samplers;
                if (sim.isQuiet(i))
                    continue;
                sim.setQuiet(i, true);
                quietUntil.append({i, until});
            }
            nextGroup = (nextGroup + n) % samplers;
        }
        // A join sends the discovery answers itself, so when both are due in one second they go
        // out once. Counting up first gives the first device base + 0x11 and the second base +
        // 0x22.
        if (sc.joinEvery > 0 && joined < sc.joinMax && second % sc.joinEvery == 0) {
            ++joined;
            sim.addDevice(2, kJoiningIndicatorBase + 0x11 * static_cast<uint64_t>(joined));
            sim.sendDiscoveryAnswers();
        } else if (sc.announceEvery > 0 && second % sc.announceEvery == 0) {
            sim.sendDiscoveryAnswers();
        }
    });
    step.start();

    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    // SIGUSR1: the controller falls silent for good (what is queued still
    // reaches the line), so a test can let the PC take everything before it
    // ends the PC.
    std::signal(SIGUSR1, onHushSignal);
    // A signal that arrives before the event loop runs is not lost: its flag stays set until the
    // first poll.
    QTimer stopWatch;
    stopWatch.setInterval(100);
    QObject::connect(&stopWatch, &QTimer::timeout, &app, [&] {
        if (g_hushSignal != 0 && step.isActive()) {
            // Stopping the step also stops the outage handling, which would otherwise end the
            // silence with setSilent(false). It also makes this branch run once, as the flag is
            // never cleared.
            step.stop();
            sim.setSilent(true);
            std::fprintf(stderr, "kelvora-sim: silent from now on\n");
        }
        // Only leaves the event loop, so the summary and the closing steps below still run.
        if (g_stopSignal != 0)
            app.exit(0);
    });
    stopWatch.start();

    std::fprintf(stderr, "kelvora-sim: serving %s with %d samplers and %d indicators\n",
                 pty ? pty->slavePath().toLocal8Bit().constData() : port.toLocal8Bit().constData(), samplers,
                 indicators);
    const int rc = app.exec();
    // Printed after the event loop has ended, so no timer changes the counts any more. It goes to
    // stdout, apart from the progress messages on stderr.
    if (parser.isSet(QStringLiteral("summary"))) {
        std::printf("kelvora-sim: sent %lld records (history %lld, kept back and sent later %lld), %lld kept "
                    "still waiting, %d frames dropped\n",
                    static_cast<long long>(sim.recordsSent()), static_cast<long long>(sim.historySent()),
                    static_cast<long long>(sim.keptSent()), static_cast<long long>(sim.keptWaiting()),
                    sim.droppedFrames());
        std::fflush(stdout);
    }
    if (sentLog)
        std::fclose(sentLog);
    // Serving stops before the descriptor is closed, so that no notifier watches a closed or
    // reused number. Only a descriptor opened here is closed here; the other is left to pty.
    sim.detach();
    if (!pty)
        ::close(fd);
    return rc;
}
