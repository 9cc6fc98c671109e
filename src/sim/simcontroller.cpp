/*
 * Plays the controller and its devices at the far end of a serial line. Bytes read from the
 * descriptor pass through the frame link to handleBody, which notes the request and acts on it;
 * replies and records leave through sendBody and writeAll in one queue that flush() empties as the
 * line takes it. Three sources of records share that queue: the live second in tick(), the past
 * planned by startHistory() and the seconds a quiet sampler held back. Time spans are half-open:
 * the end second is not part of them.
 */
#include "sim/simcontroller.h"

#include "base/clock.h"
#include "base/ttimer.h"
#include "link/dsprecord.h"
#include "link/dizi.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace kelvora {

using namespace dizi;


// Connects the frame link to two buffers and builds the device list; nothing is read or sent
// before start(). Sent bytes collect in m_tx, and received ones are taken from m_rx, where the
// reader leaves its argument untouched once the buffer is used up. Short addresses run on from
// 0x1001, samplers first: with four samplers the first indicator gets 0x1005.
SimController::SimController(int fd, const Options &options, QObject *parent)
    : QObject(parent), m_fd(fd), m_opt(options), m_rng(options.seed)
{
    m_link.FrameLinkOpen(&m_channel);
    m_link.FrameLinkSetByteIO(
        m_channel, [this](uint8_t b) { m_tx.append(static_cast<char>(b)); },
        [this](uint8_t &b) {
            if (m_rxPos < m_rx.size())
                b = static_cast<uint8_t>(m_rx[m_rxPos++]);
        });
    m_link.FrameLinkSetFrameHandler(m_channel, [this](uint8_t *bytes, int count) {
        // The check byte is the last one of the frame, and the check over the whole frame must
        // give 0. It is cut off before the body is handled.
        if (count >= 1 && FrameCheckByte(bytes, count) == 0)
            handleBody(bytes, count - 1);
    });

    uint16_t next = 0x1001;
    for (int i = 0; i < m_opt.samplers; ++i) {
        Device d;
        d.type = 1;
        d.shortAddress = next++;
        d.longAddress = 0x0013A20040B00000ULL + 0x11 * static_cast<uint64_t>(i + 1);
        d.samplerIndex = i;
        {
            // Every sampler off by a few dB against the calibrator, some
            // reading high and some low.
            std::mt19937 r(options.seed * 7919u + static_cast<uint32_t>(i));
            // A generator of its own per sampler keeps the error the same for a given seed and
            // index, and leaves m_rng untouched. Samplers 0 and 2 read 1.5 to 3.5 dB high,
            // samplers 1 and 3 as much low.
            const double size = std::uniform_real_distribution<double>(1.5, 3.5)(r);
            d.calibratorError = (i % 2 == 0 ? size : -size);
        }
        // Samplers beyond the given list of places take the profiles in turn, starting over after
        // the last.
        d.place = i < m_opt.places.size() ? m_opt.places[i]
                                          : static_cast<SoundProfile::Place>(i % SoundProfile::kPlaces);
        m_devices << d;
    }
    for (int i = 0; i < m_opt.indicators; ++i) {
        Device d;
        d.type = 2;
        d.shortAddress = next++;
        d.longAddress = 0x0013A20040C00000ULL + 0x11 * static_cast<uint64_t>(i + 1);
        m_devices << d;
    }
}

SimController::~SimController() = default;

// Can be called again without doubling notifiers or timers, as each is made just once. The start
// of live records is noted here because startHistory() ends the past there.
void SimController::start()
{
    if (m_fd >= 0 && !m_notifier) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SimController::onReadable);
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        // An idle line is nearly always writable, so this notifier would fire without pause;
        // flush() enables it while bytes are waiting.
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &SimController::flush);
    }
    m_liveSince = clockSecs();
    if (m_opt.realTimers && !m_timer) {
        m_timer = new TTimer(QStringLiteral("SimSecond"), 1000, true, this);
        m_timer->setOnTimer([this] { tick(); });
    }
    if (m_opt.announceOnStart) {
        // The controller's own discovery answer, sent unasked. The second byte counts the 11 bytes
        // after it; the short address stays 0, the long address goes lowest byte first and 3 is
        // the type.
        QByteArray own(13, 0);
        own[0] = static_cast<char>(DISCOVER_NETWORK_RESP);
        own[1] = 11;
        for (int i = 0; i < 8; ++i)
            own[4 + i] = static_cast<char>((m_opt.controllerLongAddress >> (8 * i)) & 0xFF);
        own[12] = 3;
        sendBody(own);
    }
}

