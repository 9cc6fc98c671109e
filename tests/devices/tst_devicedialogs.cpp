/*
 * Drives the bind and delete dialogs through their own buttons and list handlers, then checks what
 * they leave behind in the registry, on the wire, in the device file and on the panel. The bind
 * tests run on hand-built parts with the outgoing bytes captured, the delete tests on a started
 * MainCore that has loaded a four-device file. The last test puts the main form on a simulated
 * network and follows one unbind and one bind to the simulated controller. Dialog choices are read
 * back as registry indices, so the order in which devices are added or stored decides the numbers
 * the checks expect.
 */
#include "app/demonetwork.h"
#include "app/maincore.h"
#include "app/ui/mainform.h"
#include "sim/simcontroller.h"
#include "base/appshell.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"
#include "devices/ui/binddevicedlg.h"
#include "devices/ui/deletedevice.h"
#include "link/comlink.h"
#include "link/supervision.h"
#include "link/deviceconfig.h"
#include "support/fakeftdi.h"
#include "support/fakepanel.h"
#include "support/fakeprompts.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace kelvora;

namespace {
// Turns a spaced literal into raw bytes for comparison with recorded frames: "02 04 01 01 02 02"
// becomes six bytes.
QByteArray hex(const char *s)
{
    return QByteArray::fromHex(QByteArray(s).replace(' ', ""));
}

// The registry, its device file, the panel and the link as the dialogs see
// them, with every byte written to the line recorded.
struct Fixture
{
    // Members are destroyed in reverse order, so the sender goes before the link and registry it
    // was built on, and the shell goes after everything that was given a reference to it. Keep
    // that order when adding parts.
    test::TestEnv te;
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<DeviceFile> file;
    std::unique_ptr<TDeviceManager> reg;
    test::FakePrompts prompts;
    std::unique_ptr<DevicePanel> panel;
    test::FakePanelAddresses addresses;
    std::unique_ptr<ComControllerLink> link;
    std::unique_ptr<DeviceConfigSender> sender;
    QByteArray wire;

    Fixture()
    {
        // The language files must be in the environment before the shell is built from it; the
        // tests compare captions and warnings word for word.
        TTranslate::installShippedLanguages(te.env());
        shell = std::make_unique<AppShell>(te.env());
        file = std::make_unique<DeviceFile>(*shell);
        reg = std::make_unique<TDeviceManager>(*shell, file.get());
        panel = std::make_unique<DevicePanel>(*shell, *reg, prompts);
        link = std::make_unique<ComControllerLink>(*shell, addresses);
        // With Timer1 off, the link's timer cannot fire from the event loop in mid-test, so what
        // is recorded comes from the calls a test makes itself.
        link->Timer1.setEnabled(false);
        // The callback holds a pointer to this fixture, so the object must stay where it was
        // built; a moved Fixture would leave the link writing through a stale address. The cast
        // keeps the bit pattern, so 0xFF arrives as the byte FF.
        link->frameLink().FrameLinkSetByteIO(link->channel(), [this](uint8_t b) { wire.append(static_cast<char>(b)); },
                                             {});
        sender = std::make_unique<DeviceConfigSender>(*reg, link->dizi());
    }
    // Splits the recorded bytes into frames and empties the record, so a call returns only what
    // was sent since the previous one. That is why the unbind check can expect a single frame
    // after an earlier bind.
    QList<QByteArray> frames()
    {
        const QList<QByteArray> f = test::framesOf(wire);
        wire.clear();
        return f;
    }
    // Row texts from top to bottom. Static, so the tests built on CoreFixture can use it too.
    static QStringList texts(const QListWidget *list)
    {
        QStringList t;
        for (int r = 0; r < list->count(); ++r)
            t << list->item(r)->text();
        return t;
    }
};

// A device file: a sampler bound to an indicator, a second sampler and the
// controller.
void writeDevices(const test::TestEnv &te)
{
    // Registry indices follow the row order: Hall 0, Door 1, the second Hall 2, CC 3.
    // DeviceIsBindedToLongAddress carries the partner's short address in spite of its name: Hall
    // holds 514, which is Door's ShortAddress, and Door holds 257, which is Hall's. Both sides of
    // the pair must agree. The long address 44 of CC is used again by the controller test.
    te.writeFile("KVRDeviceData.xml",
                 "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                 "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                 "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                 "<ROW Name=\"Hall\" ShortAddress=\"257\" Type=\"1\" LongAddress=\"11\" DeviceIsBinded=\"TRUE\" "
                 "DeviceIsBindedToLongAddress=\"514\"/>"
                 "<ROW Name=\"Door\" ShortAddress=\"514\" Type=\"2\" LongAddress=\"22\" DeviceIsBinded=\"TRUE\" "
                 "DeviceIsBindedToLongAddress=\"257\"/>"
                 "<ROW Name=\"Hall\" ShortAddress=\"258\" Type=\"1\" LongAddress=\"33\"/>"
                 "<ROW Name=\"CC\" ShortAddress=\"0\" Type=\"3\" LongAddress=\"44\"/>"
                 "</ROWDATA></DATAPACKET>");
}

// A started core over the file from writeDevices, with counters on the two signals that mark the
// end of a deletion round.
struct CoreFixture
{
    test::TestEnv te;
    test::FakePrompts prompts;
    test::FakeFtdi ftdi;
    std::unique_ptr<MainCore> core;
    // saves counts devicesDeleted and rebuilds counts placesCleared. The delete tests expect both
    // to stay at 0 while the dialog is open and to rise once when it closes.
    int saves = 0, rebuilds = 0;

