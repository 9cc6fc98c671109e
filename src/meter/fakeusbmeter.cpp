/*
 * Plays the meter at driver level: Write() carries out a packet on the memory at once and keeps
 * the reply, and Read() hands that reply out a single time. The address an "A" packet sets carries
 * over to the "R" and "W" packets after it. A mutex guards the memory and the connection state, so
 * one thread can pull the plug while another talks to the meter.
 */
#include "meter/fakeusbmeter.h"

#include <thread>

namespace kelvora {

namespace {
constexpr int kPacket = 11;
constexpr int kIdentityAddress = 65010;
} // namespace

FakeUsbMeter::FakeUsbMeter() = default;

void FakeUsbMeter::setRecording(const QList<uint16_t> &values)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Room for 32500 values in bytes 0 to 64999, which ends below the identity at 65010. A single
    // value 0x0123 is stored as 01 23 00 00.
    const int max = 65000 / 2;
    int i = 0;
    for (; i < values.size() && i < max; ++i) {
        m_memory[2 * i] = static_cast<uint8_t>(values[i] >> 8);
        m_memory[2 * i + 1] = static_cast<uint8_t>(values[i] & 0xFF);
    }
    if (i < max) {
        m_memory[2 * i] = 0;
        m_memory[2 * i + 1] = 0;
    }
}

void FakeUsbMeter::setIdentity(const std::array<uint8_t, 8> &identity)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::copy(identity.begin(), identity.end(), m_memory.begin() + kIdentityAddress);
}

std::array<uint8_t, 8> FakeUsbMeter::identity() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::array<uint8_t, 8> id {};
    std::copy(m_memory.begin() + kIdentityAddress, m_memory.begin() + kIdentityAddress + 8, id.begin());
    return id;
}

void FakeUsbMeter::setPlugged(bool plugged)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_plugged = plugged;
    // Plugging in again does not bring the connection back; Open() has to be called first.
    if (!plugged)
        m_open = false;
}

bool FakeUsbMeter::plugged() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_plugged;
}

void FakeUsbMeter::setIdentification(const QString &text)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_identification = text;
}

void FakeUsbMeter::setFailing(bool failing)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_failing = failing;
}

bool FakeUsbMeter::isOpen() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_open;
}

int FakeUsbMeter::GetNumDevices(int *count)
{
    std::lock_guard<std::mutex> g(m_lock);
    *count = m_plugged ? 1 : 0;
    return 0;
}

int FakeUsbMeter::GetProductString(int index, QString *text, int kind)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_plugged || index != 0)
        return 1;
    *text = kind == kSerialString ? m_identification : QStringLiteral("Quibra sound level meter");
    return 0;
}

int FakeUsbMeter::SetTimeouts(int readMs, int writeMs)
{
    return readMs >= 0 && writeMs >= 0 ? 0 : 1;
}

int FakeUsbMeter::Open(int index, Handle *handle)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_plugged || index != 0 || m_open)
        return 2;
    m_open = true;
    // A reply left unread in the previous session must not answer the first Read() of this one.
    m_answerWaiting = false;
    ++m_opened;
    *handle = 1;
    return 0;
}

int FakeUsbMeter::Close(Handle handle)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (handle != 1 || !m_open)
        return 1;
    m_open = false;
    return 0;
}

int FakeUsbMeter::Write(Handle handle, const uint8_t *bytes, int length, int *written)
{
    *written = 0;
    // Sleeps before taking the lock, so other calls are not held up. If the meter is unplugged
    // during the wait, this transaction fails.
    if (const int d = m_delayMs.load(); d > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(d));
    std::lock_guard<std::mutex> g(m_lock);
    // Counted before the checks, so failed transactions count too.
    ++m_transactions;
    if (handle != 1 || !m_open || !m_plugged || m_failing || length != kPacket)
        return 3;
    // The reply starts as an echo of the packet; "R" then replaces bytes 3 to 10 with memory.
    std::copy(bytes, bytes + kPacket, m_answer);
    switch (bytes[0]) {
    case 'A':
        m_pointer = bytes[1] | (bytes[2] << 8);
        break;
    case 'R':
        for (int i = 0; i < 8; ++i)
            m_answer[3 + i] = m_memory[(m_pointer + i) % kMemorySize];
        // The address wraps at the end of memory: from 65532, the packet covers 65532 to 65535 and
        // 0 to 3, and the next one starts at 4.
        m_pointer = (m_pointer + 8) % kMemorySize;
        break;
    case 'W':
        for (int i = 0; i < 8; ++i)
            m_memory[(m_pointer + i) % kMemorySize] = bytes[3 + i];
        m_pointer = (m_pointer + 8) % kMemorySize;
        break;
    default:
        break;
    }
    m_answerWaiting = true;
    *written = kPacket;
    return 0;
}

int FakeUsbMeter::Read(Handle handle, uint8_t *bytes, int length, int *read)
{
    *read = 0;
    std::lock_guard<std::mutex> g(m_lock);
    if (handle != 1 || !m_open || !m_plugged || m_failing || !m_answerWaiting)
        return 4; // the time-out of a meter that says nothing
    const int n = std::min(length, kPacket);
    std::copy(m_answer, m_answer + n, bytes);
    // The reply is used up even when length was too short to hold it all.
    m_answerWaiting = false;
    *read = n;
    return 0;
}

} // namespace kelvora
