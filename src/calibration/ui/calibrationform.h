#pragma once

#include "base/appenvironment.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kelvora {

class CalibrationProcedure;

// The calibration dialog: the sampler to calibrate, Start, Stop, Default and
// OK, and the steps and result of the procedure it runs. It only shows the
// procedure's state and passes the buttons on.
class TCalibrationForm : public QDialog
{
    Q_OBJECT
public:
    TCalibrationForm(const AppEnvironment &env, CalibrationProcedure &procedure, QWidget *parent = nullptr);

    QComboBox *SamplerComboBox = nullptr;
    QPushButton *StartButton = nullptr;
    QPushButton *StopButton = nullptr;
    QPushButton *DefaultButton = nullptr;
    QPushButton *OKButton = nullptr;
    QGroupBox *StatusGroupBox = nullptr;
    QLabel *StepLabels[5] = {}; // |S1| |S2| |S3| |S4| |S6|
    QLabel *RemainingLabel = nullptr;
    QLabel *CorrectionsLabel = nullptr;
    QLabel *CalibrationdBLevelLabel = nullptr;

    // Shows the procedure's state.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    CalibrationProcedure &m_proc;
    bool m_filling = false;
};

} // namespace kelvora
