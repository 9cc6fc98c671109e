#pragma once

#include "base/ttimer.h"
#include "devices/devicemanager.h"

#include <QDateTime>
#include <QObject>
#include <QtNumeric>
#include <QVector>

#include <memory>

namespace kelvora {

class AppShell;
class UserPrompts;

// Ear colours, also kept as the list view item's data.
namespace earcolour {
inline constexpr int Green = 0x8000;
inline constexpr int Yellow = 0xFFFF;
inline constexpr int Red = 0x00FF;
// A device without thresholds (low and high both 0): its level is shown,
// it raises no alarm.
inline constexpr int Neutral = 0xC2783B;
} // namespace earcolour

// One place on the device panel: a measuring device with its ear state,
// alarm counter and silence timer.
class TPanelDevice
{
public:
    qint64 longAddress = 0;
    int shortAddress = 0;
    int deviceIndex = 0;
    QString name;
    QString location;
    int alarmLow = 0;
    int alarmHigh = 0;
    int alarmHighCount = 1;
    int alarmCounter = 0;
    QString alarmEmail;
    // An alarm of the device is over but stands until it is acknowledged
    // (latching): the ear stays red with a mark.
    bool alarmStanding = false;
    QDateTime date;
    bool calibrationTarget = false;
    int daysWithData[31] = {};
    int numDaysWithData = 0;

    // Ear state as shown.
    int colour = earcolour::Green;
    int imageIndex = 0;
    QString levelText = QStringLiteral("-");
    // The latest level shown; NaN while the device is silent.
    double level = qQNaN();
    QDateTime lastLevelTime; // when the shown level came
    QString listCaption;
    QString listText;

    std::unique_ptr<TTimer> silenceTimer;

    int earLeft(int position) const { return position * 60 + 10; }
    // Low and high both 0, as every newly discovered device has: no alarm.
    bool hasThresholds() const { return alarmLow != 0 || alarmHigh != 0; }
};

// The device panel: the places of every measuring device, in display order.
class DevicePanel : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPlaces = 70;

    DevicePanel(AppShell &shell, TDeviceManager &registry, UserPrompts &prompts, QObject *parent = nullptr);
    ~DevicePanel() override;

    int NumOfDevOnPanel() const { return static_cast<int>(m_places.size()); }
    // A place to read; it changes only through the panel's own operations.
    const TPanelDevice *place(int position) const;
    int selected() const { return m_selected; }

    void LoadDevicesToDevicePanel();
    void AddDeviceToPanel(int registryIndex);
    void UpdateEar(int position, double level);
    void ShowNoSignal(int position);
    void SelectPanelPlace(int position);
    void SelectPanelDevice(qint64 longAddress);
    void UpdatePanelAfterConfigChange();
    // Removes every place (the registry reload follows through the owner).
    void clearPlaces();
    // Restarts the place's 5-second silence timer.
    void RestartTimer(int position);
    // Places that received a measurement within their silence time.
    int liveCount() const;

    // The first place holding that registry index, or -1.
    int positionOfRegistryIndex(int index) const;
    // The first place with that short address, or -1.
    int positionOfShortAddress(int shortAddress) const;

    // The radio address the network gave the place's device (or
    // TDeviceManager::kNoShortAddress when another device took it).
    void setShortAddress(int position, int shortAddress);
    // The one place whose device is being calibrated; -1: none.
    void setCalibrationTarget(int position);
    // The day the place's charts show (the calendar's choice, at noon).
    void setShownDay(int position, const QDateTime &day);

    // Marks the ears of the device as holding a standing alarm (or not).
    void setAlarmStanding(qint64 longAddress, bool standing);

    void setShowDecimal(bool on);
    bool showDecimal() const { return m_showDecimal; }
    QString levelText(double level) const;
    // What an ear tells when the pointer rests on it: name, place,
    // location, level, thresholds and the time of the last value.
    QString earToolTip(int position) const;

    // "<name>: " and, with a partner, " / <partner>".
    static QString listEntryText(const QString &listName, const QString &partnerName);

Q_SIGNALS:
    // A place's run of high levels has reached its alarm count and the place
    // has an alarm e-mail address: the alarm mail is due.
    void alarmMailWanted(int position, const QString &levelText);
    // An alarm episode of a place: its run of high levels reached the alarm
    // count (with or without an address), went on, and fell below the high
    // threshold again. Emitted before alarmMailWanted.
    void alarmRaised(int position, double level);
    void alarmLevel(int position, double level);
    void alarmEnded(int position);
    void placeAdded(int position);
    void earChanged(int position);
    void noSignal(int position);
    void selectionChanged(int position);
    void listsRebuilt();
    void placesCleared();
    // A place went live (a measurement after silence) or silent.
    void liveChanged();

private:
    TPanelDevice *mutablePlace(int position);
    void buildListTexts(int position);

    AppShell &m_shell;
    TDeviceManager &m_registry;
    UserPrompts &m_prompts;
    std::vector<std::unique_ptr<TPanelDevice>> m_places;
    int m_selected = -1;
    bool m_showDecimal = false;
};

} // namespace kelvora
