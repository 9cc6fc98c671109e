/*
 * Sets up the demonstration network in the order its parts depend on each other. start() opens the
 * pseudo-terminal, links its slave end under a temporary folder, points the port prefix and the
 * configuration at that link, creates the simulator on the master end and, when no device file
 * exists, writes one from the simulator's own device list. The simulator starts last, when port,
 * configuration and file are in place.
 */
#include "sim/demonetwork.h"

#include "base/config.h"
#include "devices/devicefile.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace kelvora {

namespace {
constexpr int kDemoPort = 1;
}

DemoNetwork::DemoNetwork(QObject *parent) : QObject(parent) {}

// Defined here, where PtyPair and SimController are complete types. Members go in reverse order:
// the simulator first, then the descriptor it uses, then the folder that holds the link.
DemoNetwork::~DemoNetwork() = default;

AppEnvironment DemoNetwork::demoEnvironment(const QString &programName)
{
    return AppEnvironment::forProgram(programName + QStringLiteral("-demo"));
}

bool DemoNetwork::start(const AppEnvironment &env)
{
    m_pty = std::make_unique<PtyPair>();
    if (!m_pty->isOpen())
        return false;
    const QString prefix = m_links.path() + QStringLiteral("/tty");
    if (!m_pty->linkAs(prefix, kDemoPort))
        return false;
    // The prefix and the port number together give the link's path, so this must be set before the
    // program looks for its port.
    qputenv("KELVORA_PORT_PREFIX", prefix.toLocal8Bit());

    const Config config(env.configPath());
    config.write(cfg::ComPort, kDemoPort);
    // Written when the key is absent, so a choice the user made in an earlier demo stays.
    if (!config.ini().valueExists(QString::fromLatin1(cfg::DisplayTextInStatusBarEanabled.section),
                                  QString::fromLatin1(cfg::DisplayTextInStatusBarEanabled.key)))
        config.write(cfg::DisplayTextInStatusBarEanabled, true);

    SimController::Options opt;
    opt.samplers = 4;
    opt.indicators = 2;
    opt.seed = 20261215;
    opt.eventChance = 0.04;
    m_sim = std::make_unique<SimController>(m_pty->masterFd(), opt);

    // A device file naming the simulated devices, when the demo has none yet.
    const QString deviceFile = env.dataFolder + QStringLiteral("KVRDeviceData.xml");
    if (!QFile::exists(deviceFile)) {
        QList<DeviceFile::Row> rows;
        const char *names[] = {"Workshop", "Canteen", "Office", "Loading bay"};
        const char *places[] = {"Hall A", "Ground floor", "First floor", "North gate"};
        const auto &devs = m_sim->devices();
        int sampler = 0, indicator = 0;
        for (const SimController::Device &d : devs) {
            DeviceFile::Row r;
            r.type = d.type;
            r.longAddress = static_cast<qint64>(d.longAddress);
            r.shortAddress = d.shortAddress;
            r.alarmLow = 65;
            r.alarmHigh = 80;
            r.alarmHighCount = 3;
            if (d.type == 1) {
                r.name = QString::fromLatin1(names[sampler % 4]);
                r.location = QString::fromLatin1(places[sampler % 4]);
                ++sampler;
            } else {
                r.name = QStringLiteral("Display %1").arg(++indicator);
                r.location = QStringLiteral("Entrance");
                // Indicator n shows the ear of sampler n.
                const int partner = indicator - 1;
                // The simulator lists its samplers before its indicators, so indicator 1 finds
                // sampler 1 at index 0. With more indicators than samplers the type check fails
                // and the indicator stays unbound.
                if (partner < devs.size() && devs[partner].type == 1) {
                    r.isBinded = true;
                    r.bindedTo = devs[partner].shortAddress;
                }
            }
            rows << r;
        }
        // A second pass gives each bound sampler the address of its indicator, so that both rows
        // name each other. It needs the finished list, because samplers come before the indicators
        // that point to them.
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].type != 2 || !rows[i].isBinded)
                continue;
            for (DeviceFile::Row &s : rows)
                if (s.type == 1 && s.shortAddress == rows[i].bindedTo) {
                    s.isBinded = true;
                    s.bindedTo = rows[i].shortAddress;
                }
        }
        DeviceFile::Row cc;
        cc.type = 3;
        cc.name = QStringLiteral("Com Controller");
        cc.longAddress = static_cast<qint64>(0x0013A20040A1B2C3ULL);
        cc.alarmHighCount = 1;
        rows << cc;
        // QSaveFile puts the file in place at commit(), so a failed write leaves no half file that
        // the next start would take for an existing one.
        QSaveFile f(deviceFile);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(DeviceFile::serialize(rows));
            f.commit();
        }
    }
    m_sim->start();
    return true;
}

} // namespace kelvora
