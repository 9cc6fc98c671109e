/*
 * Builds a small form with a host field, a port spin box and an error line that starts hidden.
 * Pressing OK runs accept(), which closes the dialog only when the host passes
 * MapSettings::validHost(). The caller then takes the result from host() and port().
 */
#include "map/ui/serverdialog.h"

#include "map/mapsettings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kelvora::map {

ServerDialog::ServerDialog(const QString &host, quint16 port, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Kelvora data server"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("The map reads the measurements from Kelvora's data server.\n"
                                            "Kelvora listens on port 6001 of this computer unless its\n"
                                            "configuration says otherwise."),
                             this);
    layout->addWidget(intro);
    auto *form = new QFormLayout;
    m_host = new QLineEdit(host, this);
    m_host->setMaxLength(253);
    m_port = new QSpinBox(this);
    // Keeps the value within 16 bits, so the cast in port() loses nothing. A port of 0 handed to
    // the constructor shows as 1.
    m_port->setRange(1, 65535);
    m_port->setValue(port);
    form->addRow(QStringLiteral("Host:"), m_host);
    form->addRow(QStringLiteral("Port:"), m_port);
    layout->addLayout(form);
    m_error = new QLabel(this);
    m_error->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_error->setVisible(false);
    layout->addWidget(m_error);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ServerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ServerDialog::reject);
    layout->addWidget(buttons);
}

QString ServerDialog::host() const
{
    return m_host->text().trimmed();
}

quint16 ServerDialog::port() const
{
    return static_cast<quint16>(m_port->value());
}

void ServerDialog::accept()
{
    // Judges the trimmed text, the same that callers get: " localhost " counts as "localhost".
    // Returning without QDialog::accept() leaves the dialog open with the user's entry.
    if (!MapSettings::validHost(host())) {
        m_error->setText(QStringLiteral("Enter a host name or an IP address."));
        m_error->setVisible(true);
        return;
    }
    QDialog::accept();
}

} // namespace kelvora::map
