#pragma once

#include "base/ttimer.h"
#include "meter/metersource.h"
#include "meter/mirelo.h"

#include <QHash>

#include <array>
#include <list>
#include <memory>

namespace kelvora {

class AppShell;
class FtdiLayer;
class MireloCalibrationDevice;
class UserPrompts;
class TTimer;

// The directly connected Mirelo meters: brings a meter up when the device
// search finds it (an FTDI adapter described as "Mirelo"), cuts its byte
// stream into records and delivers them as samples, keeps its clock set and
// drops it when it falls silent (at each search tick).
//
// Bringing a meter up takes its time (a line reset, up to ten wake-up
// attempts, the data image and its echo: 2.5 s or more). It runs as a
// sequence of timer steps on the owner's thread, so the window, the intake
// of every other device and the other meters go on meanwhile; a port being
// brought up counts as busy.
class MireloMeterLink : public MeterSource
{
    Q_OBJECT
public:
    static constexpr int kNotifyMessage = 0x8002;
    static constexpr int kImageFileMaxBytes = 8096;
    static constexpr int kWakeUpAttempts = 10;
    static constexpr int kEchoCompareBytes = 100;
    // Waits of the bring-up, in milliseconds.
    static constexpr int kLineResetMs = 100;
    static constexpr int kWakeUpWaitMs = 100;
    static constexpr int kImageEchoWaitMs = 2000;
    static constexpr int kAfterTimeMs = 200;
    // After its EEPROM was read, an adapter's serial device may take a
    // moment to come back: the port is tried this often, this far apart.
    static constexpr int kOpenAttempts = 10;
    static constexpr int kOpenRetryMs = 100;
    // Most bytes one arrival takes from a port before the event loop gets
    // control back (the rest follows at once in a queued event).
    static constexpr int kMaxDrainBytes = 4096;

    MireloMeterLink(AppShell &shell, FtdiLayer &ftdi, QObject *parent = nullptr);
    ~MireloMeterLink() override;

    // Sets the open meters' clocks every minute (UpdateMireloTimes).
    TTimer MLOtimeTimer;

    // The device search: each tick prunes the silent meters, and a port of
    // an adapter described as "Mirelo" is taken and its meter brought up.
    void searchTick() override;
    bool claimPort(const FoundPort &port) override;
    // Stops the clock updates and closes every meter.
    void stop() override;
    CalibrationDevice *calibrationDevice() override;

    // Discovery drops reports while a device dialog is open or queued; with
    // a gate, a meter opened meanwhile is announced once none is.
    void setDialogGate(const UserPrompts *gate) { m_gate = gate; }
    static constexpr int kAnnounceRetryMs = 500;

    // Starts bringing up the meter with that serial number on COM port
    // portNumber. False when the port is busy (an open meter or one being
    // brought up holds it) or does not open; the outcome of the bring-up is
    // reported by bringUpFinished.
    bool OpenMireloMeter(int portNumber, const QString &serialNumber);
    // Drops every meter that handed over no record since the last call
    // (and every meter without a port); resets the others' counters.
    void PruneMireloMeters();
    // Sends the current time to every meter that has a port.
    void UpdateMireloTimes();
    // Closes every meter and abandons every bring-up (at exit).
    void CloseMireloMeters();

    int meterCount() const { return static_cast<int>(m_meters.size()); }
    const TMirelo *meter(int index) const;
    const TMirelo *meterByShortAddress(int shortAddress) const;
    bool bringingUp(int portNumber) const;
    int bringUpsRunning() const { return static_cast<int>(m_bringUps.size()); }
    // Bytes received on the port of a bring-up and not yet read (-1 when
    // none runs on that port); lets a test wait for the meter's answer.
    int bringUpBytesWaiting(int portNumber) const;

    // What the calibration of a Mirelo meter needs, by the meter's short
    // address (0xFF00 + port). The values it keeps: those it was given
    // when it was opened.
    bool calibrationValues(int shortAddress, int16_t *v1, int16_t *v2, int16_t *v3) const;
    // Sends a calibration record with these values to the meter's port
    // (for a trial; nothing is stored). False when the meter has no port or
    // the write failed.
    bool sendCalibrationValues(int shortAddress, int16_t v1, int16_t v2, int16_t v3);
    // Reads or writes the three values in the user area of the meter's
    // USB chip; false (and a log line) on failure.
    bool readStoredCalibration(const QString &serialNumber, int16_t *v1, int16_t *v2, int16_t *v3);
    bool writeStoredCalibration(const QString &serialNumber, int16_t v1, int16_t v2, int16_t v3);
    // Closes the port of that meter, so that the next search tick opens
    // it afresh with the values now stored; the port-less entry is dropped
    // at the next prune. False when no meter has that address.
    bool closeMeterPort(int shortAddress);

    // Takes what arrived on the port of the meter with that id.
    void takeArrivedBytes(int meterId);

Q_SIGNALS:
    // The end of a bring-up. A meter that opened is announced (its short
    // address, its serial number as long address and name, device type 4),
    // and each of its records is then delivered as a sample stamped by its
    // clock (sampleRead).
    void bringUpFinished(int portNumber, bool opened);

protected:
    bool event(QEvent *e) override;

private:
    struct Meter
    {
        int id;
        std::unique_ptr<TMirelo> meter;
    };
    struct BringUp;

    void step(BringUp &b);
    void finishBringUp(BringUp *b, bool ok, const QString &why);
    Meter *findMeter(int id);
    TMirelo *findByShortAddress(int shortAddress);
    QByteArray readImage(bool *found) const;
    void announce(int meterId);
    bool openPort(BringUp &b);

    AppShell &m_shell;
    FtdiLayer &m_ftdi;
    const UserPrompts *m_gate = nullptr;
    std::unique_ptr<MireloCalibrationDevice> m_calibration;
    std::list<Meter> m_meters;
    std::list<std::unique_ptr<BringUp>> m_bringUps;
    // Why each serial's last bring-up failed, so a repeated failure is
    // logged once.
    QHash<QString, QString> m_lastFailure;
    // Calibration values read from each meter's EEPROM, so that reopening a
    // meter does not take its adapter from the serial driver again.
    QHash<QString, std::array<int16_t, 3>> m_storedValues;
    int m_nextId = 1;
    bool m_closed = false;
};

} // namespace kelvora
