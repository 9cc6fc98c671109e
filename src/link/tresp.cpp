/*
 * Turns each controller answer into a Qt signal, a debug line or both, on the caller's thread. The
 * clock answer also goes to the status line through the shell.
 */
#include "link/tresp.h"

#include "base/appshell.h"

#include <ctime>

namespace kelvora {

TResp::TResp(AppShell &shell, QObject *parent) : QObject(parent), m_shell(shell)
{
}

void TResp::debugLine(const QString &text)
{
    if (m_shell.debugOn())
        m_shell.AddDebugLine(text);
}

void TResp::DiscoverNetworkResp(uint16_t a, const uint8_t *longAddress, uint8_t type)
{
    // Tested here as well as in debugLine, to spare building the text. The four address bytes are
    // joined as unpadded hex, so 0x0A and 0x01 show as "a1".
    if (m_shell.debugOn()) {
        QString text = QStringLiteral("Discover network: %1 %2 ").arg(type).arg(a);
        for (int i = 0; i < 4; ++i)
            text += QString::number(longAddress[i], 16);
        debugLine(text);
    }
    Q_EMIT deviceDiscovered(a, longAddress, type);
    Q_EMIT discoveryAnswered(a);
}

void TResp::SetTimeResp(uint8_t result)
{
    debugLine(QStringLiteral("Set Time: %1").arg(result));
}

QString TResp::ctimeText(uint32_t time)
{
    const time_t t = static_cast<time_t>(time);
    char buf[64];
    // ctime_r fills the caller's buffer, which needs at least 26 bytes, and so avoids the shared
    // static one of ctime. A failed conversion gives an empty string.
    if (!ctime_r(&t, buf))
        return QString();
    return QString::fromLatin1(buf);
}

void TResp::GetTimeResp(uint32_t time)
{
    const QString text = ctimeText(time);
    debugLine(QStringLiteral("Get Time: ") + text);
    m_shell.setStatusTextDirect(QStringLiteral("Com Controller Time: ") + text);
    Q_EMIT controllerTimeReceived(time);
}

void TResp::PingDeviceResp(uint16_t a)
{
    Q_EMIT pingAnswered(a);
    debugLine(QStringLiteral("Ping: %1").arg(a));
}

void TResp::AppData(uint16_t a, const uint8_t *data, int length)
{
    Q_EMIT appDataReceived(a, data, length);
}

void TResp::ForwardCmdAS(int16_t v1, int16_t v2, int16_t v3)
{
    Q_EMIT calibrationValuesReceived(v1, v2, v3);
}

} // namespace kelvora
