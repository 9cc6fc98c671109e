#pragma once

#include "meter/metersource.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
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

// The USB sound level meter: finds it at every search tick, and reads a
// newly plugged meter out once. Everything that talks to the driver (the
// enumeration, the identity, up to 8,125 transactions of up to 5 s each)
// runs on a worker thread of its own; the window keeps working, sees the
// progress with the remaining time and may cancel. The values go to the
// intake as one-minute history samples in batches, with the event loop
// served between them.
//
// The meter is announced once it is identified (short address 0xFF50 + its
// USB index, its identity as long address, device type 5, "Quibra" and its
// number as name); the announcement opens its configuration dialog, which
// gives the wheel level and the end of the recording (the readout
// settings), and the recording is read once the dialog has closed.
class QuibraReader : public MeterSource
{
    Q_OBJECT
public:
    enum class Phase { Idle, Identifying, WaitingForSettings, Reading, Delivering };
    static constexpr int kDeliveryBatch = 500;
    // The wheel levels the meter has; a setting outside them gives the
    // default.
    static constexpr int kDefaultWheel = 60;
    static constexpr int kLowestWheel = 30;
    static constexpr int kHighestWheel = 140;
    static constexpr int kAnnounceRetryMs = 500;

    QuibraReader(AppShell &shell, UsbMeterLayer &driver, PromptQueue &prompts, const DevicePanel &panel,
                 QObject *parent = nullptr);
    // With a driver of its own (the system's).
    QuibraReader(AppShell &shell, std::unique_ptr<UsbMeterLayer> driver, PromptQueue &prompts,
                 const DevicePanel &panel, QObject *parent = nullptr);
    ~QuibraReader() override;

    // The dialog's values; without them, the wheel at 60 dB and the
    // recording ending now.
    void setReadoutSettings(const MeterReadoutSettings *settings) override { m_settings = settings; }
    bool hasReadout() const override { return true; }
    // "Reading Quibra meter: up to 2 min 5 s left" while reading (the time
    // of a full memory: the recording may end sooner), "Storing Quibra
    // values: 4 s left" while storing.
    QString readoutText(int remainingSecs) const override;

    // A search at every tick; it takes no port.
    void searchTick() override { SearchQuibraMeter(); }
    bool claimPort(const FoundPort &) override { return false; }

    // One search: looks for a meter whose identification string is
    // "quibra" and reads it out when it was not there at the last search.
    // Skipped while a search or a readout is under way.
    void SearchQuibraMeter();
    // Reads out the meter at that USB device index.
    void ReadOutQuibraMeter(int deviceIndex);
    // Stops a readout: what was read and not stored is dropped.
    void cancelReadout() override;
    // At exit: cancels and waits for the worker.
    void stop() override;

    bool present() const { return m_present; }
    Phase phase() const { return m_phase; }
    bool busy() const { return m_phase != Phase::Idle; }
    qint64 longAddress() const { return m_longAddress; }

    // Short address of the meter at a USB device index: 0xFF50 + index.
    static uint16_t shortAddressOf(int deviceIndex);

Q_SIGNALS:
    // Each value of the recording is a history sample (sampleRead); the
    // progress of reading and storing is readoutProgress, and a complete
    // readout ends with readoutStored.
    void readoutFinished(bool complete, int values);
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
    std::unique_ptr<UsbMeterLayer> m_ownDriver; // goes after the worker
    UsbMeterLayer &m_driver;
    PromptQueue &m_prompts;
    const DevicePanel &m_panel;
    const MeterReadoutSettings *m_settings = nullptr;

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
