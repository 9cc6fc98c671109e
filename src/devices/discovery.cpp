#include "devices/discovery.h"

#include "base/appshell.h"
#include "base/promptqueue.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

namespace kelvora {

DeviceDiscovery::DeviceDiscovery(AppShell &shell, DevicePanel &panel, PromptQueue &prompts)
    : m_shell(shell), m_panel(panel), m_prompts(prompts)
{
    const TTranslate tr(shell.env());
    for (const char *k : {"|S8|", "|S9|", "|S10|", "|S11|", "|S12|", "|S13|", "|S18|", "|S19|", "|S20|", "|S21|",
                          "|S22|", "|S23|"}) {
        const QString key = QLatin1String(k);
        m_texts.insert(key, tr.Lookup(QStringLiteral("MainDialog"), key));
    }
}

void DeviceDiscovery::UpdateDeviceShortAddress(int index, int shortAddress)
{
    const int p = m_panel.positionOfRegistryIndex(index);
    if (TPanelDevice *pl = m_panel.place(p))
        pl->shortAddress = shortAddress;
    TDeviceManager().SetShortAddress(index, shortAddress);
}

namespace {
// A newly discovered device: no name, no location, not bound, no alarms.
int addToRegistry(TDeviceManager &reg, int type, qint64 longAddress, int shortAddress)
{
    return reg.AddDevice(type, QString(), longAddress, shortAddress, QString(), false, 0, 0, 0, 1, QString());
}

// Index of the first device of that type and long address that is not
// deleted, or -1. A queued dialog finds its device again by this, since the
// registry may have been reloaded (and its indices changed) meanwhile.
int liveIndexOf(qint64 longAddress, int type)
{
    const TDeviceManager reg;
    for (int i = 0; const TKelvoraDevice *d = reg.device(i); ++i)
        if (d->LongAddress == longAddress && d->Type == type && !d->Deleted)
            return i;
    return -1;
}
} // namespace

void DeviceDiscovery::DeviceDiscovered(uint16_t shortAddress, const uint8_t *bytes, int type)
{
    if (m_prompts.deviceDialogVisible())
        return;
    Report r;
    r.shortAddress = shortAddress;
    r.longAddress = longAddressFromBytes(bytes);
    r.type = type;
    r.addressText = FormatLongAddress(r.longAddress);
    r.typeText = QString::number(type);
    r.shortAddressText = QString::number(shortAddress);
    walkRegistry(std::move(r), 0);
}

void DeviceDiscovery::walkRegistry(Report r, int from)
{
    const TDeviceManager reg;
    int regType = 0;
    qint64 regLong = 0;
    for (int i = from; reg.GetKVRDeviceData(i, &regType, nullptr, &regLong, nullptr, nullptr); ++i) {
        if (regLong != r.longAddress)
            continue;
        m_shell.ShowStatusText(text("|S12|") + QStringLiteral("-") + r.typeText + QStringLiteral(" MacAddr = ")
                               + r.addressText + QStringLiteral(" SA = ") + r.shortAddressText
                               + QStringLiteral(" - ") + text("|S13|"));
        r.known = true;
        if (devtype::hasPanelPlace(regType))
            UpdateDeviceShortAddress(i, r.shortAddress);
        if (regType == devtype::QuibraMeter) {
            // A known Quibra meter is configured again; the walk goes on
            // after the dialog has closed.
            m_prompts.post(
                [this, r, i](UserPrompts &prompts) {
                    const TKelvoraDevice *d = TDeviceManager().device(i);
                    if (d && d->LongAddress == r.longAddress && d->Type == devtype::QuibraMeter)
                        prompts.showConfigDialog(r.longAddress);
                    else
                        m_shell.WriteLog(QStringLiteral("Quibra meter ") + r.addressText
                                         + QStringLiteral(" left the registry before its configuration dialog"));
                    walkRegistry(r, i + 1);
                },
                true);
            return;
        }
    }
    if (r.known)
        finish(r);
    else
        addNewDevice(r);
}

void DeviceDiscovery::addNewDevice(const Report &r)
{
    TDeviceManager reg;
    TDeviceManager::TypeCounts counts;
    reg.CountDeviceTypes(&counts);
    auto status = [&](const char *first, const char *middle) {
        m_shell.ShowStatusText(text(first) + QLatin1String(middle) + r.addressText + QStringLiteral(" SA = ")
                               + r.shortAddressText + QStringLiteral(" - ") + text("|S11|"));
    };
    // A refused device is not stored, so it has no panel place either and
    // the selection step does the same before or after its box.
    auto refuse = [&](const char *key) {
        m_prompts.information(text(key));
        finish(r);
    };
    int index = -1;
    bool addToPanel = false;
    switch (r.type) {
    case devtype::AudioSampler:
        status("|S8|", "MacAddr = ");
        if (counts.audioSamplers >= 10)
            return refuse("|S19|");
        index = addToRegistry(reg, r.type, r.longAddress, r.shortAddress);
        addToPanel = true;
        break;
    case devtype::AudioLevelIndicator:
        if (counts.indicators >= 10)
            return refuse("|S20|");
        index = addToRegistry(reg, r.type, r.longAddress, r.shortAddress);
        status("|S9|", "LA = ");
        break;
    case devtype::ComController:
        if (counts.comControllers >= 1)
            return refuse("|S18|");
        index = addToRegistry(reg, r.type, r.longAddress, r.shortAddress);
        status("|S10|", "MacAddr = ");
        break;
    case devtype::MireloMeter:
        status("|S22|", "MacAddr = ");
        if (counts.mireloMeters >= 50)
            return refuse("|S21|");
        index = addToRegistry(reg, r.type, r.longAddress, r.shortAddress);
        addToPanel = true;
        break;
    case devtype::QuibraMeter:
        status("|S23|", "MacAddr = ");
        index = addToRegistry(reg, r.type, r.longAddress, r.shortAddress);
        addToPanel = true;
        break;
    default:
        m_shell.ShowStatusText(QStringLiteral("Unknown device found: Type = ") + r.typeText
                               + QStringLiteral(" MacAddr =  ") + r.addressText
                               + QStringLiteral(" Short address = ") + r.shortAddressText);
        return; // nothing stored, nothing selected
    }

    // Configure the new device (it is preselected, its name being empty);
    // the dialog saves the registry when it closes, and only then does the
    // device get its panel place. A full registry stored nothing: the dialog
    // is still shown, and no place is added.
    const bool stored = index >= 0;
    m_prompts.post(
        [this, r, stored, addToPanel](UserPrompts &prompts) {
            // Deleted, or dropped by a reload of the registry, while the
            // dialog waited for its turn: nothing is left to configure.
            if (stored && liveIndexOf(r.longAddress, r.type) < 0) {
                m_shell.WriteLog(QStringLiteral("New device ") + r.addressText
                                 + QStringLiteral(" left the registry before its configuration dialog"));
                finish(r);
                return;
            }
            prompts.showConfigDialog(r.longAddress);
            if (stored && addToPanel) {
                const int now = liveIndexOf(r.longAddress, r.type);
                if (now >= 0 && m_panel.positionOfRegistryIndex(now) < 0)
                    m_panel.AddDeviceToPanel(now);
            }
            finish(r);
        },
        true);
}

void DeviceDiscovery::finish(const Report &r)
{
    if (m_panel.selected() < 0)
        m_panel.SelectPanelDevice(r.longAddress);
}

} // namespace kelvora
