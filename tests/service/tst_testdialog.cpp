/*
 * Drives the test dialog through a real main window and checks what its buttons do to the device
 * file, the device registry, the bytes sent to the controller and the intake's record count. Each
 * window test first writes a settings file and a device file with one sampler, which must be there
 * before the window is built because the program loads them at start. The device file test then
 * closes the window and starts a second core on the same folder, to see what a restart finds. The
 * generator of simulated addresses is also tested alone, without a window.
 */
#include "app/maincore.h"
#include "app/ui/mainform.h"
#include "base/clock.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "link/dizi.h"
#include "link/framelink.h"
#include "service/testdevices.h"
#include "service/ui/testdialog.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

using namespace kelvora;

namespace {
using Row = DeviceFile::Row;

// Builds one expected row of a device file. The alarm count is 1 in all of them, and fields not
// set here keep the values a new Row has.
Row row(int type, const char *name, qint64 longAddress, int shortAddress, const char *location, int low, int high)
{
    Row r;
    r.type = type;
    r.name = QString::fromLatin1(name);
    r.longAddress = longAddress;
    r.shortAddress = shortAddress;
    r.location = QString::fromLatin1(location);
    r.alarmLow = low;
    r.alarmHigh = high;
    r.alarmHighCount = 1;
    return r;
}

// Reads the device file back from disk, so the tests compare what was really written. A parse
// error is only printed; the list is returned as it stands.
QList<Row> fileRows(const test::TestEnv &te)
{
    QList<Row> rows;
    QString error;
    if (!DeviceFile::parse(te.readFile("KVRDeviceData.xml"), &rows, &error))
        qWarning() << error;
    return rows;
}

// The starting state has exactly one device, so a test can tell the loaded file from what a button
// makes of it.
void writeOneSampler(const test::TestEnv &te)
{
    te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
    te.writeFile("KVRDeviceData.xml",
                 "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                 "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                 "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                 "<ROW Name=\"Hall\" ShortAddress=\"4097\" Type=\"1\" LongAddress=\"5570542224351249\"/>"
                 "</ROWDATA></DATAPACKET>");
}
} // namespace

class TestTestDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after a failed test too. A failing check leaves the test function at once and would
    // skip a reset of the clock further down.
    void cleanup() { Clock::useSystemClock(); }

    void deviceFiles_data()
    {
        // The text is the button's object name, by which deviceFiles finds it in the dialog;
        // findChild gives null if no button has that name.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QList<Row>>("rows");
        QTest::newRow("none") << "CreateXMLWith0Set" << QList<Row>{};
        // Short addresses repeat among these rows, but the long ones run from 0 down to -8 and
        // differ in each, and all nine devices must end up in the registry.
        QTest::newRow("four pairs and a controller")
            << "CreateXMLWith4Set"
            << QList<Row>{row(1, "AS1", 0, 65, "1. Sal", 50, 80),     row(1, "AS2", -1, 2345, "2. Sal", 50, 80),
                          row(1, "AS3", -2, 1234, "3. Sal", 50, 80),   row(1, "AS4", -3, 2345, "4. Sal", 50, 80),
                          row(2, "ALI1", -4, 1234, "1. Sal", 50, 80),  row(2, "ALI2", -5, 2345, "2. Sal", 50, 80),
                          row(2, "ALI3", -6, 1234, "3. Sal", 50, 80),  row(2, "ALI4", -7, 2345, "4. Sal", 50, 80),
                          row(3, "CC", -8, 2345, "PC", 0, 0)};
        QList<Row> ten;
        // For i = 0 this gives AS1, long address 0, short address 1234, "1. Sal"; for i = 9 it
        // gives AS10, -9, 2345, "10. Sal". Only the first and third rows get 1234.
        for (int i = 0; i < 10; ++i)
            ten << row(1, qPrintable(QStringLiteral("AS%1").arg(i + 1)), -i, i == 0 || i == 2 ? 1234 : 2345,
                       qPrintable(QStringLiteral("%1. Sal").arg(i + 1)), 50, 80);
        QTest::newRow("ten samplers") << "Create10SamplersXML" << ten;
    }
    // Each file has exactly its rows; the running program loads it at once,
    // so what it saves at exit is the test file and a restart finds it.
    void deviceFiles()
    {
        QFETCH(QString, button);
        QFETCH(QList<Row>, rows);
        test::TestEnv te;
        writeOneSampler(te);
        test::FakeFtdi ftdi;
        {
            // The window has its own block, so it is gone before the second core opens the same
            // folder.
            test::MainWindowRig formWindow(te.env(), &ftdi);
            TMainForm &form = formWindow.form;
            form.core().setClosePauseMs(0);
            form.show();
            QCOMPARE(form.core().registry().GetNumberOfDevices(), 1);
            form.testDialog().findChild<QPushButton *>(button)->click();
            // Read before the window closes: the click itself must have written the file, not the
            // saving at exit.
            QCOMPARE(fileRows(te), rows);
            QCOMPARE(form.core().registry().GetNumberOfDevices(), rows.size());
            form.close();
        }
        QCOMPARE(fileRows(te), rows);
        test::FakePrompts prompts;
        // The restart, without a window: the device count must now come from the file alone.
        MainCore again(te.env(), prompts, &ftdi);
        again.setClosePauseMs(0);
        again.startUp();
        again.onShow();
        QCOMPARE(again.registry().GetNumberOfDevices(), rows.size());
        again.shutDown();
    }

    void simulatedDevicesAddresses()
    {
        SimulatedDevices devices;
        // The call with index n, counted from 0, gives short address 4 + n and first long address
        // byte 16 + n; the type is the argument passed in.
        const SimulatedDevices::Announcement a = devices.next(1);
        const SimulatedDevices::Announcement b = devices.next(2);
        QCOMPARE(a.shortAddress, uint16_t(4));
        QCOMPARE(b.shortAddress, uint16_t(5));
        QCOMPARE(a.longAddress, (std::array<uint8_t, 8>{16, 0, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(b.longAddress, (std::array<uint8_t, 8>{17, 0, 0, 0, 0, 0, 0, 0}));
        QCOMPARE(a.type, 1);
        QCOMPARE(b.type, 2);
        // The first address byte wraps, the short address grows on.
        for (int i = 2; i < 300; ++i)
            devices.next(1);
        // With the two calls above and 298 in the loop, this is call index 300: short address 304,
        // and first byte 316 & 0xFF = 60.
        const SimulatedDevices::Announcement c = devices.next(1);
        QCOMPARE(c.shortAddress, uint16_t(304));
        QCOMPARE(c.longAddress[0], uint8_t((300 + 16) & 0xFF));
    }

    // The buttons announce devices to discovery, send single commands and
    // switch the simulated measurements, which go through the intake.
    void buttonsOfTheDialog()
    {
        test::TestEnv te;
        writeOneSampler(te);
        test::FakeFtdi ftdi;
        test::MainWindowRig formWindow(te.env(), &ftdi);
        TMainForm &form = formWindow.form;
        form.core().setClosePauseMs(0);
        form.setPromptRecorder([](const QString &) {});
        form.show();
        TTestDialog &dlg = form.testDialog();
        QCOMPARE(dlg.windowTitle(), QString("Test Dialog"));
        QVERIFY(!dlg.isModal());
        // Hidden unless the command line asks for the service items.
        QVERIFY(!form.ShowTestDialogMenuItem->isVisible());
        form.ShowTestDialogMenuItem->setVisible(true);
        QVERIFY(form.ShowTestDialogMenuItem->isEnabled());
        form.ShowTestDialogMenuItem->trigger();
        QVERIFY(dlg.isVisible());

        TDeviceManager &reg = form.core().registry();
        // Each new device brings its configuration dialog (closed at once
        // here); reports that come meanwhile are dropped, as from the network.
        dlg.NewAudioSamplerDevice->click();
        QTRY_COMPARE(reg.GetNumberOfDevices(), 2);
        // The dialog must be gone before the next click, or that click's report would be dropped
        // and the count waited for would never come.
        QTRY_VERIFY(!form.core().promptQueue().deviceDialogVisible());
        dlg.NewAudioSamplerDevice->click();
        QTRY_COMPARE(reg.GetNumberOfDevices(), 3);
        QTRY_VERIFY(!form.core().promptQueue().deviceDialogVisible());
        dlg.NewALIDev->click();
        QTRY_COMPARE(reg.GetNumberOfDevices(), 4);
        QTRY_VERIFY(!form.core().promptQueue().deviceDialogVisible());
        // Short address, long address, type. Numbering runs on across both buttons, so the third
        // device gets 6 and 18. The long address is the plain number 16 because the first address
        // byte is the lowest one.
        const int expected[][3] = {{4, 16, 1}, {5, 17, 1}, {6, 18, 2}};
        for (int i = 0; i < 3; ++i) {
            // Index 0 is the sampler from the file, so the new devices start at 1.
            const TKelvoraDevice *d = reg.device(i + 1);
            QVERIFY(d);
            QCOMPARE(d->ShortAddress, expected[i][0]);
            QCOMPARE(d->LongAddress, qint64(expected[i][1]));
            QCOMPARE(d->Type, expected[i][2]);
        }
        QVERIFY2(dlg.resultText().contains("short address 6"), qPrintable(dlg.resultText()));

        QByteArray wire;
        ComControllerLink &link = form.core().link();
        // From here on the bytes for the controller are collected in wire, where they can be split
        // into frames.
        link.frameLink().FrameLinkSetByteIO(link.channel(), [&](uint8_t b) { wire.append(static_cast<char>(b)); }, {});
        // The clock is held at the very second passed to SetTime below; otherwise the frame sent
        // by the button would carry another time and not match.
        Clock::setNow(QDateTime::fromSecsSinceEpoch(1700000000));
        for (QPushButton *b : {dlg.DiscoverNet, dlg.Button2, dlg.Button3, dlg.Ping})
            b->click();
        const QList<QByteArray> pressed = test::framesOf(wire);
        wire.clear();
        // The expected frames come from direct calls in the same order as the clicks, so the test
        // holds no frame bytes of its own.
        link.dizi().DiscoverNetwork();
        link.dizi().GetTime();
        link.dizi().SetTime(1700000000);
        link.dizi().PingDevice(0);
        QCOMPARE(pressed.size(), 4);
        QCOMPARE(pressed, test::framesOf(wire));
        Clock::useSystemClock();

        // Simulated measurements: the check box drives the timer; a tick is a
        // record through the intake for every device on the panel.
        test::QWidgetShot::save(&dlg, QStringLiteral("test_dialog"));
        QVERIFY(!form.core().simulatedIncoming().isEnabled());
        dlg.SimulateIncomingMeasDataCheckBox->click();
        QVERIFY(form.core().simulatedIncoming().isEnabled());
        const int before = form.core().intake().sampleCounter();
        // Runs the tick at once instead of waiting for the interval.
        form.core().simulatedIncoming().SimulatedIncomingDataTimer.fire();
        QVERIFY(form.core().intake().sampleCounter() > before);
        dlg.SimulateIncomingMeasDataCheckBox->click();
        QVERIFY(!form.core().simulatedIncoming().isEnabled());
        form.close();
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestTestDialog)
#include "tst_testdialog.moc"
