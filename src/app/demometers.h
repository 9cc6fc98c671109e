#pragma once

#include "base/appenvironment.h"
#include "link/ftdi.h"

#include <QObject>

#include <memory>

namespace kelvora {

class FakeUsbMeter;
class PtyPair;
class SimMirelo;
class UsbMeterLayer;

// The meters of the demonstration: a simulated Mirelo meter on a pseudo-
// terminal that the device search finds as an FTDI adapter on COM port 2,
// and a USB sound level meter in memory holding the last day's recording,
// read slowly enough to watch the progress bar. Both stand behind the same
// interfaces as the real ones.
class DemoMeters : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMireloPort = 2;
    static constexpr int kRecordingMinutes = 24 * 60;
    static constexpr int kTransactionDelayMs = 12;

    explicit DemoMeters(QObject *parent = nullptr);
    ~DemoMeters() override;

    // The help of the command line option that adds them (--meters).
    static QString optionHelp();

    // After the demo network (whose port prefix it shares). False when no
    // pseudo-terminal is available.
    bool start(const AppEnvironment &env);

    FtdiLayer *ftdi() const;
    UsbMeterLayer *usbMeter() const;

private:
    class Ftdi;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SimMirelo> m_sim;
    std::unique_ptr<Ftdi> m_ftdi;
    std::unique_ptr<FakeUsbMeter> m_usb;
};

} // namespace kelvora
