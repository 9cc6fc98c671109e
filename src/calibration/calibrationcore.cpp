/*
 * Joins the calibration parts. Accepted samples that pass the calibrator test go to the procedure,
 * which drives the device through the control object; each finished run comes back by signal and
 * is written to the event log and the history.
 */
#include "calibration/calibrationcore.h"

#include "base/appshell.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

namespace kelvora {

// The control object is given m_samplers and the procedure is given m_control, so the members must
// stay declared in this order: each is built after the one it uses and destroyed before it.
CalibrationCore::CalibrationCore(AppShell &shell, DevicePanel &panel, DIZI &dizi, QObject *parent)
    : QObject(parent),
      m_shell(shell),
      m_panel(panel),
      m_samplers(dizi),
      m_control(shell, panel, m_samplers),
      m_history(shell),
      m_procedure(shell.env(), m_control)
{
    connect(&m_procedure, &CalibrationProcedure::runFinished, this, &CalibrationCore::record);
}

CalibrationCore::~CalibrationCore() = default;

void CalibrationCore::record(const CalibrationRun &run)
{
    QString text = QStringLiteral("Calibration of %1 (%2): %3, %4 corrections")
                       .arg(run.name, FormatLongAddress(run.longAddress), CalibrationHistory::resultName(run.result))
                       .arg(run.corrections);
    if (run.valuesKnown)
        text += QStringLiteral(", values %1 %2 %3 -> %4 %5 %6")
                    .arg(run.before.g[0])
                    .arg(run.before.g[1])
                    .arg(run.before.g[2])
                    .arg(run.after.g[0])
                    .arg(run.after.g[1])
                    .arg(run.after.g[2]);
    m_shell.WriteLog(text);
    m_history.append(run);
}

bool isCalibratorLevel(const AcceptedSample &a, const DevicePanel &panel)
{
    // A directly connected meter's reading (not its readout) is the
    // calibrator's level as well.
    if ((a.origin != SampleOrigin::Live && a.origin != SampleOrigin::Meter) || a.interpolated || a.sample.history)
        return false;
    // The position alone is not enough: the long address must match too, so a sample from a device
    // that no longer holds the place is refused.
    const TPanelDevice *place = panel.place(a.position);
    return place && place->calibrationTarget && place->longAddress == a.longAddress;
}

// The mode is passed on unfiltered, because the procedure recognises by it that the sampler has
// left calibration.
void CalibrationCore::onSampleAccepted(const AcceptedSample &a)
{
    // The level as received: a calibrator's level below the store's floor
    // is still what the procedure corrects.
    if (isCalibratorLevel(a, m_panel))
        m_procedure.sample(a.sample.mode, a.receivedLaeq);
}

} // namespace kelvora
