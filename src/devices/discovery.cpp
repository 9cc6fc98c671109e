#include "devices/discovery.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/promptqueue.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

#include <cstring>

namespace kelvora {

DeviceDiscovery::DeviceDiscovery(AppShell &shell, TDeviceManager &registry, DevicePanel &panel,
                                 PromptQueue &prompts)
    : m_shell(shell), m_registry(registry), m_panel(panel), m_prompts(prompts)
{
}

QString DeviceDiscovery::text(const char *key) const
{
    if (!key)
        return QString();
    return TTranslate(m_shell.env()).Lookup(QStringLiteral("MainDialog"), QLatin1String(key));
}

void DeviceDiscovery::UpdateDeviceShortAddress(int index, int shortAddress)
{
    const int p = m_panel.positionOfRegistryIndex(index);
    m_panel.setShortAddress(p, shortAddress);
    m_registry.ChangeShortAddress(index, shortAddress);
}

void DeviceDiscovery::releaseShortAddress(const Report &r)
{
    const QList<int> lost = m_registry.ReleaseShortAddress(r.shortAddress, r.longAddress);
    if (lost.isEmpty())
        return;
    for (int index : lost) {
        for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
            if (m_panel.place(p)->deviceIndex == index)
                m_panel.setShortAddress(p, TDeviceManager::kNoShortAddress);
        const TKelvoraDevice *d = m_registry.device(index);
        const DeviceType *t = deviceType(d->Type);
        m_shell.WriteLog(QStringLiteral("Short address %1 now belongs to %2; %3 %4%5 no longer has it and gets no "
                                        "records until the network reports it again")
                             .arg(r.shortAddressText, r.addressText,
                                  t ? QLatin1String(t->name) : QStringLiteral("device type ") + QString::number(d->Type),
                                  FormatLongAddress(d->LongAddress),
                                  d->Name.isEmpty() ? QString() : QStringLiteral(" (") + d->Name + QLatin1Char(')')));
    }
    m_registry.SaveKVRDeviceData();
}

void DeviceDiscovery::refuse(const Report &r, const DeviceType &type)
{
    const qint64 now = Clock::nowSecs();
    // Within the hour; a clock set back starts the hour again.
    auto recent = [now](qint64 when) { return when <= now && now - when < kRefusalRepeatSecs; };
    const QString refusal = text(type.refusalKey);
    const auto logged = m_refusalLogged.constFind(r.longAddress);
    if (logged == m_refusalLogged.cend() || !recent(*logged)) {
        if (m_refusalLogged.size() >= kMaxRefusalsRemembered)
            m_refusalLogged.removeIf([&](const auto &e) { return !recent(e.value()); });
        if (m_refusalLogged.size() < kMaxRefusalsRemembered) {
            m_refusalLogged.insert(r.longAddress, now);
            m_refusalsOverflowLogged = false;
            m_shell.WriteLog(QStringLiteral("Refused: %1 %2, short address %3: %4 (logged once an hour)")
                                 .arg(QLatin1String(type.name), r.addressText, r.shortAddressText, refusal));
        } else if (!m_refusalsOverflowLogged) {
            m_refusalsOverflowLogged = true;
            m_shell.WriteLog(QStringLiteral("More than %1 devices refused within the hour; further refusals are "
                                            "not logged")
                                 .arg(kMaxRefusalsRemembered));
        }
    }
    const auto shown = m_refusalShown.constFind(type.code);
    if (shown == m_refusalShown.cend() || !recent(*shown)) {
        m_refusalShown.insert(type.code, now);
        m_prompts.information(refusal);
    }
}

// A queued dialog finds its device again by this, since the registry may
// have been reloaded (and its indices changed) meanwhile.
int DeviceDiscovery::liveIndexOf(qint64 longAddress, int type) const
{
    for (int i = 0; const TKelvoraDevice *d = m_registry.device(i); ++i)
        if (d->LongAddress == longAddress && d->Type == type && !d->Deleted)
            return i;
    return -1;
}

void DeviceDiscovery::DeviceDiscovered(uint16_t shortAddress, const uint8_t *bytes, int type)
{
    DeviceDiscovered(shortAddress, longAddressFromBytes(bytes), type, QString());
}

void DeviceDiscovery::DeviceDiscovered(uint16_t shortAddress, qint64 longAddress, int type, const QString &name)
{
    if (m_prompts.deviceDialogVisible())
        return;
    Report r;
    r.shortAddress = shortAddress;
    r.longAddress = longAddress;
    r.type = type;
    r.name = name;
    r.addressText = FormatLongAddress(r.longAddress);
    r.typeText = QString::number(type);
    r.shortAddressText = QString::number(shortAddress);
    releaseShortAddress(r);
    walkRegistry(std::move(r), 0);
}

void DeviceDiscovery::walkRegistry(Report r, int from)
{
    int regType = 0;
    qint64 regLong = 0;
    for (int i = from; m_registry.GetKVRDeviceData(i, &regType, nullptr, &regLong, nullptr, nullptr); ++i) {
        if (regLong != r.longAddress)
            continue;
        m_shell.ShowStatusText(text("|S12|") + QStringLiteral("-") + r.typeText + QStringLiteral(" MacAddr = ")
                               + r.addressText + QStringLiteral(" SA = ") + r.shortAddressText
                               + QStringLiteral(" - ") + text("|S13|"));
        r.known = true;
        const DeviceType *known = deviceType(regType);
        // The controller is always 0; every other device takes the address
        // the network reports now.
        if (known && known->code != devtype::ComController)
            UpdateDeviceShortAddress(i, r.shortAddress);
        if (known && known->configureWhenFoundAgain) {
            // Configured again; the walk goes on after the dialog has closed.
            m_prompts.post(
                [this, r, i, known](UserPrompts &prompts) {
                    const TKelvoraDevice *d = m_registry.device(i);
                    if (d && d->LongAddress == r.longAddress && d->Type == known->code)
                        prompts.showConfigDialog(r.longAddress);
                    else
                        m_shell.WriteLog(QLatin1String(known->name) + QLatin1Char(' ') + r.addressText
                                         + QStringLiteral(" left the registry before its configuration dialog"));
                    walkRegistry(r, i + 1);
                },
                true);
            return;
        }
    }
    if (r.known) {
        finish(r);
        return;
    }
    const DeviceType *type = deviceType(r.type);
    if (!type) {
        m_shell.ShowStatusText(QStringLiteral("Unknown device found: Type = ") + r.typeText
                               + QStringLiteral(" MacAddr =  ") + r.addressText
                               + QStringLiteral(" Short address = ") + r.shortAddressText);
        return; // nothing stored, nothing selected
    }
    addNewDevice(r, *type);
}

void DeviceDiscovery::addNewDevice(const Report &r, const DeviceType &type)
{
    auto status = [&] {
        m_shell.ShowStatusText(text(type.foundKey) + QLatin1String(type.addressLabel) + r.addressText
                               + QStringLiteral(" SA = ") + r.shortAddressText + QStringLiteral(" - ")
                               + text("|S11|"));
    };
    if (type.statusWhen == DiscoveryStatus::BeforeLimitTest)
        status();
    if (type.discoveryLimit > 0) {
        TDeviceManager::TypeCounts counts;
        m_registry.CountDeviceTypes(&counts);
        if (counts.of(type.code) >= type.discoveryLimit) {
            // A refused device is not stored, so it has no panel place
            // either and the selection step does the same before or after
            // its box.
            refuse(r, type);
            finish(r);
            return;
        }
    }
    // A newly discovered device: no location, not bound, no alarms; a meter
    // has the readable name its source gave from the start.
    const int index = m_registry.AddDevice(type.code, r.name, r.longAddress,
                                           r.shortAddress, QString(), false, 0, 0, 0, 1, QString());
    if (type.statusWhen == DiscoveryStatus::AfterAdding)
        status();
    const bool addToPanel = type.panelPlace;
    // A meter's data comes while its dialog waits: it has its place by then.
    if (index >= 0 && addToPanel && type.placeAtOnce && m_panel.positionOfRegistryIndex(index) < 0)
        m_panel.AddDeviceToPanel(index);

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
