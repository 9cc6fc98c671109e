#pragma once

#include <cstdint>
#include <functional>

namespace kelvora {

// Byte framing of the Com Controller link: frames start and end with
// FRAME_END, special bytes inside are escaped. The link keeps a table of
// channels; this program uses exactly one, channel 0. The functions keep the
// result codes callers rely on.
inline constexpr uint8_t FRAME_END = 0xC0;
inline constexpr uint8_t FRAME_ESC = 0xC3;
inline constexpr uint8_t FRAME_ESC_END = 0xC4;
inline constexpr uint8_t FRAME_ESC_ESC = 0xC5;
inline constexpr int FRAME_SEND_LIMIT = 100;    // largest body that can be sent
inline constexpr int FRAME_RECEIVE_LIMIT = 101; // largest body stored on reception

enum FrameLinkResult : int {
    FL_DONE = 0,       // done
    FL_NO_CHANNEL = 1, // no such channel
    FL_BUSY = 2,       // busy, or more to do
    FL_OVERFLOW = 3,   // too long, overflow, or no free channel
};

using PutByteFn = std::function<void(uint8_t)>;
using GetByteFn = std::function<void(uint8_t &)>;
using FrameFn = std::function<void(uint8_t *bytes, int count)>;

class FrameLink
{
public:
    static constexpr int kChannels = 1;

    int FrameLinkOpen(int *channel);
    int FrameLinkSetByteIO(int channel, PutByteFn put, GetByteFn get);
    int FrameLinkSetFrameHandler(int channel, FrameFn handler);
    int FrameLinkClose(int channel);
    int FrameLinkSend(int channel, const uint8_t *bytes, int length);
    int FrameLinkTxStep(int channel);
    int FrameLinkRxStep(int channel);

    bool isOpen(int channel) const;

private:
    struct Channel
    {
        bool used = false;
        uint8_t txPending = 0;
        bool txEndOwed = false;
        uint8_t txBuffer[FRAME_SEND_LIMIT] = {};
        int txLength = 0;
        int txIndex = 0;
        bool rxEscape = false;
        uint8_t rxBuffer[FRAME_RECEIVE_LIMIT + 1] = {};
        int rxCount = 0;
        PutByteFn put;
        GetByteFn get;
        FrameFn frame;
    };
    Channel *channelAt(int channel);

    Channel m_channels[kChannels];
};

// XOR of the bytes, starting from 0.
uint8_t FrameCheckByte(const uint8_t *bytes, int length);

// Appends the check byte to a copy of the body, queues it and writes the
// whole frame before returning. Returns FrameLinkSend's code.
int SendFrame(FrameLink &link, int channel, const uint8_t *body, int length);

} // namespace kelvora
