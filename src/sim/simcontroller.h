#pragma once

#include "link/framelink.h"
#include "sim/soundprofile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <cstdint>
#include <random>
#include <utility>

class QSocketNotifier;

namespace kelvora {

class TTimer;

// A simulated radio network on the far end of a serial line: a Com Controller
// speaking DIZI, with Audio Samplers that report a level every second and
// Audio Level Indicators. It serves a file descriptor (a pseudo-terminal end
// or a serial device) on the thread it lives on.
//
// Like a real controller after the PC was away, it can hold history: the
// records of spans of time before its own start, per sampler. It sends them
// once the PC has set its clock, newest day first and each day in time
// order, in bounded batches and never faster than the PC takes them off the
// line.
class SimController : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int samplers = 4;
        int indicators = 2;
        uint32_t seed = 1;
        bool announceOnStart = true;   // report itself by discovery answer at start
        bool realTimers = true;        // a 1-second timer drives the records
        uint64_t controllerLongAddress = 0x0013A20040A1B2C3ULL;
        // The place each sampler measures, by sampler index; samplers beyond
        // the list take the places in turn.
        QList<SoundProfile::Place> places;
        // A request for a sampler's calibration values is taken as the person
        // at the sampler putting the calibrator on: the sampler goes into
        // calibration mode.
        bool calibrateOnRead = true;
    };

    // Bytes waiting for the line are capped; frames beyond are dropped whole,
    // as a controller's full send buffer would.
    static constexpr int kMaxPendingBytes = 256 * 1024;
    // History goes out in batches of at most this many records, topped up
    // only while fewer than kHistoryQueueBytes wait for the line.
    static constexpr int kHistoryBatch = 400;
    static constexpr int kHistoryQueueBytes = 16 * 1024;
    // A sampler leaves calibration mode this many seconds after the last
    // calibration command (the calibrator taken away).
    static constexpr int kCalibrationQuietSecs = 120;
    static constexpr double kCalibratorLevel = 94.0;

    struct Device
    {
        uint16_t shortAddress = 0;
        uint64_t longAddress = 0;
        uint8_t type = 1; // 1 sampler, 2 indicator
        bool fastMode = false;
        uint16_t boundTo = 0xFFFF;
        QHash<int, int> config; // parameter -> value
        // The values the sampler keeps, and those it measures with now (a
        // trial record changes these until the sampler restarts).
        int16_t calibration[3] = {-23, 360, 573};
        int16_t activeCalibration[3] = {-23, 360, 573};
        // The last trial record (application data) and the last record kept
        // (ForwardCmd 0xF8 with data), as received.
        QByteArray calibrationRecord;
        QByteArray storedCalibrationRecord;
        // In calibration mode the sampler measures the 94 dB calibrator held
        // to it and reports Mode 1. With its values as delivered it reads the
        // calibrator off by calibratorError dB.
        bool calibrating = false;
        double calibratorError = 0.0;
        int calibrationQuietSecs = 0;
        SoundProfile::Place place = SoundProfile::Place::Workshop;
        int samplerIndex = -1;
        // History held for the PC: [from, to) in seconds since 1970, in
        // time order and apart.
        QList<std::pair<qint64, qint64>> history;
        // A quiet sampler keeps its seconds [quietFrom, quietTo) for later.
        bool quiet = false;
        qint64 quietFrom = -1;
        qint64 quietTo = -1;
    };

    SimController(int fd, const Options &options, QObject *parent = nullptr);
    ~SimController() override;

    // Starts serving: reads requests; with announceOnStart sends the
    // controller's own discovery answer.
    void start();
    // Stops serving the line (before its descriptor is closed).
    void detach();

    // One second of the network: a measurement record per sampler, a fast
    // record per sampler in fast mode.
    void tick();

    // History held for the PC: sampler `samplerIndex`'s records of the
    // seconds [from, to) (since 1970) that lie before the moment start() ran.
    // Added before the history starts, in time order.
    void addHistory(int samplerIndex, qint64 from, qint64 to);
    // Begins sending the history now (otherwise the PC's first SET_TIME does).
    void startHistory();
    // Sends up to `maxRecords` history records; the history timer calls it.
    // Returns the number sent.
    int sendHistoryBatch(int maxRecords);
    bool historyStarted() const { return m_historyStarted; }
    bool historyDone() const { return m_historyStarted && m_historyRange >= m_historyRanges.size(); }
    qint64 historySent() const { return m_historySent; }
    // The start of the live records: history ends just before it.
    qint64 liveSince() const { return m_liveSince; }
    // Bytes waiting for the line, and frames dropped because too many waited.
    int pendingBytes() const { return static_cast<int>(m_out.size()); }
    int droppedFrames() const { return m_droppedFrames; }

    // A quiet sampler's records stay with the controller (a radio gap);
    // when it speaks again the seconds it kept go out as a burst of history
    // records, in time order and in bounded batches.
    void setQuiet(int samplerIndex, bool quiet);
    bool isQuiet(int samplerIndex) const;
    // Sends up to `maxRecords` kept records; the burst timer calls it.
    int sendKeptBatch(int maxRecords);
    qint64 keptWaiting() const;
    // Records of samplers that reached the line's queue (live, history and
    // kept), each second of a sampler once; records dropped or withheld by
    // a silent controller are not counted.
    qint64 recordsSent() const { return m_recordsSent; }
    qint64 keptSent() const { return m_keptSent; }
    // A new device joins the network: it answers discovery from now on.
    // Returns its index in devices().
    int addDevice(uint8_t type, uint64_t longAddress);

    // The levels sampler `samplerIndex` measures in the second at `secs`.
    SoundProfile::Levels levelsOf(int samplerIndex, qint64 secs) const;

    // Sends one measurement record as application data of a device.
    // True when the record reached the line's queue.
    bool sendRecord(uint16_t shortAddress, uint32_t time, double laeq, double level2, double lcpeak,
                    int mode = 0, int aux = 0, int range = 0);
    void sendDiscoveryAnswers();
    // True when the frame reached the line's queue.
    bool sendBody(const QByteArray &body);

    // The controller's clock, seconds since 1970.
    qint64 clockSecs() const;

    const QList<Device> &devices() const { return m_devices; }
    QList<Device> &devices() { return m_devices; }
    const QList<QByteArray> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int pcStartedCount() const { return m_pcStarted; }
    int pcStoppedCount() const { return m_pcStopped; }
    bool silent() const { return m_silent; }
    // A silent controller takes requests but answers nothing (a hung device).
    void setSilent(bool s) { m_silent = s; }
    bool lineClosed() const { return m_fd < 0; }
    // After ModeSwitch(false) the controller relays no measurements until
    // PCStarted or ModeSwitch(true).
    bool relayPaused() const { return m_relayPaused; }
    // How far the sampler's level moves with its current values, in dB.
    static double calibrationShift(const Device &d);

