#pragma once

#include "base/appenvironment.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kelvora {

// Display choices kept in the configuration: decimals on the panel, ears as
// pictures or as a text list, day charts as line or columns, LCpeak.
class TSettings : public QDialog
{
    Q_OBJECT
public:
    struct Calls
    {
        std::function<void(bool)> SetShowDecimal;
        std::function<void(bool)> SetEarView;
        std::function<void()> ChartViewChanged;
    };

    TSettings(const AppEnvironment &env, Calls calls, QWidget *parent = nullptr);

    int ChartView() const { return m_chartView; }
    bool ShowLCpeak() const;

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

protected:
    void done(int result) override;

private:
    void writeAll();

    AppEnvironment m_env;
    Calls m_calls;
    int m_chartView = 0;
};

} // namespace kelvora
