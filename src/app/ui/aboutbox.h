#pragma once

#include "base/appenvironment.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace kelvora {

// The About box: program name, version and a short line about the program.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(const AppEnvironment &env, QWidget *parent = nullptr);

    QLabel *ProgramIcon = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *Comments = nullptr;
    QPushButton *OKButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace kelvora
