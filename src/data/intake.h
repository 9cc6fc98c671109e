#pragma once

#include "base/ttimer.h"
#include "data/acceptedsample.h"
#include "data/dayrecorder.h"
#include "devices/unknowndevices.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <vector>

namespace kelvora {

class AppShell;
class DayStore;
class DevicePanel;
class SampleJournal;

// Decodes measurement records (from the Com Controller's application data
// and from directly connected meters), decides whether they are accepted,
// finds the sampler on the device panel and stores them in the day store
// through its day recorder. Also follows the history data that the
// controller sends after a gap, and finds the days that have day files.
// What follows a stored sample (TCP lines, charts, calibration, fast
// levels, a network discovery) is announced with signals.
class MeasurementIntake : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kHistoryAfterSecs = 10;
    static constexpr qint64 kMaxAgeSecs = 2592000; // 30 days
    // Records stamped further ahead of the PC's clock are refused. The PC
    // sets the controller's clock every 15 s, so a sound controller is never
    // more than a second or so ahead (its own drift over 15 s is a few
    // milliseconds, the clock is set in whole seconds); 60 s leaves room for
    // a clock setting that was lost a few times in a row on the radio and
    // for a small step of the PC's own clock, and still stops a controller
    // whose clock runs wild long before its records reach another minute.
    static constexpr qint64 kMaxAheadSecs = 60;
    // A step of the PC's clock of at least this much is logged.
    static constexpr qint64 kClockStepMSecs = 3000;
    // A fast record holds 40 levels; levels beyond what a frame can carry
    // are not read.
    static constexpr int kMaxFastLevels = 128;

    MeasurementIntake(AppShell &shell, DevicePanel &panel, DayStore &store, QObject *parent = nullptr);

    // The progress bar of a history download: its tick (3 s while history
    // comes, then 250 ms) and the pause (6 s) after which it is cleared.
    TTimer CCHistoryDataProgressBarTimer;
    TTimer ClearProgressBarTimer;
    // Once a second: compares the PC's clock with a steady clock and logs
    // a step of the clock (NTP, a user setting it).
    TTimer ClockWatchTimer;

    // The steady clock (milliseconds, never set) the clock watch compares
    // with. By default the system's monotonic clock while the program's
    // clock runs; while a test holds the program's clock, none (no step
    // can be told) unless the test gives one.
    void setSteadyClock(std::function<qint64()> steadyMSecs);
    // Stops the intake's timers (the program is closing).
    void stop();

    // A measurement record of the network (origin Live: live or history by
    // its time) or of a directly connected meter (origin Meter).
    void handleRecord(uint16_t shortAddress, const uint8_t *bytes, int length,
                      SampleOrigin origin = SampleOrigin::Live);
    // A decoded sample of a directly connected meter, by the meter's long
    // address (origin Meter). A sample flagged as history is a value of a
    // readout of the meter's memory and is stored as it is. Any other is a
    // reading stamped by the meter's own clock and is checked as the
    // network's records are: refused when it is ahead of the PC's clock,
    // too old, holds a level of 150 dB or more or would overwrite a second
    // lived through again; history when it is older than kHistoryAfterSecs;
    // counted by sampleCounter, and a level of the calibrator when its
    // place is the calibration target.
    void deliverByLongAddress(qint64 longAddress, Sample sample);

    // Days of a month with a day file of the device.
    QList<int> daysWithData(qint64 longAddress, int year, int month) const;

    // Where every stored second is journaled (set before the first sample).
    void setJournal(SampleJournal *journal);

    // The day recorder of a panel place, created on first use.
    DayRecorder *recorder(int position);
    DayRecorder *existingRecorder(int position) const { return m_recorders.value(position); }
    void dropRecorders();

