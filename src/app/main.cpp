#include "app/appenvironment.h"
#include "app/unixsignals.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"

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
    parser.process(app);

    const AppEnvironment env =
        AppEnvironment::forProgram(AppEnvironment::programNameFromPath(QString::fromLocal8Bit(argv[0])));

    TMainForm mainForm(env);
    TAboutBox aboutBox(env, &mainForm);
    mainForm.setAboutBox(&aboutBox);

    UnixSignalWatcher signals;
    QObject::connect(&signals, &UnixSignalWatcher::terminationRequested, &mainForm,
                     [&mainForm](int) { mainForm.close(); });

    mainForm.show();
    return app.exec();
}
