/*
 * Shows the registry's devices in a list and, for the chosen one, the fields its type calls for,
 * and writes edits back while the dialog is open. FillDeviceList builds the rows with m_rowIndex
 * as their map to registry indices; ListBox1Click loads one device and notes its index in m_shown,
 * which is -1 when no device is shown and then blocks the field writes. Name, location, e-mail and
 * alarm count go straight to the registry, while alarm levels are checked and go through
 * NetworkConfig. Closing flushes the edited fields first, then saves the registry and refreshes
 * the panel.
 */
#include "devices/ui/configdevices.h"

#include "base/clock.h"
#include "base/datetimetext.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "base/ui/translatecontrols.h"
#include "devices/calibrationdates.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/devicetypes.h"
#include "devices/longaddress.h"
#include "devices/networkconfig.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

namespace kelvora {

namespace {
const QString kSection = QStringLiteral("ConfigDeviceDialog");

// The colour is part of the resource name: "yellow" loads ":/images/ear_yellow.svg". The label is
// fixed at the requested size, so the row keeps its layout even if the pixmap comes out smaller.
QLabel *picture(const char *colour, int w, int h, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setPixmap(QIcon(QStringLiteral(":/images/ear_%1.svg").arg(QLatin1String(colour))).pixmap(w, h));
    l->setFixedSize(w, h);
    return l;
}
} // namespace

TConfigDevices::TConfigDevices(const AppEnvironment &env, TDeviceManager &registry, NetworkConfig &network,
                               DevicePanel &panel, UserPrompts &prompts, QWidget *parent)
    : QDialog(parent), m_env(env), m_registry(registry), m_network(network), m_panel(panel), m_prompts(prompts)
{
    setObjectName(QStringLiteral("ConfigDevices"));
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; color: #e0e0e0; }"
        "QLabel { color: #d8d8d8; }"
        "QLabel[value=\"true\"] { color: #ffffff; font-weight: bold; }"
        "QListWidget, QLineEdit, QSpinBox, QComboBox, QDateEdit, QTimeEdit { background: #0e0e0e; color: #f0f0f0;"
        " border: 1px solid #4a4a4a; padding: 3px; }"
        "QListWidget::item:selected { background: #2f5f2f; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 24px; }"
        "QPushButton:default { border-color: #6fbf6f; }"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);

    auto *devicesLabel = new QLabel(QStringLiteral("|2|Devices"), this);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setMinimumWidth(200);
    grid->addWidget(devicesLabel, 0, 0);
    grid->addWidget(ListBox1, 1, 0, 11, 1);

    auto *details = new QGridLayout();
    details->setHorizontalSpacing(10);
    details->setVerticalSpacing(8);
    grid->addLayout(details, 1, 1, 11, 1);
    int row = 0;
    // Builds one detail row: caption and field share a holder widget, so hiding the holder hides
    // the whole row. Each holder is added to m_details, which hideDetails goes through, and is
    // handed out through rowHolder when the caller shows it by device type. The returned layout
    // lets callers append more widgets to the row. The counter is captured by reference and moves
    // on with each call.
    auto addRow = [&](const QString &caption, QWidget *field, QWidget **rowHolder) {
        auto *holder = new QWidget(this);
        auto *h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto *label = new QLabel(caption, holder);
        label->setMinimumWidth(110);
        h->addWidget(label);
        field->setParent(holder);
        h->addWidget(field, 1);
        details->addWidget(holder, row++, 0);
        m_details << holder;
        if (rowHolder)
            *rowHolder = holder;
        return h;
    };

    DeviceTypeLabel = new QLabel(this);
    // This dynamic property is what the style sheet's QLabel[value="true"] rule selects, giving
    // read-only values their bold white text.
    DeviceTypeLabel->setProperty("value", true);
    addRow(QStringLiteral("|3|Type"), DeviceTypeLabel, &m_typeRow);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    NameEdit->setMaxLength(20);
    addRow(QStringLiteral("|4|Name"), NameEdit, &m_nameRow);
    LocationEdit = new QLineEdit(this);
    LocationEdit->setObjectName(QStringLiteral("LocationEdit"));
    LocationEdit->setMaxLength(20);
    addRow(QStringLiteral("|5|Location"), LocationEdit, &m_locationRow);
    LongAddrValueLabel = new QLabel(this);
    LongAddrValueLabel->setProperty("value", true);
    LongAddrValueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addRow(QStringLiteral("|15|LongAddr"), LongAddrValueLabel, &m_addrRow);

