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
    // Most bytes one Timer1 tick takes from the port, and the most time it
    // spends on them; the rest waits for the next tick, so a flood on the
    // line cannot keep the event loop from windows, TCP clients and timers.
    // 4096 bytes per 10 ms is more than ten times what 307200 baud carries.
    static constexpr int kMaxDrainBytes = 4096;
    static constexpr int kMaxDrainMs = 20;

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

    // Pump: one step per arrival notification, a bounded drain per Timer1
    // tick. A tick that finds the line hung up (and drained) closes the port
    // and reports portLost.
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

    // The pump's 10 ms tick, enabled from the start.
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
    AppShell &m_shell;
    const PanelAddresses &m_panel;
    FrameLink m_link;
    int m_channel = -1;
    DIZI m_dizi;
    TResp m_resp;
    std::unique_ptr<TAsync> m_port;
    // Read ahead from the port, not yet given to the frame link.
    static constexpr int kReadBlock = 4096;
    std::array<uint8_t, kReadBlock> m_rx{};
    int m_rxPos = 0;
    int m_rxLen = 0;
    bool hasInput() const;
    int m_portNumber = -1;
    int m_framesSinceOpen = 0;
    QString m_portName;
};

} // namespace kelvora
