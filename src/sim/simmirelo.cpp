/*
 * Simulates the meter's side of a serial conversation over a descriptor. Incoming bytes go one at
 * a time from onReadable() to take(), a state machine that answers the wake-up, echoes the image
 * and collects the time and calibration messages. Everything outgoing is queued in m_out by
 * sendBytes() and written by flush(), which carries on from the write notifier when the line is
 * full. tick() sends records only in the Running state, which a complete calibration message alone
 * brings about.
 */
#include "sim/simmirelo.h"

#include "base/clock.h"
#include "base/ttimer.h"
#include "link/dsprecord.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace kelvora {

namespace {
constexpr uint8_t kWakeUp = 0x61;
constexpr uint8_t kTime = 0xD4;
constexpr uint8_t kCalibration = 0xB0;
constexpr int kTimeLength = 5;
constexpr int kCalibrationLength = 33;
constexpr int kMaxPending = 64 * 1024;
} // namespace

SimMirelo::SimMirelo(int masterFd, const Options &options, QObject *parent)
    : QObject(parent), m_fd(masterFd), m_opt(options), m_profile(options.place, options.seed)
{
    // With a negative descriptor both notifiers stay null and sendBytes() discards what it is
    // given.
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SimMirelo::onReadable);
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &SimMirelo::flush);
    }
    // Without the timer no records come by themselves; the owner calls tick() for each second.
    if (m_opt.realTimers) {
        m_timer = new TTimer(QStringLiteral("SimMireloSecond"), 1000, true, this);
        m_timer->setOnTimer([this] { tick(); });
    }
}

// The descriptor is not closed here, so that stays with whoever opened it.
SimMirelo::~SimMirelo() = default;

// Reads at most 64 * 512 = 32768 bytes per activation, so a flood can't hold up the event loop.
// The descriptor must be non-blocking, as the loop ends early only when read() has nothing to
// give.
void SimMirelo::onReadable()
{
    uint8_t buf[512];
    for (int rounds = 0; rounds < 64; ++rounds) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            take(buf[i]);
    }
}

void SimMirelo::take(uint8_t b)
{
    switch (m_state) {
    case State::WaitingForWakeUp:
    case State::Running:
        // Once a message has begun, every byte belongs to it until its length is reached, so a
        // 0x61 inside it is not taken for a wake-up.
        if (!m_command.isEmpty()) {
            m_command.append(static_cast<char>(b));
            const auto cmd = static_cast<uint8_t>(m_command[0]);
            // The time is little-endian: D4 78 56 34 12 gives 0x12345678. The top byte is widened
            // to unsigned before the shift, to keep it out of the sign bit of an int.
            if (cmd == kTime && m_command.size() == kTimeLength) {
                m_lastTime = static_cast<uint8_t>(m_command[1]) | (static_cast<uint8_t>(m_command[2]) << 8)
                             | (static_cast<uint8_t>(m_command[3]) << 16)
                             | (static_cast<uint32_t>(static_cast<uint8_t>(m_command[4])) << 24);
                ++m_timeMessages;
                m_command.clear();
            } else if (cmd == kCalibration && m_command.size() == kCalibrationLength) {
                m_lastCalibration = m_command.mid(1);
                ++m_calibrations;
                m_command.clear();
                m_state = State::Running;
            }
            return;
        }
        if (b == kWakeUp) {
            ++m_wakeUps;
            if (!m_opt.answerWakeUp)
                return;
            // With no image to echo, the meter goes straight on to waiting for the time and
            // calibration.
            m_state = m_opt.imageSize > 0 ? State::ReceivingImage : State::WaitingForWakeUp;
            m_imageLeft = m_opt.imageSize;
            m_out.clear(); // records not yet on the line are dropped
            sendBytes(QByteArray(1, static_cast<char>(kWakeUp)));
        } else if (b == kTime || b == kCalibration) {
            m_command = QByteArray(1, static_cast<char>(b));
        }
        return;
    case State::ReceivingImage: {
        // The counter still holds the full size only for the first byte. XOR with 0xFF flips every
        // bit, so a corrupted echo always differs.
        const bool first = m_imageLeft == m_opt.imageSize;
        const uint8_t back = (first && m_opt.corruptEcho) ? static_cast<uint8_t>(b ^ 0xFF) : b;
        sendBytes(QByteArray(1, static_cast<char>(back)));
        if (--m_imageLeft <= 0)
            m_state = State::WaitingForWakeUp; // the time and calibration follow
        return;
    }
    }
}

void SimMirelo::sendBytes(const QByteArray &bytes)
{
    // Bytes are queued whole or not at all, so a full queue never cuts a record short.
    if (m_fd < 0 || m_out.size() + bytes.size() > kMaxPending)
        return;
    m_out.append(bytes);
    flush();
}

void SimMirelo::sendRecord(uint32_t time, double laeq, double level2, double lcpeak)
{
    sendBytes(encodeDspRecord(time, laeq, level2, lcpeak));
}

void SimMirelo::tick()
{
    if (m_state != State::Running || m_silent)
        return;
    const qint64 now = Clock::nowSecs();
    const SoundProfile::Levels l = m_profile.at(now);
    sendRecord(static_cast<uint32_t>(now), l.laeq, l.laeq - 3.0, l.lcpeak);
}

// A partial write keeps the unsent tail in m_out, in order, for the next call.
void SimMirelo::flush()
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < m_out.size()) {
        const ssize_t n = ::write(m_fd, m_out.constData() + done, static_cast<size_t>(m_out.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            // Nobody on the line: what waits is lost, as on a real cable.
            m_out.clear();
            done = 0;
            break;
        }
        break;
    }
    m_out.remove(0, done);
    // Enabled only while something waits; a writable line would otherwise activate it over and
    // over.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
}

} // namespace kelvora
