/*
 * Keeps the device table as a vector of owned slots in which a device's index is its handle.
 * Access by index goes through at(), so an index out of range makes a setter do nothing and a
 * getter report failure or an empty value. Deletion sets only a flag, which leaves later indices
 * unchanged until ClearDevices empties the table. Changes stay in memory until SaveKVRDeviceData
 * hands the whole registry to the store. Bound devices name each other by short address, so an
 * address change has to reach both sides of a pair.
 */
#include "devices/devicemanager.h"

#include "base/appshell.h"

#include <exception>
#include <utility>

namespace kelvora {

TDeviceManager::TDeviceManager(AppShell &shell, RegistryStore *store) : m_shell(shell), m_store(store) {}

TDeviceManager::~TDeviceManager() = default;

TKelvoraDevice *TDeviceManager::at(int index)
{
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is allowed because the slots own non-const devices.
    return const_cast<TKelvoraDevice *>(std::as_const(*this).at(index));
}

const TKelvoraDevice *TDeviceManager::at(int index) const
{
    // A negative index, such as the -1 of a failed AddDevice, is refused here; the cast to size_t
    // below would turn it into a huge offset.
    if (index < 0 || index >= static_cast<int>(m_slots.size()))
        return nullptr;
    return m_slots[static_cast<size_t>(index)].get();
}

const TKelvoraDevice *TDeviceManager::device(int index) const
{
    return at(index);
}

int TDeviceManager::AddDevice(int type, const QString &name, qint64 longAddress, int shortAddress,
                              const QString &location, bool isBinded, qint64 bindedTo, int alarmLow,
                              int alarmHigh, int alarmHighCount, const QString &alarmEmail)
{
    // Slots marked deleted still count towards the limit. A full table returns -1 and stays
    // unchanged.
    if (m_slots.size() >= kMaxDevices)
        return -1;
    auto d = std::make_unique<TKelvoraDevice>();
    // The device is filled before it enters the table, so an exception here leaves no half-filled
    // slot behind.
    d->SetDeviceData(type, name, longAddress, shortAddress, location, isBinded, bindedTo, alarmLow,
                     alarmHigh, alarmHighCount, alarmEmail);
    m_slots.push_back(std::move(d));
    return static_cast<int>(m_slots.size()) - 1;
}

void TDeviceManager::ClearDevices()
{
    // Destroys the devices, so pointers obtained from device() dangle and indices kept elsewhere
    // lose their meaning.
    m_slots.clear();
}

int TDeviceManager::GetNumberOfDevices() const
{
    return static_cast<int>(m_slots.size());
}

int TDeviceManager::CountDeviceTypes(TypeCounts *c) const
{
    *c = TypeCounts();
    // operator[] starts an unseen type at 0. Types 5, 5, 7 give counts of 2 for 5 and 1 for 7, and
    // the method returns 3.
    for (const auto &d : m_slots)
        ++c->byType[d->Type];
    return GetNumberOfDevices();
}

bool TDeviceManager::GetKVRDeviceData(int index, int *type, QString *name, qint64 *longAddress,
                                      int *shortAddress, QString *location) const
{
    return GetKVRDeviceData(index, type, name, longAddress, shortAddress, location, nullptr, nullptr, nullptr);
}

bool TDeviceManager::GetKVRDeviceData(int index, int *type, QString *name, qint64 *longAddress,
                                      int *shortAddress, QString *location, int *alarmLow,
                                      int *alarmHigh) const
{
    return GetKVRDeviceData(index, type, name, longAddress, shortAddress, location, alarmLow, alarmHigh,
                            nullptr);
}

// The shorter overloads end up here with null for what they do not want; null outputs are skipped.
// An index out of range returns false with no output written, which lets callers walk from 0 until
// the first false.
bool TDeviceManager::GetKVRDeviceData(int index, int *type, QString *name, qint64 *longAddress,
                                      int *shortAddress, QString *location, int *alarmLow,
                                      int *alarmHigh, bool *deleted) const
{
    try {
        const TKelvoraDevice *d = at(index);
        if (!d)
            return false;
        if (type) *type = d->Type;
        if (name) *name = d->Name;
        if (longAddress) *longAddress = d->LongAddress;
        if (shortAddress) *shortAddress = d->ShortAddress;
        if (location) *location = d->Location;
        if (alarmLow) *alarmLow = d->AlarmLevelLow;
        if (alarmHigh) *alarmHigh = d->AlarmLevelHigh;
        if (deleted) *deleted = d->Deleted;
        return true;
    } catch (const std::exception &e) {
        m_shell.WriteLog(QStringLiteral("GetKVRDeviceData: "));
        m_shell.WriteLog(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_shell.WriteLog(QStringLiteral("GetKVRDeviceData: unknown exception..."));
    }
    return false;
}

void TDeviceManager::SaveKVRDeviceData()
{
    // Exceptions stop here, and the method returns nothing, so a caller learns of a failed save
    // only through the log.
    try {
        if (m_store)
            m_store->saveRegistry(*this);
        else
            m_shell.WriteLog(QStringLiteral("SaveKVRDeviceData: no device file to save to"));
    } catch (const std::exception &e) {
        m_shell.WriteLog(QStringLiteral("SaveKVRDeviceData: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_shell.WriteLog(QStringLiteral("SaveKVRDeviceData: unknown exception..."));
    }
}

void TDeviceManager::SetDeviceName(int i, const QString &name)
{
    if (auto *d = at(i))
        d->Name = name;
}

void TDeviceManager::SetDeviceLocation(int i, const QString &location)
{
    if (auto *d = at(i))
        d->Location = location;
}

void TDeviceManager::SetAlarmLevelLow(int i, int level)
{
    if (auto *d = at(i))
        d->AlarmLevelLow = level;
}

void TDeviceManager::SetAlarmLevelHigh(int i, int level)
{
    if (auto *d = at(i))
        d->AlarmLevelHigh = level;
}

void TDeviceManager::SetAlarmLevelHighCount(int i, int count)
{
    if (auto *d = at(i))
        d->AlarmLevelHighCount = count;
}

int TDeviceManager::GetAlarmLevelHighCount(int i) const
{
    const auto *d = at(i);
    return d ? d->AlarmLevelHighCount : 0;
}

void TDeviceManager::SetAlarmEmail(int i, const QString &email)
{
    if (auto *d = at(i))
        d->AlarmEmail = email;
}

QString TDeviceManager::GetAlarmEmail(int i) const
{
    const auto *d = at(i);
    return d ? d->AlarmEmail : QString();
}

// On failure *name keeps its old value, so a caller can preset the text it wants for an unknown
// address.
bool TDeviceManager::GetDeviceNameByShortAddress(int shortAddress, QString *name) const
{
    int index = -1;
    if (!GetDeviceIndexByShortAddress(shortAddress, &index))
        return false;
    *name = at(index)->Name;
    return true;
}

bool TDeviceManager::GetDeviceIndexByShortAddress(int shortAddress, int *index) const
{
    if (shortAddress < 0)
        return false; // devices without an address are not one another's
    // When several slots hold the address, the lowest index wins.
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i]->ShortAddress == shortAddress) {
            *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

void TDeviceManager::MarkDeviceDeleted(int i)
{
    if (auto *d = at(i))
        d->Deleted = true;
}

// Writes one side of the pair only. partnerOf wants both devices to name each other, so the other
// device needs its own call. The partner value is compared with short addresses there, whatever
// the field's name says.
bool TDeviceManager::SetDeviceBinding(int i, qint64 partner)
{
    auto *d = at(i);
    if (!d)
        return false;
    d->DeviceIsBinded = true;
    d->DeviceIsBindedToLongAddress = partner;
    return true;
}

bool TDeviceManager::ClearDeviceBinding(int i)
{
    auto *d = at(i);
    if (!d)
        return false;
    d->DeviceIsBinded = false;
    d->DeviceIsBindedToLongAddress = 0;
    return true;
}

// Unlike GetKVRDeviceData, both outputs are required: they are written without a null test.
bool TDeviceManager::GetDeviceBinding(int i, bool *isBinded, qint64 *partner) const
{
    const auto *d = at(i);
    if (!d)
        return false;
    *isBinded = d->DeviceIsBinded;
    *partner = d->DeviceIsBindedToLongAddress;
    return true;
}

bool TDeviceManager::GetShortAddress(int i, int *shortAddress) const
{
    const auto *d = at(i);
    if (!d)
        return false;
    *shortAddress = d->ShortAddress;
    return true;
}

// Leaves a partner's binding on the old address; ChangeShortAddress is the variant that carries it
// along.
bool TDeviceManager::SetShortAddress(int i, int shortAddress)
{
    auto *d = at(i);
    if (!d)
        return false;
    d->ShortAddress = shortAddress;
    return true;
}

TKelvoraDevice *TDeviceManager::partnerOf(int index)
{
    const TKelvoraDevice *d = at(index);
    if (!d || !d->DeviceIsBinded)
        return nullptr;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        TKelvoraDevice *p = m_slots[i].get();
        // Both directions must match: address 5 bound to 9 pairs with address 9 bound to 5, but
        // not with a 9 bound to 7. The index test keeps a device bound to its own address from
        // being its own partner.
        if (static_cast<int>(i) != index && p->DeviceIsBinded && !p->Deleted
            && p->ShortAddress == d->DeviceIsBindedToLongAddress && p->DeviceIsBindedToLongAddress == d->ShortAddress)
            return p;
    }
    return nullptr;
}

bool TDeviceManager::ChangeShortAddress(int index, int shortAddress)
{
    TKelvoraDevice *d = at(index);
    if (!d)
        return false;
    if (d->ShortAddress == shortAddress)
        return true;
    // Must run before the address is overwritten, because partnerOf matches on the old one. When 5
    // becomes 12, the partner's binding changes from 5 to 12 as well.
    if (TKelvoraDevice *p = partnerOf(index))
        p->DeviceIsBindedToLongAddress = shortAddress;
    d->ShortAddress = shortAddress;
    return true;
}

QList<int> TDeviceManager::ReleaseShortAddress(int shortAddress, qint64 holderLongAddress)
{
    QList<int> lost;
    // Only 1 to 65534 can be taken away; other values return an empty list.
    if (!isMovableShortAddress(shortAddress))
        return lost;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const int index = static_cast<int>(i);
        if (m_slots[i]->ShortAddress == shortAddress && m_slots[i]->LongAddress != holderLongAddress) {
            // Going through ChangeShortAddress keeps a pair together while one side has no
            // address: the partner then names -1, and a later change from -1 to a new address
            // still finds it.
            ChangeShortAddress(index, kNoShortAddress);
            lost << index;
        }
    }
    return lost;
}

} // namespace kelvora
