#pragma once

#include "data/dayrecorder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QThread>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kelvora {

class AppShell;
class DevicePanel;
class PromptQueue;
class TQuibra;
class UsbMeterLayer;

// Where the readout takes the meter's wheel level and the time of the last
// recording: the configuration dialog the announcement shows.
class QuibraReadoutSettings
{
public:
    virtual ~QuibraReadoutSettings() = default;
    virtual int WheelLevel() const = 0;
    virtual QDateTime RecordingEnd() const = 0;
};

// The USB sound level meter: finds it at every search tick, and reads a
// newly plugged meter out once. Everything that talks to the driver (the
// enumeration, the identity, up to 8,125 transactions of up to 5 s each)
// runs on a worker thread of its own; the window keeps working, sees the
// progress with the remaining time and may cancel. The values go to the
// intake as one-minute history samples in batches, with the event loop
// served between them.
class QuibraReader : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Idle, Identifying, WaitingForSettings, Reading, Delivering };
    static constexpr int kDeliveryBatch = 500;
    static constexpr int kDefaultWheel = 60;
    static constexpr int kAnnounceRetryMs = 500;

    QuibraReader(AppShell &shell, UsbMeterLayer &driver, PromptQueue &prompts, const DevicePanel &panel,
                 QObject *parent = nullptr);
    ~QuibraReader() override;

    // The dialog's values; without one, the wheel at 60 dB and the recording
    // ending now.
    void setSettings(const QuibraReadoutSettings *settings) { m_settings = settings; }

    // One search: looks for a meter whose identification string is
    // "quibra" and reads it out when it was not there at the last search.
    // Skipped while a search or a readout is under way.
    void SearchQuibraMeter();
    // Reads out the meter at that USB device index.
    void ReadOutQuibraMeter(int deviceIndex);
    // Stops a readout: what was read and not stored is dropped.
    void cancelReadout();
    // At exit: cancels and waits for the worker.
    void stop();

    bool present() const { return m_present; }
    Phase phase() const { return m_phase; }
    bool busy() const { return m_phase != Phase::Idle; }
    qint64 longAddress() const { return m_longAddress; }

    // Short address of the meter at a USB device index: 0xFF50 + index.
    static uint16_t shortAddressOf(int deviceIndex);

Q_SIGNALS:
    // The meter is identified: announce it (short address, the 8 identity
    // bytes as address bytes, device type 5). Valid during the emission.
    void deviceAnnounced(uint16_t shortAddress, const uint8_t *addressBytes, int type);
    // One value of the recording, as a history sample of the device.
    void historySample(qint64 longAddress, const kelvora::Sample &sample);
    // Progress of reading and storing; maximum 0 when it is over.
    void progressChanged(int value, int maximum, int remainingSecs);
    void readoutFinished(bool complete, int values);
    // New days with data: the calendar marks them.
    void calendarRefreshWanted();
    void searchFinished(bool found);

private:
    void onSearched(int index);
    void onIdentified(int index, const std::array<uint8_t, 8> &identity);
    void announce(int index, const std::array<uint8_t, 8> &identity);
    void onFailed(const QString &why, bool retry);
    void startReading();
    void onBlocksRead(int blocks);
    void onRecordingRead(const QList<uint16_t> &values, bool cancelled);
    void deliverBatch();
    void finish(bool complete, int values);
    int remainingSecs(int done, int total) const;

    // Worker-thread side.
    void workSearch();
    void workIdentify(int index);
    void workRead();

    AppShell &m_shell;
    UsbMeterLayer &m_driver;
    PromptQueue &m_prompts;
    const DevicePanel &m_panel;
    const QuibraReadoutSettings *m_settings = nullptr;

    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread
    std::unique_ptr<TQuibra> m_meter; // used on the worker thread only
    std::atomic<bool> m_cancel {false};

    bool m_present = false;
    bool m_searching = false;
    bool m_stopped = false;
    Phase m_phase = Phase::Idle;
    int m_index = 0;
    qint64 m_longAddress = 0;
    int m_wheel = kDefaultWheel;
    QDateTime m_end;
    QList<uint16_t> m_values;
    int m_delivered = 0;
    QElapsedTimer m_elapsed;
    QString m_lastFailure;
};

} // namespace kelvora