// Lets go of the descriptor without closing it, since its owner does that. Waiting bytes are
// dropped, and the negative descriptor makes later writes and batches do nothing.
void SimController::detach()
{
    delete m_notifier;
    m_notifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_timer)
        m_timer->setEnabled(false);
    if (m_historyTimer)
        m_historyTimer->setEnabled(false);
    m_out.clear();
    m_fd = -1;
}

qint64 SimController::clockSecs() const
{
    return Clock::nowSecs() + m_clockOffset;
}

// Takes a frame whole or not at all, so a full queue never leaves a cut frame on the line. True
// means queued, not yet written. A refused frame is counted, and callers that must not lose a
// record try it again later.
bool SimController::writeAll(const QByteArray &bytes)
{
    if (m_fd < 0)
        return false;
    if (m_out.size() + bytes.size() > kMaxPendingBytes) {
        ++m_droppedFrames;
        return false;
    }
    m_out.append(bytes);
    flush();
    return true;
}

void SimController::flush()
{
    // Never blocks: what the line cannot take now waits for the next
    // writable notification, in order.
    qsizetype done = 0;
    while (m_fd >= 0 && done < m_out.size()) {
        const ssize_t n = ::write(m_fd, m_out.constData() + done, static_cast<size_t>(m_out.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // The line is gone (EIO on a pseudo-terminal whose other end closed):
        // nothing more is sent, history included.
        m_out.clear();
        done = 0;
        // With the index past the last range, sendHistoryBatch() finds nothing more to do.
        m_historyRange = static_cast<int>(m_historyRanges.size());
        if (m_historyTimer)
            m_historyTimer->setEnabled(false);
        break;
    }
    // Only the written part goes, so a partly written frame continues at the right byte on the
    // next call.
    m_out.remove(0, done);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_out.isEmpty());
}

// SendFrame hands its bytes to the callback that fills m_tx, so the complete frame is gathered
// first and queued in one piece. While the simulator is silent nothing is queued and the result is
// false.
bool SimController::sendBody(const QByteArray &body)
{
    if (m_silent)
        return false;
    m_tx.clear();
    SendFrame(m_link, m_channel, reinterpret_cast<const uint8_t *>(body.constData()),
              static_cast<int>(body.size()));
    const bool queued = writeAll(m_tx);
    m_tx.clear();
    return queued;
}

// Reads until the descriptor has nothing more. Each block is stepped through the frame link to its
// end before the next replaces it; a frame split over two reads continues in the link's own state.
void SimController::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_rx = QByteArray(buf, static_cast<int>(n));
            m_rxPos = 0;
            while (m_rxPos < m_rx.size())
                m_link.FrameLinkRxStep(m_channel);
            continue;
        }
        // After an interrupted read the notifier fires again if bytes are still waiting, so
        // returning loses nothing.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // The other end went away (EIO on a pty master): stop watching.
        if (m_notifier)
            m_notifier->setEnabled(false);
        return;
    }
}

// Gives null for an unknown address. The pointer leads into m_devices and must not be kept across
// addDevice(), which may move the list.
SimController::Device *SimController::find(uint16_t a)
{
    for (Device &d : m_devices)
        if (d.shortAddress == a)
            return &d;
    return nullptr;
}

// The controller answers first, under address 0, then every device in list order, whether it is
// quiet or not.
void SimController::sendDiscoveryAnswers()
{
    auto answer = [this](uint16_t a, uint64_t longAddress, uint8_t type) {
        QByteArray b(13, 0);
        b[0] = static_cast<char>(DISCOVER_NETWORK_RESP);
        b[1] = 11;
        b[2] = static_cast<char>(a >> 8);
        b[3] = static_cast<char>(a & 0xFF);
        for (int i = 0; i < 8; ++i)
            b[4 + i] = static_cast<char>((longAddress >> (8 * i)) & 0xFF);
        b[12] = static_cast<char>(type);
        sendBody(b);
    };
    answer(0, m_opt.controllerLongAddress, 3);
    for (const Device &d : m_devices)
        answer(d.shortAddress, d.longAddress, d.type);
}

