#pragma once

#include <QEvent>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace kelvora {

// The serial port: opens one device for exclusive use, runs a reader thread
// that collects received bytes in a 64 KiB buffer under a lock and posts an
// arrival notification (carrying no data) to the owner's thread, and writes
// with a blocking write. The owner takes the bytes itself with Read.
//
// Notifications are not repeated while one waits: after a notification the
// next one is posted only once the owner called arrivalTaken() (which it
// does before it drains), so a fast line costs one event per drain, not one
// per read. A line that hangs up posts one too.
class TAsync
{
public:
    static constexpr int kBufferSize = 64 * 1024;

    using LogFn = std::function<void(const QString &)>;

    // parity: E even, O odd, M mark, anything else none (case-insensitive);
    // stopBits: 2 gives two, anything else one.
    TAsync(const QString &portName, int baud, char parity, int byteSize, int stopBits,
           LogFn log = {});
    virtual ~TAsync();

    TAsync(const TAsync &) = delete;
    TAsync &operator=(const TAsync &) = delete;

    virtual int Write(const uint8_t *bytes, int length);
    virtual int Read(uint8_t *bytes, int length);
    virtual void Purge();
    virtual void ClearInput();
    virtual bool IsEmpty() const;
    virtual int Count() const;
    virtual bool IsOpen() const;
    // Raises (true) or lowers DTR and RTS together. False when the line
    // refuses it (a pseudo-terminal does; data still flows there).
    bool SetDtrRts(bool on);

    // True once the line has hung up (device unplugged, other end of a
    // pseudo-terminal closed): nothing more will arrive on this descriptor.
    bool lineLost() const { return m_lineLost.load(std::memory_order_acquire); }

    // The arrival notification: an event of type QEvent::User + message with
    // the count after the read and the parameter, posted to target.
    void setNotify(QObject *target, int message, int parameter);
    // The owner took the notification: the next arrival posts another.
    void arrivalTaken() { m_notifyPosted.store(false, std::memory_order_release); }

    const QString &portName() const { return m_name; }
    char parity() const { return m_parity; }
    int stopBits() const { return m_stopBits; }

    // Largest time a write may wait for the line before it gives up.
    static constexpr int kWriteTimeoutMs = 2000;

private:
    void readerLoop();
    // Posts the arrival notification unless one is waiting; with `always`,
    // also when nothing is buffered (the line hung up).
    void notify(int count, bool always = false);
    bool configure(int baud, int byteSize);

    int m_fd = -1;
    int m_wakeFd = -1;
    QString m_name;
    char m_parity = 'N';
    int m_stopBits = 1;
    LogFn m_log;

    mutable std::mutex m_lock;
    std::condition_variable m_spaceFreed;
    uint8_t m_buffer[kBufferSize];
    int m_count = 0;
    bool m_stop = false;
    std::atomic<bool> m_lineLost{false};
    std::atomic<bool> m_notifyPosted{false};

    std::mutex m_notifyLock;
    QObject *m_notifyTarget = nullptr;
    int m_notifyMessage = 0;
    int m_notifyParam = 0;

    std::thread m_reader;
};

// The event posted on arrival.
int tasyncEventType(int message);

// The arrival notification: the buffer's count after the read and the
// parameter given to setNotify (which port of several it is).
class TAsyncEvent : public QEvent
{
public:
    TAsyncEvent(int type, int count, int param)
        : QEvent(static_cast<QEvent::Type>(type)), m_count(count), m_param(param)
    {
    }
    int count() const { return m_count; }
    int parameter() const { return m_param; }

private:
    int m_count;
    int m_param;
};

// Sets a custom baud rate on an open descriptor (Linux termios2).
bool setCustomBaud(int fd, int baud);

} // namespace kelvora
