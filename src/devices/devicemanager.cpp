#include "devices/devicemanager.h"

#include <exception>
#include <memory>
#include <vector>

namespace kelvora {

namespace {

struct Table
{
    std::vector<std::unique_ptr<TKelvoraDevice>> slots;
    std::function<void(const TDeviceManager &)> saver;
    std::function<void(const QString &)> log;
};

Table &table()
{
    static Table t;
    return t;
}

void logLine(const QString &text)
{
    if (table().log)
        table().log(text);
}

} // namespace

void TDeviceManager::setSaver(std::function<void(const TDeviceManager &)> saver)
{
    table().saver = std::move(saver);
}

void TDeviceManager::setLog(std::function<void(const QString &)> log)
{
    table().log = std::move(log);
}

TKelvoraDevice *TDeviceManager::at(int index)
{
    auto &s = table().slots;
    if (index < 0 || index >= static_cast<int>(s.size()))
        return nullptr;
    return s[static_cast<size_t>(index)].get();
}

const TKelvoraDevice *TDeviceManager::device(int index) const
{
    return at(index);
}

int TDeviceManager::AddDevice(int type, const QString &name, qint64 longAddress, int shortAddress,
                              const QString &location, bool isBinded, qint64 bindedTo, int alarmLow,
                              int alarmHigh, int alarmHighCount, const QString &alarmEmail)
{
    auto &s = table().slots;
    if (s.size() >= kMaxDevices)
        return -1;
    auto d = std::make_unique<TKelvoraDevice>();
    d->SetDeviceData(type, name, longAddress, shortAddress, location, isBinded, bindedTo, alarmLow,
                     alarmHigh, alarmHighCount, alarmEmail);
    s.push_back(std::move(d));
    return static_cast<int>(s.size()) - 1;
}

void TDeviceManager::ClearDevices()
{
    table().slots.clear();
}

int TDeviceManager::GetNumberOfDevices() const
{
    return static_cast<int>(table().slots.size());
}

int TDeviceManager::CountDeviceTypes(TypeCounts *c) const
{
    *c = TypeCounts();
    for (const auto &d : table().slots) {
        switch (d->Type) {
        case devtype::AudioSampler: ++c->audioSamplers; break;
        case devtype::AudioLevelIndicator: ++c->indicators; break;
        case devtype::ComController: ++c->comControllers; break;
        case devtype::MireloMeter: ++c->mireloMeters; break;
        default: break;
        }
    }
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
        logLine(QStringLiteral("GetKVRDeviceData: "));
        logLine(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logLine(QStringLiteral("GetKVRDeviceData: unknown exception..."));
    }
    return false;
}

void TDeviceManager::SaveKVRDeviceData()
{
    try {
        if (table().saver)
            table().saver(*this);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("SaveKVRDeviceData: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logLine(QStringLiteral("SaveKVRDeviceData: unknown exception..."));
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
    const auto &s = table().slots;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i]->ShortAddress == shortAddress) {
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

bool TDeviceManager::SetShortAddress(int i, int shortAddress)
{
    auto *d = at(i);
    if (!d)
        return false;
    d->ShortAddress = shortAddress;
    return true;
}

} // namespace kelvora
