/*
 * Keeps one set of three calibration values and passes reads, trials and stores to the radio
 * samplers' device or the meters' one, chosen by short address. A request first makes the values
 * unknown; they become known through an immediate return or a later valuesReceived(). Corrections
 * and stores then go out only while the panel place still holds the short address the values
 * belong to. The place is looked up again on each call, so a changed device is noticed.
 */
#include "calibration/calibrationcontrol.h"

#include "base/appshell.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

namespace kelvora {

namespace {

QString valuesText(const CalibrationValues &v)
{
    return QStringLiteral("%1, %2, %3").arg(v.g[0]).arg(v.g[1]).arg(v.g[2]);
}

} // namespace

CalibrationControl::CalibrationControl(AppShell &shell, DevicePanel &panel, CalibrationDevice &samplers,
                                       QObject *parent)
    : QObject(parent), m_shell(shell), m_panel(panel), m_samplers(samplers)
{
}

void CalibrationControl::log(const QString &text)
{
    m_shell.WriteLog(QStringLiteral("Calibration: ") + text);
}

int CalibrationControl::samplerCount() const
{
    return m_panel.NumOfDevOnPanel();
}

CalibrationSampler CalibrationControl::sampler(int index) const
{
    // A place without a device gives the defaults: both addresses 0 and an empty name.
    CalibrationSampler s;
    if (const TPanelDevice *p = m_panel.place(index)) {
        s.longAddress = p->longAddress;
        s.shortAddress = p->shortAddress;
        s.name = p->name.isEmpty() ? FormatLongAddress(p->longAddress) : p->name;
    }
    return s;
}

// 0xFEFF still goes to the samplers and 0xFF00 to the meters. The result is null for a negative
// address, and for a meter until setMeterDevice() has supplied one, so callers check it.
CalibrationDevice *CalibrationControl::deviceFor(int shortAddress) const
{
    if (shortAddress < 0)
        return nullptr; // the device has no address in the network now
    return shortAddress > kLastRadioAddress ? m_meters : &m_samplers;
}

void CalibrationControl::markCalibrating(bool on, int index)
{
    // -1 stands for no target; index is not used when on is false.
    m_panel.setCalibrationTarget(on ? index : -1);
}

void CalibrationControl::requestValues(int index)
{
    const TPanelDevice *p = m_panel.place(index);
    if (!p)
        return;
    // Forgotten before the device is looked up, so a request that cannot be made leaves no old
    // values to adjust or store.
    m_known = false;
    m_valuesAddress = -1;
    CalibrationDevice *device = deviceFor(p->shortAddress);
    if (!device) {
        log(QStringLiteral("no calibration for the device at short address %1").arg(p->shortAddress));
        Q_EMIT valuesChanged();
        return;
    }
    // Set before readValues() is called, so that an answer delivered during the call would already
    // find its request waiting.
    m_pending = true;
    // The answer carries no address, so the one asked is remembered here and given to the values
    // when they come.
    m_pendingAddress = p->shortAddress;
    Q_EMIT valuesChanged();
    if (const std::optional<CalibrationValues> v = device->readValues(static_cast<uint16_t>(p->shortAddress))) {
        m_pending = false;
        // Both copies start equal. Corrections move m_values only, so m_read still tells what the
        // device held before them.
        m_values = m_read = *v;
        m_known = true;
        m_valuesAddress = p->shortAddress;
        log(QStringLiteral("values of %1: %2").arg(sampler(index).name, valuesText(*v)));
        Q_EMIT valuesChanged();
    }
}

void CalibrationControl::valuesReceived(int16_t g0, int16_t g1, int16_t g2)
{
    const CalibrationValues v{{g0, g1, g2}};
    if (!m_pending) {
        // Nothing was stopped for it, so nothing is started again either.
        log(QStringLiteral("values %1 arrived without a request; not used").arg(valuesText(v)));
        return;
    }
    // The controller was stopped for the read: it goes on now, also when the
    // calibration was stopped in the meantime.
    m_samplers.readAnswered();
    m_pending = false;
    m_values = m_read = v;
    m_known = true;
    m_valuesAddress = m_pendingAddress;
    log(QStringLiteral("values of short address %1: %2").arg(m_valuesAddress).arg(valuesText(v)));
    Q_EMIT valuesChanged();
}

// Sets *shortAddress as soon as the addresses match, even if no device handles it and the result
// is false; callers use it only after true.
bool CalibrationControl::valuesBelongTo(int index, int *shortAddress) const
{
    const TPanelDevice *p = m_panel.place(index);
    if (!p || !m_known || p->shortAddress != m_valuesAddress)
        return false;
    *shortAddress = p->shortAddress;
    return deviceFor(p->shortAddress) != nullptr;
}

void CalibrationControl::adjustValues(int index, int delta)
{
    int a = 0;
    if (!valuesBelongTo(index, &a)) {
        log(QStringLiteral("values unknown, correction of %1 not sent").arg(delta));
        return;
    }
    m_values = m_values.shifted(delta);
    // Not null here: valuesBelongTo() has already found a device for this address.
    deviceFor(a)->tryValues(static_cast<uint16_t>(a), m_values);
    Q_EMIT valuesChanged();
}

void CalibrationControl::storeValues(int index)
{
    int a = 0;
    if (!valuesBelongTo(index, &a)) {
        log(QStringLiteral("values unknown, nothing stored"));
        return;
    }
    // Writes the values as corrected so far; m_read is left as it was.
    deviceFor(a)->writeValues(static_cast<uint16_t>(a), m_values);
    log(QStringLiteral("values %1 stored in %2").arg(valuesText(m_values), sampler(index).name));
}

void CalibrationControl::defaultValues(int index)
{
    const TPanelDevice *p = m_panel.place(index);
    if (!p || !m_known) {
        log(QStringLiteral("values unknown, default values not sent"));
        return;
    }
    // The defaults belong to no device in particular.
    m_values = CalibrationValues::defaults();
    // Claiming the values for this place lets them pass the address check in adjustValues(), even
    // when they were read from another device. The shift of 0 then sends them through tryValues(),
    // so the device is asked to keep them only by a later storeValues().
    m_valuesAddress = p->shortAddress;
    log(QStringLiteral("default values sent to %1").arg(sampler(index).name));
    adjustValues(index, 0);
}

} // namespace kelvora
