#pragma once

#include "link/framelink.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <cstdint>
#include <random>

class QSocketNotifier;

namespace kelvora {

class TTimer;

// A simulated radio network on the far end of a serial line: a Com Controller
// speaking DIZI, with Audio Samplers that report a level every second and
// Audio Level Indicators. It serves a file descriptor (a pseudo-terminal end
// or a serial device) on the thread it lives on.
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
        double eventChance = 0.012;    // chance per second of a loud event by day
    };

    struct Device
    {
        uint16_t shortAddress = 0;
        uint64_t longAddress = 0;
        uint8_t type = 1; // 1 sampler, 2 indicator
        bool fastMode = false;
        uint16_t boundTo = 0xFFFF;
        QHash<int, int> config; // parameter -> value
        int16_t calibration[3] = {-23, 360, 573};
        QByteArray calibrationRecord;
        // level model
        double base = 55.0;
        int eventLeft = 0;
        double eventLevel = 0.0;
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

    // A burst of history records of one sampler for [from, to), seconds
    // since 1970.
    void sendHistory(int samplerIndex, qint64 from, qint64 to);

    // Sends one measurement record as application data of a device.
    void sendRecord(uint16_t shortAddress, uint32_t time, double laeq, double level2, double lcpeak,
                    int mode = 0, int aux = 0, int range = 0);
    void sendDiscoveryAnswers();
    void sendBody(const QByteArray &body);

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

    // The level model of a sampler at a local time of day (seconds),
    // advanced by one second: LAeq, LCpeak, range.
    void nextLevels(Device &d, int secondOfDay, double *laeq, double *lcpeak, int *range);

Q_SIGNALS:
    void requestReceived(const QByteArray &body);

private:
    void onReadable();
    void handleBody(const uint8_t *body, int length);
    Device *find(uint16_t shortAddress);
    void writeAll(const QByteArray &bytes);

    int m_fd;
    Options m_opt;
    QSocketNotifier *m_notifier = nullptr;
    TTimer *m_timer = nullptr;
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
    std::mt19937 m_rng;
};

} // namespace kelvora
