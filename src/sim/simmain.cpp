// kelvora-sim: a simulated Com Controller with its radio network, served on a
// serial line (for example one end of a socat pty pair).
#include "sim/simcontroller.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace kelvora;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvora-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Com Controller with Audio Samplers and Audio Level Indicators."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Serial line to serve."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("samplers"), QStringLiteral("Number of Audio Samplers (default 4)."),
                      QStringLiteral("N"), QStringLiteral("4")});
    parser.addOption({QStringLiteral("indicators"),
                      QStringLiteral("Number of Audio Level Indicators (default 2)."), QStringLiteral("N"),
                      QStringLiteral("2")});
    parser.process(app);

    const QString port = parser.value(QStringLiteral("port"));
    if (port.isEmpty()) {
        std::fprintf(stderr, "kelvora-sim: --port PATH is required\n");
        return 2;
    }
    bool ok1 = false, ok2 = false;
    const int samplers = parser.value(QStringLiteral("samplers")).toInt(&ok1);
    const int indicators = parser.value(QStringLiteral("indicators")).toInt(&ok2);
    if (!ok1 || !ok2 || samplers < 0 || samplers > 70 || indicators < 0 || indicators > 10) {
        std::fprintf(stderr, "kelvora-sim: --samplers must be 0..70 and --indicators 0..10\n");
        return 2;
    }
    const int fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("kelvora-sim: cannot open port");
        return 1;
    }
    termios tio {};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    SimController::Options opt;
    opt.samplers = samplers;
    opt.indicators = indicators;
    SimController sim(fd, opt);
    sim.start();
    std::fprintf(stderr, "kelvora-sim: serving %s with %d samplers and %d indicators\n",
                 port.toLocal8Bit().constData(), samplers, indicators);
    const int rc = app.exec();
    ::close(fd);
    return rc;
}
