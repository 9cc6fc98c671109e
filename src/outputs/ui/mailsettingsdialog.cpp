/*
 * Edits mail server, sender and password, tries them with a test mail and saves them. The
 * constructor fills the widgets from the configuration, and settings() turns them back into a
 * MailSettings for both the test and the save. The password goes its own way: m_passwordEdited
 * decides whether a test uses the typed one or reads the stored one, and whether accept() writes
 * it. The password store answers through callbacks, so the button is disabled during a test and
 * the whole dialog during a password save.
 */
#include "outputs/ui/mailsettingsdialog.h"

#include "base/config.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"

#include <QComboBox>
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
#include <QSpinBox>
#include <QVBoxLayout>

namespace kelvora {

// config, password and mail are held by reference and have to outlive the dialog.
MailSettingsDialog::MailSettingsDialog(const Config &config, MailPassword &password, AlarmMail &mail,
                                       QWidget *parent)
    : QDialog(parent), m_config(config), m_password(password), m_mail(mail)
{
    setObjectName(QStringLiteral("MailSettingsDialog"));
    setWindowTitle(QStringLiteral("Mail settings"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; } QLabel { color: #e0e0e0; }"
        "QGroupBox { color: #9fd89f; font-weight: bold; border: 1px solid #3a3a3a; margin-top: 10px; padding: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QLineEdit, QSpinBox, QComboBox { background: #262626; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px; }"
        "QLineEdit:disabled { color: #909090; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 18px; }"
        "QPushButton:disabled { color: #707070; }"));

    const MailSettings s = MailSettings::fromConfig(config);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(10);

    auto *server = new QGroupBox(QStringLiteral("Mail server"), this);
    auto *sf = new QFormLayout(server);
    ServerEdit = new QLineEdit(s.server, server);
    ServerEdit->setPlaceholderText(QStringLiteral("smtp.example.org"));
    PortSpin = new QSpinBox(server);
    // The range has to come before the value: a new QSpinBox ends at 99 and would cut port 587
    // down to that.
    PortSpin->setRange(1, 65535);
    PortSpin->setValue(s.port);
    SecurityCombo = new QComboBox(server);
    // The item data are the texts MailSettings uses for the security setting. The findData call
    // below and settings() depend on them, whereas the labels are for display only.
    SecurityCombo->addItem(QStringLiteral("STARTTLS (submission port, usually 587)"), QStringLiteral("starttls"));
    SecurityCombo->addItem(QStringLiteral("TLS from the start (usually 465)"), QStringLiteral("tls"));
    SecurityCombo->addItem(QStringLiteral("None (a relay on this machine or a trusted network)"),
                           QStringLiteral("none"));
    SecurityCombo->setCurrentIndex(SecurityCombo->findData(MailSettings::securityText(s.security)));
    SecurityWarningLabel = new QLabel(QStringLiteral(
        "Without encryption the mail travels in clear text. Use it only for a relay on this machine or on a "
        "network you trust. No password is sent over such a connection."), server);
    SecurityWarningLabel->setObjectName(QStringLiteral("SecurityWarningLabel"));
    SecurityWarningLabel->setWordWrap(true);
    SecurityWarningLabel->setStyleSheet(QStringLiteral("color: #e6c36a;"));
    // Runs once during construction and then on each change of the choice. It uses CaFileEdit and
    // CaFileButton, which are null until they are created below, so the first call has to come
    // after that.
    auto showWarning = [this] {
        const bool plain = SecurityCombo->currentData().toString() == QLatin1String("none");
        SecurityWarningLabel->setVisible(plain);
        // No certificate is checked on a plain connection.
        CaFileEdit->setEnabled(!plain);
        CaFileButton->setEnabled(!plain);
        // The dialog grows to show the whole warning.
        if (isVisible() && layout()) {
            // The layout first has to take in the label that was just shown or hidden, or the
            // height would be the old one. The wrapped text makes the height depend on the width.
            // The dialog grows here but does not shrink again.
            layout()->activate();
            const int need = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                           : layout()->totalSizeHint().height();
            if (need > height())
                resize(width(), need);
        }
    };
    CaFileEdit = new QLineEdit(s.caFile, server);
    CaFileEdit->setPlaceholderText(QStringLiteral("empty: the system's certificate store"));
    CaFileButton = new QPushButton(QStringLiteral("Browse..."), server);
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(CaFileEdit, 1);
    caRow->addWidget(CaFileButton);
    sf->addRow(QStringLiteral("Server:"), ServerEdit);
    sf->addRow(QStringLiteral("Port:"), PortSpin);
    sf->addRow(QStringLiteral("Security:"), SecurityCombo);
    sf->addRow(QStringLiteral("CA certificates:"), caRow);
    sf->addRow(SecurityWarningLabel);
    showWarning();
    connect(SecurityCombo, &QComboBox::currentIndexChanged, this, showWarning);
    outer->addWidget(server);

    auto *account = new QGroupBox(QStringLiteral("Account and sender"), this);
    auto *af = new QFormLayout(account);
    SenderEdit = new QLineEdit(s.sender, account);
    SenderEdit->setPlaceholderText(QStringLiteral("alarms@example.org"));
    SenderNameEdit = new QLineEdit(s.senderName, account);
    UserEdit = new QLineEdit(s.user, account);
    UserEdit->setPlaceholderText(QStringLiteral("empty: the sender address"));
    PasswordEdit = new QLineEdit(account);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // A disabled field takes no typing, so m_passwordEdited stays false when the environment
    // supplies the password.
    if (MailPassword::fromEnvironment()) {
        PasswordEdit->setEnabled(false);
        PasswordEdit->setPlaceholderText(QStringLiteral("set by KELVORA_SMTP_PASSWORD"));
    } else {
        PasswordEdit->setPlaceholderText(QStringLiteral("kept in the credential store; type to replace"));
    }
    // textEdited reports typing but not setText. The flag tells an untouched empty field, which
    // leaves the stored password alone, from one the user typed in and emptied again, which counts
    // as a new, empty password.
    connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    af->addRow(QStringLiteral("Sender address:"), SenderEdit);
    af->addRow(QStringLiteral("Sender name:"), SenderNameEdit);
    af->addRow(QStringLiteral("Account:"), UserEdit);
    af->addRow(QStringLiteral("Password:"), PasswordEdit);
    outer->addWidget(account);

    auto *test = new QGroupBox(QStringLiteral("Test"), this);
    auto *tl = new QVBoxLayout(test);
    auto *testRow = new QHBoxLayout;
    // The test mail goes to the sender address unless the user enters another one.
    TestRecipientEdit = new QLineEdit(s.sender, test);
    TestRecipientEdit->setPlaceholderText(QStringLiteral("recipient of the test mail"));
    SendTestButton = new QPushButton(QStringLiteral("Send test mail"), test);
    testRow->addWidget(TestRecipientEdit, 1);
    testRow->addWidget(SendTestButton);
    TestResultLabel = new QLabel(test);
    TestResultLabel->setWordWrap(true);
    TestResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tl->addLayout(testRow);
    tl->addWidget(TestResultLabel);
    outer->addWidget(test);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &MailSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(SendTestButton, &QPushButton::clicked, this, &MailSettingsDialog::sendTest);
    connect(CaFileButton, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("CA certificates"), CaFileEdit->text(),
                                                       QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
        if (!f.isEmpty())
            CaFileEdit->setText(f);
    });
    // The signal belongs to an AlarmMail object that exists outside this dialog, so a result is
    // shown only while the dialog waits for one.
    connect(&m_mail, &AlarmMail::testMailFinished, this, [this](bool ok, const QString &text) {
        if (m_testInFlight)
            showResult(ok, text);
    });
    setMinimumWidth(520);
}

