#pragma once

#include "base/ttimer.h"
#include "data/dayrecorder.h"

#include <QHash>
#include <QObject>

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

    MeasurementIntake(AppShell &shell, DevicePanel &panel, DayStore &store, QObject *parent = nullptr);

    // The progress bar of a history download: its tick (3 s while history
    // comes, then 250 ms) and the pause (6 s) after which it is cleared.
    TTimer CCHistoryDataProgressBarTimer;
    TTimer ClearProgressBarTimer;

    void handleRecord(uint16_t shortAddress, const uint8_t *bytes, int length);
    // Delivery of a decoded sample to the device with that long address (the
    // USB meter's download).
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
    int unknownCounter() const { return m_unknown; }
    int shortRecords() const { return m_shortRecords; }
    int progressValue() const { return m_progress; }
    int progressMaximum() const { return m_progressMax; }
    // History records received since the download began (the bar's value
    // also holds the steps that fill it at the end).
    int historyRecords() const { return m_historyRecords; }

    // Decoding of a DSP record: false when it is too short to hold one.
    static bool decodeDsp(const uint8_t *bytes, int length, uint32_t *time, float *laeq, float *level2,
                          float *lcpeak, uint8_t *mode, uint8_t *aux, uint8_t *range);

Q_SIGNALS:
    void progressChanged(int value, int maximum);
    // The history download ended (no record for a while, the bar is full).
    void historyComplete(int records);
    // A sample of the device at that panel place is in the store (its
    // chart, if one is to be shown, opens now).
    void sampleStored(int position);
    // The data line of a stored sample, for the TCP clients.
    void tcpLine(bool history, float laeq, float lcpeak, qint64 longAddress, const QDateTime &time);
    // A sample of the place chosen for calibration, its level as received.
    void calibrationSample(int mode, float laeq);
    // One level of a fast record.
    void fastLevel(int level, const QDateTime &time);
    // Too many records from unknown devices: the network is to be discovered.
    void discoveryRequested();

private:
    void handleDsp(uint16_t shortAddress, const uint8_t *bytes, int length);
    void handleFast(const uint8_t *bytes, int length);
    void deliverToPlace(int position, const Sample &sample, bool calibration);
    void storeAndShow(int position, Sample sample);
    void unknownDevice(bool withStatus, uint16_t shortAddress);
    void advanceHistory();
    void progressTick();
    void setProgress(int value);

    AppShell &m_shell;
    DevicePanel &m_panel;
    DayStore &m_store;
    QHash<int, DayRecorder *> m_recorders;
    SampleJournal *m_journal = nullptr;
    int m_samples = 0;
    int m_unknown = 0;
    int m_shortRecords = 0;
    bool m_historyPending = true;
    bool m_firstTick = false;
    int m_historyStep = 0;
    int m_historyRecords = 0;
    int m_progress = 0;
    int m_progressMax = 0;
};

} // namespace kelvora
