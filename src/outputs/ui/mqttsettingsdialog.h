#pragma once

#include "outputs/mqtt/mqttsettings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kelvora {

class AppEnvironment;
class Config;
class MqttPassword;
class MqttPublisher;

// Edits the broker Kelvora publishes to. The password goes to the OS
// credential store (never into the configuration file) and is not shown
// again; "Test connection" tries the settings as they stand in the dialog
// without publishing anything. OK saves them and the publisher starts over
// with them.
class MqttSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    MqttSettingsDialog(const AppEnvironment &env, const Config &config, MqttPassword &password,
                       MqttPublisher &publisher, QWidget *parent = nullptr);

    MqttSettings settings() const;
    void accept() override;

    QCheckBox *EnabledCheck = nullptr;
    QLineEdit *HostEdit = nullptr;
    QSpinBox *PortSpin = nullptr;
    QCheckBox *TlsCheck = nullptr;
    QLineEdit *CaFileEdit = nullptr;
    QPushButton *CaFileButton = nullptr;
    QLineEdit *UserEdit = nullptr;
    QLineEdit *PasswordEdit = nullptr;
    QLineEdit *SiteEdit = nullptr;
    QLineEdit *PrefixEdit = nullptr;
    QSpinBox *BackfillSpin = nullptr;
    QPushButton *TestButton = nullptr;
    QLabel *TestResultLabel = nullptr;

private:
    QString t(const char *key, const char *english) const;
    void test();
    void showResult(bool ok, const QString &text);

    const AppEnvironment &m_env;
    const Config &m_config;
    MqttPassword &m_password;
    MqttPublisher &m_publisher;
    bool m_passwordEdited = false;
    bool m_testInFlight = false;
};

} // namespace kelvora