// Reads the widgets as they stand, saved or not. The password is not part of the result and is
// passed separately. Surrounding blanks are cut, except in the sender name, which is taken as
// typed.
MailSettings MailSettingsDialog::settings() const
{
    MailSettings s;
    s.server = ServerEdit->text().trimmed();
    s.port = PortSpin->value();
    s.security = MailSettings::securityFromText(SecurityCombo->currentData().toString());
    s.user = UserEdit->text().trimmed();
    s.sender = SenderEdit->text().trimmed();
    s.senderName = SenderNameEdit->text();
    s.caFile = CaFileEdit->text().trimmed();
    return s;
}

// Ends a test, including one refused before anything was sent, and makes the button usable again.
void MailSettingsDialog::showResult(bool ok, const QString &text)
{
    m_testInFlight = false;
    SendTestButton->setEnabled(true);
    TestResultLabel->setStyleSheet(ok ? QStringLiteral("color: #9fd89f;") : QStringLiteral("color: #ff8a80;"));
    TestResultLabel->setText(text);
}

void MailSettingsDialog::sendTest()
{
    const MailSettings s = settings();
    // missing() gives the reason as text, or an empty text when the settings suffice. Checking
    // before the button is locked means a refusal has nothing to wait for.
    if (const QString why = s.missing(); !why.isEmpty()) {
        showResult(false, QStringLiteral("The test mail cannot be sent: ") + why + QLatin1Char('.'));
        return;
    }
    // Set before the request, so a result that arrives during the call itself is not dropped. The
    // disabled button keeps a second test from starting, as the two results could not be told
    // apart.
    m_testInFlight = true;
    SendTestButton->setEnabled(false);
    TestResultLabel->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    TestResultLabel->setText(QStringLiteral("Sending..."));
    const QString to = TestRecipientEdit->text();
    // A typed password is tried directly, without being stored first.
    if (m_passwordEdited) {
        m_mail.sendTestMail(s, PasswordEdit->text(), to);
        return;
    }
    // Settings and recipient are captured by value, so edits made before the store answers do not
    // change the running test.
    m_password.read(s, this, [this, s, to](bool, const QString &pw, const QString &err) {
        // An error from the store does not end the test, since a relay may accept mail without a
        // login. The message stays until showResult replaces it.
        if (!err.isEmpty())
            TestResultLabel->setText(err + QStringLiteral("; sending without a password..."));
        m_mail.sendTestMail(s, pw, to);
    });
}