// Expects the body without its check byte: command, length, then mostly a two-byte address, high
// byte first. A body is stored and signalled before it is acted on, so unknown commands and those
// too short for their kind can be seen too. Bodies under two bytes are ignored.
void SimController::handleBody(const uint8_t *f, int len)
{
    if (len < 2)
        return;
    const QByteArray body(reinterpret_cast<const char *>(f), len);
    m_requests << body;
    Q_EMIT requestReceived(body);
    const uint16_t a = len >= 4 ? static_cast<uint16_t>(f[2] << 8 | f[3]) : 0;
    auto reply = [this](std::initializer_list<uint8_t> bytes) {
        sendBody(QByteArray(reinterpret_cast<const char *>(std::data(bytes)), static_cast<int>(bytes.size())));
    };
    switch (f[0]) {
    case DISCOVER_NETWORK:
        sendDiscoveryAnswers();
        break;
    case BIND_DEVICE:
        if (len >= 6) {
            if (Device *d = find(a))
                d->boundTo = static_cast<uint16_t>(f[4] << 8 | f[5]);
            reply({BIND_DEVICE_RESP, 3, f[2], f[3], 0});
        }
        break;
    case PC_STARTED:
        ++m_pcStarted;
        m_relayPaused = false;
        startHistory();
        break;
    case PC_STOPPED:
        ++m_pcStopped;
        break;
    case SET_TIME:
        if (len >= 6) {
            const uint32_t t = static_cast<uint32_t>(f[2]) << 24 | static_cast<uint32_t>(f[3]) << 16
                               | static_cast<uint32_t>(f[4]) << 8 | f[5];
            // An offset is kept rather than the time itself, so the clock runs on: at a real time
            // of 1000, setting 4600 stores 3600, and ten seconds later clockSecs() gives 4610.
            m_clockOffset = static_cast<qint64>(t) - Clock::nowSecs();
            reply({SET_TIME_RESP, 1, 0});
            // The PC is back and has set the clock: time for what it missed.
            startHistory();
        }
        break;
    case GET_TIME: {
        const auto t = static_cast<uint32_t>(clockSecs());
        reply({GET_TIME_RESP, 4, static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(t >> 16),
               static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)});
        break;
    }
    case PING_DEVICE:
        // Address 0 is the controller itself. A ping to an unknown device stays unanswered, as if
        // it were out of reach.
        if (len >= 4 && (a == 0 || find(a)))
            reply({PING_DEVICE_RESP, 2, f[2], f[3]});
        break;
    case APP_DATA:
        if (len >= 5) {
            const uint8_t cmd = f[4];
            if (cmd == 0xC1) {
                if (Device *d = find(a))
                    d->fastMode = true;
            } else if (cmd == 0xC0) {
                // Switching off accepts the broadcast address and so goes through the whole list;
                // switching on is for a single device.
                for (Device &d : m_devices)
                    if (a == BROADCAST || d.shortAddress == a)
                        d.fastMode = false;
            } else if (cmd == 0xB0) {
                // A trial record: measured with at once, not kept.
                CalibrationValuesOfRecord v;
                Device *d = find(a);
                if (d && d->type == 1 && readRecordValues(body.mid(4), &v)) {
                    d->calibrationRecord = body.mid(4);
                    std::copy(v.g, v.g + 3, d->activeCalibration);
                    // A new trial restarts the count of quiet seconds after which tick() ends the
                    // calibration.
                    d->calibrationQuietSecs = 0;
                }
            }
        }
        break;
    case SET_CONFIG:
        if (len >= 7) {
            if (Device *d = find(a))
                d->config[f[4]] = f[5] << 8 | f[6];
            reply({SET_CONFIG_RESP, 3, f[2], f[3], 0});
        }
        break;
    case FORWARD_CMD:
        handleForwardCmd(f, len);
        break;
    case MODE_SWITCH_OFF:
        m_relayPaused = true;
        break;
    case MODE_SWITCH_ON:
        m_relayPaused = false;
        break;
    default:
        break;
    }
}