Q_SIGNALS:
    void requestReceived(const QByteArray &body);
    // A measurement record reached the line's queue.
    void recordQueued(uint16_t shortAddress, qint64 time);

private:
    void onReadable();
    void handleBody(const uint8_t *body, int length);
    Device *find(uint16_t shortAddress);
    bool writeAll(const QByteArray &bytes);
    void flush();
    bool sendSample(const Device &d, qint64 secs, const SoundProfile::Levels &l);
    void sendCalibrationSample(Device &d, qint64 secs);
    void handleForwardCmd(const uint8_t *f, int len);
    struct CalibrationValuesOfRecord
    {
        int16_t g[3] = {};
    };
    static bool readRecordValues(const QByteArray &record, CalibrationValuesOfRecord *v);
    SoundProfile profileOf(const Device &d) const;

    // A stretch of history still to send, within one local day; the days
    // newest first, each day's stretches in time order.
    struct HistoryRange
    {
        qint64 from = 0;
        qint64 to = 0;
        qint64 dayStart = 0;
        int dayOfWeek = 1;
        bool regular = true; // a day of 86,400 seconds (no clock change)
    };
    static bool holds(const Device &d, qint64 t);

    int m_fd;
    Options m_opt;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    TTimer *m_timer = nullptr;
    TTimer *m_historyTimer = nullptr;
    QByteArray m_out;
    int m_droppedFrames = 0;
    qint64 m_liveSince = 0;
    bool m_historyStarted = false;
    QList<HistoryRange> m_historyRanges;
    int m_historyRange = 0;
    qint64 m_historyNext = 0;
    qint64 m_historySent = 0;
    // Kept seconds waiting to go out: (sampler index, from, to).
    struct KeptSpan
    {
        int samplerIndex = 0;
        qint64 from = 0;
        qint64 to = 0;
    };
    QList<KeptSpan> m_kept;
    TTimer *m_keptTimer = nullptr;
    qint64 m_recordsSent = 0;
    qint64 m_keptSent = 0;
    FrameLink m_link;
    int m_channel = 0;
    QByteArray m_rx;
    int m_rxPos = 0;
    QByteArray m_tx;
    QList<Device> m_devices;
    QList<QByteArray> m_requests;
    qint64 m_clockOffset = 0;
    int m_pcStarted = 0;
    int m_pcStopped = 0;
    bool m_silent = false;
    bool m_relayPaused = false;
    std::mt19937 m_rng;
};

} // namespace kelvora
