/*
 * Builds a window of test commands and connects each button to one action. The file buttons run a
 * writer from testdevices and, when it succeeds, emit deviceFileWritten() so that the owner can
 * reload; the device buttons take an announcement from m_devices and pass it to the discovery; the
 * controller buttons call DIZI directly. Each action leaves a line of text in the result label.
 * The check box mirrors the state of the simulation, which lives outside the dialog and is
 * therefore read again whenever the window is shown.
 */
#include "service/ui/testdialog.h"

#include "base/clock.h"
#include "devices/devicefile.h"
#include "devices/discovery.h"
#include "devices/longaddress.h"
#include "link/dizi.h"
#include "service/simulatedincomingdata.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace kelvora {

namespace {
constexpr int kAudioSampler = 1;
constexpr int kAudioLevelIndicator = 2;

// Auto-default is off because a push button in a QDialog otherwise becomes a candidate for the
// Enter key, and a stray Enter could then rewrite the device file. The object name matches the
// member's name, so the widget can be found by it. The parent owns the button.
QPushButton *button(const char *name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    b->setMinimumWidth(150);
    return b;
}
} // namespace

// The four services are held by reference and must outlive the dialog. The window is not modal, so
// the main window can be watched while commands are given here.
TTestDialog::TTestDialog(DeviceFile &deviceFile, DeviceDiscovery &discovery, DIZI &dizi,
                         SimulatedIncomingData &simulated, QWidget *parent)
    : QDialog(parent), m_deviceFile(deviceFile), m_discovery(discovery), m_dizi(dizi), m_simulated(simulated)
{
    setObjectName(QStringLiteral("TestDialog"));
    setWindowTitle(QStringLiteral("Test Dialog"));
    setModal(false);
    setStyleSheet(QStringLiteral(
        "QDialog { background: #1b1b1b; color: #e0e0e0; }"
        "QGroupBox { color: #d8d8d8; border: 1px solid #3a3a3a; margin-top: 14px; padding: 10px 8px 8px 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
        "QLabel, QCheckBox { color: #d8d8d8; }"
        "QPushButton { background: #2a2a2a; color: #f0f0f0; border: 1px solid #5a5a5a; padding: 5px 14px; }"
        "QPushButton:pressed { background: #3a3a3a; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(10);

    auto *files = new QGroupBox(QStringLiteral("Device file"), this);
    auto *filesRow = new QHBoxLayout(files);
    CreateXMLWith0Set = button("CreateXMLWith0Set", QStringLiteral("No AS/ALI XML"), files);
    CreateXMLWith4Set = button("CreateXMLWith4Set", QStringLiteral("4 AS/ALI + CC XML"), files);
    Create10SamplersXML = button("Create10SamplersXML", QStringLiteral("10 Samplers XML"), files);
    for (QPushButton *b : {CreateXMLWith0Set, CreateXMLWith4Set, Create10SamplersXML})
        filesRow->addWidget(b);
    layout->addWidget(files);

    auto *devices = new QGroupBox(QStringLiteral("Simulated devices"), this);
    auto *devicesRow = new QHBoxLayout(devices);
    NewAudioSamplerDevice = button("NewAudioSamplerDevice", QStringLiteral("New AS"), devices);
    NewALIDev = button("NewALIDev", QStringLiteral("New ALI"), devices);
    devicesRow->addWidget(NewAudioSamplerDevice);
    devicesRow->addWidget(NewALIDev);
    devicesRow->addStretch(1);
    layout->addWidget(devices);

    auto *commands = new QGroupBox(QStringLiteral("Com Controller"), this);
    auto *commandsGrid = new QGridLayout(commands);
    DiscoverNet = button("DiscoverNet", QStringLiteral("Discover Net"), commands);
    Button2 = button("Button2", QStringLiteral("Get Time"), commands);
    Button3 = button("Button3", QStringLiteral("Set Time"), commands);
    Ping = button("Ping", QStringLiteral("Ping"), commands);
    commandsGrid->addWidget(DiscoverNet, 0, 0);
    commandsGrid->addWidget(Ping, 0, 1);
    commandsGrid->addWidget(Button2, 1, 0);
    commandsGrid->addWidget(Button3, 1, 1);
    commandsGrid->setColumnStretch(2, 1);
    layout->addWidget(commands);

    SimulateIncomingMeasDataCheckBox = new QCheckBox(QStringLiteral("Simulate Incoming Meas Data"), this);
    SimulateIncomingMeasDataCheckBox->setObjectName(QStringLiteral("SimulateIncomingMeasDataCheckBox"));
    // Set before toggled is connected further down: taking over the present state must neither
    // switch the simulation nor write a result line.
    SimulateIncomingMeasDataCheckBox->setChecked(m_simulated.isEnabled());
    layout->addWidget(SimulateIncomingMeasDataCheckBox);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("ResultLabel"));
    // Room for one line of text is kept from the start, so the layout does not shift when the
    // first result appears.
    m_result->setMinimumHeight(m_result->fontMetrics().height() + 4);
    layout->addWidget(m_result);
    layout->addStretch(1);

    // The three file buttons differ just in the writer function and the words for the result line;
    // writeDeviceFile does the rest the same way for each.
    connect(CreateXMLWith0Set, &QPushButton::clicked, this,
            [this] { writeDeviceFile(&testdevices::writeNoDevices, QStringLiteral("no devices")); });
    connect(CreateXMLWith4Set, &QPushButton::clicked, this, [this] {
        writeDeviceFile(&testdevices::writeFourPairsAndController, QStringLiteral("4 samplers, 4 indicators and a controller"));
    });
    connect(Create10SamplersXML, &QPushButton::clicked, this,
            [this] { writeDeviceFile(&testdevices::writeTenSamplers, QStringLiteral("10 samplers")); });
    connect(NewAudioSamplerDevice, &QPushButton::clicked, this,
            [this] { announce(kAudioSampler, QStringLiteral("Audio Sampler")); });
    connect(NewALIDev, &QPushButton::clicked, this,
            [this] { announce(kAudioLevelIndicator, QStringLiteral("Audio Level Indicator")); });
    // The result line of the controller buttons says that the command was handed to DIZI. It does
    // not wait for an answer or report one.
    connect(DiscoverNet, &QPushButton::clicked, this, [this] {
        m_dizi.DiscoverNetwork();
        showResult(QStringLiteral("DiscoverNetwork sent"));
    });
    connect(Button2, &QPushButton::clicked, this, [this] {
        m_dizi.GetTime();
        showResult(QStringLiteral("GetTime sent"));
    });
    connect(Button3, &QPushButton::clicked, this, [this] {
        // The time is read once, so the number shown is the one that was sent. The command carries
        // it as 32 bits of seconds.
        const qint64 now = Clock::nowSecs();
        m_dizi.SetTime(static_cast<uint32_t>(now));
        showResult(QStringLiteral("SetTime %1 sent").arg(now));
    });
    connect(Ping, &QPushButton::clicked, this, [this] {
        // Address 0 stands for the controller itself in the simulated network, which answers a
        // ping to it without looking for a device.
        m_dizi.PingDevice(0);
        showResult(QStringLiteral("PingDevice 0 sent"));
    });
    connect(SimulateIncomingMeasDataCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        m_simulated.setEnabled(on);
        showResult(on ? QStringLiteral("Simulated measurements on") : QStringLiteral("Simulated measurements off"));
    });
}