// Accepts a record of exactly 31 bytes starting with 0xB0 and takes three signed 16-bit values
// from bytes 1 to 6, low byte first: 0x38 0xFF is 0xFF38, which is -200. On false the output is
// left as it was.
bool SimController::readRecordValues(const QByteArray &record, CalibrationValuesOfRecord *v)
{
    if (record.size() != 31 || static_cast<uint8_t>(record[0]) != 0xB0)
        return false;
    for (int i = 0; i < 3; ++i)
        v->g[i] = static_cast<int16_t>(static_cast<uint8_t>(record[1 + 2 * i])
                                       | static_cast<uint8_t>(record[2 + 2 * i]) << 8);
    return true;
}

// Serves both directions of the calibration command, told apart by the count in byte 5: 0 asks for
// the stored values, anything else announces that many bytes of a record to store. Storing sends
// no answer. Commands for unknown devices or for indicators are ignored.
void SimController::handleForwardCmd(const uint8_t *f, int len)
{
    if (len < 6 || f[4] != CMD_CALIBRATION)
        return;
    Device *d = find(static_cast<uint16_t>(f[2] << 8 | f[3]));
    if (!d || d->type != 1)
        return;
    const int n = f[5];
    if (n == 0) {
        // The values the sampler keeps, little-endian after the command.
        QByteArray b(11, 0);
        b[0] = static_cast<char>(FORWARD_CMD_AS);
        b[1] = 9;
        b[2] = static_cast<char>(f[2]);
        b[3] = static_cast<char>(f[3]);
        b[4] = static_cast<char>(CMD_CALIBRATION);
        for (int i = 0; i < 3; ++i) {
            b[5 + 2 * i] = static_cast<char>(static_cast<uint16_t>(d->calibration[i]) & 0xFF);
            b[6 + 2 * i] = static_cast<char>(static_cast<uint16_t>(d->calibration[i]) >> 8);
        }
        // With this option a read also puts the sampler on the calibrator: tick() then sends
        // calibration samples until values are stored or the quiet time runs out.
        if (m_opt.calibrateOnRead) {
            d->calibrating = true;
            d->calibrationQuietSecs = 0;
        }
        sendBody(b);
        return;
    }
    // Values to keep: the sampler stores them and its calibration is done.
    CalibrationValuesOfRecord v;
    const QByteArray record(reinterpret_cast<const char *>(f + 6), std::min(n, len - 6));
    // The copy above is limited to the bytes present; a record shorter than announced is refused
    // here before it changes anything.
    if (len - 6 < n || !readRecordValues(record, &v))
        return;
    d->storedCalibrationRecord = record;
    std::copy(v.g, v.g + 3, d->calibration);
    // The stored values also become the active ones, so a trial that differed from them has no
    // further effect.
    std::copy(v.g, v.g + 3, d->activeCalibration);
    d->calibrating = false;
}

double SimController::calibrationShift(const Device &d)
{
    // The sound profile is what the sampler reports with the values it was
    // delivered with; other values move its level by their difference.
    return (d.activeCalibration[0] - Device().activeCalibration[0]) / 10.0;
}

// The reading is the calibrator's level plus the sampler's own error, so a shift of the opposite
// size brings it right: an error of +2.0 dB is cancelled by a first value 20 below the default.
// Mode 1 marks the record, where ordinary samples carry 0.
void SimController::sendCalibrationSample(Device &d, qint64 secs)
{
    std::normal_distribution<double> noise(0.0, 0.04);
    const double laeq = kCalibratorLevel + d.calibratorError + calibrationShift(d) + noise(m_rng);
    sendRecord(d.shortAddress, static_cast<uint32_t>(secs), laeq, laeq - 0.2, laeq + 3.0, 1, 0, 0);
}

// Built anew from the place and seed for each use, so live, held-back and past records of a
// sampler draw on the same profile whatever the order they are sent in.
SoundProfile SimController::profileOf(const Device &d) const
{
    // Each sampler its own stream of randomness, all from the one seed.
    return SoundProfile(d.place, m_opt.seed * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(d.samplerIndex));
}

// Gives the profile's levels before any calibration shift, or default levels when no sampler has
// that index.
SoundProfile::Levels SimController::levelsOf(int samplerIndex, qint64 secs) const
{
    for (const Device &d : m_devices)
        if (d.type == 1 && d.samplerIndex == samplerIndex)
            return profileOf(d).at(secs);
    return {};
}

