/*
 * Edits the MQTT broker, topic and password settings, tests the connection and calls the
 * publisher's start once they are saved. The constructor loads the widgets from the configuration,
 * and settings() reads them back for both test() and accept(). The password is kept apart from
 * MqttSettings: m_passwordEdited decides whether a test uses the typed or the stored one, and
 * whether accept() writes it. Store and publisher report back through callbacks and a signal, and
 * the controls concerned are locked until then.
 */
#include "outputs/ui/mqttsettingsdialog.h"

#include "base/config.h"
#include "base/ttranslate.h"
#include "outputs/mqtt/mqttpassword.h"
#include "outputs/mqtt/mqttpublisher.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kelvora {

// A lookup that gives back the key itself counts as having no translation, and the English text is
// used: without an entry, "|7|" becomes "Browse...".
QString MqttSettingsDialog::t(const char *key, const char *english) const
{
    const QString k = QLatin1String(key);
    const QString text = TTranslate(m_env).Lookup(QStringLiteral("MqttDialog"), k);
    return text == k ? QString::fromUtf8(english) : text;
}

// All the objects passed by reference are used after construction too. m_env has to be set before
// the body runs, because t() reads it for the window title.
MqttSettingsDialog::MqttSettingsDialog(const AppEnvironment &env, const Config &config, MqttPassword &password,
                                       MqttPublisher &publisher, QWidget *parent)
    : QDialog(parent), m_env(env), m_config(config), m_password(password), m_publisher(publisher)
{
    setObjectName(QStringLiteral("MqttSettingsDialog"));
    setWindowTitle(t("|1|", "MQTT settings"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; } QLabel, QCheckBox { color: #e0e0e0; }"
        "QGroupBox { color: #9fd89f; font-weight: bold; border: 1px solid #3a3a3a; margin-top: 10px; padding: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QLineEdit, QSpinBox { background: #262626; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px; }"
        "QLineEdit:disabled { color: #909090; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 18px; }"
        "QPushButton:disabled { color: #707070; }"));

    const MqttSettings s = MqttSettings::fromConfig(config);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(10);

    EnabledCheck = new QCheckBox(t("|2|", "Publish every stored second to an MQTT broker"), this);
    EnabledCheck->setChecked(s.enabled);
    outer->addWidget(EnabledCheck);

    auto *broker = new QGroupBox(t("|3|", "Broker"), this);
    auto *bf = new QFormLayout(broker);
    HostEdit = new QLineEdit(s.host, broker);
    HostEdit->setPlaceholderText(QStringLiteral("broker.example.org"));
    PortSpin = new QSpinBox(broker);
    // 0 is included because a spin box shows its special text only at the minimum. settings()
    // passes it on as 0, not as one of the ports named in the text.
    PortSpin->setRange(0, 65535);
    PortSpin->setSpecialValueText(t("|4|", "default (1883, with TLS 8883)"));
    PortSpin->setValue(s.port);
    TlsCheck = new QCheckBox(t("|5|", "TLS (the broker's certificate is always verified)"), broker);
    TlsCheck->setChecked(s.tls);
    CaFileEdit = new QLineEdit(s.caFile, broker);
    CaFileEdit->setPlaceholderText(t("|6|", "empty: the system's certificate store"));
    CaFileButton = new QPushButton(t("|7|", "Browse..."), broker);
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(CaFileEdit, 1);
    caRow->addWidget(CaFileButton);
    UserEdit = new QLineEdit(s.user, broker);
    UserEdit->setPlaceholderText(t("|8|", "empty: no login"));
    PasswordEdit = new QLineEdit(broker);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The disabled field cannot be typed in, so m_passwordEdited stays false and neither a test
    // nor a save takes a password from it.
    if (MqttPassword::fromEnvironment()) {
        PasswordEdit->setEnabled(false);
        PasswordEdit->setPlaceholderText(t("|9|", "set by KELVORA_MQTT_PASSWORD"));
    } else {
        PasswordEdit->setPlaceholderText(t("|10|", "kept in the credential store; type to replace"));
    }
    // Only typing sets the flag. A field typed in and emptied again counts as a new, empty
    // password, while an untouched one leaves the store as it is.
    connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    bf->addRow(t("|11|", "Host:"), HostEdit);
    bf->addRow(t("|12|", "Port:"), PortSpin);
    bf->addRow(QString(), TlsCheck);
    bf->addRow(t("|13|", "CA certificates:"), caRow);
    bf->addRow(t("|14|", "User:"), UserEdit);
    bf->addRow(t("|15|", "Password:"), PasswordEdit);
    outer->addWidget(broker);

    auto *topics = new QGroupBox(t("|16|", "Topics"), this);
    auto *tf = new QFormLayout(topics);
    SiteEdit = new QLineEdit(s.site, topics);
    // Slash, plus and hash have a special meaning in MQTT topics, and this pattern keeps them from
    // being typed into the site. An empty site is allowed; the longest has 64 characters.
    SiteEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_-]{0,64}")),
                                                           SiteEdit));
    // A settings object with nothing filled in supplies the name shown as a hint while the site
    // field is empty.
    MqttSettings hostDefault;
    SiteEdit->setPlaceholderText(hostDefault.effectiveSite());
    PrefixEdit = new QLineEdit(s.topicPrefix, topics);
    BackfillSpin = new QSpinBox(topics);
    // Comes before the value, because a new spin box ends at 99 and would turn 200 days into 99. A
    // configured value above 366 is shown, and saved again, as 366.
    BackfillSpin->setRange(0, 366);
    BackfillSpin->setValue(s.backfillDays);
    BackfillSpin->setSuffix(t("|17|", " days"));
    tf->addRow(t("|18|", "Site:"), SiteEdit);
    tf->addRow(t("|19|", "Topic prefix:"), PrefixEdit);
    tf->addRow(t("|20|", "Send what the broker missed, at most:"), BackfillSpin);
    outer->addWidget(topics);

    auto *testBox = new QGroupBox(t("|21|", "Test"), this);
    auto *tl = new QVBoxLayout(testBox);
    TestButton = new QPushButton(t("|22|", "Test connection"), testBox);
    TestResultLabel = new QLabel(testBox);
    TestResultLabel->setWordWrap(true);
    TestResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(TestButton);
    testRow->addStretch(1);
    tl->addLayout(testRow);
    tl->addWidget(TestResultLabel);
    outer->addWidget(testBox);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &MqttSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(TestButton, &QPushButton::clicked, this, &MqttSettingsDialog::test);
    connect(CaFileButton, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, t("|13|", "CA certificates:"), CaFileEdit->text(),
                                                       QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
        if (!f.isEmpty())
            CaFileEdit->setText(f);
    });
    // The publisher exists outside this dialog, so its signal is heeded only while a test started
    // here is waiting.
    connect(&m_publisher, &MqttPublisher::testFinished, this, [this](bool ok, const QString &text) {
        if (m_testInFlight)
            showResult(ok, text);
    });
    setMinimumWidth(560);
}

