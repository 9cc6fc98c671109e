#include "app/commandlineexport.h"
#include "app/demometers.h"
#include "app/demonetwork.h"
#include "base/ui/darkpalette.h"
#include "app/headlessprompts.h"
#include "app/maincore.h"
#include "base/allocation.h"
#include "app/promptrouter.h"
#include "app/unixsignals.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"
#include "base/appenvironment.h"
#include "base/clock.h"
#include "base/instancelock.h"
#include "base/ttranslate.h"
#include "reports/commandlinereport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace kelvora;

namespace {

struct Options
{
    bool demo = false;
    bool headless = false;
    bool service = false;
    bool stats = false;
    bool meters = false;
    int historyDays = DemoNetwork::kHistoryDays;
    bool exportDay = false;
    CommandLineExport exportRequest;
    bool report = false;
    CommandLineReport reportRequest;
};

// The command line is read before any window system is touched, so --help
// and --version work on a machine without a display.
Options parseCommandLine(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kelvora: PC application of a wireless noise-monitoring installation."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demoOption(QStringLiteral("demo"),
                                        QStringLiteral("Run against the built-in simulated network, in a demo "
                                                       "data folder of its own."));
    parser.addOption(demoOption);
    const QCommandLineOption historyOption(
        QStringLiteral("demo-history"),
        QStringLiteral("Days of history the simulated controller holds for the demo (0 to 7, default 7)."),
        QStringLiteral("days"));
    parser.addOption(historyOption);
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Run without any window (a service): supervise the network, store measurements, serve "
                       "TCP clients. Decisions a window would ask for are written to the event log. SIGTERM "
                       "or SIGINT saves everything and exits."));
    parser.addOption(headlessOption);
    const QCommandLineOption serviceOption(QStringLiteral("service"),
                                           QStringLiteral("Show the Test Dialog item in the Device menu."));
    parser.addOption(serviceOption);
    const QCommandLineOption statsOption(
        QStringLiteral("stats"),
        QStringLiteral("Write the longest stall of the event loop of every minute (and of the whole run, at the "
                       "end) to the event log."));
    parser.addOption(statsOption);
    const QCommandLineOption exportOption(
        QStringLiteral("export"),
        QStringLiteral("Write a sampler's levels of one day to a spreadsheet and exit, without a window. The "
                       "device is a name or long address from the device file; needs --date and --output."),
        QStringLiteral("device"));
    parser.addOption(exportOption);
    const QCommandLineOption reportOption(
        QStringLiteral("report"),
        QStringLiteral("Write the daily report (hourly LAeq, Lday/Levening/Lnight/Lden, percentiles, time above the "
                       "thresholds) of a sampler, or of all samplers, and exit, without a window. The device is a "
                       "name or long address from the device file, or all; needs --from YYYY-MM-DD (--to for a "
                       "range) and --output FILE.pdf|FILE.csv."),
        QStringLiteral("device"));
    parser.addOption(reportOption);
    const QCommandLineOption dateOption(QStringLiteral("date"), QStringLiteral("The day to export (YYYY-MM-DD)."),
                                        QStringLiteral("date"));
    parser.addOption(dateOption);
    const QCommandLineOption fromOption(QStringLiteral("from"),
                                        QStringLiteral("First time to export (HH:MM; default 00:00); with --report the first "
                                                       "day (YYYY-MM-DD)."),
                                        QStringLiteral("time"));
    parser.addOption(fromOption);
    const QCommandLineOption toOption(QStringLiteral("to"),
                                      QStringLiteral("Last time to export, included (HH:MM; default the end of the "
                                                     "day); with --report the last day (YYYY-MM-DD; default --from)."),
                                      QStringLiteral("time"));
    parser.addOption(toOption);
    const QCommandLineOption outputOption(QStringLiteral("output"),
                                          QStringLiteral("The file to write: .xlsx (a workbook) or .csv; with --report .pdf "
                                                         "or .csv."),
                                          QStringLiteral("file"));
    parser.addOption(outputOption);
    const QCommandLineOption metersOption(QStringLiteral("meters"), DemoMeters::optionHelp());
    parser.addOption(metersOption);
    parser.process(app); // exits for --help, --version and unknown options
    Options o;
    o.exportDay = parser.isSet(exportOption);
    o.report = parser.isSet(reportOption);
    if (o.exportDay && o.report) {
        std::fprintf(stderr, "kelvora: --export and --report are two different runs; give one of them\n");
        std::exit(2);
    }
    if (o.report) {
        if (!parser.isSet(fromOption) || !parser.isSet(outputOption) || parser.isSet(dateOption)) {
            std::fprintf(stderr, "kelvora: --report needs --from YYYY-MM-DD [--to YYYY-MM-DD] and --output "
                                 "FILE.pdf|FILE.csv\n");
            std::exit(2);
        }
        o.reportRequest.device = parser.value(reportOption);
        o.reportRequest.from = parser.value(fromOption);
        o.reportRequest.to = parser.value(toOption);
        o.reportRequest.output = parser.value(outputOption);
    } else if (o.exportDay) {
        if (!parser.isSet(dateOption) || !parser.isSet(outputOption)) {
            std::fprintf(stderr, "kelvora: --export needs --date YYYY-MM-DD and --output FILE.xlsx|FILE.csv\n");
            std::exit(2);
        }
        o.exportRequest.device = parser.value(exportOption);
        o.exportRequest.date = parser.value(dateOption);
        o.exportRequest.from = parser.value(fromOption);
        o.exportRequest.to = parser.value(toOption);
        o.exportRequest.output = parser.value(outputOption);
    } else if (parser.isSet(dateOption) || parser.isSet(fromOption) || parser.isSet(toOption)
               || parser.isSet(outputOption)) {
        std::fprintf(stderr, "kelvora: --date, --from, --to and --output belong to --export or --report\n");
        std::exit(2);
    }
    o.demo = parser.isSet(demoOption);
    o.headless = parser.isSet(headlessOption);
    o.service = parser.isSet(serviceOption);
    o.stats = parser.isSet(statsOption);
    o.meters = parser.isSet(metersOption);
    if (o.meters && !o.demo) {
        std::fprintf(stderr, "kelvora: --meters is a part of the demo and needs --demo\n");
        std::exit(2);
    }
    if (parser.isSet(historyOption)) {
        bool ok = false;
        const int days = parser.value(historyOption).toInt(&ok);
        if (!ok || days < 0 || days > DemoNetwork::kHistoryDays) {
            std::fprintf(stderr, "kelvora: --demo-history takes a number of days from 0 to %d\n",
                         DemoNetwork::kHistoryDays);
            std::exit(2);
        }
        o.historyDays = days;
    }
    return o;
}

