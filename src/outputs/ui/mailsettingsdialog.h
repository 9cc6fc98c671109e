#pragma once

#include "outputs/mailsettings.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kelvora {

class AlarmMail;
class Config;
class MailPassword;

// Edits the account alarm mail is sent through. The password goes to the
// OS credential store (never into the configuration file) and is not shown
// again; "Send test mail" tries the settings as they stand in the dialog.
class MailSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    MailSettingsDialog(const Config &config, MailPassword &password, AlarmMail &mail, QWidget *parent = nullptr);

    MailSettings settings() const;
    void accept() override;

    QLineEdit *ServerEdit = nullptr;
    QSpinBox *PortSpin = nullptr;
    QComboBox *SecurityCombo = nullptr;
    QLabel *SecurityWarningLabel = nullptr; // shown while "None" is chosen
    QLineEdit *UserEdit = nullptr;
    QLineEdit *PasswordEdit = nullptr;
    QLineEdit *SenderEdit = nullptr;
    QLineEdit *SenderNameEdit = nullptr;
    QLineEdit *CaFileEdit = nullptr;
    QPushButton *CaFileButton = nullptr;
    QLineEdit *TestRecipientEdit = nullptr;
    QPushButton *SendTestButton = nullptr;
    QLabel *TestResultLabel = nullptr;

private:
    void sendTest();
    void showResult(bool ok, const QString &text);

    const Config &m_config;
    MailPassword &m_password;
    AlarmMail &m_mail;
    bool m_passwordEdited = false;
    bool m_testInFlight = false;
};

} // namespace kelvora
