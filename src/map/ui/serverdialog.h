#pragma once

#include <QDialog>

class QLineEdit;
class QSpinBox;
class QLabel;

namespace kelvora::map {

// Asks for the host and port of Kelvora's data server. Returns the values;
// saving and connecting is the caller's business.
class ServerDialog : public QDialog
{
    Q_OBJECT
public:
    ServerDialog(const QString &host, quint16 port, QWidget *parent = nullptr);

    QString host() const;
    quint16 port() const;

    void accept() override;

private:
    QLineEdit *m_host;
    QSpinBox *m_port;
    QLabel *m_error;
};

} // namespace kelvora::map
