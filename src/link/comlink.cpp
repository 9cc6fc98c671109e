#include "link/comlink.h"

#include "base/appshell.h"
#include "base/configkeys.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "link/linkkeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>

namespace kelvora {

ComControllerLink::ComControllerLink(AppShell &shell, const PanelAddresses &panel, QObject *parent)
    : QObject(parent),
      Timer1(QStringLiteral("Timer1"), kSweepMs, true, this),
      m_shell(shell),
      m_panel(panel),
      m_dizi(m_link),
      m_resp(shell)
{
    m_link.FrameLinkOpen(&m_channel);
    m_link.FrameLinkSetByteIO(
        m_channel,
        [this](uint8_t b) {
            if (m_port)
                m_port->Write(&b, 1);
        },
        [this](uint8_t &b) {
            // Bytes are taken from the port a block at a time (one lock for
            // up to kReadBlock bytes) and handed to the frame link one by one.
            if (m_rxPos == m_rxLen && m_port) {
                m_rxLen = std::max(0, m_port->Read(m_rx.data(), static_cast<int>(m_rx.size())));
                m_rxPos = 0;
            }
            if (m_rxPos < m_rxLen)
                b = m_rx[static_cast<size_t>(m_rxPos++)];
        });
    m_link.FrameLinkSetFrameHandler(m_channel, [this](uint8_t *bytes, int count) {
        ++m_framesSinceOpen;
        m_dizi.CheckFrame(bytes, count);
    });
    m_dizi.setChannel(m_channel);
    m_dizi.setResponseHandler(&m_resp);
    // Spelled out only while someone reads the debug view.
    m_dizi.setTrace([this](const uint8_t *bytes, int length) {
        if (m_shell.debugOn())
            m_shell.AddDebugLine(QStringLiteral("RX:") + DIZI::hexText(bytes, length));
    });
    Timer1.setOnTimer([this] { Timer1Timer(); });
}

ComControllerLink::~ComControllerLink()
{
    m_port.reset();
}

QString ComControllerLink::portPath(int n, const QString &configuredPrefix)
{
#ifdef Q_OS_WIN
    Q_UNUSED(configuredPrefix);
    return QStringLiteral("\\\\.\\COM%1").arg(n);
#else
    QString prefix = qEnvironmentVariable("KELVORA_PORT_PREFIX");
    if (prefix.isEmpty())
        prefix = configuredPrefix;
    return prefix + QString::number(n);
#endif
}

QString ComControllerLink::portPath(int n) const
{
    return portPath(n, m_shell.config().read(cfg::PortPathPrefix));
}

bool ComControllerLink::OpenComControllerPort(int portNumber)
{
    closePort();
    const QString name = portPath(portNumber);
    const TTranslate tr(m_shell.env());
    m_shell.ShowStatusText(tr.Lookup(QStringLiteral("MainDialog"), QStringLiteral("|S17|"))
                           + QLatin1Char(' ') + name);
    auto port = std::make_unique<TAsync>(name, kBaud, 'n', 8, 1,
                                         [this](const QString &t) { m_shell.WriteLog(t); });
    if (!port->IsOpen())
        return false;
    m_port = std::move(port);
    m_rxPos = m_rxLen = 0;
    m_portNumber = portNumber;
    m_framesSinceOpen = 0;
    m_portName = name;
    Q_EMIT portChanged();
    m_port->setNotify(this, kNotifyMessage, 0);
    m_dizi.PingDevice(0);
    Q_EMIT controllerPinged();
    return true;
}

void ComControllerLink::stop()
{
    Timer1.setEnabled(false);
}

void ComControllerLink::closePort()
{
    if (!m_port)
        return;
    m_port.reset();
    m_rxPos = m_rxLen = 0; // what was read ahead belonged to that port
    m_portName.clear();
    Q_EMIT portChanged();
}

bool ComControllerLink::event(QEvent *e)
{
    if (e->type() == tasyncEventType(kNotifyMessage)) {
        onArrival();
        return true;
    }
    return QObject::event(e);
}

void ComControllerLink::onArrival()
{
    m_continuationPosted = false;
    pump();
}

void ComControllerLink::pump()
{
    // Taken before the drain: bytes that arrive from now on post again.
    if (m_port)
        m_port->arrivalTaken();
    if (m_link.isOpen(m_channel))
        m_link.FrameLinkTxStep(m_channel);
    QElapsedTimer spent;
    spent.start();
    for (int n = 1; m_port && hasInput(); ++n) {
        m_link.FrameLinkRxStep(m_channel);
        // The handlers of a frame may close the port (a test's, a lost line).
        if (n % kDrainCheckBytes == 0 && spent.nsecsElapsed() >= m_drainBudgetNs) {
            // The rest after the events that wait: windows, sockets, timers.
            if (!m_continuationPosted) {
                m_continuationPosted = true;
                QCoreApplication::postEvent(this, new TAsyncEvent(tasyncEventType(kNotifyMessage), 0, 0),
                                            Qt::LowEventPriority);
            }
            return;
        }
    }
    // Everything that arrived before a hang-up has been taken: close the
    // dead line, so the device node is free when the device comes back.
    if (m_port && m_port->lineLost()) {
        const int lost = m_portNumber;
        m_shell.WriteLog(QStringLiteral("Com Controller port %1 lost (line hung up); port closed")
                             .arg(m_port->portName()));
        closePort();
        Q_EMIT portLost(lost);
    }
}

bool ComControllerLink::hasInput() const
{
    return m_rxPos < m_rxLen || (m_port && !m_port->IsEmpty());
}

void ComControllerLink::Timer1Timer()
{
    pump();
}

void ComControllerLink::SetFastMode(bool on, int panelIndex)
{
    if (panelIndex < 0 || panelIndex >= m_panel.panelCount())
        return;
    const int a = m_panel.panelShortAddress(panelIndex);
    if (a < 0)
        return;
    if (on) {
        const uint8_t cmd = 0xC1;
        m_dizi.ApplicationData(static_cast<uint16_t>(a), &cmd, 1);
    } else {
        const uint8_t cmd = 0xC0;
        m_dizi.ApplicationData(dizi::BROADCAST, &cmd, 1);
    }
}

void ComControllerLink::AllFastModeOff()
{
    const int n = m_panel.panelCount();
    for (int i = 0; i < n; ++i)
        SetFastMode(false, i);
}

} // namespace kelvora
