/*
 * Parses the command line, creates the data folder, then builds the map core and its window and
 * runs the event loop. Options are read under a temporary QCoreApplication that is gone before the
 * QApplication is made, since Qt allows one application object at a time. The core is declared
 * before the window that is given it and so is destroyed after it. A termination request closes
 * the window, the same way out a user takes.
 */
#include "map/mapcore.h"
#include "map/terminationwatcher.h"
#include "map/ui/mapwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

using namespace kelvora::map;

namespace {

// Read before any window system is touched, so --help and --version work
// without a display. Exits on bad options.
MapOptions parseCommandLine(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvora_map"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Kelvora noise map: the live levels of Kelvora's samplers on a plan of the site."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption folder(
        QStringLiteral("data-folder"),
        QStringLiteral("Kelvora's data folder: a folder name under the user's data location (such as "
                       "kelvora-demo) or a path. Default: kelvora, or kelvora-demo with --demo."),
        QStringLiteral("folder"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Start on the demo plan and place the demo's samplers on it "
                                                 "(on the first start only)."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Host of Kelvora's data server for this run."),
                                  QStringLiteral("host"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port of Kelvora's data server for this run."),
                                  QStringLiteral("port"));
    parser.addOption(folder);
    parser.addOption(demo);
    parser.addOption(host);
    parser.addOption(port);
    // Prints the help, the version or an error for an unknown option and ends the process itself,
    // so the code below sees only options the parser accepted.
    parser.process(app);

    MapOptions o;
    o.demo = parser.isSet(demo);
    o.dataFolder = MapCore::resolveDataFolder(parser.value(folder), o.demo);
    if (parser.isSet(host)) {
        o.host = parser.value(host).trimmed();
        if (!MapSettings::validHost(o.host)) {
            std::fprintf(stderr, "Kelvora_map: not a host name or address: %s\n", qPrintable(parser.value(host)));
            std::exit(2);
        }
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // "abc" and "-1" fail the conversion, 70000 converts but fails the range check, and 0 is
        // refused because MapOptions uses it for "not given".
        const uint p = parser.value(port).toUInt(&ok);
        if (!ok || p == 0 || p > 65535) {
            std::fprintf(stderr, "Kelvora_map: not a port number: %s\n", qPrintable(parser.value(port)));
            std::exit(2);
        }
        o.port = static_cast<quint16>(p);
    }
    return o;
}

} // namespace

int main(int argc, char *argv[])
{
    const MapOptions options = parseCommandLine(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvora_map"));
    QApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/map/kelvora_map.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvora.KelvoraMap"));

    // Also succeeds when the folder already exists. It comes before MapCore, whose settings, log
    // and device reader are constructed on this path.
    if (!QDir().mkpath(options.dataFolder)) {
        std::fprintf(stderr, "Kelvora_map: cannot create the data folder %s\n", qPrintable(options.dataFolder));
        return 1;
    }

    MapCore core(options);
    // Signals emitted while start() runs come before the window exists, so the window can learn
    // that state only by asking the core.
    core.start();
    MapWindow window(core);
    TerminationWatcher termination;
    QObject::connect(&termination, &TerminationWatcher::terminationRequested, &window, &QWidget::close);
    window.show();
    return app.exec();
}