// Exit status of a second copy on a data folder that one runs on already.
constexpr int kAnotherCopyRuns = 3;
// Exit status when stored seconds could not all be saved.
constexpr int kNotSaved = 4;

// The exit status: a run that could not save every second it stored does
// not end as a success, and says so on stderr too.
int reportExit(const MainCore &core, int rc)
{
    if (core.exitProblem().isEmpty())
        return rc;
    std::fprintf(stderr, "kelvora: %s\n", core.exitProblem().toLocal8Bit().constData());
    return rc != 0 ? rc : kNotSaved;
}

// One running copy per data folder. False (said on stderr, and in a box for
// the windowed program) when another copy holds it; a folder where no lock
// can be made (read-only) is said and the program runs on.
bool lockDataFolder(const AppEnvironment &env, InstanceLock &lock, bool windowed)
{
    if (lock.acquire(env.dataFolder))
        return true;
    if (!lock.heldByAnother()) {
        std::fprintf(stderr, "kelvora: %s\n", lock.holder().toLocal8Bit().constData());
        return true;
    }
    const QString text = QStringLiteral("another Kelvora runs on the data folder %1: %2; this copy ends without "
                                        "opening any port")
                             .arg(env.dataFolder, lock.holder());
    std::fprintf(stderr, "kelvora: %s\n", text.toLocal8Bit().constData());
    if (windowed) {
        // The language file's text; the built-in one (without its key) where
        // the file is older than this text.
        const TTranslate translate(env);
        auto text = [&translate](const QString &keyed) {
            const QString found = translate.Lookup(QStringLiteral("SecondCopy"), keyed);
            return found == keyed ? keyed.mid(TTranslate::keyOf(keyed).size()) : found;
        };
        QMessageBox::critical(nullptr, QStringLiteral("Kelvora"),
                              text(QStringLiteral("|S1|Another Kelvora runs on this data folder:"))
                                  + QLatin1Char('\n') + env.dataFolder + QLatin1Char('\n') + lock.holder()
                                  + QStringLiteral("\n\n")
                                  + text(QStringLiteral("|S2|Only one copy may run on a data folder. This copy "
                                                        "ends.")));
    }
    return false;
}

