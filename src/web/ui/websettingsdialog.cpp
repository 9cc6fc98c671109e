/*
 * Shows the web view's settings in a modal form, and on OK writes them back and has the view
 * restart. The constructor fills the fields from the configuration and ties the address field to
 * updateAccessText(), which says what the typed address means for access. OK runs save(), which
 * first checks the address and the certificate pair, then writes the keys, and last hands a typed
 * token to the view or restarts it. When save() returns false, the dialog stays open with its
 * entries.
 */
#include "web/ui/websettingsdialog.h"

#include "base/config.h"
#include "web/webkeys.h"
#include "web/webview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kelvora {

WebSettingsDialog::WebSettingsDialog(const Config &config, WebView &view, QWidget *parent)
    : QDialog(parent), m_config(config), m_view(view)
{
    setObjectName(QStringLiteral("WebSettingsDialog"));
    setWindowTitle(QStringLiteral("Web view"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; } QLabel, QCheckBox { color: #e0e0e0; }"
        "QGroupBox { color: #9fd89f; font-weight: bold; border: 1px solid #3a3a3a; margin-top: 10px; padding: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QLineEdit, QSpinBox { background: #262626; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px; }"
        "QLineEdit:disabled { color: #909090; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 18px; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(10);

    EnabledCheck = new QCheckBox(QStringLiteral("Serve the levels, charts, alarms and reports to browsers"), this);
    EnabledCheck->setChecked(config.read(cfg::WebEnabled));
    outer->addWidget(EnabledCheck);

    auto *where = new QGroupBox(QStringLiteral("Where it listens"), this);
    auto *wf = new QFormLayout(where);
    AddressEdit = new QLineEdit(config.read(cfg::WebListenAddress), where);
    AddressEdit->setPlaceholderText(QStringLiteral("127.0.0.1: this computer only; 0.0.0.0: every network"));
    PortSpin = new QSpinBox(where);
    PortSpin->setRange(1, 65535);
    // A stored value outside the range is shown at the nearest limit, 0 as 1 and 70000 as 65535,
    // and OK then writes the value shown. Port 0, which would let the system choose, cannot be set
    // here.
    PortSpin->setValue(std::clamp(config.read(cfg::WebPort), 1, 65535));
    MaxClientsSpin = new QSpinBox(where);
    MaxClientsSpin->setRange(1, 4096);
    MaxClientsSpin->setValue(std::clamp(config.read(cfg::WebMaxClients), 1, 4096));
    wf->addRow(QStringLiteral("Address:"), AddressEdit);
    wf->addRow(QStringLiteral("Port:"), PortSpin);
    wf->addRow(QStringLiteral("Connections at most:"), MaxClientsSpin);
    outer->addWidget(where);

    auto *access = new QGroupBox(QStringLiteral("Access and HTTPS"), this);
    auto *af = new QFormLayout(access);
    TokenEdit = new QLineEdit(access);
    TokenEdit->setEchoMode(QLineEdit::Password);
    // A token from the environment locks the field, and save() looks at that state to leave the
    // token alone. Otherwise the field starts empty, and the stored token is not shown.
    if (qEnvironmentVariableIsSet(WebView::kTokenVariable)) {
        TokenEdit->setEnabled(false);
        TokenEdit->setPlaceholderText(QStringLiteral("set by %1").arg(QString::fromLatin1(WebView::kTokenVariable)));
    } else {
        TokenEdit->setPlaceholderText(QStringLiteral("kept in the credential store; type to replace"));
    }
    // Builds a path field with its browse button. The field pointer comes in by reference, so that
    // the lambda can set the member that save() reads later.
    auto fileRow = [this, access](QLineEdit *&edit, const QString &value, const QString &title) {
        edit = new QLineEdit(value, access);
        edit->setPlaceholderText(QStringLiteral("empty: plain HTTP"));
        auto *browse = new QPushButton(QStringLiteral("Browse..."), access);
        auto *row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(browse);
        // The click handler gets its own copy of the pointer, since it runs long after fileRow has
        // gone.
        QLineEdit *target = edit;
        connect(browse, &QPushButton::clicked, this, [this, target, title] {
            const QString f = QFileDialog::getOpenFileName(this, title, target->text(),
                                                           QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
            // Empty when the file dialog was cancelled: the path then stays as it was.
            if (!f.isEmpty())
                target->setText(f);
        });
        return row;
    };
    af->addRow(QStringLiteral("Access token:"), TokenEdit);
    af->addRow(QStringLiteral("Certificate (PEM):"),
               fileRow(CertFileEdit, config.read(cfg::WebCertFile), QStringLiteral("Certificate")));
    af->addRow(QStringLiteral("Key (PEM):"), fileRow(KeyFileEdit, config.read(cfg::WebKeyFile), QStringLiteral("Key")));
    AccessLabel = new QLabel(access);
    AccessLabel->setWordWrap(true);
    AccessLabel->setStyleSheet(QStringLiteral("color: #b0b0b0;"));
    af->addRow(AccessLabel);
    outer->addWidget(access);
    // Connected only now because updateAccessText() writes to AccessLabel, which must exist. The
    // direct call after it is needed for the first text, as the signal comes only with a change.
    connect(AddressEdit, &QLineEdit::textChanged, this, &WebSettingsDialog::updateAccessText);
    updateAccessText();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save())
            accept();
    });
    setMinimumWidth(560);
}

