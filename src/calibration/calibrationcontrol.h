#pragma once

#include "calibration/calibrationdevice.h"
#include "calibration/calibrationoperations.h"

#include <QObject>

namespace kelvora {

class AppShell;
class DevicePanel;

// The main window's calibration operations: marks the panel place whose
// samples go to the calibration, keeps the three values of the device being
// calibrated and sends them through the device's CalibrationDevice (the
// radio samplers', or the meters' for short addresses above 0xFEFF).
class CalibrationControl : public QObject, public CalibrationOperations
{
    Q_OBJECT
public:
    // Short addresses above this one are directly connected meters.
    static constexpr int kLastRadioAddress = 0xFEFF;

    CalibrationControl(AppShell &shell, DevicePanel &panel, CalibrationDevice &samplers, QObject *parent = nullptr);

    // The meters' calibration; without one, meters cannot be calibrated.
    void setMeterDevice(CalibrationDevice *meters) { m_meters = meters; }

    int samplerCount() const override;
    CalibrationSampler sampler(int index) const override;

    // Clears the calibration target of every place; with on, the place at
    // index becomes the target.
    void markCalibrating(bool on, int index) override;
    // Marks the values unknown and asks the device for them.
    void requestValues(int index) override;
    // The answer to a read: kept (and the values known) when a read is
    // waiting for it; an answer nobody asked for is logged and dropped.
    void valuesReceived(int16_t g0, int16_t g1, int16_t g2);
    // Only while the values are known and belong to that device: every value
    // moves by delta (0.1 dB units) and the device tries them out.
    void adjustValues(int index, int delta) override;
    // Only while the values are known and belong to that device: the device
    // keeps them.
    void storeValues(int index) override;
    // The default values, tried out (as adjustValues with 0).
    void defaultValues(int index) override;

    bool valuesKnown() const override { return m_known; }
    CalibrationValues readValues() const override { return m_read; }
    CalibrationValues currentValues() const override { return m_values; }
    bool valuesPending() const override { return m_pending; }

Q_SIGNALS:
    void valuesChanged();

private:
    CalibrationDevice *deviceFor(int shortAddress) const;
    bool valuesBelongTo(int index, int *shortAddress) const;
    void log(const QString &text);

    AppShell &m_shell;
    DevicePanel &m_panel;
    CalibrationDevice &m_samplers;
    CalibrationDevice *m_meters = nullptr;
    CalibrationValues m_values;
    CalibrationValues m_read;
    bool m_known = false;
    bool m_pending = false;
    int m_pendingAddress = -1;
    int m_valuesAddress = -1;
};

} // namespace kelvora