// The data folder, and the simulated network (and meters) when it is the demo.
// False with *rc set when the program is to end.
bool prepareEnvironment(const Options &o, const char *argv0, DemoNetwork &demoNetwork, DemoMeters &demoMeters,
                        AppEnvironment *env, InstanceLock &lock, bool windowed, int *rc)
{
    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv0));
    *rc = 1;
    *env = o.demo ? DemoNetwork::demoEnvironment(programName) : AppEnvironment::forProgram(programName);
    if (!lockDataFolder(*env, lock, windowed)) {
        *rc = kAnotherCopyRuns;
        return false;
    }
    if (!o.demo)
        return true;
    demoNetwork.setHistoryDays(o.historyDays);
    if (!demoNetwork.start(*env)) {
        std::fprintf(stderr, "kelvora: the demo needs a pseudo-terminal and none could be made\n");
        return false;
    }
    if (o.meters && !demoMeters.start(*env)) {
        std::fprintf(stderr, "kelvora: the demo meters need a pseudo-terminal and none could be made\n");
        return false;
    }
    std::fprintf(stderr, "kelvora: demo data folder %s\n", env->dataFolder.toLocal8Bit().constData());
    return true;
}

// --export: no window, no network; the data folder is only read.
int runExport(int argc, char *argv[], const Options &o)
{
    QCoreApplication app(argc, argv);
    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv[0]));
    // Only read: a data folder that is not there is not made.
    const QString dataFolder = AppEnvironment::dataFolderFor(
        o.demo ? programName + QStringLiteral("-demo") : programName);
    QString message;
    const int rc = o.exportRequest.run(dataFolder, &message);
    std::fprintf(rc == 0 ? stdout : stderr, "%s%s\n", rc == 0 ? "" : "kelvora: ", message.toLocal8Bit().constData());
    return rc;
}

// --report: no window, no network; the data folder is only read. The PDF
// is drawn with the offscreen platform's fonts, so no display is needed.
int runReport(int argc, char *argv[], const Options &o)
{
    // The run answers in one line: Qt's own notes (a missing runtime folder
    // of the platform plugin, …) are not part of it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "kelvora: %s\n", text.toLocal8Bit().constData());
    });
    // Only a PDF needs fonts, and with them the (offscreen) platform.
    std::unique_ptr<QCoreApplication> app;
    if (o.reportRequest.output.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv[0]));
    const AppEnvironment env = o.demo ? DemoNetwork::demoEnvironment(programName)
                                      : AppEnvironment::forProgram(programName);
    QString message;
    const int rc = o.reportRequest.run(env.dataFolder, env.configPath(), Clock::now(), &message);
    std::fprintf(rc == 0 ? stdout : stderr, "%s%s\n", rc == 0 ? "" : "kelvora: ", message.toLocal8Bit().constData());
    return rc;
}

// The program without a window and without a display: the offscreen
// platform only gives the daily report mail's PDF its fonts.
int runHeadless(int argc, char *argv[], const Options &o)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    DemoNetwork demoNetwork;
    DemoMeters demoMeters;
    AppEnvironment env;
    InstanceLock lock;
    if (int rc = 0; !prepareEnvironment(o, argv[0], demoNetwork, demoMeters, &env, lock, false, &rc))
        return rc;

    PromptRouter router;
    MainCore core(env, router, demoMeters.ftdi(), nullptr, demoMeters.usbMeter());
    core.setStatsToLog(o.stats);
    HeadlessPrompts prompts(core.shell(), core.registry(), core.panel());
    router.setTarget(&prompts);

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &core, [&core](int signalNumber) {
        core.shell().WriteLog(QStringLiteral("Headless: signal %1, saving and ending").arg(signalNumber));
        core.shutDown();
        QCoreApplication::exit(core.exitProblem().isEmpty() ? 0 : kNotSaved);
    });

    // Without a window the event log is what a person sees: its lines go to
    // the service manager's journal as well.
    core.shell().setLogToStandardError(true);
    core.shell().WriteLog(QStringLiteral("Headless: running without a window"));
    core.startUp();
    core.onShow();
    std::fprintf(stderr, "kelvora: headless, data folder %s\n", env.dataFolder.toLocal8Bit().constData());
    int rc = app.exec();
    core.shutDown(); // does nothing when the signal did it already
    return reportExit(core, rc);
}

