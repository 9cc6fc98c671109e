#pragma once

#include "base/appenvironment.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kelvora {

// Display choices kept in the configuration: decimals on the panel, ears as
// pictures or as a text list, day charts as line or columns, LCpeak. It
// starts with the stored choices and announces every change the user makes.
class TSettings : public QDialog
{
    Q_OBJECT
public:
    TSettings(const AppEnvironment &env, QWidget *parent = nullptr);

    int ChartView() const { return m_chartView; }
    bool ShowLCpeak() const;
    bool ShowDecimal() const;
    bool EarViewIcon() const;

    QGroupBox *EarViewGroupBox = nullptr;
    QRadioButton *ShowEarAsIconRadioButton = nullptr;
    QRadioButton *ShowEarAsTextRadioButton = nullptr;
    QCheckBox *ShowdBDecimal = nullptr;
    QGroupBox *ChartViewGroupBox = nullptr;
    QRadioButton *ShowChartAsColumnRadioButton = nullptr;
    QRadioButton *ShowChartAsLineRadioButton = nullptr;
    QCheckBox *LCPeakCheckBox = nullptr;
    QGroupBox *DataFolderGroupBox = nullptr;
    QLabel *DataFolderLabel = nullptr;
    QPushButton *OKBtn = nullptr;
    QComboBox *SelectLanguage = nullptr;

Q_SIGNALS:
    void showDecimalChanged(bool on);
    void earViewChanged(bool icon);
    void chartViewChanged(int view);
    void showLCpeakChanged(bool on);

protected:
    void done(int result) override;

private:
    void writeAll();

    AppEnvironment m_env;
    int m_chartView = 0;
};

} // namespace kelvora
