#pragma once

#include "link/dizi.h"
#include "link/framelink.h"
#include "link/tasync.h"
#include "link/tresp.h"

#include "base/ttimer.h"

#include <QObject>

#include <array>
#include <memory>

namespace kelvora {

class AppShell;

// What the fast-mode commands need of the device panel: the number of
// places and the short address at a place (-1 when there is none).
class PanelAddresses
{
public:
    virtual ~PanelAddresses() = default;
    virtual int panelCount() const = 0;
    virtual int panelShortAddress(int position) const = 0;
};

// The Com Controller link of the main window: the serial port object, the one
// frame-link channel, the DIZI object with its response handler, and the pump
// that moves bytes between port and frame link on the GUI thread.
class ComControllerLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int kNotifyMessage = 0x8001;
    static constexpr int kBaud = 307200;
    // The port's reader thread posts an arrival notification when bytes
    // come (or the line hangs up); the link drains them at once, for at most
    // kDrainBudgetNs per turn of the event loop, and leaves the rest for a
    // continuation posted behind the events that wait, so a flood on the
    // line never keeps the event loop from windows, TCP clients and timers
    // for long. Nothing polls: Timer1 only sweeps now and then (a
    // notification cannot be lost, but a test's port may post none).
    static constexpr qint64 kDrainBudgetNs = 8'000'000;
    // Bytes between two looks at the clock.
    static constexpr int kDrainCheckBytes = 64;
    void setDrainBudgetNs(qint64 ns) { m_drainBudgetNs = ns; }
    static constexpr int kSweepMs = 1000;

    ComControllerLink(AppShell &shell, const PanelAddresses &panel, QObject *parent = nullptr);
    ~ComControllerLink() override;

    // Device path of COM port number n: "\\.\COM<n>" on Windows, elsewhere
    // the configured prefix (or $KELVORA_PORT_PREFIX) followed by n.
    static QString portPath(int n, const QString &configuredPrefix);
    QString portPath(int n) const;

    // Opens the controller's port and sends one ping to the controller
    // (controllerPinged). False, and no port object, when it fails.
    bool OpenComControllerPort(int portNumber);
    void closePort();
    TAsync *port() const { return m_port.get(); }
    // COM port number of the open port, -1 when none is open.
    int portNumber() const { return m_port ? m_portNumber : -1; }
    // Frames received since the port was opened: something answers on it.
    int framesSinceOpen() const { return m_framesSinceOpen; }
    // Device path of the open port; empty while none is open.
    const QString &portName() const { return m_portName; }

    // Pump: a drain by time budget per arrival notification and per Timer1
    // sweep. A drain that finds the line hung up (and drained) closes the
    // port and reports portLost.
    void onArrival();
    void Timer1Timer();

    DIZI &dizi() { return m_dizi; }
    TResp &resp() { return m_resp; }
    FrameLink &frameLink() { return m_link; }
    int channel() const { return m_channel; }

    // Request wrappers for the fast window. (What the device dialogs send
    // goes through DeviceConfigSender.)
    void SetFastMode(bool on, int panelIndex);
    void AllFastModeOff();

    // Stops the pump's tick (shutdown); the port stays open until closePort.
    void stop();

    // The pump's sweep (kSweepMs), enabled from the start.
    TTimer Timer1;

Q_SIGNALS:
    // A port was opened and a ping sent to the controller on it: its answer
    // is due (the supervision's ping watchdog waits for it).
    void controllerPinged();
    // The open port's line hung up; the port has been closed.
    void portLost(int portNumber);
    // A port was opened or closed.
    void portChanged();

protected:
    bool event(QEvent *e) override;

private:
    void pump();

    AppShell &m_shell;
    const PanelAddresses &m_panel;
    FrameLink m_link;
    int m_channel = -1;
    DIZI m_dizi;
    TResp m_resp;
    std::unique_ptr<TAsync> m_port;
    // Read ahead from the port, not yet given to the frame link.
    static constexpr int kReadBlock = TAsync::kBufferSize;
    std::array<uint8_t, kReadBlock> m_rx{};
    int m_rxPos = 0;
    int m_rxLen = 0;
    bool m_continuationPosted = false;
    qint64 m_drainBudgetNs = kDrainBudgetNs;
    bool hasInput() const;
    int m_portNumber = -1;
    int m_framesSinceOpen = 0;
    QString m_portName;
};

} // namespace kelvora
