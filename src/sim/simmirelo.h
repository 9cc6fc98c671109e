#pragma once

#include "sim/soundprofile.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>

class QSocketNotifier;

namespace kelvora {

class TTimer;

// A simulated Mirelo meter on the far end of a serial line (a pseudo-
// terminal's master end). It answers the wake-up byte with the same byte,
// echoes the data image (of the size it is told), takes the time and the
// calibration message, and from then on sends one 13-byte DSP record a
// second. A wake-up byte while it sends starts the exchange afresh, as when
// the program reopens the meter.
class SimMirelo : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int imageSize = 0;          // bytes of the data image it echoes
        bool answerWakeUp = true;   // false: a meter that stays silent
        bool corruptEcho = false;   // echoes the image with its first byte changed
        bool realTimers = true;     // a 1-second timer drives the records
        SoundProfile::Place place = SoundProfile::Place::Workshop;
        uint64_t seed = 7;
    };
    enum class State { WaitingForWakeUp, ReceivingImage, Running };

    SimMirelo(int masterFd, const Options &options, QObject *parent = nullptr);
    ~SimMirelo() override;

    State state() const { return m_state; }
    // What the program has told it.
    int wakeUps() const { return m_wakeUps; }
    int timeMessages() const { return m_timeMessages; }
    uint32_t lastTime() const { return m_lastTime; }
    int calibrations() const { return m_calibrations; }
    const QByteArray &lastCalibration() const { return m_lastCalibration; } // the 32-byte record

    // Sends raw bytes or a record now (tests).
    void sendBytes(const QByteArray &bytes);
    void sendRecord(uint32_t time, double laeq, double level2, double lcpeak);
    // One second of measuring: a record of the current time, while running.
    void tick();
    // Stops sending records (a meter that falls silent) or resumes.
    void setSilent(bool silent) { m_silent = silent; }

private:
    void onReadable();
    void take(uint8_t b);
    void flush();

    int m_fd;
    Options m_opt;
    SoundProfile m_profile;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    TTimer *m_timer = nullptr;
    QByteArray m_out;
    State m_state = State::WaitingForWakeUp;
    int m_imageLeft = 0;
    QByteArray m_command; // a time or calibration message being received
    int m_wakeUps = 0;
    int m_timeMessages = 0;
    uint32_t m_lastTime = 0;
    int m_calibrations = 0;
    QByteArray m_lastCalibration;
    bool m_silent = false;
};

} // namespace kelvora
