/*
 * Builds the simulated installation the demo runs against and readies its data folder. start()
 * opens the pseudo-terminal, puts its link prefix in the environment, writes the configuration
 * and, where none exists, a device file, and starts the simulator last. The gaps that
 * missingSpans() finds in the stored day files are given to the simulator as history before that.
 * The kSamplers table feeds both the simulator's places and the device file's locations and
 * thresholds.
 */
#include "app/demonetwork.h"

#include "base/clock.h"
#include "base/config.h"
#include "data/asdataset.h"
#include "devices/devicefile.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "link/linkkeys.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace kelvora {

namespace {
// DemoMeters takes port 2 under the same prefix, so the two numbers must differ.
constexpr int kDemoPort = 1;

// What the demo's samplers measure, and the thresholds their ears use there.
struct DemoSampler
{
    SoundProfile::Place place;
    const char *location;
    int alarmLow;
    int alarmHigh;
};
constexpr DemoSampler kSamplers[] = {
    {SoundProfile::Place::Workshop, "Hall A", 80, 85},
    {SoundProfile::Place::Canteen, "Ground floor", 70, 80},
    {SoundProfile::Place::Office, "First floor", 55, 65},
    {SoundProfile::Place::LoadingBay, "North gate", 70, 85},
};
} // namespace

DemoNetwork::DemoNetwork(QObject *parent) : QObject(parent) {}

// Members go in reverse order: the simulator before the pseudo-terminal whose descriptor it was
// given, and the link folder last.
DemoNetwork::~DemoNetwork() = default;

// The export run and the benchmark clock in main.cpp append the same suffix themselves, so all of
// them must change together.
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
    // Set for the whole process, so it has to happen before anything looks up a port by this
    // prefix.
    qputenv("KELVORA_PORT_PREFIX", prefix.toLocal8Bit());

    const Config config(env.configPath());
    // The port is written at every start, whereas the status bar setting is filled in only when
    // absent, so a user's own choice there survives.
    config.write(cfg::ComPort, kDemoPort);
    if (!config.ini().valueExists(QString::fromLatin1(cfg::DisplayTextInStatusBarEanabled.section),
                                  QString::fromLatin1(cfg::DisplayTextInStatusBarEanabled.key)))
        config.write(cfg::DisplayTextInStatusBarEanabled, true);

    SimController::Options opt;
    // Must match the number of rows in kSamplers: one place is passed per row, and the device file
    // loop below indexes the table modulo 4.
    opt.samplers = 4;
    opt.indicators = 2;
    opt.seed = 20261215;
    for (const DemoSampler &s : kSamplers)
        opt.places << s.place;
    m_sim = std::make_unique<SimController>(m_pty->masterFd(), opt);

    if (m_historyDays > 0) {
        const QString days = env.dataFolder + QStringLiteral("AudioSamplerData/");
        const QDateTime now = Clock::now();
        for (const SimController::Device &d : m_sim->devices())
            if (d.type == 1)
                for (const auto &[from, to] : missingSpans(days, static_cast<qint64>(d.longAddress), now, m_historyDays))
                    m_sim->addHistory(d.samplerIndex, from, to);
    }

    // A device file naming the simulated devices, when the demo has none yet.
    const QString deviceFile = env.dataFolder + QStringLiteral("KVRDeviceData.xml");
    if (!QFile::exists(deviceFile)) {
        QList<DeviceFile::Row> rows;
        const auto &devs = m_sim->devices();
        int sampler = 0, indicator = 0;
        for (const SimController::Device &d : devs) {
            DeviceFile::Row r;
            r.type = d.type;
            r.longAddress = static_cast<qint64>(d.longAddress);
            r.shortAddress = d.shortAddress;
            // Indicators keep these defaults; samplers replace both levels from the table but keep
            // the count.
            r.alarmLow = 65;
            r.alarmHigh = 80;
            r.alarmHighCount = 3;
            if (d.type == 1) {
                const DemoSampler &s = kSamplers[sampler % 4];
                r.name = SoundProfile::name(d.place);
                r.location = QString::fromLatin1(s.location);
                r.alarmLow = s.alarmLow;
                r.alarmHigh = s.alarmHigh;
                ++sampler;
            } else {
                r.name = QStringLiteral("Display %1").arg(++indicator);
                r.location = QStringLiteral("Entrance");
                // Indicator n shows the ear of sampler n.
                const int partner = indicator - 1;
                // The index runs over the whole device list, so the pairing relies on samplers
                // coming first: Display 1 looks at devs[0], Display 2 at devs[1]. Any other type
                // there leaves the indicator unbound.
                if (partner < devs.size() && devs[partner].type == 1) {
                    r.isBinded = true;
                    r.bindedTo = devs[partner].shortAddress;
                }
            }
            rows << r;
        }
        // The binding is stored on both sides. The rows above bound only the indicators, so this
        // second pass gives each partner sampler the indicator's short address.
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
        // The file appears under its name only at commit(), so an interrupted write leaves no
        // partial file and the next start builds it again.
        QSaveFile f(deviceFile);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(DeviceFile::serialize(rows));
            f.commit();
        }
    }
    m_sim->start();
    return true;
}

