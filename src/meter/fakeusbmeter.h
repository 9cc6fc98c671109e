#pragma once

#include "meter/usbmeter.h"

#include <QList>

#include <array>
#include <atomic>
#include <mutex>

namespace kelvora {

// A USB sound level meter in memory, behind the same driver interface as
// the real one: its 64 KB memory with a recording, the identification
// string "quibra", and the "A", "R" and "W" transactions. The demo and the
// tests plug it in and out; a delay per transaction makes it as slow as a
// real meter on its cable.
class FakeUsbMeter : public UsbMeterLayer
{
public:
    static constexpr int kMemorySize = 65536;

    FakeUsbMeter();

    // Fills the recording with these raw values (most significant byte
    // first), followed by a 0 when there is room.
    void setRecording(const QList<uint16_t> &values);
    void setIdentity(const std::array<uint8_t, 8> &identity);
    std::array<uint8_t, 8> identity() const;
    void setPlugged(bool plugged);
    bool plugged() const;
    void setIdentification(const QString &text);
    void setTransactionDelayMs(int ms) { m_delayMs = ms; }
    // A meter whose transactions fail (a broken cable).
    void setFailing(bool failing);

    int transactions() const { return m_transactions.load(); }
    int openCount() const { return m_opened.load(); }
    bool isOpen() const;

    int GetNumDevices(int *count) override;
    int GetProductString(int index, QString *text, int kind) override;
    int SetTimeouts(int readMs, int writeMs) override;
    int Open(int index, Handle *handle) override;
    int Close(Handle handle) override;
    int Write(Handle handle, const uint8_t *bytes, int length, int *written) override;
    int Read(Handle handle, uint8_t *bytes, int length, int *read) override;

private:
    mutable std::mutex m_lock;
    std::array<uint8_t, kMemorySize> m_memory {};
    int m_pointer = 0;
    uint8_t m_answer[11] = {};
    bool m_answerWaiting = false;
    bool m_plugged = true;
    bool m_open = false;
    bool m_failing = false;
    QString m_identification = QStringLiteral("quibra");
    std::atomic<int> m_delayMs {0};
    std::atomic<int> m_transactions {0};
    std::atomic<int> m_opened {0};
};

} // namespace kelvora
