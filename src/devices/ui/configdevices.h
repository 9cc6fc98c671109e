#pragma once

#include "base/appenvironment.h"

#include <QDate>
#include <QDialog>
#include <QHash>
#include <QVector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace kelvora {

class CalibrationDates;
class DevicePanel;
class NetworkConfig;
class TDeviceManager;
class UserPrompts;

// The dialog in which the user names devices and sets their alarm
// thresholds, alarm count and alarm e-mail. Every change goes to the
// registry at once; threshold changes go to the network at once (through
// the network configuration the link provides); the registry is saved
// when the dialog closes.
class TConfigDevices : public QDialog
{
    Q_OBJECT
public:
    TConfigDevices(const AppEnvironment &env, TDeviceManager &registry, NetworkConfig &network,
                   DevicePanel &panel, UserPrompts &prompts, QWidget *parent = nullptr);

    void PreselectDevice(qint64 longAddress) { m_preselect = longAddress; }
    // The readout rows of a meter with a stored recording (shown for the
    // types the type table gives a readout): the level it was set to while
    // it recorded, and when the recording ended.
    QDateTime RecordingEnd() const;
    int WheelLevel() const;

    // Whether a key may go into an alarm edit (digits, editing and
    // navigation keys).
    static bool alarmKeyAllowed(int key);

    // The device shown (registry index), -1 for none.
    int shownDevice() const { return m_shown; }

    // Where the date of a device's last successful calibration comes from;
    // without one the row stays hidden.
    void setCalibrationDates(const CalibrationDates *dates) { m_calibrationDates = dates; }

    QListWidget *ListBox1 = nullptr;
    QLabel *DeviceTypeLabel = nullptr;
    QLineEdit *NameEdit = nullptr;
    QLineEdit *LocationEdit = nullptr;
    QLabel *LongAddrValueLabel = nullptr;
    QLineEdit *AlarmLowEdit = nullptr;
    QLineEdit *AlarmHighEdit = nullptr;
    QSpinBox *AlarmHighCountUpDown = nullptr; // the count, 1 to 59, with its arrows
    QLineEdit *EmailEdit = nullptr;
    QLabel *BindedToValueLabel = nullptr;
    QLabel *LastCalibrationLabel = nullptr;
    QComboBox *ReadoutLevelCombo = nullptr;
    QDateEdit *ReadoutDatePicker = nullptr;
    QTimeEdit *ReadoutTimePicker = nullptr;
    QPushButton *OKBtn = nullptr;

    // Handlers, named after their controls and events.
    void FillDeviceList();
    void ListBox1Click();
    void NameEditExit();
    void LocationEditExit();
    void AlarmLowEditExit();
    void AlarmHighEditExit();
    void AlarmHighCountEditChange();
    // Key filter of the alarm edits; true when the key is let through.
    bool alarmEditKeyDown(QLineEdit *edit, int key, Qt::KeyboardModifiers mods);

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hideDetails();
    void alarmExit(QLineEdit *edit, bool high);

    AppEnvironment m_env;
    TDeviceManager &m_registry;
    NetworkConfig &m_network;
    DevicePanel &m_panel;
    UserPrompts &m_prompts;
    QVector<int> m_rowIndex;
    int m_shown = -1;
    qint64 m_preselect = 0;
    bool m_hasPreselect = false;
    QHash<QLineEdit *, QString> m_lastAccepted;
    bool m_nameChanged = false, m_locationChanged = false, m_lowTouched = false, m_highTouched = false;
    bool m_filling = false;
    QDate m_pickedDate;
    QHash<QString, QString> m_texts;
    QList<QWidget *> m_details;
    QList<QWidget *> m_alarmRow, m_countRow, m_readoutRow;
    QWidget *m_nameRow = nullptr, *m_locationRow = nullptr, *m_emailRow = nullptr, *m_bindRow = nullptr;
    QWidget *m_addrRow = nullptr, *m_typeRow = nullptr;
    QWidget *m_calibrationRow = nullptr;
    const CalibrationDates *m_calibrationDates = nullptr;
};

} // namespace kelvora