    CoreFixture()
    {
        // Both files have to exist before the core is built and started, because the registry is
        // filled from them during start-up.
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        writeDevices(te);
        core = std::make_unique<MainCore>(te.env(), prompts, &ftdi);
        // Drops the pause at closing, so the shutDown in the destructor does not slow down each
        // test.
        core->setClosePauseMs(0);
        core->startUp();
        core->onShow();
        // Connected only after startUp and onShow, so signals sent while the core first loads and
        // fills the panel are not counted.
        QObject::connect(&core->deletion(), &DeviceDeletion::devicesDeleted, [this] { ++saves; });
        QObject::connect(&core->panel(), &DevicePanel::placesCleared, [this] { ++rebuilds; });
    }
    ~CoreFixture() { core->shutDown(); }
    // The panel's texts in place order. A bound sampler shows its partner after " / ", which is
    // what the delete tests look for.
    QStringList panelTexts() const
    {
        QStringList t;
        for (int p = 0; p < core->panel().NumOfDevOnPanel(); ++p)
            t << core->panel().place(p)->listText;
        return t;
    }
};

// Picks a row as a user would. setCurrentRow moves the selection but emits no click signal, so the
// dialog's click handler is called by hand right after it; the handler needs the row to be current
// already.
void choose(QListWidget *list, int row, TBindDeviceDlg &dlg, void (TBindDeviceDlg::*click)())
{
    list->setCurrentRow(row);
    (dlg.*click)();
}
} // namespace

