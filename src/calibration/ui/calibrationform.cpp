/*
 * Builds the calibration dialog and keeps it in step with the procedure behind it. Button clicks
 * and list choices go straight to the procedure; its changed() signal comes back to refresh(),
 * which redraws everything from the procedure's getters. The form therefore keeps no calibration
 * state of its own, just a flag that tells its own list updates from the user's. Showing the
 * dialog starts the procedure's session and done() ends it, so the procedure must outlive the
 * form.
 */
#include "calibration/ui/calibrationform.h"

#include "base/ttranslate.h"
#include "base/ui/translatecontrols.h"
#include "calibration/calibrationprocedure.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("CalibrationDialog");
using Step = CalibrationProcedure::Step;
} // namespace

// The order matters: controls are created with their keyed texts, then translated, then connected,
// and refresh() fills in the state last. A control with a keyed text added after the translation
// step would keep its raw caption.
TCalibrationForm::TCalibrationForm(const AppEnvironment &env, CalibrationProcedure &procedure, QWidget *parent)
    : QDialog(parent), m_proc(procedure)
{
    setObjectName(QStringLiteral("CalibrationForm"));
    setModal(true);
    setMinimumWidth(560);
    // Dark like the other dialogs; each step line takes its colour from its state.
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; color: #e0e0e0; }"
        "QLabel { color: #d8d8d8; }"
        "QGroupBox { color: #d8d8d8; border: 1px solid #3a3a3a; margin-top: 14px; padding: 10px 8px 6px 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QLabel[step=\"later\"] { color: #686868; }"
        "QLabel[step=\"done\"] { color: #d8d8d8; }"
        "QLabel[step=\"current\"] { color: #ffffff; font-weight: bold; }"
        "QLabel[step=\"success\"] { color: #6fa8ff; font-weight: bold; }"
        "QLabel[step=\"error\"] { color: #ff6b5b; font-weight: bold; }"
        "#CalibrationdBLevelLabel { color: #9fd89f; }"
        "QComboBox { background: #0e0e0e; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px 6px; }"
        "QComboBox:disabled { color: #6a6a6a; border-color: #2e2e2e; }"
        "QComboBox QAbstractItemView { background: #0e0e0e; color: #f0f0f0; selection-background-color: #2f5f2f; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 18px; }"
        "QPushButton:hover { background: #333333; }"
        "QPushButton:disabled { color: #666666; border-color: #2e2e2e; }"
        "QPushButton:default { border-color: #6fbf6f; }"));

    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(16, 16, 16, 16);
    top->setSpacing(12);

    auto *samplerLabel = new QLabel(QStringLiteral("|2| Audio Sampler to calibrate"), this);
    top->addWidget(samplerLabel);
    SamplerComboBox = new QComboBox(this);
    SamplerComboBox->setObjectName(QStringLiteral("SamplerComboBox"));
    SamplerComboBox->setMinimumContentsLength(28);
    samplerLabel->setBuddy(SamplerComboBox);
    top->addWidget(SamplerComboBox);

    auto *buttons = new QHBoxLayout();
    StartButton = new QPushButton(QStringLiteral("|3|Start"), this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    StopButton = new QPushButton(QStringLiteral("|4|Stop"), this);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    DefaultButton = new QPushButton(QStringLiteral("|5|Default"), this);
    DefaultButton->setObjectName(QStringLiteral("DefaultButton"));
    for (QPushButton *b : {StartButton, StopButton, DefaultButton}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press the focused one. With this off, Enter goes to OK, the default button.
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    top->addLayout(buttons);

    StatusGroupBox = new QGroupBox(QStringLiteral("|7|Calibration Status"), this);
    auto *grid = new QGridLayout(StatusGroupBox);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < 5; ++i) {
        StepLabels[i] = new QLabel(StatusGroupBox);
        // The first four labels are numbered from 1, and the fifth takes the number of its text:
        // index 2 becomes StepLabel3, index 4 becomes StepLabel6.
        StepLabels[i]->setObjectName(QStringLiteral("StepLabel%1").arg(i < 4 ? i + 1 : 6));
        StepLabels[i]->setWordWrap(true);
        grid->addWidget(StepLabels[i], i, 0);
    }
    // Room for a result message of two lines, so a long one is never cut.
    QFont bold = StepLabels[4]->font();
    // Measured in bold because the success and error styles draw the message in bold, which can be
    // wider and taller.
    bold.setBold(true);
    StepLabels[4]->setMinimumHeight(2 * QFontMetrics(bold).lineSpacing() + 2);
    StepLabels[4]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The loop has already placed this label in one column; adding it again moves it, so that the
    // message spans both columns.
    grid->addWidget(StepLabels[4], 4, 0, 1, 2);
    RemainingLabel = new QLabel(StatusGroupBox);
    RemainingLabel->setObjectName(QStringLiteral("RemainingLabel"));
    RemainingLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed minimum keeps the step texts from shifting when the countdown goes from 10 to 9 or
    // is blank.
    RemainingLabel->setMinimumWidth(30);
    // Row 2 is the measuring step and row 3 the correcting step, so each counter stands beside the
    // step it belongs to.
    grid->addWidget(RemainingLabel, 2, 1);
    CorrectionsLabel = new QLabel(StatusGroupBox);
    CorrectionsLabel->setObjectName(QStringLiteral("CorrectionsLabel"));
    CorrectionsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(CorrectionsLabel, 3, 1);

    CalibrationdBLevelLabel = new QLabel(StatusGroupBox);
    CalibrationdBLevelLabel->setObjectName(QStringLiteral("CalibrationdBLevelLabel"));
    CalibrationdBLevelLabel->setAlignment(Qt::AlignCenter);
    QFont big = CalibrationdBLevelLabel->font();
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    CalibrationdBLevelLabel->setFont(big);
    // Taken after setFont(), so the height is that of the enlarged font.
    CalibrationdBLevelLabel->setMinimumHeight(CalibrationdBLevelLabel->fontMetrics().height() + 12);
    grid->addWidget(CalibrationdBLevelLabel, 5, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    top->addWidget(StatusGroupBox, 1);

    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    OKButton = new QPushButton(QStringLiteral("|6|OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    OKButton->setMinimumWidth(90);
    bottom->addWidget(OKButton);
    top->addLayout(bottom);

    const TTranslate tr(env);
    // The window title is looked up separately from the controls, and its key is taken off by hand
    // in case the text still carries it.
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|Calibration")).remove(QStringLiteral("|1|")));
    TranslateControls(tr, kSection, this);

    // Index changes made by refresh() must not reach select(), or redrawing the list would act
    // like a choice by the user.
    connect(SamplerComboBox, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_filling)
            m_proc.select(i);
    });
    connect(StartButton, &QPushButton::clicked, this, [this] { m_proc.start(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { m_proc.stop(); });
    connect(DefaultButton, &QPushButton::clicked, this, [this] { m_proc.defaults(); });
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_proc, &CalibrationProcedure::changed, this, &TCalibrationForm::refresh);
    // Changes announced before the connection was made have been missed, so the present state is
    // fetched once here.
    refresh();
}

void TCalibrationForm::showEvent(QShowEvent *event)
{
    // Called before the base class, so names, selection and texts are in place when the dialog
    // appears.
    m_proc.show();
    QDialog::showEvent(event);
}

void TCalibrationForm::done(int result)
{
    // However the dialog closes, the calibration ends with it.
    m_proc.close();
    // The base class hides the dialog and emits finished(), so whoever listens finds the
    // calibration already closed.
    QDialog::done(result);
}

// Redraws everything on each call and keeps nothing from the last one, so it may be called at any
// time and in any state of the procedure.
void TCalibrationForm::refresh()
{
    {
        m_filling = true;
        // Blocks the list's signals to the end of this scope, while clear(), addItems() and
        // setCurrentIndex() each may change the index.
        const QSignalBlocker block(SamplerComboBox);
        QStringList shown;
        for (int i = 0; i < SamplerComboBox->count(); ++i)
            shown << SamplerComboBox->itemText(i);
        // Refilled just when the names differ; otherwise every announced change would rebuild the
        // list, even while the user has it open.
        if (shown != m_proc.samplerNames()) {
            SamplerComboBox->clear();
            SamplerComboBox->addItems(m_proc.samplerNames());
        }
        // Set after the refill, which resets the index. With no samplers, index 0 is out of range
        // and nothing is selected.
        SamplerComboBox->setCurrentIndex(m_proc.selected());
        m_filling = false;
    }
    const bool any = !m_proc.samplerNames().isEmpty();
    SamplerComboBox->setEnabled(m_proc.samplerListEnabled() && any);
    StartButton->setEnabled(!m_proc.stopEnabled() && any);
    StopButton->setEnabled(m_proc.stopEnabled());
    // Depends on there being a sampler and not on a run, so Default stays available while Start is
    // disabled.
    DefaultButton->setEnabled(any);

    // Steps reached in the text colour, the current one in bold, the rest grey.
    auto setState = [](QLabel *label, const char *state) {
        // Repolishing is costly and most refreshes leave a label's state as it was.
        if (label->property("step").toString() == QLatin1String(state))
            return;
        label->setProperty("step", QLatin1String(state));
        // A style sheet rule on a dynamic property is not evaluated again when the property
        // changes; without this pair the label would keep its old colour.
        label->style()->unpolish(label);
        label->style()->polish(label);
    };
    // The enum counts from 1 in the order of the rows, so it can be compared with n below.
    const int current = static_cast<int>(m_proc.step());
    const Step steps[4] = {Step::Idle, Step::Started, Step::Measuring, Step::Correcting};
    for (int i = 0; i < 4; ++i) {
        const int n = i + 1;
        const bool dimmed = steps[i] == Step::Measuring && m_proc.measuringDimmed() && current == n;
        StepLabels[i]->setText(m_proc.stepText(steps[i]));
        // While measuring (current 3) without a result, rows 1 and 2 are done, row 3 is current
        // and row 4 is later. Going back from correcting to measuring greys row 4 again. Dimming
        // is tested first and so outweighs a result; otherwise a result turns the current row to
        // done, leaving the emphasis to the result line.
        setState(StepLabels[i], n > current || dimmed                 ? "later"
                                : n == current && !m_proc.hasResult() ? "current"
                                                                      : "done");
    }
    // Blank outside measuring and once a result stands, since a countdown would then suggest that
    // more levels are awaited.
    RemainingLabel->setText(m_proc.step() == Step::Measuring && !m_proc.hasResult()
                                ? QString::number(m_proc.remaining())
                                : QString());
    // Zero is left blank; the number of corrections made stays visible beside the result.
    CorrectionsLabel->setText(m_proc.corrections() > 0 ? QString::number(m_proc.corrections()) : QString());
    // The result on the last step's line: blue for success, red otherwise.
    StepLabels[4]->setText(m_proc.resultText());
    setState(StepLabels[4], !m_proc.hasResult()    ? "later"
                            : m_proc.resultIsError() ? "error"
                                                     : "success");
    CalibrationdBLevelLabel->setText(m_proc.levelText().isEmpty() ? QStringLiteral("- dB")
                                                                  : m_proc.levelText() + QStringLiteral(" dB"));
}

} // namespace kelvora
