/*
 * Carries frames over a byte stream, marking their bounds with END bytes and escaping END and ESC
 * inside them. SendFrame adds the check byte, FrameLinkSend buffers the frame and FrameLinkTxStep
 * writes it out byte by byte; FrameLinkRxStep takes one byte per call and hands a finished frame
 * to the channel's handler. A channel must be opened before the other calls accept it. Received
 * check bytes are not tested here but left to the handler.
 */
#include "link/framelink.h"

#include <cstring>

namespace kelvora {

FrameLink::Channel *FrameLink::channelAt(int channel)
{
    if (channel < 0 || channel >= kChannels || !m_channels[channel].used)
        return nullptr;
    return &m_channels[channel];
}

bool FrameLink::isOpen(int channel) const
{
    return channel >= 0 && channel < kChannels && m_channels[channel].used;
}

int FrameLink::FrameLinkOpen(int *channel)
{
    for (int i = 0; i < kChannels; ++i) {
        if (!m_channels[i].used) {
            // Starts from a fresh channel, so no callback or half-received frame of an earlier
            // user remains.
            m_channels[i] = Channel();
            m_channels[i].used = true;
            *channel = i;
            return FL_DONE;
        }
    }
    return FL_OVERFLOW;
}

int FrameLink::FrameLinkSetByteIO(int channel, PutByteFn put, GetByteFn get)
{
    Channel *c = channelAt(channel);
    if (!c)
        return FL_NO_CHANNEL;
    c->put = std::move(put);
    c->get = std::move(get);
    return FL_DONE;
}

int FrameLink::FrameLinkSetFrameHandler(int channel, FrameFn handler)
{
    Channel *c = channelAt(channel);
    if (!c)
        return FL_NO_CHANNEL;
    c->frame = std::move(handler);
    return FL_DONE;
}

int FrameLink::FrameLinkClose(int channel)
{
    Channel *c = channelAt(channel);
    if (!c)
        return FL_NO_CHANNEL;
    *c = Channel();
    return FL_DONE;
}

int FrameLink::FrameLinkSend(int channel, const uint8_t *bytes, int length)
{
    Channel *c = channelAt(channel);
    if (!c)
        return FL_NO_CHANNEL;
    if (length > FRAME_SEND_LIMIT || length < 0)
        return FL_OVERFLOW;
    // The channel buffers one frame at a time; a second one is refused and not queued.
    if (c->txLength > 0)
        return FL_BUSY;
    if (length > 0)
        std::memcpy(c->txBuffer, bytes, static_cast<size_t>(length));
    c->txLength = length;
    c->txIndex = 0;
    // The opening END closes off whatever stray bytes the receiver has collected, so they do not
    // run into this frame.
    if (c->put)
        c->put(FRAME_END);
    return FL_DONE;
}

int FrameLink::FrameLinkTxStep(int channel)
{
    Channel *c = channelAt(channel);
    if (!c)
        return FL_NO_CHANNEL;
    // A 0 means that nothing is pending. The pending byte goes before the next one from the
    // buffer, because the second half of an escape must directly follow its ESC.
    if (c->txPending != 0) {
        if (c->put)
            c->put(c->txPending);
        c->txPending = 0;
        if (c->txEndOwed) {
            c->txEndOwed = false;
            c->txPending = FRAME_END;
        }
        return FL_BUSY;
    }
    if (c->txLength == 0)
        return FL_DONE;
    const uint8_t b = c->txBuffer[c->txIndex];
    if (b == FRAME_END) {
        if (c->put)
            c->put(FRAME_ESC);
        c->txPending = FRAME_ESC_END;
    } else if (b == FRAME_ESC) {
        if (c->put)
            c->put(FRAME_ESC);
        c->txPending = FRAME_ESC_ESC;
    } else if (c->put) {
        c->put(b);
    }
    // If the last byte equals END, the calls write ESC, then FRAME_ESC_END, then the closing END,
    // and only the call after that returns FL_DONE.
    if (++c->txIndex == c->txLength) {
        c->txLength = 0;
        c->txIndex = 0;
        // When the last byte (the check byte) was escaped, its second half
        // goes first and the closing END follows it.
        if (c->txPending == 0)
            c->txPending = FRAME_END;
        else
            c->txEndOwed = true;
    }
    return FL_BUSY;
}

int FrameLink::FrameLinkRxStep(int channel)
{
    Channel *c = channelAt(channel);
    if (!c)
        return FL_NO_CHANNEL;
    // With no input b stays 0 and would count as a received byte, so callers look for input first,
    // as ComControllerLink::pump does with hasInput.
    uint8_t b = 0;
    if (c->get)
        c->get(b);
    // The flag is kept in the channel, so an escape pair may be split between two calls. A byte
    // that is neither escape code is stored as it came.
    if (c->rxEscape) {
        c->rxEscape = false;
        if (b == FRAME_ESC_END)
            b = FRAME_END;
        else if (b == FRAME_ESC_ESC)
            b = FRAME_ESC;
    } else if (b == FRAME_END) {
        // An END with nothing collected is passed over, so the closing END of one frame and the
        // opening END of the next make no empty frame.
        if (c->rxCount > 0) {
            const int n = c->rxCount;
            c->rxCount = 0;
            // The handler may run a nested event loop (a modal dialog) that
            // receives further bytes; they are not thrown away afterwards.
            if (c->frame)
                c->frame(c->rxBuffer, n);
        }
        return FL_DONE;
    } else if (b == FRAME_ESC) {
        c->rxEscape = true;
        return FL_DONE;
    }
    // Bytes beyond the limit are dropped, but what was collected still goes to the handler at the
    // next END, where the check byte has to expose the cut.
    if (c->rxCount >= FRAME_RECEIVE_LIMIT)
        return FL_OVERFLOW;
    c->rxBuffer[c->rxCount++] = b;
    return FL_DONE;
}

uint8_t FrameCheckByte(const uint8_t *bytes, int length)
{
    uint8_t x = 0;
    for (int i = 0; i < length; ++i)
        x ^= bytes[i];
    return x;
}

int SendFrame(FrameLink &link, int channel, const uint8_t *body, int length)
{
    // Keeps the copy within its buffer. A body of exactly FRAME_SEND_LIMIT bytes passes here, but
    // the check byte makes it one too long and FrameLinkSend refuses it.
    if (length < 0 || length + 1 > FRAME_SEND_LIMIT + 1)
        return FL_OVERFLOW;
    uint8_t copy[FRAME_SEND_LIMIT + 1];
    std::memcpy(copy, body, static_cast<size_t>(length));
    copy[length] = FrameCheckByte(body, length);
    const int rc = link.FrameLinkSend(channel, copy, length + 1);
    if (rc != FL_DONE)
        return rc;
    // Steps until the closing END is out, so the whole frame has been given to the put function on
    // return and the channel can take the next one.
    while (link.FrameLinkTxStep(channel) == FL_BUSY) {
    }
    return rc;
}

} // namespace kelvora
