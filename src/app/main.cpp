#include "app/appenvironment.h"
#include "app/unixsignals.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"
#include "sim/demonetwork.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

using namespace kelvora;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
    QApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ear_green.svg")));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kelvora: PC application of a wireless noise-monitoring installation."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Run against the built-in simulated network, in a demo data "
                                                 "folder of its own."));
    parser.addOption(demo);
    parser.process(app);

    const QString programName = AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv[0]));
    DemoNetwork demoNetwork;
    AppEnvironment env;
    if (parser.isSet(demo)) {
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