// Takes the widgets as they stand, whether or not they form a complete set; the callers ask
// problem() about that.
MqttSettings MqttSettingsDialog::settings() const
{
    MqttSettings s;
    s.enabled = EnabledCheck->isChecked();
    s.host = HostEdit->text().trimmed();
    s.port = PortSpin->value();
    s.tls = TlsCheck->isChecked();
    s.caFile = CaFileEdit->text().trimmed();
    s.user = UserEdit->text().trimmed();
    s.site = SiteEdit->text().trimmed();
    s.topicPrefix = PrefixEdit->text().trimmed();
    s.backfillDays = BackfillSpin->value();
    return s;
}

// Also used for a test that is refused at once, where the button was not yet disabled.
void MqttSettingsDialog::showResult(bool ok, const QString &text)
{
    m_testInFlight = false;
    TestButton->setEnabled(true);
    TestResultLabel->setStyleSheet(ok ? QStringLiteral("color: #9fd89f;") : QStringLiteral("color: #ff8a80;"));
    TestResultLabel->setText(text);
}

// Does not look at the enabled box, so a broker can be tried before publishing is switched on.
// Nothing is saved by a test.
void MqttSettingsDialog::test()
{
    const MqttSettings s = settings();
    // An empty text from problem() means the settings can be tried; otherwise it is the reason,
    // placed into the message.
    if (const QString why = s.problem(); !why.isEmpty()) {
        showResult(false, t("|23|", "Nothing to test: %1.").arg(why));
        return;
    }
    // Has to precede the request, or a result that comes at once would be ignored by the
    // testFinished handler.
    m_testInFlight = true;
    TestButton->setEnabled(false);
    TestResultLabel->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    TestResultLabel->setText(t("|24|", "Connecting..."));
    // The typed password is tried before it is stored, so a wrong one can be corrected without
    // having replaced the old.
    if (m_passwordEdited) {
        m_publisher.testConnection(s, PasswordEdit->text());
        return;
    }
    // The settings are copied into the callback, so edits made while the store is working do not
    // affect this test.
    m_password.read(s, this, [this, s](bool, const QString &pw, const QString &err) {
        // An error is shown but does not stop the attempt, as a broker may let clients in without
        // a login. The test's result then replaces the text.
        if (!err.isEmpty())
            TestResultLabel->setText(err);
        m_publisher.testConnection(s, pw);
    });
}

// Goes through check, settings and password in this order, and each failure keeps the dialog open.
// Settings already written stay written if the password fails.
void MqttSettingsDialog::accept()
{
    const MqttSettings s = settings();
    // Completeness is demanded only while publishing is switched on, so a half-filled form can be
    // saved with the box cleared.
    if (const QString why = s.problem(); s.enabled && !why.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), t("|25|", "The settings are not complete: %1.").arg(why));
        return;
    }
    if (!s.save(m_config)) {
        QMessageBox::warning(this, windowTitle(), t("|26|", "The MQTT settings could not be written to %1")
                                                      .arg(m_config.path()));
        return;
    }
    // Shared by the direct and the delayed way out. The publisher is started only after the
    // settings, and an edited password, have been written. QDialog::accept is named in full so
    // that this override is not entered again.
    auto done = [this] {
        m_publisher.start();
        QDialog::accept();
    };
    if (!m_passwordEdited || MqttPassword::fromEnvironment()) {
        done();
        return;
    }
    // The credential store answers asynchronously; the dialog closes once
    // the password is stored, or says why it is not.
    setEnabled(false);
    // The dialog may be destroyed before the store answers; the pointer is null then and the
    // callback does nothing.
    QPointer<MqttSettingsDialog> self(this);
    m_password.write(s, PasswordEdit->text(), this, [self, done](bool ok, const QString &err) {
        if (!self)
            return;
        // Comes before the message box, so that after a failure the dialog can be used for another
        // try.
        self->setEnabled(true);
        if (!ok) {
            QMessageBox::warning(self, self->windowTitle(),
                                 self->t("|27|", "The settings are saved, but the password is not: %1").arg(err));
            return;
        }
        // done holds a plain pointer to the dialog, so it may run only after the check of self
        // above.
        done();
    });
}

} // namespace kelvora
