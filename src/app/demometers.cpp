/*
 * Sets up the two simulated meters of a demo run and offers them through the same layer interfaces
 * as real ones. start() links a pseudo-terminal under the port prefix, runs the Mirelo simulator
 * on its master side, and creates an Ftdi adapter that reports the same port number, so a lookup
 * by serial leads to the simulated line. It then fills a fake USB meter with a recording. ftdi()
 * and usbMeter() give null until start() has created the objects, which stay owned by DemoMeters.
 */
#include "app/demometers.h"

#include "base/clock.h"
#include "meter/fakeusbmeter.h"
#include "meter/mirelo.h"
#include "meter/quibra.h"
#include "sim/ptypair.h"
#include "sim/simmirelo.h"
#include "sim/soundprofile.h"

#include <QFile>
#include <QSaveFile>

#include <cmath>

namespace kelvora {

namespace {
const QString kMireloSerial = QStringLiteral("MR0417");
} // namespace

// One FTDI adapter: the Mirelo meter, with its calibration in memory.
class DemoMeters::Ftdi : public FtdiLayer
{
public:
    // The calibration starts with these three values and lives only as long as this object.
    explicit Ftdi(int port) : m_port(port) { m_userArea = formatUserArea(-23, 360, 573); }

    int FtdiGetDeviceCount(int *count) override
    {
        *count = 1;
        return 0;
    }
    // There is one adapter, so only index 0 succeeds. In this class a non-zero result leaves the
    // outputs untouched.
    int FtdiGetSerialByIndex(int index, QString *serial) override
    {
        if (index != 0)
            return 1;
        *serial = kMireloSerial;
        return 0;
    }
    int FtdiReadDeviceInfo(const QString &serial, DeviceInfo *info) override
    {
        if (serial != kMireloSerial)
            return 2;
        info->manufacturer = QStringLiteral("FTDI");
        info->manufacturerId = QStringLiteral("FT");
        info->description = QStringLiteral("Mirelo");
        info->serial = serial;
        return 0;
    }
    int FtdiGetComPort(const QString &serial, int *port) override
    {
        if (serial != kMireloSerial)
            return 2;
        *port = m_port;
        return 0;
    }
    int FtdiWriteUserArea(const QString &serial, int16_t v1, int16_t v2, int16_t v3) override
    {
        if (serial != kMireloSerial)
            return 2;
        m_userArea = formatUserArea(v1, v2, v3);
        return 0;
    }
    int FtdiReadUserArea(const QString &serial, int16_t *v1, int16_t *v2, int16_t *v3) override
    {
        if (serial != kMireloSerial)
            return 2;
        parseUserArea(m_userArea, v1, v2, v3);
        return 0;
    }

private:
    int m_port;
    QByteArray m_userArea;
};

DemoMeters::DemoMeters(QObject *parent) : QObject(parent) {}

DemoMeters::~DemoMeters() = default;

FtdiLayer *DemoMeters::ftdi() const
{
    return m_ftdi.get();
}

UsbMeterLayer *DemoMeters::usbMeter() const
{
    return m_usb.get();
}

QString DemoMeters::optionHelp()
{
    return QStringLiteral("With --demo: a simulated Mirelo meter on a serial line and a simulated Quibra USB meter "
                          "holding a day's recording.");
}

// Gives false, before any meter is created, when the prefix is unset or the pseudo-terminal cannot
// be opened or linked.
bool DemoMeters::start(const AppEnvironment &env)
{
    const QString prefix = qEnvironmentVariable("KELVORA_PORT_PREFIX");
    m_pty = std::make_unique<PtyPair>();
    if (prefix.isEmpty() || !m_pty->isOpen() || !m_pty->linkAs(prefix, kMireloPort))
        return false;

    // The data image the meter is loaded with: the demo brings its own.
    const QString imagePath = env.dataFolder + QStringLiteral("Mirelo.dat");
    // An image already in the data folder is kept. The save file replaces nothing unless all 1024
    // bytes were written.
    if (!QFile::exists(imagePath)) {
        QByteArray image(1024, 0);
        for (int i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>((i * 37 + 11) & 0xFF);
        QSaveFile f(imagePath);
        if (f.open(QIODevice::WriteOnly) && f.write(image) == image.size())
            f.commit();
    }
    QFile image(imagePath);
    // An image that cannot be opened counts as 0 bytes, and a longer one is capped at 8096.
    const qint64 imageSize = image.open(QIODevice::ReadOnly) ? std::min<qint64>(image.size(), 8096) : 0;

    SimMirelo::Options opt;
    opt.imageSize = static_cast<int>(imageSize);
    opt.place = SoundProfile::Place::Workshop;
    opt.seed = 417;
    m_sim = std::make_unique<SimMirelo>(m_pty->masterFd(), opt);
    m_ftdi = std::make_unique<Ftdi>(kMireloPort);

    // The USB meter spent the last day in the canteen; the wheel at 60 dB.
    m_usb = std::make_unique<FakeUsbMeter>();
    m_usb->setIdentity({'Q', 'b', 'r', 'a', 0x00, 0x5E, 0x3F, 0x69});
    const SoundProfile canteen(SoundProfile::Place::Canteen, 20261215);
    const qint64 lastMinute = Clock::nowSecs() / 60 * 60;
    QList<uint16_t> raw;
    // Oldest minute first, ending with lastMinute. The level becomes a linear power value: 60 dB
    // gives 10^1.75, stored as 56, and 70 dB gives 562. The clamp holds levels below 42.5 dB at 1
    // and those above about 90.7 dB at 65535, so the cast cannot overflow.
    for (int m = kRecordingMinutes - 1; m >= 0; --m) {
        const double level = canteen.at(lastMinute - 60LL * m).laeq;
        const double v = std::pow(10.0, (level - 60.0 + 17.5) / 10.0);
        raw << static_cast<uint16_t>(std::clamp(v, 1.0, 65535.0));
    }
    m_usb->setRecording(raw);
    m_usb->setTransactionDelayMs(kTransactionDelayMs);
    return true;
}

} // namespace kelvora
