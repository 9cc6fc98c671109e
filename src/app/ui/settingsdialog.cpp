/*
 * Builds a modal dialog of display choices, fills it from the configuration file and reports the
 * user's clicks through signals. The constructor works in a fixed order: create the controls, load
 * the stored values, translate the texts, then connect the handlers. The getters read the widgets
 * themselves, except for the chart view, which is held in m_chartView. Closing the dialog goes
 * through done(), which writes the choices back whichever button or key closed it.
 */
#include "app/ui/settingsdialog.h"

#include "base/config.h"
#include "base/ttranslate.h"
#include "base/ui/translatecontrols.h"
#include "charts/chartkeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("SettingsDialog");
}

// Copies env into m_env because the click handlers and writeAll() need the configuration path
// after the constructor has returned.
TSettings::TSettings(const AppEnvironment &env, QWidget *parent) : QDialog(parent), m_env(env)
{
    setObjectName(QStringLiteral("Settings"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; } QLabel, QRadioButton, QCheckBox { color: #e0e0e0; }"
        "QGroupBox { color: #9fd89f; font-weight: bold; border: 1px solid #3a3a3a; margin-top: 10px; padding: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 24px; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(10);

    EarViewGroupBox = new QGroupBox(QStringLiteral("|9|EarViewGropBox"), this);
    auto *ear = new QVBoxLayout(EarViewGroupBox);
    // Radio buttons under one parent exclude each other, so this pair and the chart pair below
    // stay independent because each sits in its own group box.
    ShowEarAsIconRadioButton = new QRadioButton(QStringLiteral("|10|Show Ear as icon"), EarViewGroupBox);
    ShowEarAsTextRadioButton = new QRadioButton(QStringLiteral("|11|Show Ear as text"), EarViewGroupBox);
    ShowdBDecimal = new QCheckBox(QStringLiteral("|2|Show dB Decimal"), EarViewGroupBox);
    ear->addWidget(ShowEarAsIconRadioButton);
    ear->addWidget(ShowEarAsTextRadioButton);
    ear->addWidget(ShowdBDecimal);
    outer->addWidget(EarViewGroupBox);

    ChartViewGroupBox = new QGroupBox(QStringLiteral("|6|ChartViewGroupBox"), this);
    auto *chart = new QVBoxLayout(ChartViewGroupBox);
    ShowChartAsLineRadioButton = new QRadioButton(QStringLiteral("|7|Show Chart As Line"), ChartViewGroupBox);
    ShowChartAsColumnRadioButton = new QRadioButton(QStringLiteral("|8|Show Chart As Column"), ChartViewGroupBox);
    LCPeakCheckBox = new QCheckBox(QStringLiteral("LCpeak"), ChartViewGroupBox);
    chart->addWidget(ShowChartAsLineRadioButton);
    chart->addWidget(ShowChartAsColumnRadioButton);
    chart->addWidget(LCPeakCheckBox);
    outer->addWidget(ChartViewGroupBox);

    DataFolderGroupBox = new QGroupBox(QStringLiteral("|12|DataFolderGroupBox"), this);
    auto *folder = new QVBoxLayout(DataFolderGroupBox);
    DataFolderLabel = new QLabel(DataFolderGroupBox);
    DataFolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->addWidget(DataFolderLabel);
    outer->addWidget(DataFolderGroupBox);

    // The language list has no effect while the program runs; it stays hidden.
    SelectLanguage = new QComboBox(this);
    SelectLanguage->hide();

    OKBtn = new QPushButton(QStringLiteral("|5|OK"), this);
    OKBtn->setDefault(true);
    outer->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    // Construction: the stored choices.
    const Config cfg(env.configPath());
    // setChecked() does not emit clicked(), the signal the handlers below listen to, so loading
    // the stored values announces nothing and writes nothing.
    ShowdBDecimal->setChecked(cfg.read(cfg::ShowDecimal));
    LCPeakCheckBox->setChecked(cfg.read(cfg::ShowLCpeak));
    // The stored value is read as a boolean and kept as a number: true gives 1 and checks the
    // column button, false gives 0 and checks the line button.
    m_chartView = cfg.read(cfg::ChartView) ? 1 : 0;
    const bool icon = cfg.read(cfg::EarViewIcon);
    ShowEarAsIconRadioButton->setChecked(icon);
    ShowEarAsTextRadioButton->setChecked(!icon);
    (m_chartView == 1 ? ShowChartAsColumnRadioButton : ShowChartAsLineRadioButton)->setChecked(true);

    // Creation step.
    const TTranslate tr(env);
    TranslateControls(tr, kSection, this);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    ShowChartAsLineRadioButton->setText(tr.Lookup(kSection, QStringLiteral("|7|")));
    ShowChartAsColumnRadioButton->setText(tr.Lookup(kSection, QStringLiteral("|8|")));
    ShowEarAsIconRadioButton->setText(tr.Lookup(kSection, QStringLiteral("|10|")));
    ShowEarAsTextRadioButton->setText(tr.Lookup(kSection, QStringLiteral("|11|")));
    // The label is still empty when TranslateControls() runs, so the path is set afterwards and
    // shown as it is.
    DataFolderLabel->setText(QDir::toNativeSeparators(env.dataFolder));

    // Decimals are the one choice saved at the click itself; the others reach the file in
    // writeAll() when the dialog closes.
    connect(ShowdBDecimal, &QCheckBox::clicked, this, [this](bool on) {
        Config(m_env.configPath()).write(cfg::ShowDecimal, on);
        Q_EMIT showDecimalChanged(on);
    });
    // Serves both ear buttons: when clicked() arrives the exclusive pair has already switched, so
    // the icon button's state alone tells the choice. Clicking the button that is already checked
    // emits the same value again.
    auto earView = [this] { Q_EMIT earViewChanged(ShowEarAsIconRadioButton->isChecked()); };
    connect(ShowEarAsIconRadioButton, &QRadioButton::clicked, this, earView);
    connect(ShowEarAsTextRadioButton, &QRadioButton::clicked, this, earView);
    // m_chartView is set before the signal goes out, so a receiver that calls ChartView() gets the
    // new value.
    connect(ShowChartAsLineRadioButton, &QRadioButton::clicked, this, [this] {
        m_chartView = 0;
        Q_EMIT chartViewChanged(m_chartView);
    });
    connect(ShowChartAsColumnRadioButton, &QRadioButton::clicked, this, [this] {
        m_chartView = 1;
        Q_EMIT chartViewChanged(m_chartView);
    });
    connect(LCPeakCheckBox, &QCheckBox::clicked, this, &TSettings::showLCpeakChanged);
    setMinimumWidth(380);
}

bool TSettings::ShowLCpeak() const
{
    return LCPeakCheckBox->isChecked();
}

bool TSettings::ShowDecimal() const
{
    return ShowdBDecimal->isChecked();
}

bool TSettings::EarViewIcon() const
{
    return ShowEarAsIconRadioButton->isChecked();
}

// Writes all four choices, changed or not, from the controls and m_chartView.
void TSettings::writeAll()
{
    const Config cfg(m_env.configPath());
    cfg.write(cfg::ShowDecimal, ShowdBDecimal->isChecked());
    cfg.write(cfg::ShowLCpeak, LCPeakCheckBox->isChecked());
    cfg.write(cfg::EarViewIcon, ShowEarAsIconRadioButton->isChecked());
    // Read as a boolean, written as the integer 0 or 1.
    cfg.ini().writeInteger(QString::fromLatin1(cfg::ChartView.section), QString::fromLatin1(cfg::ChartView.key),
                           m_chartView);
}

// QDialog's accept() and reject() both end here, so Escape saves just as OK does, and no path
// restores the old values. Saving comes before the base call, which hides the dialog and emits
// finished().
void TSettings::done(int result)
{
    writeAll();
    QDialog::done(result);
}

} // namespace kelvora