// Without the blocker, setChecked would emit toggled, and the handler would switch the simulation
// and overwrite the last result just because the window was opened.
void TTestDialog::showEvent(QShowEvent *event)
{
    // The simulation may have been switched off meanwhile (at shutdown).
    const QSignalBlocker block(SimulateIncomingMeasDataCheckBox);
    SimulateIncomingMeasDataCheckBox->setChecked(m_simulated.isEnabled());
    QDialog::showEvent(event);
}

QString TTestDialog::resultText() const
{
    return m_result->text();
}

void TTestDialog::showResult(const QString &text)
{
    m_result->setText(text);
}

// The signal follows a successful save only, since its receivers load the file again. The result
// line is set first, so it is already in place while they run.
void TTestDialog::writeDeviceFile(bool (*writer)(DeviceFile &), const QString &what)
{
    if (!writer(m_deviceFile)) {
        // The log says why; the registry keeps what it had.
        showResult(QStringLiteral("The device file could not be written"));
        return;
    }
    showResult(QStringLiteral("Device file written: ") + what);
    Q_EMIT deviceFileWritten();
}

// The count in m_devices lasts as long as the dialog, so closing and reopening the window goes on
// with new addresses instead of repeating old ones. The result line is written before the
// discovery is told, because the discovery may act on the device at once.
void TTestDialog::announce(int type, const QString &what)
{
    const SimulatedDevices::Announcement a = m_devices.next(type);
    uint8_t bytes[8];
    // The discovery gets a plain byte array of its own, separate from the announcement.
    std::memcpy(bytes, a.longAddress.data(), sizeof bytes);
    // The first byte alone gives the whole number here, as it is the lowest one and the other
    // seven are 0: the first announcement shows the address 16.
    showResult(QStringLiteral("%1 announced: short address %2, long address %3")
                   .arg(what)
                   .arg(a.shortAddress)
                   .arg(FormatLongAddress(static_cast<qint64>(a.longAddress[0]))));
    m_discovery.DeviceDiscovered(a.shortAddress, bytes, a.type);
}

} // namespace kelvora