// The benchmark clock of a restart: the moment KELVORA_BENCH_CLOCK_START
// names belongs to the first start with that value in this data folder
// (kept in KVRBenchClock.txt there); a later start (after a kill, say) goes
// on from where the clock stands by then, as if it had run all along,
// instead of repeating the same seconds. Another value, or a fresh data
// folder, starts from the moment named.
QDateTime continuedBenchClock(const Options &o, const char *argv0, const QString &value, const QDateTime &start)
{
    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv0));
    const QString folder = AppEnvironment::dataFolderFor(o.demo ? programName + QStringLiteral("-demo") : programName);
    const QString path = folder + QStringLiteral("KVRBenchClock.txt");
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    QFile anchor(path);
    if (anchor.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = anchor.read(4096).split('\n');
        bool ok = false;
        const qint64 firstStart = lines.value(1).trimmed().toLongLong(&ok);
        if (lines.value(0).trimmed() == value.toUtf8().trimmed() && ok && firstStart <= realNow)
            return start.addMSecs(realNow - firstStart);
        anchor.close();
    }
    QDir().mkpath(folder);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(value.toUtf8() + '\n' + QByteArray::number(realNow) + '\n') < 0
        || !out.commit())
        std::fprintf(stderr, "kelvora: the benchmark clock's start cannot be kept (%s); a restart begins at %s "
                             "again\n",
                     out.errorString().toLocal8Bit().constData(), value.toLocal8Bit().constData());
    return start;
}

} // namespace

int main(int argc, char *argv[])
{
    setProgramAllocation();
    const Options o = parseCommandLine(argc, argv);
    // Benchmarks run the program from a chosen moment (say a minute before
    // midnight) without touching the system clock.
    const QString clockStart = qEnvironmentVariable("KELVORA_BENCH_CLOCK_START");
    if (!clockStart.isEmpty()) {
        const QDateTime start = QDateTime::fromString(clockStart, Qt::ISODate);
        if (!start.isValid()) {
            std::fprintf(stderr, "kelvora: KELVORA_BENCH_CLOCK_START is no date-time (YYYY-MM-DDTHH:MM:SS)\n");
            return 2;
        }
        Clock::runFrom(o.exportDay ? start : continuedBenchClock(o, argv[0], clockStart, start));
    }
    if (o.exportDay)
        return runExport(argc, argv, o);
    if (o.report)
        return runReport(argc, argv, o);
    if (o.headless)
        return runHeadless(argc, argv, o);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
    QApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kelvora.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvora.Kelvora"));
    applyDarkLook();

    DemoNetwork demoNetwork;
    DemoMeters demoMeters;
    AppEnvironment env;
    InstanceLock lock;
    if (int rc = 0; !prepareEnvironment(o, argv[0], demoNetwork, demoMeters, &env, lock, true, &rc))
        return rc;

    // main() owns the core; the window shows it and answers its prompts.
    PromptRouter router;
    MainCore core(env, router, demoMeters.ftdi(), nullptr, demoMeters.usbMeter());
    core.setStatsToLog(o.stats);
    TMainForm mainForm(core);
    mainForm.ShowTestDialogMenuItem->setVisible(o.service);
    router.setTarget(&mainForm);
    TAboutBox aboutBox(env, &mainForm);
    mainForm.setAboutBox(&aboutBox);

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &mainForm,
                     [&mainForm](int) { mainForm.close(); });

    mainForm.show();
    const int rc = app.exec();
    router.setTarget(nullptr);
    core.shutDown(); // does nothing when the window did it already
    return reportExit(core, rc);
}