bool SimController::sendSample(const Device &d, qint64 secs, const SoundProfile::Levels &l)
{
    // Level2 rides along a few dB under LAeq; Kelvora stores it untouched.
    const double shift = calibrationShift(d);
    // Without a shift the profile's level goes out exactly as it is. A shifted one stops at 0: 2.0
    // dB with a shift of -3.0 becomes 0.0, not -1.0.
    const double laeq = shift == 0.0 ? l.laeq : std::max(0.0, l.laeq + shift);
    const double lcpeak = shift == 0.0 ? l.lcpeak : std::max(0.0, l.lcpeak + shift);
    return sendRecord(d.shortAddress, static_cast<uint32_t>(secs), laeq, std::max(0.0, laeq - 3.0), lcpeak, 0,
                      0, l.range);
}

// Puts the four header bytes before the encoded record; the length byte covers two address bytes
// and 13 record bytes. The counter and the signal follow a queued frame only, so refused records
// are not reported as sent.
bool SimController::sendRecord(uint16_t a, uint32_t time, double laeq, double level2, double lcpeak,
                               int mode, int aux, int range)
{
    QByteArray b(4, 0);
    b[0] = static_cast<char>(APP_DATA);
    b[1] = static_cast<char>(13 + 2);
    b[2] = static_cast<char>(a >> 8);
    b[3] = static_cast<char>(a & 0xFF);
    if (!sendBody(b + encodeDspRecord(time, laeq, level2, lcpeak, mode, aux, range)))
        return false;
    ++m_recordsSent;
    Q_EMIT recordQueued(a, static_cast<qint64>(time));
    return true;
}

// Handles one live second for every sampler. The order of the checks matters: a paused relay drops
// the second altogether, a quiet sampler notes it for later, and a calibrating one sends a
// calibration sample in place of its sound profile.
void SimController::tick()
{
    const qint64 now = clockSecs();
    for (Device &d : m_devices) {
        if (d.type != 1)
            continue;
        // Counted before the other checks, so an abandoned calibration ends even while the relay
        // is paused or the sampler is quiet.
        if (d.calibrating && ++d.calibrationQuietSecs > kCalibrationQuietSecs)
            d.calibrating = false;
        // Switched over for a calibration read, the controller relays nothing.
        if (m_relayPaused)
            continue;
        if (d.quiet) {
            // The first missed second opens the span and each further one moves its end: quiet at
            // 100, 101 and 102 gives 100 to 103, three records.
            if (d.quietFrom < 0)
                d.quietFrom = now;
            d.quietTo = now + 1;
            continue;
        }
        if (d.calibrating) {
            sendCalibrationSample(d, now);
            continue;
        }
        const SoundProfile::Levels l = profileOf(d).at(now);
        sendSample(d, now, l);
        if (d.fastMode) {
            // 40 levels, 25 ms apart, around the second's level.
            QByteArray b(4 + 3 + 2 * 40, 0);
            b[0] = static_cast<char>(APP_DATA);
            // The length byte leaves out itself and the command: 87 bytes in all give 85. The
            // levels start at offset 7, after the header and three bytes of which the last two
            // stay 0.
            b[1] = static_cast<char>(b.size() - 2);
            b[2] = static_cast<char>(d.shortAddress >> 8);
            b[3] = static_cast<char>(d.shortAddress & 0xFF);
            b[4] = static_cast<char>(0xBD);
            std::normal_distribution<double> wobble(0.0, 1.5);
            for (int i = 0; i < 40; ++i)
                putLevelField(reinterpret_cast<uint8_t *>(b.data()) + 7 + 2 * i, 1, l.laeq + wobble(m_rng));
            sendBody(b);
        }
    }
}