// Walks the days from oldest to newest and collects runs of seconds without a stored level, which
// keeps the spans in time order and lets neighbours merge.
QList<std::pair<qint64, qint64>> DemoNetwork::missingSpans(const QString &dayFolder, qint64 longAddress,
                                                          const QDateTime &now, int days)
{
    QList<std::pair<qint64, qint64>> spans;
    auto missing = [&spans](qint64 from, qint64 to) {
        if (from >= to)
            return;
        // Two whole missing days in a row become one span, since the first ends on the second
        // where the next begins. Extending works even at kMaxSpans; only new spans are dropped
        // then.
        if (!spans.isEmpty() && spans.last().second == from)
            spans.last().second = to; // carries on across midnight
        else if (spans.size() < kMaxSpans)
            spans.append({from, to});
    };
    const QDate today = now.date();
    // Spans exclude their end, so one second is added to include now: at 10:00:00 today's part
    // ends at 10:00:01.
    const qint64 end = now.toSecsSinceEpoch() + 1;
    for (int back = days - 1; back >= 0; --back) {
        const QDate day = today.addDays(-back);
        const qint64 dayStart = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
        const qint64 nextDay = QDateTime(day.addDays(1), QTime(0, 0)).toSecsSinceEpoch();
        const bool regular = nextDay - dayStart == 86400; // no clock change that day
        const qint64 dayEnd = std::min(nextDay, end);
        const QString key = dayKey(longAddress, day);
        const QString path = dayFolder + QStringLiteral("KVR") + key + QStringLiteral(".dat");
        // Read only: a file that does not load counts as a day without data.
        TASDataSet set(key, path);
        if (!QFile::exists(path) || !set.load()) {
            missing(dayStart, dayEnd);
            continue;
        }
        // Every run of empty seconds up to now.
        qint64 runStart = -1;
        for (int i = 0; i < 86400; ++i) {
            // On a day of 23 or 25 hours, adding the index to midnight would give wrong times
            // after the clock change.
            const qint64 t = regular ? dayStart + i : timeOfSecond(day, i).toSecsSinceEpoch();
            if (t >= dayEnd)
                break;
            const float l = set.raw(i).LAeq;
            // Zero, negative, 150 and above, and NaN all count as empty, because NaN fails both
            // comparisons.
            const bool stored = l > 0.0f && l < 150.0f;
            if (!stored && runStart < 0)
                runStart = t;
            else if (stored && runStart >= 0) {
                missing(runStart, t);
                runStart = -1;
            }
        }
        // A gap still open when the loop ends has no stored second to close it, so it runs to the
        // end of the day or to now.
        if (runStart >= 0)
            missing(runStart, dayEnd);
    }
    return spans;
}

} // namespace kelvora
