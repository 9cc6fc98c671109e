#pragma once

#include "data/acceptedsample.h"
#include "calibration/calibrationcontrol.h"
#include "calibration/calibrationhistory.h"
#include "calibration/calibrationprocedure.h"
#include "calibration/samplercalibrationdevice.h"

#include <QObject>

namespace kelvora {

class AppShell;
class DevicePanel;
class DIZI;

// The calibration subsystem as the main window owns it: the radio
// samplers' calibration over DIZI, the main-window operations, the
// procedure the dialog runs and the history of finished runs. Samples of
// the marked place go to sample(); the samplers' values to valuesReceived().
// True for a second of the stream that is the calibrator's level now: a
// live second or a meter's reading (not history from before, not filled in,
// not a fast level, not a meter's readout) of the place chosen for
// calibration.
bool isCalibratorLevel(const AcceptedSample &sample, const DevicePanel &panel);

class CalibrationCore : public QObject
{
    Q_OBJECT
public:
    CalibrationCore(AppShell &shell, DevicePanel &panel, DIZI &dizi, QObject *parent = nullptr);
    ~CalibrationCore() override;

    CalibrationControl &control() { return m_control; }
    CalibrationProcedure &procedure() { return m_procedure; }
    CalibrationHistory &history() { return m_history; }
    SamplerCalibrationDevice &samplers() { return m_samplers; }

    void sample(int mode, float laeq) { m_procedure.sample(mode, laeq); }
    // The stream of accepted samples: the live seconds of the place chosen
    // for calibration, as received (history from before, filled-in seconds,
    // fast levels and meter readouts are not the calibrator now).
    void onSampleAccepted(const AcceptedSample &sample);
    void valuesReceived(int16_t g0, int16_t g1, int16_t g2) { m_control.valuesReceived(g0, g1, g2); }

private:
    void record(const CalibrationRun &run);

    AppShell &m_shell;
    const DevicePanel &m_panel;
    SamplerCalibrationDevice m_samplers;
    CalibrationControl m_control;
    CalibrationHistory m_history;
    CalibrationProcedure m_procedure;
};

} // namespace kelvora