    AlarmLowEdit = new QLineEdit(this);
    AlarmLowEdit->setObjectName(QStringLiteral("AlarmLowEdit"));
    // Three characters match the upper limit of 999 that alarmExit accepts.
    AlarmLowEdit->setMaxLength(3);
    AlarmLowEdit->setFixedWidth(60);
    QWidget *lowRow = nullptr;
    QHBoxLayout *lowLayout = addRow(QStringLiteral("|6|Alarm Low"), AlarmLowEdit, &lowRow);
    // Item 1 of the row is the field, which addRow gave all the spare width. The edit has a fixed
    // width, so its stretch is taken back and the one added at the end keeps edit and picture
    // together on the left.
    lowLayout->setStretch(1, 0);
    lowLayout->addWidget(picture("yellow", 22, 28, lowRow));
    lowLayout->addStretch(1);
    m_alarmRow << lowRow;

    AlarmHighEdit = new QLineEdit(this);
    AlarmHighEdit->setObjectName(QStringLiteral("AlarmHighEdit"));
    AlarmHighEdit->setMaxLength(3);
    AlarmHighEdit->setFixedWidth(60);
    QWidget *highRow = nullptr;
    QHBoxLayout *highLayout = addRow(QStringLiteral("|7|Alarm High"), AlarmHighEdit, &highRow);
    highLayout->setStretch(1, 0);
    highLayout->addWidget(picture("red", 22, 28, highRow));
    m_alarmRow << highRow;
    AlarmHighCountUpDown = new QSpinBox(highRow);
    AlarmHighCountUpDown->setObjectName(QStringLiteral("AlarmHighCountUpDown"));
    // The same limits of 1 and 59 are applied again when the count is read from and written to the
    // registry; the three places have to agree.
    AlarmHighCountUpDown->setRange(1, 59);
    AlarmHighCountUpDown->setValue(1);
    AlarmHighCountUpDown->setFixedWidth(64);
    auto *countLabel = new QLabel(QStringLiteral("|21|Alarm count"), highRow);
    highLayout->addSpacing(12);
    highLayout->addWidget(countLabel);
    highLayout->addWidget(AlarmHighCountUpDown);
    highLayout->addStretch(1);
    // Kept apart from m_alarmRow because the count depends on the type's alarmMail flag and the
    // row around it on alarmThresholds. As children of the high-alarm row, the two widgets can be
    // seen only while that row is shown.
    m_countRow << countLabel << AlarmHighCountUpDown;

    EmailEdit = new QLineEdit(this);
    EmailEdit->setObjectName(QStringLiteral("EmailEdit"));
    EmailEdit->setMaxLength(100);
    EmailEdit->setPlaceholderText(QStringLiteral("name@example.com"));
    addRow(QStringLiteral("|20|Alarm e-mail"), EmailEdit, &m_emailRow);

    BindedToValueLabel = new QLabel(this);
    BindedToValueLabel->setProperty("value", true);
    addRow(QStringLiteral("|14|Binded To"), BindedToValueLabel, &m_bindRow);

    LastCalibrationLabel = new QLabel(this);
    LastCalibrationLabel->setObjectName(QStringLiteral("LastCalibrationLabel"));
    LastCalibrationLabel->setProperty("value", true);
    addRow(QStringLiteral("|22|Last calibrated"), LastCalibrationLabel, &m_calibrationRow);