// Keeps no state between tests: each slot builds its own fixture or network, so they can run
// singly and in any order.
class TestDeviceDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A pair made and broken: both partners in the registry, S then D on the
    // wire, the lists and the device file follow.
    void bindAndUnbind()
    {
        Fixture f;
        // Added in this order, Hall is index 0 and Door index 1, the indices used in the binding
        // checks below. The controller appears in neither list of bindable devices.
        f.reg->AddDevice(1, "Hall", 11, 0x0101, {}, false, 0, 60, 80, 1, {});
        f.reg->AddDevice(2, "Door", 22, 0x0202, {}, false, 0, 60, 80, 1, {});
        f.reg->AddDevice(3, "CC", 33, 0, {}, false, 0, 0, 0, 1, {});
        TBindDeviceDlg dlg(f.te.env(), *f.reg, *f.sender, *f.panel, f.prompts);
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QString("Bind Devices"));
        QCOMPARE(Fixture::texts(dlg.audioSamplerList), QStringList{"Hall"});
        QCOMPARE(Fixture::texts(dlg.audioLevelIndicatorList), QStringList{"Door"});
        QVERIFY(!dlg.BindButton->isEnabled());
        QVERIFY(!dlg.UnBindButton->isEnabled());

        choose(dlg.audioSamplerList, 0, dlg, &TBindDeviceDlg::audioSamplerListClick);
        // One half of a pair is not enough; the bind button comes on only when a sampler and an
        // indicator are both chosen.
        QVERIFY(!dlg.BindButton->isEnabled());
        choose(dlg.audioLevelIndicatorList, 0, dlg, &TBindDeviceDlg::audioLevelIndicatorListClick);
        QVERIFY(dlg.BindButton->isEnabled());
        dlg.BindButton->click();
        // One frame serves both partners. Its last four bytes are the sampler's short address
        // 0x0101 followed by the indicator's 0x0202.
        QCOMPARE(f.frames(), QList<QByteArray>{hex("02 04 01 01 02 02")});
        bool bound = false;
        qint64 partner = 0;
        // The partner is reported as a short address, so Hall answers 0x0202 and not Door's long
        // address 22.
        QVERIFY(f.reg->GetDeviceBinding(0, &bound, &partner) && bound && partner == 0x0202);
        QVERIFY(f.reg->GetDeviceBinding(1, &bound, &partner) && bound && partner == 0x0101);
        QCOMPARE(Fixture::texts(dlg.bindedList), QStringList{"Hall -> Door"});
        // Bound devices leave the two lists of free ones, and the choice goes with them, so both
        // buttons are off again.
        QVERIFY(dlg.audioSamplerList->count() == 0 && dlg.audioLevelIndicatorList->count() == 0);
        QVERIFY(!dlg.BindButton->isEnabled() && !dlg.UnBindButton->isEnabled());
        test::QWidgetShot::save(&dlg, QStringLiteral("bind_dialog_bound"));

        choose(dlg.bindedList, 0, dlg, &TBindDeviceDlg::bindedListClick);
        QVERIFY(dlg.UnBindButton->isEnabled());
        dlg.UnBindButton->click();
        // Unbinding sends the same frame with FF FF in the partner's place, again addressed
        // through the sampler alone.
        QCOMPARE(f.frames(), QList<QByteArray>{hex("02 04 01 01 FF FF")});
        // Only the flag is checked, since the partner value has no meaning once a device is
        // unbound.
        QVERIFY(f.reg->GetDeviceBinding(0, &bound, &partner) && !bound);
        QVERIFY(f.reg->GetDeviceBinding(1, &bound, &partner) && !bound);
        QCOMPARE(Fixture::texts(dlg.audioSamplerList), QStringList{"Hall"});
        QCOMPARE(dlg.bindedList->count(), 0);
        QVERIFY(f.prompts.infos.isEmpty());

        // The bind reaches the device file when the dialog closes.
        choose(dlg.audioSamplerList, 0, dlg, &TBindDeviceDlg::audioSamplerListClick);
        choose(dlg.audioLevelIndicatorList, 0, dlg, &TBindDeviceDlg::audioLevelIndicatorListClick);
        dlg.BindButton->click();
        // The fixture writes no device file of its own, so its absence here proves that binding
        // alone does not save.
        QVERIFY(!QFile::exists(f.file->path()));
        dlg.OKBtn->click();
        QVERIFY(!dlg.isVisible());
        // A second, empty registry is filled from the saved file, so the checks see what was
        // stored and not what the first registry still holds in memory.
        TDeviceManager reread(*f.shell, nullptr);
        f.file->LoadKVRDevicesFromXMLFile(reread);
        QVERIFY(reread.GetDeviceBinding(0, &bound, &partner) && bound && partner == 0x0202);
        QVERIFY(reread.GetDeviceBinding(1, &bound, &partner) && bound && partner == 0x0101);
    }

    // Which devices the three lists show and under what text: a nameless sampler appears as its
    // formatted long address, and equal names stay separate rows.
    void listTexts()
    {
        Fixture f;
        f.reg->AddDevice(1, "", 0x0102030405060708LL, 0x0101, {}, false, 0, 60, 80, 1, {});
        f.reg->AddDevice(1, "Twin", 2, 0x0102, {}, false, 0, 60, 80, 1, {});
        f.reg->AddDevice(1, "Twin", 3, 0x0103, {}, false, 0, 60, 80, 1, {});
        f.reg->AddDevice(2, "Gone", 4, 0x0201, {}, false, 0, 60, 80, 1, {});
        // Index 3 is Gone, the only indicator, so the indicator list must come out empty although
        // the device was added.
        f.reg->MarkDeviceDeleted(3);
        // Bound to a short address no device has: listed nowhere.
        f.reg->AddDevice(1, "Orphan", 5, 0x0104, {}, true, 0x0999, 60, 80, 1, {});
        // Type 4 is neither sampler nor indicator and must not turn up in any of the lists.
        f.reg->AddDevice(4, "Meter", 6, 0xFF01, {}, false, 0, 60, 80, 1, {});
        TBindDeviceDlg dlg(f.te.env(), *f.reg, *f.sender, *f.panel, f.prompts);
        dlg.show();
        QCOMPARE(Fixture::texts(dlg.audioSamplerList),
                 (QStringList{FormatLongAddress(0x0102030405060708LL), "Twin", "Twin"}));
        QCOMPARE(dlg.audioLevelIndicatorList->count(), 0);
        QCOMPARE(dlg.bindedList->count(), 0);
        // Same names, each row its own sampler.
        choose(dlg.audioSamplerList, 1, dlg, &TBindDeviceDlg::audioSamplerListClick);
        QCOMPARE(dlg.chosenSampler(), 1);
        choose(dlg.audioSamplerList, 2, dlg, &TBindDeviceDlg::audioSamplerListClick);
        QCOMPARE(dlg.chosenSampler(), 2);
        dlg.reject();
    }

    // One row per list, with the device type as the selector; the texts are compared exactly, so
    // their spelling must match the dialog's.
    void eleventhRowWarns_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("warning");
        QTest::newRow("samplers") << 1 << "To many Audio Samplers to show";
        QTest::newRow("indicators") << 2 << "To many Displays to show";
    }
    void eleventhRowWarns()
    {
        QFETCH(int, type);
        QFETCH(QString, warning);
        Fixture f;
        // Eleven is the smallest number that warns: rows 0 to 9 can be chosen, row 10 is the first
        // one beyond. Long and short addresses differ per device, running from 1 to 11 and from
        // 0x0100 to 0x010A.
        for (int i = 0; i < 11; ++i)
            f.reg->AddDevice(type, QStringLiteral("D%1").arg(i + 1), i + 1, 0x0100 + i, {}, false, 0, 60, 80, 1, {});
        TBindDeviceDlg dlg(f.te.env(), *f.reg, *f.sender, *f.panel, f.prompts);
        dlg.show();
        QCOMPARE(f.prompts.infos, QStringList{warning});
        QListWidget *list = type == 1 ? dlg.audioSamplerList : dlg.audioLevelIndicatorList;
        QCOMPARE(list->count(), 11);
        // The extra row stays in the list and chooses nothing.
        list->setCurrentRow(10);
        if (type == 1)
            dlg.audioSamplerListClick();
        else
            dlg.audioLevelIndicatorListClick();
        QCOMPARE(type == 1 ? dlg.chosenSampler() : dlg.chosenIndicator(), -1);
        // The warning belongs to the filling, not to the dialog's lifetime, so a second fill adds
        // a second message.
        dlg.FillLists();
        QCOMPARE(f.prompts.infos, (QStringList{warning, warning}));
        dlg.reject();
    }

    // The same limit for pairs. The 22 devices give 11 rows, because a pair is listed once,
    // sampler first.
    void elevenPairsWarn()
    {
        Fixture f;
        for (int i = 0; i < 11; ++i) {
            // Each side names the other's short address: for i = 10 the sampler 0x010A points to
            // 0x020A and the indicator points back.
            f.reg->AddDevice(1, QStringLiteral("S%1").arg(i), 100 + i, 0x0100 + i, {}, true, 0x0200 + i, 60, 80, 1, {});
            f.reg->AddDevice(2, QStringLiteral("I%1").arg(i), 200 + i, 0x0200 + i, {}, true, 0x0100 + i, 60, 80, 1, {});
        }
        TBindDeviceDlg dlg(f.te.env(), *f.reg, *f.sender, *f.panel, f.prompts);
        dlg.show();
        QCOMPARE(f.prompts.infos, QStringList{"To many binded devices to show"});
        QCOMPARE(dlg.bindedList->count(), 11);
        QCOMPARE(dlg.bindedList->item(10)->text(), QString("S10 -> I10"));
        dlg.reject();
    }

    // After a pair is chosen, ">>" stays off until the lists are filled again.
    void pairChoiceKeepsBindOff()
    {
        Fixture f;
        // Indices 0 and 1 are already a pair, 2 and 3 are free, so all three lists have one row
        // and row 0 is valid in each.
        f.reg->AddDevice(1, "S1", 1, 0x0101, {}, true, 0x0201, 60, 80, 1, {});
        f.reg->AddDevice(2, "I1", 2, 0x0201, {}, true, 0x0101, 60, 80, 1, {});
        f.reg->AddDevice(1, "S2", 3, 0x0102, {}, false, 0, 60, 80, 1, {});
        f.reg->AddDevice(2, "I2", 4, 0x0202, {}, false, 0, 60, 80, 1, {});
        TBindDeviceDlg dlg(f.te.env(), *f.reg, *f.sender, *f.panel, f.prompts);
        dlg.show();
        choose(dlg.bindedList, 0, dlg, &TBindDeviceDlg::bindedListClick);
        QVERIFY(dlg.UnBindButton->isEnabled());
        choose(dlg.audioSamplerList, 0, dlg, &TBindDeviceDlg::audioSamplerListClick);
        choose(dlg.audioLevelIndicatorList, 0, dlg, &TBindDeviceDlg::audioLevelIndicatorListClick);
        QVERIFY(!dlg.BindButton->isEnabled());
        // Choosing free devices afterwards does not cancel the chosen pair; unbinding is still
        // what the dialog offers.
        QVERIFY(dlg.UnBindButton->isEnabled());
        dlg.BindButtonClick(); // a stray press binds nothing
        QVERIFY(f.frames().isEmpty());
        // Refilling and resetting the choice releases the lock, and the same two clicks that had
        // no effect before now enable the button.
        dlg.FillLists();
        dlg.ResetChoice();
        choose(dlg.audioSamplerList, 0, dlg, &TBindDeviceDlg::audioSamplerListClick);
        choose(dlg.audioLevelIndicatorList, 0, dlg, &TBindDeviceDlg::audioLevelIndicatorListClick);
        QVERIFY(dlg.BindButton->isEnabled());
        test::QWidgetShot::save(&dlg, QStringLiteral("bind_dialog"));
        dlg.reject();
    }

    // Deleting one half of a pair must free the other half. Follows the deletion through a
    // refusal, a consent and the closing of the dialog, which take effect at different times.
    void deleteBoundIndicator()
    {
        CoreFixture f;
        const QStringList before = f.panelTexts();
        // Four devices but two places: only the two samplers have one, and the first shows its
        // partner Door.
        QCOMPARE(before.size(), 2);
        QVERIFY2(before[0].contains(" / Door"), qPrintable(before[0]));
        // A byte-for-byte snapshot, used later to show that the file is untouched while the dialog
        // is open.
        const QByteArray fileBefore = f.te.readFile("KVRDeviceData.xml");
        TDeleteDevice dlg(f.te.env(), f.core->registry(), f.core->deletion(), f.prompts);
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QString("Delete Device"));
        QCOMPARE(dlg.DeleteButton->text(), QString("Delete"));
        // Unlike the bind dialog, this one lists the controller too, in registry order, so a row
        // equals the device index until something is deleted.
        QCOMPARE(Fixture::texts(dlg.DeviceListBox), (QStringList{"Hall", "Door", "Hall", "CC"}));
        QVERIFY(!dlg.DeleteButton->isEnabled());
        test::QWidgetShot::save(&dlg, QStringLiteral("delete_dialog"));

        // No: nothing changes.
        f.prompts.answer = false;
        dlg.DeviceListBox->setCurrentRow(1);
        dlg.DeviceListBoxClick();
        QCOMPARE(dlg.chosenDevice(), 1);
        QVERIFY(dlg.DeleteButton->isEnabled());
        dlg.DeleteButton->click();
        QCOMPARE(f.prompts.questions,
                 QStringList{"Delete Device: Do you really want to delete the selected device?"});
        QCOMPARE(dlg.DeviceListBox->count(), 4);

        f.prompts.answer = true;
        // No new selection is made: the choice outlives a refusal, and a second press asks about
        // the same device.
        dlg.DeleteButton->click();
        QCOMPARE(Fixture::texts(dlg.DeviceListBox), (QStringList{"Hall", "Hall", "CC"}));
        QVERIFY(!dlg.DeleteButton->isEnabled());
        // The sampler is unbound at once, the file and panel only at close.
        bool bound = true;
        qint64 partner = 0;
        // Index 0 is still Hall here, because indices do not close up before the dialog closes.
        QVERIFY(f.core->registry().GetDeviceBinding(0, &bound, &partner) && !bound);
        QCOMPARE(f.te.readFile("KVRDeviceData.xml"), fileBefore);
        QCOMPARE(f.rebuilds, 0);
        dlg.OKButton->click();
        QCOMPARE(f.saves, 1);
        QCOMPARE(f.rebuilds, 1);
        // At closing the deleted entry is dropped for good and the count falls from 4 to 3.
        QCOMPARE(f.core->registry().GetNumberOfDevices(), 3);
        const QByteArray file = f.te.readFile("KVRDeviceData.xml");
        QVERIFY(!file.contains("Door"));
        const QStringList after = f.panelTexts();
        // Both samplers keep their places; the first only loses the partner's name from its text.
        QCOMPARE(after.size(), 2);
        QVERIFY2(!after[0].contains(" / "), qPrintable(after[0]));
    }

    void deleteControllerRestartsSequence()
    {
        CoreFixture f;
        // The controller has answered and the sequence runs at step 6.
        const SupervisionState &st = f.core->supervision().state();
        uint8_t controller[8] = {};
        // 44 is the long address of CC in the device file, so the answer comes from the controller
        // that is deleted below.
        longAddressToBytes(44, controller);
        f.core->link().resp().DiscoverNetworkResp(0, controller, 3);
        // Running step 9 leaves the sequence active at state 6, a starting point clearly different
        // from the state 1 expected after the deletion.
        f.core->supervision().RunSequenceStep(9);
        QVERIFY(st.sequenceRunning);
        QCOMPARE(st.sequenceState, 6);
        TDeleteDevice dlg(f.te.env(), f.core->registry(), f.core->deletion(), f.prompts);
        dlg.show();
        // Row 3 is CC. The supervision reacts at the press of the button, while the panel waits
        // for the dialog to close.
        dlg.DeviceListBox->setCurrentRow(3);
        dlg.DeviceListBoxClick();
        dlg.DeleteButtonClick();
        QVERIFY(dlg.isVisible());
        // Step 0 has run: the sequence is stopped and waits for step 1.
        QVERIFY(!st.sequenceRunning);
        QCOMPARE(st.sequenceState, 1);
        QCOMPARE(f.rebuilds, 0);
        dlg.accept();
        QCOMPARE(f.rebuilds, 1);
        QCOMPARE(f.core->registry().GetNumberOfDevices(), 3);
    }

    // Several deletions in one session are gathered: one save and one rebuild at closing, however
    // many devices went.
    void twoDeletionsOneRebuild()
    {
        CoreFixture f;
        TDeleteDevice dlg(f.te.env(), f.core->registry(), f.core->deletion(), f.prompts);
        dlg.show();
        // Same names: each row deletes its own device; indices stay put.
        dlg.DeviceListBox->setCurrentRow(2);
        dlg.DeviceListBoxClick();
        QCOMPARE(dlg.chosenDevice(), 2);
        dlg.DeleteButtonClick();
        // Row 0 is still index 0, since the device removed first stood behind it in the list.
        dlg.DeviceListBox->setCurrentRow(0);
        dlg.DeviceListBoxClick();
        QCOMPARE(dlg.chosenDevice(), 0);
        dlg.DeleteButtonClick();
        QCOMPARE(Fixture::texts(dlg.DeviceListBox), (QStringList{"Door", "CC"}));
        QCOMPARE(f.rebuilds, 0);
        dlg.accept();
        QCOMPARE(f.saves, 1);
        QCOMPARE(f.rebuilds, 1);
        // Closed-up indices in file order.
        QCOMPARE(f.core->registry().GetNumberOfDevices(), 2);
        // Door moves from index 1 to 0 and CC from 3 to 1. Indices kept from before the closing
        // are no longer valid.
        QCOMPARE(f.core->registry().device(0)->Name, QString("Door"));
        QCOMPARE(f.core->registry().device(1)->Name, QString("CC"));
        // With both samplers gone the panel is empty, although two devices remain.
        QCOMPARE(f.panelTexts().size(), 0);

        // Shown again: a close without a deletion changes nothing.
        QFile::remove(f.core->deviceFile().path());
        dlg.show();
        dlg.reject();
        QCOMPARE(f.saves, 1);
        QCOMPARE(f.rebuilds, 1);
        QVERIFY(!QFile::exists(f.core->deviceFile().path()));
        QCOMPARE(f.core->registry().GetNumberOfDevices(), 2);
    }

    // Against the demo network: a bind from the dialog reaches the simulated
    // controller, and the device list shows the partner's name.
    void bindReachesTheSimulatedController()
    {
        test::TestEnv te;
        // Declared before the main window rig and therefore destroyed after it, so the simulated
        // network outlives the form that talks to it. It is also started first, on the environment
        // the form is then built from.
        DemoNetwork demo;
        demo.setHistoryDays(0);
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();
        test::FakeFtdi ftdi;
        test::MainWindowRig formWindow(te.env(), &ftdi);
        TMainForm &form = formWindow.form;
        form.core().setClosePauseMs(0);
        form.setPromptRecorder([](const QString &) {});
        form.show();
        MainCore &core = form.core();
        QDeadlineTimer deadline(20000);
        // The timers are driven by hand, so search and start-up advance on each pass without
        // waiting for their real intervals. The 20 second limit turns a network that does not
        // connect into a failed check below and not an endless loop.
        while (!core.supervision().connected() && !deadline.hasExpired()) {
            core.link().Timer1Timer();
            core.search().DeviceSearchTimer.fire();
            core.supervision().SystemStartUpTimer.fire();
            QCoreApplication::processEvents();
            QTest::qWait(1);
        }
        QVERIFY(core.supervision().connected());

        TBindDeviceDlg &dlg = form.bindDialog();
        dlg.show();
        // The demo binds each display to a sampler; break one pair and bind again.
        QVERIFY(dlg.bindedList->count() > 0);
        dlg.bindedList->setCurrentRow(0);
        dlg.bindedListClick();
        // Read before the press, because unbinding refills the lists and the chosen pair is gone.
        // The value is the sampler's registry index, which stays valid for the rest of the test.
        const int samplerIndex = dlg.chosenPair();
        dlg.UnBindButtonClick();
        int sa = 0;
        core.registry().GetShortAddress(samplerIndex, &sa);
        // The partner's short address as the simulated device holds it, or -1 if no device has the
        // sampler's address. As an int, -1 differs from the 0xFFFF that means unbound, so a
        // missing device cannot pass for an unbound one.
        auto boundToInSim = [&] {
            for (const SimController::Device &d : sim.devices())
                if (d.shortAddress == sa)
                    return int(d.boundTo);
            return -1;
        };
        // Works the link until the condition holds or 20 seconds pass. The condition is evaluated
        // once more at the end, so a change that arrives on the last pass still counts.
        auto pumpUntil = [&](auto done) {
            QDeadlineTimer until(20000);
            while (!done() && !until.hasExpired()) {
                core.link().Timer1Timer();
                QCoreApplication::processEvents();
                QTest::qWait(1);
            }
            return done();
        };
        QVERIFY(pumpUntil([&] { return boundToInSim() == 0xFFFF; }));
        // Every display was bound at the start, so the one just released is the only free one and
        // row 0 must be it.
        QCOMPARE(dlg.audioLevelIndicatorList->count(), 1);
        // The sampler is looked up by name, because other free samplers may stand before it in the
        // list.
        const int samplerRow = Fixture::texts(dlg.audioSamplerList).indexOf(core.registry().device(samplerIndex)->Name);
        QVERIFY(samplerRow >= 0);
        choose(dlg.audioSamplerList, samplerRow, dlg, &TBindDeviceDlg::audioSamplerListClick);
        choose(dlg.audioLevelIndicatorList, 0, dlg, &TBindDeviceDlg::audioLevelIndicatorListClick);
        // Taken before the press for the same reason as the pair above: binding refills the lists.
        const int indicatorIndex = dlg.chosenIndicator();
        dlg.BindButton->click();
        const QString indicatorName = core.registry().device(indicatorIndex)->Name;
        int da = 0;
        core.registry().GetShortAddress(indicatorIndex, &da);
        QVERIFY(pumpUntil([&] { return boundToInSim() == da; }));
        dlg.accept();
        // It is enough that one place shows the partner; which place the sampler has is left open.
        bool listed = false;
        for (int p = 0; p < core.panel().NumOfDevOnPanel(); ++p)
            listed |= core.panel().place(p)->listText.contains(QStringLiteral(" / ") + indicatorName);
        QVERIFY(listed);
        form.close();
    }
};

// Supplies main with an application object, which the widgets need, and runs the private slots as
// tests. The moc include after it is required because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestDeviceDialogs)
#include "tst_devicedialogs.moc"