    int sampleCounter() const { return m_samples; }
    int unknownCounter() const { return m_unknownDevices.counter(); }
    int shortRecords() const { return m_shortRecords; }
    // Records refused as stamped too far ahead of the PC's clock.
    int futureRecords() const { return m_futureRecords; }
    // Records refused because the PC's clock was set back and they would
    // overwrite a second already stored.
    int relivedRecords() const { return m_relivedRecords; }
    // Steps of the PC's clock seen.
    int clockSteps() const { return m_clockSteps; }
    int progressValue() const { return m_progress; }
    int progressMaximum() const { return m_progressMax; }
    // History records received since the download began (the bar's value
    // also holds the steps that fill it at the end).
    int historyRecords() const { return m_historyRecords; }

Q_SIGNALS:
    // The one stream of accepted samples: a second is announced once, after
    // it is in its day set. A record that is refused is never announced.
    // The levels of a sampler in fast mode come the same way with origin
    // Fast; they are shown, never stored (see AcceptedSample::stored()).
    void sampleAccepted(const kelvora::AcceptedSample &sample);
    void progressChanged(int value, int maximum);
    // The history download ended (no record for a while, the bar is full).
    void historyComplete(int records);
    // Records from unknown devices: the network is to be discovered (at most
    // once a minute, and each unknown device asks less and less often).
    void discoveryRequested();

private:
    void handleDsp(uint16_t shortAddress, const uint8_t *bytes, int length, SampleOrigin origin);
    void handleFast(uint16_t shortAddress, const uint8_t *bytes, int length);
    void deliverToPlace(int position, const Sample &sample, int shortAddress, SampleOrigin origin);
    void storeAndShow(int position, Sample sample, int shortAddress, SampleOrigin origin);
    void unknownDevice(bool withStatus, uint16_t shortAddress);
    void advanceHistory();
    void progressTick();
    void setProgress(int value);
    // A second stamped further ahead of the PC's clock than kMaxAheadSecs:
    // counted, and logged once an hour per device (by its short address on
    // the network, by its long address for a meter: shortAddress -1).
    bool refusedAsFuture(int shortAddress, qint64 longAddress, qint64 stamp, qint64 now);
    // Of a second stamped by its device's clock: history when older than
    // kHistoryAfterSecs; false when it is too old or holds a level of
    // 150 dB or more.
    static bool plausibleReading(Sample &sample, qint64 stamp, qint64 now);
    bool refusedAsRelived(int position, const Sample &sample);
    void checkClock();
    // True once per key and hour of the PC's clock: a refusal is logged once
    // per device and hour.
    bool firstThisHour(QHash<qint64, qint64> &logged, qint64 key);

    AppShell &m_shell;
    DevicePanel &m_panel;
    DayStore &m_store;
    QHash<int, DayRecorder *> m_recorders;
    SampleJournal *m_journal = nullptr;
    // Of the sample being stored, for its announcement.
    int m_storingShortAddress = -1;
    SampleOrigin m_storingOrigin = SampleOrigin::Live;
    float m_storingReceivedLaeq = 0.0f;
    int m_samples = 0;
    UnknownDeviceDiscoveries m_unknownDevices;
    int m_shortRecords = 0;
    int m_futureRecords = 0;
    int m_relivedRecords = 0;
    int m_clockSteps = 0;
    QHash<qint64, qint64> m_futureLogged;
    QHash<qint64, qint64> m_relivedLogged;
    // The clock watch's last reading of both clocks.
    std::function<qint64()> m_steady;
    bool m_steadySet = false;
    bool m_clockRead = false;
    qint64 m_lastWallMs = 0;
    qint64 m_lastSteadyMs = 0;
    // Spans of the PC's clock (seconds since 1970) lived through a second
    // time after the clock was set back, until the clock leaves them.
    struct Relived
    {
        qint64 from = 0;
        qint64 to = 0;
    };
    std::vector<Relived> m_relived;
    bool m_historyPending = true;
    bool m_firstTick = false;
    int m_historyStep = 0;
    int m_historyRecords = 0;
    int m_progress = 0;
    int m_progressMax = 0;
};

} // namespace kelvora
