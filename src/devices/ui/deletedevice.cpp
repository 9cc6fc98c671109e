/*
 * Lets the user pick one registry device and have it deleted, working only with registry indices
 * behind the visible rows. Each showing starts a deletion session with begin() and fills the list;
 * a row click stores the chosen index and enables the delete button. The button hands that index
 * to the deletion core and refills the list on success. Closing calls finish(), so begin() and
 * finish() bracket one showing of the dialog. The list and m_rowIndex are filled together and must
 * stay in step.
 */
#include "devices/ui/deletedevice.h"

#include "base/ttranslate.h"
#include "base/ui/translatecontrols.h"
#include "base/userprompts.h"
#include "devices/devicedeletion.h"
#include "devices/devicemanager.h"
#include "devices/longaddress.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("DeleteDeviceDialog");
} // namespace

TDeleteDevice::TDeleteDevice(const AppEnvironment &env, TDeviceManager &registry, DeviceDeletion &deletion,
                             UserPrompts &prompts, QWidget *parent)
    : QDialog(parent), m_registry(registry), m_deletion(deletion), m_prompts(prompts)
{
    setObjectName(QStringLiteral("DeleteDevice"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; color: #e0e0e0; }"
        "QListWidget { background: #0e0e0e; color: #f0f0f0; border: 1px solid #4a4a4a; padding: 3px; }"
        "QListWidget::item:selected { background: #5f2f2f; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 24px; }"
        "QPushButton:disabled { color: #6a6a6a; border-color: #3a3a3a; }"
        "QPushButton:default { border-color: #6fbf6f; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 14);
    layout->setSpacing(10);
    DeviceListBox = new QListWidget(this);
    DeviceListBox->setObjectName(QStringLiteral("DeviceListBox"));
    DeviceListBox->setMinimumSize(300, 260);
    layout->addWidget(DeviceListBox, 1);

    auto *buttons = new QHBoxLayout();
    DeleteButton = new QPushButton(QStringLiteral("|2|Delete"), this);
    DeleteButton->setObjectName(QStringLiteral("DeleteButton"));
    // Without auto-default, Enter does not press this button even when it has the focus; it goes
    // to OK, the default button.
    DeleteButton->setAutoDefault(false);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    buttons->addWidget(DeleteButton);
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    layout->addLayout(buttons);

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(DeleteButton, &QPushButton::clicked, this, &TDeleteDevice::DeleteButtonClick);
    connect(DeviceListBox, &QListWidget::itemClicked, this, &TDeleteDevice::DeviceListBoxClick);

    // Creation step.
    const TTranslate tr(env);
    TranslateControls(tr, kSection, this);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    // Both texts are looked up once here and passed to the deletion core with each request.
    m_question = tr.Lookup(kSection, QStringLiteral("|3|"));
    m_questionCaption = tr.Lookup(kSection, QStringLiteral("|4|"));
    DeleteButton->setEnabled(false);
}

void TDeleteDevice::showEvent(QShowEvent *event)
{
    FormShow();
    if (QWidget *p = parentWidget())
        move(p->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TDeleteDevice::FormShow()
{
    m_deletion.begin();
    m_chosen = -1;
    DeleteButton->setEnabled(false);
    FillDeleteList();
}

// Accepting, rejecting and closing the window all end here, so the session is finished whichever
// way the user leaves, and before the dialog reports its result.
void TDeleteDevice::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TDeleteDevice::FormClose()
{
    m_deletion.finish();
}

// Deleted entries are skipped, so rows and registry indices drift apart: with entries 0, 1 and 2
// and entry 1 deleted, m_rowIndex is {0, 2} and row 1 means device 2. A nameless device is listed
// by its formatted address.
void TDeleteDevice::FillDeleteList()
{
    DeviceListBox->clear();
    m_rowIndex.clear();
    int type = 0, sa = 0, low = 0, high = 0;
    QString name, location;
    qint64 longAddress = 0;
    bool deleted = false;
    for (int i = 0; m_registry.GetKVRDeviceData(i, &type, &name, &longAddress, &sa, &location, &low, &high, &deleted);
         ++i) {
        if (deleted)
            continue;
        DeviceListBox->addItem(name.isEmpty() ? FormatLongAddress(longAddress) : name);
        // The check comes after adding, so exactly kMaxDevices rows pass without a message. The
        // row beyond that gets no index, and a click on it is ignored.
        if (DeviceListBox->count() > TDeviceManager::kMaxDevices) {
            m_prompts.information(QStringLiteral("To many devices to show"));
            break;
        }
        m_rowIndex << i;
    }
}

void TDeleteDevice::DeviceListBoxClick()
{
    const int row = DeviceListBox->currentRow();
    if (row < 0 || row >= m_rowIndex.size())
        return;
    m_chosen = m_rowIndex[row];
    DeleteButton->setEnabled(true);
}

void TDeleteDevice::DeleteButtonClick()
{
    if (m_chosen < 0)
        return;
    // A false result keeps the choice and the enabled button, so the user can press again.
    if (!m_deletion.deleteDevice(m_chosen, m_question, m_questionCaption))
        return;
    // The choice is dropped before the refill because the rows are renumbered.
    m_chosen = -1;
    DeleteButton->setEnabled(false);
    FillDeleteList();
}

} // namespace kelvora