// Saves in two stages, the settings first and then an edited password, and closes only when both
// have worked. If the second stage fails the settings stay saved, and a later Cancel does not take
// them back.
void MailSettingsDialog::accept()
{
    const MailSettings s = settings();
    if (!s.save(m_config)) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The mail settings could not be written to ") + m_config.path());
        return;
    }
    // Writing an untouched field would replace the stored password with an empty one.
    if (!m_passwordEdited || MailPassword::fromEnvironment()) {
        QDialog::accept();
        return;
    }
    // The credential store answers asynchronously; the dialog closes once
    // the password is stored, or says why it is not.
    setEnabled(false);
    // Turns null if the dialog is destroyed before the store answers; the callback then leaves
    // without touching it.
    QPointer<MailSettingsDialog> self(this);
    m_password.write(s, PasswordEdit->text(), this, [self](bool ok, const QString &err) {
        if (!self)
            return;
        // Enabled again before the message, so the user can correct the entry and press OK once
        // more. m_passwordEdited is still set, so the password is then written again.
        self->setEnabled(true);
        if (!ok) {
            QMessageBox::warning(self, self->windowTitle(),
                                 QStringLiteral("The settings are saved, but the password is not: ") + err);
            return;
        }
        // The class name is needed: a plain accept() would call this override and save everything
        // a second time.
        self->QDialog::accept();
    });
}

} // namespace kelvora
