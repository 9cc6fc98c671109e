/*
 * Checks that the MQTT settings dialog shows stored and default values, filters typing, saves on
 * accept and refuses a connection test while settings are incomplete. Both tests build the same
 * chain from AppShell through registry, panel and store to the publisher, which the dialog needs
 * because accepting restarts it. The first test accepts and reads the configuration back; the
 * second only presses the test button.
 */
#include "outputs/mqtt/mqttkeys.h"
#include "base/appshell.h"
#include "base/configkeys.h"
#include "data/daystore.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/mqtt/mqttpassword.h"
#include "outputs/mqtt/mqttpublisher.h"
#include "outputs/ui/mqttsettingsdialog.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "outputs/mqtt/mqttkeys.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace kelvora;

class TstMqttWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settingsDialogShowsAndSaves();
    void settingsDialogRefusesIncompleteSettings();
};

void TstMqttWindows::settingsDialogShowsAndSaves()
{
    // Must be set before the dialog is built, which then turns its password field off.
    qputenv(MqttPassword::kEnvironmentVariable, "from-env");
    test::TestEnv env;
    AppShell shell(env.env());
    // A reference to the shell's own configuration, not a copy, so the publisher and the dialog
    // work on the values written here.
    const Config &c = shell.config();
    c.write(cfg::MqttHost, QStringLiteral("broker.site.org"));
    c.write(cfg::MqttSite, QStringLiteral("plant-2"));
    test::FakePrompts prompts;
    TDeviceManager registry(shell, nullptr);
    DevicePanel panel(shell, registry, prompts);
    DayStore store(env.dataFolder() + QStringLiteral("AudioSamplerData"));
    MqttPassword password;
    MqttPublisher publisher(shell, store, panel, registry, password);

    MqttSettingsDialog dlg(shell.env(), c, password, publisher);
    dlg.show();
    QCOMPARE(dlg.HostEdit->text(), QStringLiteral("broker.site.org"));
    QCOMPARE(dlg.SiteEdit->text(), QStringLiteral("plant-2"));
    // Neither the 7 days nor the prefix below was written to the configuration; both are defaults.
    QCOMPARE(dlg.BackfillSpin->value(), 7);
    QCOMPARE(dlg.PrefixEdit->text(), QStringLiteral("kelvora"));
    // The password comes from the environment: the field says so and is off.
    QVERIFY(!dlg.PasswordEdit->isEnabled());
    QVERIFY(dlg.PasswordEdit->placeholderText().contains(QStringLiteral("KELVORA_MQTT_PASSWORD")));
    // Only letters, digits, '-' and '_' go into the site.
    dlg.SiteEdit->clear();
    // Typed key by key, because setText would bypass a validator on the field. The space, '/' and
    // '#' are dropped, which leaves "abc".
    QTest::keyClicks(dlg.SiteEdit, QStringLiteral("a b/c#"));
    QCOMPARE(dlg.SiteEdit->text(), QStringLiteral("abc"));
    test::QWidgetShot::save(&dlg, QStringLiteral("mqtt-settings"));

    dlg.EnabledCheck->setChecked(true);
    dlg.TlsCheck->setChecked(true);
    dlg.BackfillSpin->setValue(3);
    dlg.accept();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const MqttSettings s = MqttSettings::fromConfig(c);
    QVERIFY(s.enabled && s.tls);
    QCOMPARE(s.site, QStringLiteral("abc"));
    QCOMPARE(s.backfillDays, 3);
    // No port was entered, so the effective one follows from TLS being on.
    QCOMPARE(s.effectivePort(), 8883);
    // No password in the configuration file.
    QVERIFY(!env.readFile(QStringLiteral("Kelvora.ini")).contains("from-env"));
    // The publisher started over with them (the broker does not exist).
    QVERIFY(publisher.state() != MqttPublisher::State::Off);
    publisher.stop();
    qunsetenv(MqttPassword::kEnvironmentVariable);
}

void TstMqttWindows::settingsDialogRefusesIncompleteSettings()
{
    test::TestEnv env;
    AppShell shell(env.env());
    test::FakePrompts prompts;
    TDeviceManager registry(shell, nullptr);
    DevicePanel panel(shell, registry, prompts);
    DayStore store(env.dataFolder() + QStringLiteral("AudioSamplerData"));
    MqttPassword password;
    MqttPublisher publisher(shell, store, panel, registry, password);
    MqttSettingsDialog dlg(shell.env(), shell.config(), password, publisher);
    // The test needs a host: it says so and tries nothing.
    dlg.TestButton->click();
    QVERIFY(dlg.TestResultLabel->text().contains(QStringLiteral("no broker host")));
    QVERIFY(dlg.TestButton->isEnabled());
    // '+' is a wildcard in MQTT subscriptions and may not appear in a topic that is published to.
    // The host is filled in as well, so that the prefix is what gets reported.
    dlg.PrefixEdit->setText(QStringLiteral("kelvora/+"));
    dlg.HostEdit->setText(QStringLiteral("127.0.0.1"));
    dlg.TestButton->click();
    QVERIFY(dlg.TestResultLabel->text().contains(QStringLiteral("topic prefix")));
}

QTEST_MAIN(TstMqttWindows)
#include "tst_mqttwindows.moc"
