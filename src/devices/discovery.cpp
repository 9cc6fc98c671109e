#include "devices/discovery.h"

#include "base/appshell.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

namespace kelvora {

DeviceDiscovery::DeviceDiscovery(AppShell &shell, DevicePanel &panel, UserPrompts &prompts)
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
int addNewDevice(TDeviceManager &reg, int type, qint64 longAddress, int shortAddress)
{
    return reg.AddDevice(type, QString(), longAddress, shortAddress, QString(), false, 0, 0, 0, 1, QString());
}
} // namespace

void DeviceDiscovery::DeviceDiscovered(uint16_t shortAddress, const uint8_t *bytes, int type)
{
    if (m_prompts.deviceDialogVisible())
        return;
    TDeviceManager reg;
    const qint64 longAddress = longAddressFromBytes(bytes);
    const QString addressText = FormatLongAddress(longAddress);
    const QString typeText = QString::number(type);
    const QString saText = QString::number(shortAddress);

    bool known = false;
    int regType = 0;
    qint64 regLong = 0;
    for (int i = 0; reg.GetKVRDeviceData(i, &regType, nullptr, &regLong, nullptr, nullptr); ++i) {
        if (regLong != longAddress)
            continue;
        m_shell.ShowStatusText(text("|S12|") + QStringLiteral("-") + typeText + QStringLiteral(" MacAddr = ")
                               + addressText + QStringLiteral(" SA = ") + saText + QStringLiteral(" - ")
                               + text("|S13|"));
        known = true;
        if (devtype::hasPanelPlace(regType))
            UpdateDeviceShortAddress(i, shortAddress);
        if (regType == devtype::QuibraMeter)
            m_prompts.showConfigDialog(longAddress);
    }

    if (!known) {
        TDeviceManager::TypeCounts counts;
        reg.CountDeviceTypes(&counts);
        auto status = [&](const char *first, const char *middle) {
            m_shell.ShowStatusText(text(first) + QLatin1String(middle) + addressText + QStringLiteral(" SA = ")
                                   + saText + QStringLiteral(" - ") + text("|S11|"));
        };
        int index = -1;
        bool addToPanel = false;
        bool refused = false;
        switch (type) {
        case devtype::AudioSampler:
            status("|S8|", "MacAddr = ");
            if (counts.audioSamplers >= 10) {
                m_prompts.information(text("|S19|"));
                refused = true;
                break;
            }
            index = addNewDevice(reg, type, longAddress, shortAddress);
            addToPanel = true;
            break;
        case devtype::AudioLevelIndicator:
            if (counts.indicators >= 10) {
                m_prompts.information(text("|S20|"));
                refused = true;
                break;
            }
            index = addNewDevice(reg, type, longAddress, shortAddress);
            status("|S9|", "LA = ");
            break;
        case devtype::ComController:
            if (counts.comControllers >= 1) {
                m_prompts.information(text("|S18|"));
                refused = true;
                break;
            }
            index = addNewDevice(reg, type, longAddress, shortAddress);
            status("|S10|", "MacAddr = ");
            break;
        case devtype::MireloMeter:
            status("|S22|", "MacAddr = ");
            if (counts.mireloMeters >= 50) {
                m_prompts.information(text("|S21|"));
                refused = true;
                break;
            }
            index = addNewDevice(reg, type, longAddress, shortAddress);
            addToPanel = true;
            break;
        case devtype::QuibraMeter:
            status("|S23|", "MacAddr = ");
            index = addNewDevice(reg, type, longAddress, shortAddress);
            addToPanel = true;
            break;
        default:
            m_shell.ShowStatusText(QStringLiteral("Unknown device found: Type = ") + typeText
                                   + QStringLiteral(" MacAddr =  ") + addressText
                                   + QStringLiteral(" Short address = ") + saText);
            return;
        }
        if (!refused) {
            // Configure the new device (it is preselected, its name being
            // empty); the dialog saves the registry when it closes.
            m_prompts.showConfigDialog(longAddress);
            if (addToPanel && index >= 0)
                m_panel.AddDeviceToPanel(index);
        }
    }

    if (m_panel.selected() < 0)
        m_panel.SelectPanelDevice(longAddress);
}

} // namespace kelvora
