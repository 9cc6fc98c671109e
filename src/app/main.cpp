#include "base/appenvironment.h"
#include "app/unixsignals.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"
#include "app/demonetwork.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

using namespace kelvora;

namespace {
// The command line is read before any window system is touched, so --help
// and --version work on a machine without a display.
bool parseCommandLine(int argc, char *argv[], bool *demo, int *historyDays, bool *service)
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
    const QCommandLineOption serviceOption(QStringLiteral("service"),
                                           QStringLiteral("Show the Test Dialog item in the Device menu."));
    parser.addOption(serviceOption);
    parser.process(app); // exits for --help, --version and unknown options
    *demo = parser.isSet(demoOption);
    *service = parser.isSet(serviceOption);
    if (parser.isSet(historyOption)) {
        bool ok = false;
        const int days = parser.value(historyOption).toInt(&ok);
        if (!ok || days < 0 || days > DemoNetwork::kHistoryDays) {
            std::fprintf(stderr, "kelvora: --demo-history takes a number of days from 0 to %d\n",
                         DemoNetwork::kHistoryDays);
            std::exit(2);
        }
        *historyDays = days;
    }
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    bool demo = false;
    int historyDays = DemoNetwork::kHistoryDays;
    bool service = false;
    parseCommandLine(argc, argv, &demo, &historyDays, &service);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
    QApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ear_green.svg")));

    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv[0]));
    DemoNetwork demoNetwork;
    AppEnvironment env;
    if (demo) {
        env = DemoNetwork::demoEnvironment(programName);
        demoNetwork.setHistoryDays(historyDays);
        if (!demoNetwork.start(env)) {
            std::fprintf(stderr, "kelvora: the demo needs a pseudo-terminal and none could be made\n");
            return 1;
        }
        std::fprintf(stderr, "kelvora: demo data folder %s\n", env.dataFolder.toLocal8Bit().constData());
    } else {
        env = AppEnvironment::forProgram(programName);
    }

    TMainForm mainForm(env);
    mainForm.ShowTestDialogMenuItem->setVisible(service);
    TAboutBox aboutBox(env, &mainForm);
    mainForm.setAboutBox(&aboutBox);

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &mainForm,
                     [&mainForm](int) { mainForm.close(); });

    mainForm.show();
    return app.exec();
}