    ReadoutLevelCombo = new QComboBox(this);
    ReadoutLevelCombo->setObjectName(QStringLiteral("ReadoutLevelCombo"));
    ReadoutLevelCombo->setEditable(true);
    // Offers 115, 110 and so on down to 40, sixteen entries. The box is editable, so other levels
    // can be typed in, and WheelLevel reads the text rather than the entry.
    for (int v = 115; v >= 40; v -= 5)
        ReadoutLevelCombo->addItem(QString::number(v));
    ReadoutLevelCombo->setEditText(QStringLiteral("60"));
    QWidget *levelRow = nullptr;
    addRow(QStringLiteral("|18|Level dB(A)"), ReadoutLevelCombo, &levelRow);
    m_readoutRow << levelRow;
    ReadoutDatePicker = new QDateEdit(this);
    ReadoutDatePicker->setCalendarPopup(true);
    QWidget *timeRow = nullptr;
    QHBoxLayout *timeLayout = addRow(QStringLiteral("|19|Time"), ReadoutDatePicker, &timeRow);
    ReadoutTimePicker = new QTimeEdit(timeRow);
    ReadoutTimePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    timeLayout->addWidget(ReadoutTimePicker, 1);
    m_readoutRow << timeRow;
    QWidget *helpRow = nullptr;
    auto *readoutHelp = new QLabel(QStringLiteral(
        "|24|Level dB(A): the level set on the meter's wheel while it recorded. Time: when the recording "
        "ended (the last minute in the meter). Both put the meter's one-minute levels at the right level and "
        "time."), this);
    readoutHelp->setObjectName(QStringLiteral("ReadoutHelpLabel"));
    readoutHelp->setWordWrap(true);
    readoutHelp->setProperty("help", true);
    addRow(QString(), readoutHelp, &helpRow);
    m_readoutRow << helpRow;
    // The counter now stands at 12, one past the last of the twelve rows. Giving that empty grid
    // row the spare height keeps the visible rows packed at the top when others are hidden.
    details->setRowStretch(row, 1);

    OKBtn = new QPushButton(QStringLiteral("|8|OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    grid->addWidget(OKBtn, 12, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    setMinimumSize(640, 430);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Clearing the list and setting its current row also emit this signal. While m_filling is set
    // they are ignored, and FillDeviceList loads the details itself once the list is complete.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        if (!m_filling)
            ListBox1Click();
    });
    // textEdited is emitted for the user's typing and not for setText, so loading a device into
    // the fields does not mark them as changed.
    connect(NameEdit, &QLineEdit::textEdited, this, [this] { m_nameChanged = true; });
    connect(LocationEdit, &QLineEdit::textEdited, this, [this] { m_locationChanged = true; });
    // editingFinished comes with Enter or the loss of focus. The dialog can close before either,
    // which is why done writes changed fields once more.
    connect(NameEdit, &QLineEdit::editingFinished, this, &TConfigDevices::NameEditExit);
    connect(LocationEdit, &QLineEdit::editingFinished, this, &TConfigDevices::LocationEditExit);
    // The address is written with each keystroke, so it needs neither a changed flag nor a step in
    // done.
    connect(EmailEdit, &QLineEdit::textEdited, this, [this](const QString &t) {
        if (m_shown >= 0)
            m_registry.SetAlarmEmail(m_shown, t);
    });
    connect(AlarmHighCountUpDown, &QSpinBox::valueChanged, this, &TConfigDevices::AlarmHighCountEditChange);
    connect(ReadoutDatePicker, &QDateEdit::dateChanged, this, [this](QDate d) { m_pickedDate = d; });
    // The alarm edits need events that their signals do not give: each key before it takes effect,
    // and the moments focus comes and goes.
    AlarmLowEdit->installEventFilter(this);
    AlarmHighEdit->installEventFilter(this);

    // Creation step.
    const TTranslate tr(env);
    TranslateControls(tr, kSection, this);
    setWindowTitle(tr.Lookup(kSection, QStringLiteral("|1|")));
    hideDetails();
}