// Going quiet just sets the flag; tick() opens the span at the first second really missed. Coming
// back turns that span into a kept one, or does nothing when no tick fell in between. Setting the
// state a sampler already has changes nothing.
void SimController::setQuiet(int samplerIndex, bool quiet)
{
    for (Device &d : m_devices) {
        if (d.type != 1 || d.samplerIndex != samplerIndex || d.quiet == quiet)
            continue;
        d.quiet = quiet;
        if (quiet || d.quietFrom < 0)
            continue;
        m_kept.append({samplerIndex, d.quietFrom, d.quietTo});
        d.quietFrom = d.quietTo = -1;
        if (m_opt.realTimers && !m_keptTimer) {
            m_keptTimer = new TTimer(QStringLiteral("SimKept"), 5, true, this);
            m_keptTimer->setOnTimer([this] {
                // Refilled while the queue is short, so held-back records leave room for live ones
                // and replies.
                if (m_out.size() < kHistoryQueueBytes && !m_silent)
                    sendKeptBatch(kHistoryBatch);
                if (m_kept.isEmpty())
                    m_keptTimer->setEnabled(false);
            });
        } else if (m_keptTimer) {
            // The timer switched itself off after the last kept record and is used again. Without
            // real timers there is none, and the batches have to be called for.
            m_keptTimer->setEnabled(true);
        }
    }
}

bool SimController::isQuiet(int samplerIndex) const
{
    for (const Device &d : m_devices)
        if (d.type == 1 && d.samplerIndex == samplerIndex)
            return d.quiet;
    return false;
}

// Sending a kept record moves the start of its span, so this sum falls by one each time: a span
// from 100 to 103 counts 3, then 2.
qint64 SimController::keptWaiting() const
{
    qint64 n = 0;
    for (const KeptSpan &k : m_kept)
        n += k.to - k.from;
    return n;
}

// Works through the spans in the order they were closed, one record per second, and returns how
// many were queued. Used-up spans and those without a sampler are dropped without counting. The
// levels come from the second in the span, but the calibration is the sampler's present one.
int SimController::sendKeptBatch(int maxRecords)
{
    int sent = 0;
    while (sent < maxRecords && !m_kept.isEmpty() && m_fd >= 0 && !m_silent) {
        KeptSpan &k = m_kept.first();
        if (k.from >= k.to) {
            m_kept.removeFirst();
            continue;
        }
        const Device *device = nullptr;
        for (const Device &d : std::as_const(m_devices))
            if (d.type == 1 && d.samplerIndex == k.samplerIndex)
                device = &d;
        if (!device) {
            m_kept.removeFirst();
            continue;
        }
        // A record the line could not take stays for the next batch.
        if (!sendSample(*device, k.from, profileOf(*device).at(k.from)))
            break;
        ++k.from;
        ++sent;
    }
    m_keptSent += sent;
    return sent;
}

// The new short address is one above the highest in use, and at least 0x1001; gaps below are not
// filled. The result is the index in the device list. The sampler index keeps its default, so
// calls that look a sampler up by index do not go by this position.
int SimController::addDevice(uint8_t type, uint64_t longAddress)
{
    uint16_t next = 0x1001;
    for (const Device &d : std::as_const(m_devices))
        next = std::max<uint16_t>(next, static_cast<uint16_t>(d.shortAddress + 1));
    Device d;
    d.type = type;
    d.shortAddress = next;
    d.longAddress = longAddress;
    m_devices << d;
    return static_cast<int>(m_devices.size()) - 1;
}

// Spans must come in time order, because holds() searches them by their start. An empty or
// reversed span is ignored. After a span ending at 200, one from 200 is accepted and one from 199
// is refused.
void SimController::addHistory(int samplerIndex, qint64 from, qint64 to)
{
    if (from >= to)
        return;
    for (Device &d : m_devices)
        if (d.type == 1 && d.samplerIndex == samplerIndex) {
            if (!d.history.isEmpty() && from < d.history.last().second)
                return; // out of order: refused rather than sent twice
            d.history.append({from, to});
        }
}

// Needs spans that are sorted and do not overlap, so one candidate is enough. With 100 to 200 and
// 300 to 400, t = 250 finds the first span and fails on its end, while t = 100 is inside and t =
// 200 is not.
bool SimController::holds(const Device &d, qint64 t)
{
    // The span that starts last at or before t, if any.
    auto it = std::upper_bound(d.history.cbegin(), d.history.cend(), t,
                               [](qint64 v, const std::pair<qint64, qint64> &span) { return v < span.first; });
    return it != d.history.cbegin() && t < std::prev(it)->second;
}

