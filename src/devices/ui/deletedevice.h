#pragma once

#include "base/appenvironment.h"

#include <QDialog>
#include <QVector>

class QListWidget;
class QPushButton;

namespace kelvora {

class DeviceDeletion;
class TDeviceManager;
class UserPrompts;

// The dialog that removes devices: every device that is not deleted is
// listed; a confirmed deletion marks it at once (the core does the rest),
// and closing after a deletion saves and rebuilds registry and panel.
class TDeleteDevice : public QDialog
{
    Q_OBJECT
public:
    TDeleteDevice(const AppEnvironment &env, TDeviceManager &registry, DeviceDeletion &deletion,
                  UserPrompts &prompts, QWidget *parent = nullptr);

    QListWidget *DeviceListBox = nullptr;
    QPushButton *DeleteButton = nullptr;
    QPushButton *OKButton = nullptr;

    void FormShow();
    void FormClose();
    void FillDeleteList();
    void DeviceListBoxClick();
    void DeleteButtonClick();

    // The registry index chosen; -1 for none.
    int chosenDevice() const { return m_chosen; }

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    TDeviceManager &m_registry;
    DeviceDeletion &m_deletion;
    UserPrompts &m_prompts;
    QVector<int> m_rowIndex;
    int m_chosen = -1;
    QString m_question;
    QString m_questionCaption;
};

} // namespace kelvora
