/*
 * Builds the bodies of DIZI requests and decodes the bodies that come back. A request is a type
 * byte, a length byte and a payload with 16-bit values high byte first; Send passes it to
 * SendFrame, which adds the check byte. On the way in, CheckFrame tests the XOR, Receive ends the
 * body with a 0 and Dispatch picks the handler's operation by type. Requests and responses are not
 * matched to each other here.
 */
#include "link/dizi.h"

#include <algorithm>

namespace kelvora {

using namespace dizi;

namespace {
inline uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
} // namespace

void DIZI::Send(const uint8_t *body, int length)
{
    // The result code is dropped: a request that the frame link refuses, for example while it is
    // still busy, is not repeated here.
    SendFrame(m_link, m_channel, body, length);
}

void DIZI::DiscoverNetwork()
{
    const uint8_t b[] = {DISCOVER_NETWORK, 0x00};
    Send(b, sizeof b);
}

void DIZI::BindDevice(uint16_t device, uint16_t partner)
{
    const uint8_t b[] = {BIND_DEVICE, 0x04, hi(device), lo(device), hi(partner), lo(partner)};
    Send(b, sizeof b);
}

void DIZI::PCStarted()
{
    // The length byte is 3 here, with nothing after it but the check byte.
    const uint8_t b[] = {PC_STARTED, 0x03};
    Send(b, sizeof b);
}

void DIZI::PCStopped()
{
    const uint8_t b[] = {PC_STOPPED, 0x00};
    Send(b, sizeof b);
}

void DIZI::SetTime(uint32_t t)
{
    // High byte first: 0x12345678 goes out as 12 34 56 78, the reverse of the order in a
    // measurement record.
    const uint8_t b[] = {SET_TIME,
                         0x04,
                         static_cast<uint8_t>(t >> 24),
                         static_cast<uint8_t>(t >> 16),
                         static_cast<uint8_t>(t >> 8),
                         static_cast<uint8_t>(t)};
    Send(b, sizeof b);
}

void DIZI::GetTime()
{
    const uint8_t b[] = {GET_TIME, 0x00};
    Send(b, sizeof b);
}

void DIZI::PingDevice(uint16_t a)
{
    const uint8_t b[] = {PING_DEVICE, 0x02, hi(a), lo(a)};
    Send(b, sizeof b);
}

void DIZI::ApplicationData(uint16_t a, const uint8_t *data, int n)
{
    // The 5 is the four bytes before the data plus the check byte that SendFrame appends.
    if (n < 0 || n > FRAME_SEND_LIMIT - 5)
        return; // would not fit a frame: refused like the frame link would
    uint8_t b[FRAME_SEND_LIMIT];
    b[0] = APP_DATA;
    // Counts the address as well as the data: one data byte gives a length byte of 3 and a body of
    // 5 bytes.
    b[1] = static_cast<uint8_t>(n + 2);
    b[2] = hi(a);
    b[3] = lo(a);
    for (int i = 0; i < n; ++i)
        b[4 + i] = data[i];
    Send(b, n + 4);
}

void DIZI::SetConfig(uint16_t a, uint8_t p, uint16_t v)
{
    const uint8_t b[] = {SET_CONFIG, 0x05, hi(a), lo(a), p, hi(v), lo(v)};
    Send(b, sizeof b);
}

void DIZI::ForwardCmd(int n, uint8_t command, const uint8_t *data)
{
    // The 7 is six bytes before the data plus the check byte.
    if (n < 0 || n > FRAME_SEND_LIMIT - 7)
        return;
    uint8_t b[FRAME_SEND_LIMIT];
    b[0] = FORWARD_CMD;
    // Counts address, command, count byte and data: two data bytes give 6 here and 2 in b[5], in a
    // body of 8 bytes.
    b[1] = static_cast<uint8_t>(n + 4);
    b[2] = hi(m_forward);
    b[3] = lo(m_forward);
    b[4] = command;
    b[5] = static_cast<uint8_t>(n);
    for (int i = 0; i < n && data; ++i)
        b[6 + i] = data[i];
    Send(b, n + 6);
}

void DIZI::ModeSwitch(bool on)
{
    const uint8_t b[] = {on ? MODE_SWITCH_ON : MODE_SWITCH_OFF, 0x00};
    Send(b, sizeof b);
}

void DIZI::CheckFrame(uint8_t *bytes, int count)
{
    // A body followed by its own XOR gives 0 over the whole: 08 02 00 05 has the check byte 0F,
    // and 0F ^ 0F is 0.
    if (count < 1 || FrameCheckByte(bytes, count) != 0)
        return;
    Receive(bytes, count - 1);
}

void DIZI::Receive(uint8_t *bytes, int length)
{
    // Takes the check byte's place, so the data of a message that fills the body is followed by a
    // 0.
    bytes[length] = 0;
    Dispatch(bytes, length);
    // Traced whatever Dispatch made of it, so bodies of unknown type or too short for their layout
    // show up too.
    if (m_trace)
        m_trace(bytes, length);
}

QString DIZI::hexText(const uint8_t *bytes, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    // The text can start uninitialized because the loop fills exactly three characters per byte:
    // 09 FF becomes " 09 FF". A negative length gives an empty text.
    QString text(3 * static_cast<qsizetype>(std::max(length, 0)), Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < length; ++i) {
        *out++ = QLatin1Char(' ');
        *out++ = QLatin1Char(digits[bytes[i] >> 4]);
        *out++ = QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void DIZI::Dispatch(const uint8_t *f, int len)
{
    if (len < 2)
        return;
    const auto need = [len](int n) { return len >= n; };
    // Read ahead for the types that carry an address; each of those asks for at least 4 bytes
    // before it uses a. The two time responses have their payload at f[2] instead.
    const uint16_t a = len >= 4 ? static_cast<uint16_t>(f[2] << 8 | f[3]) : 0;
    DIZIResp &h = *m_handler;
    switch (f[0]) {
    case DISCOVER_NETWORK_RESP:
        // 13 bytes: type, length, two of short address, eight of long address, and the device type
        // at f[12].
        if (need(13))
            h.DiscoverNetworkResp(a, f + 4, f[12]);
        break;
    case BIND_DEVICE_RESP:
        if (need(5))
            h.BindDeviceResp(a, f[4]);
        break;
    case GET_BINDING_TABLE_RESP:
        if (need(6))
            h.GetBindingTableResp(a, static_cast<uint16_t>(f[4] << 8 | f[5]));
        break;
    case SET_TIME_RESP:
        if (need(3))
            h.SetTimeResp(f[2]);
        break;
    case GET_TIME_RESP:
        if (need(6))
            h.GetTimeResp(static_cast<uint32_t>(f[2]) << 24 | static_cast<uint32_t>(f[3]) << 16
                          | static_cast<uint32_t>(f[4]) << 8 | f[5]);
        break;
    case PING_DEVICE_RESP:
        if (need(4))
            h.PingDeviceResp(a);
        break;
    // The length byte counts the two address bytes too: 5 means 3 data bytes and a body of at
    // least 7. Bytes beyond that are not handed on.
    case APP_DATA:
        // The data length comes from the length byte; it must lie within
        // what arrived.
        if (need(4) && f[1] >= 2 && 4 + (f[1] - 2) <= len)
            h.AppData(a, f + 4, f[1] - 2);
        break;
    case APP_DATA_ACK:
        if (need(5))
            h.AppDataAck(a, f[4]);
        break;
    case GET_CONFIG_RESP:
        if (need(7))
            h.GetConfigResp(a, f[4], static_cast<uint16_t>(f[5] << 8 | f[6]));
        break;
    case SET_CONFIG_RESP:
        if (need(5))
            h.SetConfigResp(a, f[4]);
        break;
    // This code equals FORWARD_CMD, so the command in f[4] decides, and other commands are
    // dropped. Unlike the rest of the protocol, the values come low byte first and signed: 18 FC
    // is 0xFC18, or -1000.
    case FORWARD_CMD_AS:
        if (need(11) && f[4] == CMD_CALIBRATION)
            h.ForwardCmdAS(static_cast<int16_t>(f[5] | f[6] << 8), static_cast<int16_t>(f[7] | f[8] << 8),
                           static_cast<int16_t>(f[9] | f[10] << 8));
        break;
    default:
        break;
    }
}

} // namespace kelvora
