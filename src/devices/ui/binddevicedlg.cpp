/*
 * Lets the user pair samplers with indicators and take pairs apart, working on registry indices
 * instead of the displayed names. Each show clears the choice and has FillLists rebuild three
 * lists from the registry, with a side table per list that maps rows to registry indices. Clicks
 * turn a row into an index and a "chosen" flag, and SetButtons derives both button states from
 * those flags. A bind or unbind goes through NetworkConfig, after which the lists are rebuilt and
 * the choice is dropped. Closing in whatever way saves the registry and refreshes the panel.
 */
#include "devices/ui/binddevicedlg.h"

#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "base/ui/translatecontrols.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/devicetypes.h"
#include "devices/longaddress.h"
#include "devices/networkconfig.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("BindDevicesDialog");
// Compared with the type number the registry returns; a device of another type gets no row of its
// own in the lists.
constexpr int kAudioSampler = 1;
constexpr int kAudioLevelIndicator = 2;
} // namespace

TBindDeviceDlg::TBindDeviceDlg(const AppEnvironment &env, TDeviceManager &registry, NetworkConfig &network,
                               DevicePanel &panel, UserPrompts &prompts, QWidget *parent)
    : QDialog(parent), m_env(env), m_registry(registry), m_network(network), m_panel(panel), m_prompts(prompts)
{
    setObjectName(QStringLiteral("BindDeviceDlg"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; color: #e0e0e0; }"
        "QLabel { color: #d8d8d8; }"
        "QListWidget { background: #0e0e0e; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px; }"
        "QListWidget::item:selected { background: #2f5f2f; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 24px; }"
        "QPushButton:disabled { color: #6a6a6a; border-color: #3a3a3a; }"
        "QPushButton:default { border-color: #6fbf6f; }"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    auto makeList = [this](const char *name) {
        auto *list = new QListWidget(this);
        list->setObjectName(QString::fromLatin1(name));
        list->setMinimumSize(190, 240);
        return list;
    };
    audioSamplerList = makeList("audioSamplerList");
    audioLevelIndicatorList = makeList("audioLevelIndicatorList");
    bindedList = makeList("bindedList");
    bindedList->setMinimumWidth(260);

    grid->addWidget(new QLabel(QStringLiteral("|2| Audio Sampler List:"), this), 0, 0);
    grid->addWidget(audioSamplerList, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("|4|Audio Level Indicator List"), this), 0, 1);
    grid->addWidget(audioLevelIndicatorList, 1, 1);

    BindButton = new QPushButton(QStringLiteral(">>"), this);
    BindButton->setObjectName(QStringLiteral("BindButton"));
    UnBindButton = new QPushButton(QStringLiteral("<<"), this);
    UnBindButton->setObjectName(QStringLiteral("UnBindButton"));
    for (QPushButton *b : {BindButton, UnBindButton}) {
        // Buttons in a QDialog are auto-default unless told otherwise, and a focused arrow button
        // would then take the Enter key. With this off, Enter stays with OKBtn.
        b->setAutoDefault(false);
        b->setFixedWidth(72);
    }
    auto *buttons = new QVBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(BindButton);
    buttons->addSpacing(10);
    buttons->addWidget(UnBindButton);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("|3|Binded List"), this), 0, 3);
    grid->addWidget(bindedList, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    OKBtn = new QPushButton(QStringLiteral("|5|OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    grid->addWidget(OKBtn, 2, 3, Qt::AlignRight);
    grid->setRowMinimumHeight(2, 44);

    BindButton->setEnabled(false);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BindButton, &QPushButton::clicked, this, &TBindDeviceDlg::BindButtonClick);
    connect(UnBindButton, &QPushButton::clicked, this, &TBindDeviceDlg::UnBindButtonClick);
    // itemClicked is emitted for clicks and not for changes made in code, so clearing and
    // refilling the lists does not run these handlers.
    connect(audioSamplerList, &QListWidget::itemClicked, this, &TBindDeviceDlg::audioSamplerListClick);
    connect(audioLevelIndicatorList, &QListWidget::itemClicked, this, &TBindDeviceDlg::audioLevelIndicatorListClick);
    connect(bindedList, &QListWidget::itemClicked, this, &TBindDeviceDlg::bindedListClick);

    // Creation step.
    const TTranslate tr(env);
    // The captions carry their text keys in front, such as "|2|", so the controls have to exist
    // before the dialog is handed over for translation. The window title and tooltips are no child
    // captions and are looked up one by one.
    TranslateControls(tr, kSection, this);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    BindButton->setToolTip(tr.Lookup(kSection, QStringLiteral("|7|")));
    UnBindButton->setToolTip(tr.Lookup(kSection, QStringLiteral("|8|")));
}

// The lists are filled before the base class handles the event, so the dialog appears with current
// data at each show. Subtracting half the dialog's size from the parent's centre gives the
// top-left corner: a 600 by 400 dialog over a centre at (500, 400) moves to (201, 201).
void TBindDeviceDlg::showEvent(QShowEvent *event)
{
    FormShow();
    if (QWidget *p = parentWidget())
        move(p->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TBindDeviceDlg::FormShow()
{
    // Has to be loaded before FillLists, because AddBindingRow shows this text when a device
    // cannot be read.
    m_errorText = TTranslate(m_env).Lookup(kSection, QStringLiteral("|6|"));
    ResetChoice();
    FillLists();
}

// accept() and reject() both end here, so OK, Escape and the window's close button save alike.
// There is nothing to cancel, as binds and unbinds have already been carried out.
void TBindDeviceDlg::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TBindDeviceDlg::FormClose()
{
    m_registry.SaveKVRDeviceData();
    m_panel.UpdatePanelAfterConfigChange();
}

void TBindDeviceDlg::ResetChoice()
{
    m_samplerChosen = m_indicatorChosen = m_pairChosen = false;
    SetButtons();
}

// The second block decides UnBindButton alone and can overrule the first. With a sampler and an
// indicator chosen only ">>" is on; choosing a pair as well turns ">>" off and "<<" on.
void TBindDeviceDlg::SetButtons()
{
    if (m_samplerChosen && m_indicatorChosen) {
        BindButton->setEnabled(true);
        UnBindButton->setEnabled(false);
    } else {
        BindButton->setEnabled(false);
    }
    // A chosen pair keeps ">>" off until the lists are filled again.
    if (m_pairChosen) {
        UnBindButton->setEnabled(true);
        BindButton->setEnabled(false);
    } else {
        UnBindButton->setEnabled(false);
    }
}

// Translates the list's current row into a registry index. It fails, leaving *index untouched,
// when no row is current (-1), when the row lies past the table (the eleventh item is row 10) or
// when the row is unmapped. The range test must come first, since it guards the array access.
bool TBindDeviceDlg::rowIndex(const QListWidget *list, const RowTable &table, int *index)
{
    const int row = list->currentRow();
    if (row < 0 || row >= kRowsPerList || table[static_cast<size_t>(row)] < 0)
        return false;
    *index = table[static_cast<size_t>(row)];
    return true;
}

void TBindDeviceDlg::audioSamplerListClick()
{
    if (rowIndex(audioSamplerList, m_samplerRows, &m_sampler))
        m_samplerChosen = true;
    SetButtons();
}

void TBindDeviceDlg::audioLevelIndicatorListClick()
{
    if (rowIndex(audioLevelIndicatorList, m_indicatorRows, &m_indicator))
        m_indicatorChosen = true;
    SetButtons();
}

void TBindDeviceDlg::bindedListClick()
{
    if (rowIndex(bindedList, m_pairRows, &m_pair))
        m_pairChosen = true;
    SetButtons();
}

// Gives the name, or the formatted long address for a device without one. When the registry does
// not return the device, *ok is false and the text is empty.
QString TBindDeviceDlg::displayName(int index, bool *ok) const
{
    int type = 0, sa = 0;
    QString name, location;
    qint64 longAddress = 0;
    *ok = m_registry.GetKVRDeviceData(index, &type, &name, &longAddress, &sa, &location);
    if (!*ok)
        return {};
    return name.isEmpty() ? FormatLongAddress(longAddress) : name;
}

// Walks the registry until an index is refused. Deleted devices get no row but still use up an
// index, so rows and indices drift apart: with index 1 deleted, samplers 0 and 2 stand in rows 0
// and 1. That is why the side tables are needed.
void TBindDeviceDlg::FillLists()
{
    m_filling = true;
    audioSamplerList->clear();
    audioLevelIndicatorList->clear();
    bindedList->clear();
    // A zero-initialised table would point every row at registry index 0, which is a real device,
    // so -1 marks the unmapped rows.
    m_samplerRows.fill(-1);
    m_indicatorRows.fill(-1);
    m_pairRows.fill(-1);

    int type = 0, sa = 0, low = 0, high = 0;
    QString name, location;
    qint64 longAddress = 0;
    bool deleted = false;
    for (int i = 0; m_registry.GetKVRDeviceData(i, &type, &name, &longAddress, &sa, &location, &low, &high, &deleted);
         ++i) {
        if (deleted)
            continue;
        const QString text = name.isEmpty() ? FormatLongAddress(longAddress) : name;
        bool bound = false;
        qint64 partner = 0;
        // A failed query counts as unbound, so the device is still offered for binding.
        const bool isBound = m_registry.GetDeviceBinding(i, &bound, &partner) && bound;
        // A bound sampler appears only as part of a pair. A bound indicator gets no row here,
        // because its sampler's pass adds the pair; this keeps a pair from being listed twice.
        if (type == kAudioSampler) {
            if (isBound) {
                // The first device that has the partner's short address; a
                // partner that is no longer known leaves the sampler unlisted.
                int s = 0;
                for (int j = 0; m_registry.GetShortAddress(j, &s); ++j) {
                    if (s == partner) {
                        AddBindingRow(i, j);
                        break;
                    }
                }
            } else {
                AddSamplerRow(i, text);
            }
        } else if (type == kAudioLevelIndicator && !isBound) {
            AddIndicatorRow(i, text);
        }
    }
    m_filling = false;
}

// The item is appended first, so its row is the new count minus one and matches the table slot
// written below. Rows 0 to 9 are mapped; from row 10 on there is no slot, and the warning appears
// once for each such item.
void TBindDeviceDlg::addRow(QListWidget *list, RowTable &table, int index, const QString &text,
                            const QString &warning)
{
    list->addItem(text);
    const int row = list->count() - 1;
    if (row >= kRowsPerList)
        m_prompts.information(warning);
    else
        table[static_cast<size_t>(row)] = index;
}

void TBindDeviceDlg::AddSamplerRow(int index, const QString &text)
{
    addRow(audioSamplerList, m_samplerRows, index, text, QStringLiteral("To many Audio Samplers to show"));
}

void TBindDeviceDlg::AddIndicatorRow(int index, const QString &text)
{
    addRow(audioLevelIndicatorList, m_indicatorRows, index, text, QStringLiteral("To many Displays to show"));
}

// A device that cannot be read leads to a message and an empty name, but the row is still added.
// The table keeps the sampler's index alone, since unbindDevice finds the partner from the
// sampler.
void TBindDeviceDlg::AddBindingRow(int samplerIndex, int indicatorIndex)
{
    bool ok = false;
    const QString sampler = displayName(samplerIndex, &ok);
    if (!ok)
        m_prompts.information(m_errorText);
    const QString indicator = displayName(indicatorIndex, &ok);
    if (!ok)
        m_prompts.information(m_errorText);
    addRow(bindedList, m_pairRows, samplerIndex, sampler + QStringLiteral(" -> ") + indicator,
           QStringLiteral("To many binded devices to show"));
}

void TBindDeviceDlg::BindButtonClick()
{
    // The same conditions that enable ">>" are tested again, because this public method can also
    // be called without the button.
    if (!m_samplerChosen || !m_indicatorChosen || m_pairChosen)
        return;
    // Stores the partners' short addresses on both and sends sampler first.
    if (!m_network.bindDevices(m_sampler, m_indicator))
        m_prompts.information(m_errorText);
    // The rebuild also follows a failed bind, so the lists show what the registry really holds.
    // The choice has to be dropped with it: the kept indices belong to rows that have just been
    // cleared.
    FillLists();
    ResetChoice();
}

void TBindDeviceDlg::UnBindButtonClick()
{
    if (!m_pairChosen)
        return;
    // Clears both partners and sends the sampler with no partner (0xFFFF).
    m_network.unbindDevice(m_pair);
    FillLists();
    ResetChoice();
}

} // namespace kelvora