// Turns the samplers' spans into an ordered list of ranges, which sendHistoryBatch() then works
// through. Both a PC start and a clock setting lead here; the flag lets the first one plan and
// keeps the second from sending everything twice.
void SimController::startHistory()
{
    if (m_historyStarted)
        return;
    m_historyStarted = true;
    // The history ends where the live records begin: the first tick comes
    // a second after the start and carries the second after this one.
    const qint64 to = (m_liveSince > 0 ? m_liveSince : clockSecs()) + 1;
    qint64 earliest = to;
    for (const Device &d : std::as_const(m_devices))
        if (d.type == 1 && !d.history.isEmpty())
            earliest = std::min(earliest, d.history.first().first);
    // Newest day first, each day in time order: the days a user looks at
    // first are complete first.
    for (QDate day = QDateTime::fromSecsSinceEpoch(to - 1).date();
         day.isValid() && QDateTime(day.addDays(1), QTime(0, 0)).toSecsSinceEpoch() > earliest;
         day = day.addDays(-1)) {
        const qint64 dayStart = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
        // The day in progress ends at the live records instead of at midnight.
        const qint64 dayEnd = std::min(QDateTime(day.addDays(1), QTime(0, 0)).toSecsSinceEpoch(), to);
        // The union of the samplers' spans within the day.
        QList<std::pair<qint64, qint64>> spans;
        for (const Device &d : std::as_const(m_devices))
            for (const auto &[a, b] : d.history)
                if (a < dayEnd && b > dayStart)
                    spans.append({std::max(a, dayStart), std::min(b, dayEnd)});
        std::sort(spans.begin(), spans.end());
        QList<std::pair<qint64, qint64>> merged;
        // Sorted by start, a span can only touch or overlap the last merged one: 10 to 20, 15 to
        // 30 and 30 to 40 become 10 to 40. No second then appears in two ranges.
        for (const auto &span : std::as_const(spans)) {
            if (!merged.isEmpty() && span.first <= merged.last().second)
                merged.last().second = std::max(merged.last().second, span.second);
            else
                merged.append(span);
        }
        for (const auto &[a, b] : std::as_const(merged)) {
            HistoryRange r;
            r.from = a;
            r.to = b;
            r.dayStart = dayStart;
            r.dayOfWeek = day.dayOfWeek();
            // On a day of 23 or 25 hours the seconds since midnight do not match the clock on the
            // wall, so such a day is marked and its levels are looked up by the full time.
            r.regular = QDateTime(day.addDays(1), QTime(0, 0)).toSecsSinceEpoch() - dayStart == 86400;
            m_historyRanges << r;
        }
    }
    m_historyRange = 0;
    m_historyNext = m_historyRanges.isEmpty() ? 0 : m_historyRanges.first().from;
    if (m_opt.realTimers && !m_historyTimer && !m_historyRanges.isEmpty()) {
        m_historyTimer = new TTimer(QStringLiteral("SimHistory"), 5, true, this);
        m_historyTimer->setOnTimer([this] {
            // Topped up only while the line keeps up: the PC sets the pace.
            if (m_out.size() < kHistoryQueueBytes)
                sendHistoryBatch(kHistoryBatch);
            if (historyDone())
                m_historyTimer->setEnabled(false);
        });
    }
}

// The limit is checked between seconds, not within one, so a second is never split over two
// batches: with four samplers and a limit of 10, the batch ends at 12 records. The position is
// kept in m_historyRange and m_historyNext, and the next call goes on from there.
int SimController::sendHistoryBatch(int maxRecords)
{
    int sent = 0;
    while (sent < maxRecords && m_historyRange < m_historyRanges.size() && m_fd >= 0) {
        const HistoryRange &r = m_historyRanges[m_historyRange];
        if (m_historyNext >= r.to) {
            if (++m_historyRange < m_historyRanges.size())
                m_historyNext = m_historyRanges[m_historyRange].from;
            continue;
        }
        const qint64 t = m_historyNext++;
        // All samplers of one second together, as the controller relays them.
        for (const Device &d : std::as_const(m_devices)) {
            // A merged range covers what any sampler has, so each one is asked whether it holds
            // this second itself.
            if (d.type != 1 || !holds(d, t))
                continue;
            const SoundProfile profile = profileOf(d);
            const SoundProfile::Levels l =
                r.regular ? profile.at(t, r.dayOfWeek, static_cast<int>(t - r.dayStart)) : profile.at(t);
            sendSample(d, t, l);
            ++sent;
        }
    }
    m_historySent += sent;
    return sent;
}

} // namespace kelvora
