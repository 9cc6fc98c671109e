#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kelvora {

class Config;
class WebView;

// Settings > Web view...: where the web view listens, HTTPS, and its
// access token (kept in the credential store, never in the configuration).
// OK saves and restarts the view.
class WebSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    WebSettingsDialog(const Config &config, WebView &view, QWidget *parent = nullptr);

    QCheckBox *EnabledCheck = nullptr;
    QLineEdit *AddressEdit = nullptr;
    QSpinBox *PortSpin = nullptr;
    QSpinBox *MaxClientsSpin = nullptr;
    QLineEdit *CertFileEdit = nullptr;
    QLineEdit *KeyFileEdit = nullptr;
    QLineEdit *TokenEdit = nullptr;
    QLabel *AccessLabel = nullptr;

    // Writes the settings; false (with a message box) when one is wrong.
    bool save();

private:
    void updateAccessText();

    const Config &m_config;
    WebView &m_view;
};

} // namespace kelvora
