#include "base/appenvironment.h"
#include "app/unixsignals.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"
#include "sim/demonetwork.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

using namespace kelvora;

namespace {
// The command line is read before any window system is touched, so --help
// and --version work on a machine without a display.
bool parseCommandLine(int argc, char *argv[], bool *demo)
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
    parser.process(app); // exits for --help, --version and unknown options
    *demo = parser.isSet(demoOption);
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    bool demo = false;
    parseCommandLine(argc, argv, &demo);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
    QApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ear_green.svg")));

    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv[0]));
    DemoNetwork demoNetwork;
    AppEnvironment env;
    if (demo) {
        env = DemoNetwork::demoEnvironment(programName);
        if (!demoNetwork.start(env)) {
            std::fprintf(stderr, "kelvora: the demo needs a pseudo-terminal and none could be made\n");
            return 1;
        }
        std::fprintf(stderr, "kelvora: demo data folder %s\n", env.dataFolder.toLocal8Bit().constData());
    } else {
        env = AppEnvironment::forProgram(programName);
    }

    TMainForm mainForm(env);
    TAboutBox aboutBox(env, &mainForm);
    mainForm.setAboutBox(&aboutBox);

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &mainForm,
                     [&mainForm](int) { mainForm.close(); });

    mainForm.show();
    return app.exec();
}