// An allow list: digits, function keys, modifiers and the keys for moving and deleting. Letters,
// the minus sign and punctuation are not on it, so a level cannot be typed as negative or with
// decimals.
bool TConfigDevices::alarmKeyAllowed(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return true;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return true;
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
    case Qt::Key_Backspace: case Qt::Key_Clear: case Qt::Key_CapsLock: case Qt::Key_Escape:
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End: case Qt::Key_Home:
    case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down:
    case Qt::Key_Insert: case Qt::Key_Delete: case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// Decides whether a key press may reach the edit. False means that the user has been told and the
// field was set back to its remembered text; eventFilter then swallows the key.
bool TConfigDevices::alarmEditKeyDown(QLineEdit *edit, int key, Qt::KeyboardModifiers mods)
{
    // Digits from the numeric keypad carry this flag. Left in, it would make a plain keypad 5 look
    // like a key with a modifier and have it refused.
    mods &= ~Qt::KeypadModifier;
    const bool modifierKey = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt
                             || key == Qt::Key_Meta;
    if (mods == Qt::AltModifier || mods == Qt::ControlModifier)
        return true; // shortcuts such as Ctrl+V go through unfiltered
    // Any other modifier refuses the key even if the key alone is on the allow list: Home passes,
    // Shift+Home does not. Pressing the modifier key itself is exempt, or merely holding Shift
    // would bring up the message.
    if (mods != Qt::NoModifier && !modifierKey) {
        m_prompts.information(m_texts.value(QStringLiteral("|13|")));
        edit->setText(m_lastAccepted.value(edit));
        return false;
    }
    if (alarmKeyAllowed(key)) {
        // Taken before the edit has handled the key, so the remembered text does not yet contain
        // it.
        m_lastAccepted[edit] = edit->text();
        return true;
    }
    m_prompts.information(m_texts.value(QStringLiteral("|13|")));
    edit->setText(m_lastAccepted.value(edit));
    return false;
}

// Returning true stops an event, which happens here only for refused keys; everything else goes on
// to the base class and the edit. Focus or a mouse press marks the field as touched and remembers
// its text, and losing focus starts the check and storage of the level.
bool TConfigDevices::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (edit && (edit == AlarmLowEdit || edit == AlarmHighEdit)) {
        if (event->type() == QEvent::KeyPress) {
            auto *ke = static_cast<QKeyEvent *>(event);
            if (!alarmEditKeyDown(edit, ke->key(), ke->modifiers()))
                return true;
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
            m_lastAccepted[edit] = edit->text();
            (edit == AlarmLowEdit ? m_lowTouched : m_highTouched) = true;
        } else if (event->type() == QEvent::FocusOut) {
            if (edit == AlarmLowEdit)
                AlarmLowEditExit();
            else
                AlarmHighEditExit();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TConfigDevices::hideDetails()
{
    for (QWidget *w : std::as_const(m_details))
        w->hide();
}

// The texts have to be looked up before FillDeviceList, whose call of ListBox1Click reads the
// type's text from m_texts. The flags are cleared so that edits from an earlier showing do not
// count in this one.
void TConfigDevices::showEvent(QShowEvent *event)
{
    const TTranslate tr(m_env);
    m_texts.clear();
    for (const char *k : {"|12|", "|13|", "|23|"})
        m_texts.insert(QLatin1String(k), tr.Lookup(kSection, QLatin1String(k)));
    for (const DeviceType &t : kDeviceTypes)
        m_texts.insert(QLatin1String(t.typeTextKey), tr.Lookup(kSection, QLatin1String(t.typeTextKey)));
    m_nameChanged = m_locationChanged = m_lowTouched = m_highTouched = false;
    hideDetails();
    FillDeviceList();
    if (QWidget *p = parentWidget())
        move(p->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

// Rebuilds the list and picks the row to open with. The device whose long address equals
// m_preselect is chosen, but each nameless device moves m_preselect to itself, so the last
// nameless one listed wins: of a named device and two nameless ones, row 2 is selected. With no
// match select stays -1 and no details are shown.
void TConfigDevices::FillDeviceList()
{
    m_filling = true;
    ListBox1->clear();
    m_rowIndex.clear();
    int select = -1;
    const TDeviceManager &reg = m_registry;
    int type = 0, sa = 0;
    QString name, location;
    qint64 longAddress = 0;
    bool deleted = false;
    for (int i = 0; reg.GetKVRDeviceData(i, &type, &name, &longAddress, &sa, &location, nullptr, nullptr, &deleted);
         ++i) {
        if (deleted)
            continue;
        QString text = name;
        if (name.isEmpty()) {
            text = FormatLongAddress(longAddress);
            m_preselect = longAddress;
        }
        if (ListBox1->count() >= TDeviceManager::kMaxDevices) {
            m_prompts.information(QStringLiteral("To many devices to show"));
            break;
        }
        ListBox1->addItem(text);
        // Deleted devices are skipped but keep their registry index, so a row number cannot serve
        // as an index: with device 1 deleted, rows 0 and 1 stand for indices 0 and 2.
        m_rowIndex << i;
        if (longAddress == m_preselect)
            select = ListBox1->count() - 1;
    }
    ListBox1->setCurrentRow(select);
    m_filling = false;
    // Called directly because the signal was held back during the fill, and because setting the
    // row emits nothing when the row stays the same, as with -1 on an empty list.
    ListBox1Click();
}

// Starts from a blank state, with the details hidden and m_shown at -1, so that each early return
// leaves no device open for writing. The fields are loaded first, and the type's entry then
// decides which rows appear.
void TConfigDevices::ListBox1Click()
{
    hideDetails();
    m_shown = -1;
    const int row = ListBox1->currentRow();
    if (row < 0 || row >= m_rowIndex.size())
        return;
    const int index = m_rowIndex[row];
    const TDeviceManager &reg = m_registry;
    int type = 0, sa = 0, low = 0, high = 0;
    QString name, location;
    qint64 longAddress = 0;
    if (!reg.GetKVRDeviceData(index, &type, &name, &longAddress, &sa, &location, &low, &high))
        return;
    m_shown = index;
    NameEdit->setText(name);
    LocationEdit->setText(location);
    LongAddrValueLabel->setText(FormatLongAddress(longAddress));
    AlarmLowEdit->setText(QString::number(low));
    AlarmHighEdit->setText(QString::number(high));
    {
        // setValue emits valueChanged, and m_shown already names this device. Without the blocker,
        // just displaying it could write the clamped count back: a stored 0 is shown as 1 and a
        // stored 75 as 59.
        const QSignalBlocker block(AlarmHighCountUpDown);
        AlarmHighCountUpDown->setValue(qBound(1, reg.GetAlarmLevelHighCount(index), 59));
    }
    EmailEdit->setText(reg.GetAlarmEmail(index));

    const DeviceType *t = deviceType(type);
    if (!t) {
        // The fields already hold this device's values, but with no type entry its rows stay
        // hidden. Taking m_shown back keeps later exits and done from writing to it.
        m_shown = -1;
        m_prompts.information(QStringLiteral("Config Device - Unknown Device"));
        return;
    }
    DeviceTypeLabel->setText(m_texts.value(QLatin1String(t->typeTextKey)));
    for (QWidget *w : {m_typeRow, m_nameRow, m_locationRow, m_addrRow})
        w->show();
    m_emailRow->setVisible(t->alarmMail);
    for (QWidget *w : std::as_const(m_alarmRow))
        w->setVisible(t->alarmThresholds);
    for (QWidget *w : std::as_const(m_countRow))
        w->setVisible(t->alarmMail);
    for (QWidget *w : std::as_const(m_readoutRow))
        w->setVisible(t->recordingReadout);
    if (t->recordingReadout) {
        const QDateTime now = Clock::now();
        ReadoutDatePicker->setMaximumDate(now.date());
        ReadoutDatePicker->setDate(now.date());
        ReadoutTimePicker->setTime(now.time());
        // Set by hand as well, because the picker emits dateChanged only when its date differs,
        // and RecordingEnd relies on this member.
        m_pickedDate = now.date();
    }
    // The devices that are calibrated against a calibrator (the type table
    // says which); "-" when none succeeded yet.
    if (m_calibrationDates && t->calibrated) {
        const QDateTime last = m_calibrationDates->lastSuccessfulCalibration(longAddress);
        LastCalibrationLabel->setText(last.isValid() ? last.date().toString(shortDateFormat()) : QStringLiteral("-"));
        m_calibrationRow->show();
    }
    bool bound = false;
    qint64 partner = 0;
    // The binding gives the partner as a short address and not as a registry index, so the name is
    // found through that address.
    if (reg.GetDeviceBinding(index, &bound, &partner) && bound) {
        QString partnerName;
        reg.GetDeviceNameByShortAddress(static_cast<int>(partner), &partnerName);
        BindedToValueLabel->setText(partnerName);
        m_bindRow->show();
    }
    // Applies the layout at once after rows have appeared or gone, instead of waiting for the next
    // pass of the event loop.
    layout()->activate();
}

void TConfigDevices::NameEditExit()
{
    if (m_shown >= 0)
        m_registry.SetDeviceName(m_shown, NameEdit->text());
}

void TConfigDevices::LocationEditExit()
{
    if (m_shown >= 0)
        m_registry.SetDeviceLocation(m_shown, LocationEdit->text());
}

// Checks one alarm field and passes its level on. An empty field becomes 0, which means no
// threshold; a text that is no whole number from 0 to 999 is put back to the remembered one. The
// order of low and high is tested last, and only a level that passes both tests is stored and
// sent. An unchanged level takes the same path, as nothing is compared with the stored value.
void TConfigDevices::alarmExit(QLineEdit *edit, bool high)
{
    if (m_shown < 0)
        return;
    if (edit->text().trimmed().isEmpty())
        edit->setText(QStringLiteral("0"));
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    if (!ok || value < 0 || value > 999) {
        // A pasted text that is no level: nothing is written or sent.
        m_prompts.information(m_texts.value(QStringLiteral("|13|")));
        edit->setText(m_lastAccepted.value(edit, QStringLiteral("0")));
        return;
    }
    // A low level above the high one would raise the low alarm over the
    // high one: refused, with the levels kept as they are.
    int storedLow = 0, storedHigh = 0;
    // The new level is compared with the other level in the registry, not with the text in the
    // other field. With 60 and 80 stored, 85 as the low level is refused and the field returns to
    // 60. To reach 85 and 95 the high level therefore has to be entered first. A 0 on either side
    // passes.
    m_registry.GetKVRDeviceData(m_shown, nullptr, nullptr, nullptr, nullptr, nullptr, &storedLow, &storedHigh);
    if (!alarmLevelsInOrder(high ? storedLow : value, high ? value : storedHigh)) {
        m_prompts.information(m_texts.value(QStringLiteral("|23|")));
        edit->setText(QString::number(high ? storedHigh : storedLow));
        return;
    }
    m_network.storeAlarmLevel(m_shown, high ? AlarmThreshold::High : AlarmThreshold::Low, value);
}

void TConfigDevices::AlarmLowEditExit()
{
    alarmExit(AlarmLowEdit, false);
}

void TConfigDevices::AlarmHighEditExit()
{
    alarmExit(AlarmHighEdit, true);
}

// Also called by done whether or not the count was changed, so the number on display is written
// for the shown device at closing.
void TConfigDevices::AlarmHighCountEditChange()
{
    if (m_shown >= 0)
        m_registry.SetAlarmLevelHighCount(m_shown, qBound(1, AlarmHighCountUpDown->value(), 59));
}

// Joins the date kept from the picker with the time field. The date is filled in when a device
// with recording readout is shown, so the result is meaningful only after that.
QDateTime TConfigDevices::RecordingEnd() const
{
    return QDateTime(m_pickedDate, ReadoutTimePicker->time());
}

// The box accepts free text, and toInt gives 0 for anything that is not a whole number, "62.5"
// included; callers have to expect that 0.
int TConfigDevices::WheelLevel() const
{
    return ReadoutLevelCombo->currentText().toInt();
}

// OK, Escape and the window's close button all come through here, so none of them discards edits.
// The pending fields must be written before the save, or their last changes would miss it, and the
// panel is refreshed after that. A refused alarm level shows its message here while the dialog is
// still open, and closing then goes on with the stored level kept.
void TConfigDevices::done(int result)
{
    if (m_nameChanged)
        NameEditExit();
    if (m_locationChanged)
        LocationEditExit();
    if (m_lowTouched)
        AlarmLowEditExit();
    if (m_highTouched)
        AlarmHighEditExit();
    AlarmHighCountEditChange();
    m_registry.SaveKVRDeviceData();
    m_panel.UpdatePanelAfterConfigChange();
    QDialog::done(result);
}

} // namespace kelvora