void WebSettingsDialog::updateAccessText()
{
    const QHostAddress a(AddressEdit->text().trimmed());
    if (a.isNull())
        AccessLabel->setText(QStringLiteral("The address is not an IP address."));
    else if (a.isLoopback())
        AccessLabel->setText(QStringLiteral("Open to this computer; acknowledging alarms needs the token."));
    else
        AccessLabel->setText(QStringLiteral("Reachable from other computers: every request needs the token (a "
                                            "browser asks for it as the password). Without a token the view does "
                                            "not start. Use HTTPS, or a reverse proxy, beyond a trusted network."));
}

bool WebSettingsDialog::save()
{
    const QString address = AddressEdit->text().trimmed();
    // Both checks come before the first write, so a wrong entry leaves the configuration
    // untouched.
    if (QHostAddress(address).isNull()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("\"%1\" is not an IP address.").arg(address));
        return false;
    }
    // The two sides differ when exactly one path is filled in. Both empty means plain HTTP; the
    // files themselves are not opened here.
    if (CertFileEdit->text().trimmed().isEmpty() != KeyFileEdit->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("HTTPS needs both the certificate and its key."));
        return false;
    }
    bool ok = m_config.write(cfg::WebEnabled, EnabledCheck->isChecked());
    // The write stands left of && so that it runs even after an earlier one failed; with ok first,
    // the remaining keys would be skipped. A failure does not take back the keys already written,
    // and the view is not restarted.
    ok = m_config.write(cfg::WebListenAddress, address) && ok;
    ok = m_config.write(cfg::WebPort, PortSpin->value()) && ok;
    ok = m_config.write(cfg::WebMaxClients, MaxClientsSpin->value()) && ok;
    ok = m_config.write(cfg::WebCertFile, CertFileEdit->text().trimmed()) && ok;
    ok = m_config.write(cfg::WebKeyFile, KeyFileEdit->text().trimmed()) && ok;
    if (!ok) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The configuration file cannot be written: ")
                                                      + m_config.path());
        return false;
    }
    // Either branch leads to one restart. An empty field means no change to the token, and a typed
    // one is passed on as it is, without trimming.
    if (TokenEdit->isEnabled() && !TokenEdit->text().isEmpty())
        m_view.storeToken(TokenEdit->text()); // restarts the view once it is stored
    else
        m_view.restart();
    return true;
}

} // namespace kelvora
