/*
 * Exercises the device registry, its XML device file, device discovery and the device panel
 * against faked prompts, log and file access. Discovery reports go into the registry, and what the
 * user must see goes through the prompt queue, which shows it only when the event loop runs.
 * Configuring a new device comes before its panel place. The panel is filled either by that path
 * or by loading all devices from the registry, and it turns sound levels into colours, texts and
 * alarm mails. Each test builds its own environment, shell and registry, so no state passes
 * between them.
 */
#include "base/appshell.h"
#include "base/promptqueue.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/discovery.h"
#include "devices/longaddress.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QtTest>


using namespace kelvora;

// Qt Test calls the private slots one by one. A slot whose name ends in _data runs first and
// supplies the rows for the slot of the same name without that ending, which then runs once per
// row.
class TestRegistry : public QObject
{
    Q_OBJECT

    static int add(TDeviceManager &reg, int type, const QString &name = {}, qint64 la = 0, int sa = 0)
    {
        // After type, name and the two addresses come location, bound flag, partner address, low
        // and high alarm level, alarm count and mail address. The fixed values here mean unbound,
        // with both levels at 0 and a count of 1.
        return reg.AddDevice(type, name, la, sa, QString(), false, 0, 0, 0, 1, QString());
    }

    // A report as a frame handler makes it; prompts stay queued.
    static void report(DeviceDiscovery &disc, int sa, qint64 la, int type)
    {
        // The address travels as eight bytes, least significant first, so 0x5000 should give 0x00,
        // 0x50 and six zeros.
        uint8_t b[8] = {};
        longAddressToBytes(la, b);
        // The short address is cut to 16 bits here, so callers must keep it at 65535 or below. No
        // events are processed, which lets a test look at the state between the report and its
        // prompts.
        disc.DeviceDiscovered(static_cast<uint16_t>(sa), b, type);
    }

private Q_SLOTS:
    void formatLongAddress()
    {
        // The first byte is the least significant: 0x88 becomes the lowest byte of the number,
        // while the text prints the highest byte, 0x11, first.
        const uint8_t b[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        const qint64 la = longAddressFromBytes(b);
        QCOMPARE(la, qint64(0x1122334455667788));
        QCOMPARE(FormatLongAddress(la), QString("11:22:33:44:55:66:77:88"));
        // The last byte 0xF0 sets the top bit, so the signed 64-bit value is negative. The text
        // must still show the plain bytes, f0 first, with no minus sign.
        const uint8_t neg[8] = {0x01, 0, 0, 0, 0, 0, 0, 0xF0};
        QVERIFY(longAddressFromBytes(neg) < 0);
        QCOMPARE(FormatLongAddress(longAddressFromBytes(neg)), QString("f0:00:00:00:00:00:00:01"));
    }

    // One table per registry: everyone holding the registry sees the same
    // devices, and no other registry shares them.
    void limitsLookupsAndOwnTable()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        TDeviceManager registry(shell, nullptr);
        TDeviceManager &a = registry, &b = registry;
        // Ninety-nine devices get the indices 0 to 98, because AddDevice returns the row it
        // filled. Long and short addresses differ in each row, so no row could be taken for a
        // repeat of another.
        for (int i = 0; i < 99; ++i)
            QCOMPARE(a.AddDevice(1, {}, i, 100 + i, {}, false, 0, 0, 0, 1, {}), i);
        QCOMPARE(b.AddDevice(1, {}, 99, 5, {}, false, 0, 0, 0, 1, {}), 99); // the other holder, same table
        // The table holds 100 rows at most. The 101st device gets a negative result instead of an
        // index, and the count below must remain 100.
        QVERIFY(a.AddDevice(1, {}, 100, 6, {}, false, 0, 0, 0, 1, {}) < 0);
        QCOMPARE(b.GetNumberOfDevices(), 100);
        // Shares the shell with the first registry but must start empty. Its first device gets
        // index 0 although the other table is full.
        TDeviceManager other(shell, nullptr);
        QCOMPARE(other.GetNumberOfDevices(), 0);
        QCOMPARE(other.AddDevice(1, {}, 1, 1, {}, false, 0, 0, 0, 1, {}), 0);
        QCOMPARE(b.GetNumberOfDevices(), 100);

        // Clearing makes room again and restarts the indices at 0, which the lookups below rely
        // on. The first two rows share short address 7 on purpose.
        a.ClearDevices();
        add(a, 1, "first", 1, 7);
        add(a, 2, "second", 2, 7);
        add(a, 5, "quibra", 3, 8);
        add(a, 9, "odd", 4, 9);
        int index = -1;
        QString name;
        // With two rows on address 7 the lookup must give the first, index 0, and the name lookup
        // must agree with it.
        QVERIFY(b.GetDeviceIndexByShortAddress(7, &index));
        QCOMPARE(index, 0);
        QVERIFY(b.GetDeviceNameByShortAddress(7, &name));
        QCOMPARE(name, QString("first"));
        QVERIFY(!b.GetDeviceIndexByShortAddress(1234, &index));

        // Deleting only marks the row. It keeps its index and is still found by short address, so
        // indices held elsewhere do not shift; callers that want live devices have to check the
        // mark themselves.
        a.MarkDeviceDeleted(0);
        QVERIFY(b.GetDeviceIndexByShortAddress(7, &index));
        QCOMPARE(index, 0);
        // The return value is the number of rows, 4 here with the deleted one included, while the
        // object takes the count for each type.
        TDeviceManager::TypeCounts c;
        QCOMPARE(b.CountDeviceTypes(&c), 4);
        // Every type, a deleted device's too, and a type no row knows.
        QCOMPARE(c.of(1), 1);
        QCOMPARE(c.of(2), 1);
        QCOMPARE(c.of(3), 0);
        QCOMPARE(c.of(4), 0);
        QCOMPARE(c.of(5), 1);
        QCOMPARE(c.of(9), 1);

        int type = -1;
        // Four rows mean indices 0 to 3, so 4 is just past the end. The call must fail and leave
        // the caller's variable at -1. The null pointers stand for values the caller does not ask
        // for.
        QVERIFY(!b.GetKVRDeviceData(4, &type, nullptr, nullptr, nullptr, nullptr));
        QCOMPARE(type, -1);

        // Binding stores the partner's address and sets the flag in one step; clearing must reset
        // both, so a stale partner address never stays behind an unbound device.
        QVERIFY(a.SetDeviceBinding(1, 513));
        bool bound = false;
        qint64 partner = 0;
        QVERIFY(a.GetDeviceBinding(1, &bound, &partner));
        QVERIFY(bound);
        QCOMPARE(partner, qint64(513));
        QVERIFY(a.ClearDeviceBinding(1));
        QVERIFY(a.GetDeviceBinding(1, &bound, &partner));
        QVERIFY(!bound && partner == 0);
        // Setters refuse an index past the last row with false, in the same way as the getter
        // above.
        QVERIFY(!a.SetDeviceBinding(4, 1));
        QVERIFY(!a.SetShortAddress(4, 1));

        // A registry without a device file writes nothing, and says so.
        a.SaveKVRDeviceData();
        QVERIFY(te.readFile("KVRLog.txt").contains("SaveKVRDeviceData: no device file to save to"));
    }

    void deviceFileRoundTrip()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, &file);
        // This row strains the format: a name of more than 20 characters, a negative long address,
        // a location with non-ASCII letters and with characters XML must escape, and a mail text
        // of 13 + 120 = 133 characters.
        reg.AddDevice(1, QString("A sampler with a long name"), -5, 0x1001, QString("Hall ÆØÅ < & \""), true, 0x2001, 60, 85, 3,
                      QString("a@b.dk;c@d.dk") + QString(120, 'x'));
        // This long address needs more than 32 bits, so it would come back changed if it passed
        // through a plain int on the way.
        reg.AddDevice(2, "Door", 0x0013A20040C00011LL, 0x2001, {}, true, 0x1001, 65, 80, 1, {});
        reg.AddDevice(3, "CC", 42, 0, {}, false, 0, 0, 0, 1, {});
        // The deleted device is still in the registry when the save runs, so it is the save that
        // has to leave it out.
        reg.MarkDeviceDeleted(2);
        file.saveRegistry(reg);

        const QByteArray xml = te.readFile("KVRDeviceData.xml");
        QVERIFY(xml.contains("<DATAPACKET Version=\"2.0\">"));
        QVERIFY(xml.contains("<FIELD attrname=\"PublicName\" fieldtype=\"string\" WIDTH=\"20\"/>"));
        QVERIFY(!xml.contains("PublicName=")); // empty in every row
        QCOMPARE(xml.count("<ROW "), 2);       // the deleted one left out

        reg.ClearDevices();
        // A new DeviceFile is needed here. One that has already saved hands back the rows of its
        // last save, so loading through the old object would not prove that the text on disk can
        // be read.
        DeviceFile fresh(shell);
        fresh.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(reg.GetNumberOfDevices(), 2);
        const TKelvoraDevice *d = reg.device(0);
        QCOMPARE(d->Name, QString("A sampler with a lon")); // cut to 20
        QCOMPARE(d->Location, QString("Hall ÆØÅ < & \""));
        QCOMPARE(d->LongAddress, qint64(-5));
        QCOMPARE(d->ShortAddress, 0x1001);
        QVERIFY(d->DeviceIsBinded);
        QCOMPARE(d->DeviceIsBindedToLongAddress, qint64(0x2001));
        QCOMPARE(d->AlarmLevelLow, 60);
        QCOMPARE(d->AlarmLevelHigh, 85);
        QCOMPARE(d->AlarmLevelHighCount, 3);
        // The 133 characters are cut to the field's width of 100, as the name is cut to 20.
        QCOMPARE(d->AlarmEmail.size(), 100);
        QCOMPARE(reg.device(1)->LongAddress, qint64(0x0013A20040C00011LL));
        QVERIFY(te.readFile("KVRLog.txt").contains("Found a device: Door"));
    }

    void existingInstallationFileLoads()
    {
        // Written by hand in the layout of the data set's XML packet: fields
        // in another order, an extra field and attribute, nulls left out,
        // single-byte text, a type-0 row.
        test::TestEnv te;
        // Here \xf8 is the single-byte code of ø, which is not valid UTF-8 in this place, so the
        // loader has to cope with the older encoding. The declaration names no encoding that would
        // tell it so.
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>"
                     "<FIELD attrname=\"PublicName\" fieldtype=\"string\" WIDTH=\"20\"/>"
                     "<FIELD attrname=\"Location\" fieldtype=\"string\" WIDTH=\"20\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/><FIELD attrname=\"DeviceIsBinded\" fieldtype=\"boolean\"/>"
                     "<FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/><FIELD attrname=\"AlarmLevelLow\" fieldtype=\"i4\"/>"
                     "<FIELD attrname=\"AlarmLevelHigh\" fieldtype=\"i4\"/>"
                     "<FIELD attrname=\"DeviceIsBindedToLongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"AlarmLevelHighCount\" fieldtype=\"i4\"/>"
                     "<FIELD attrname=\"AlarmEmail\" fieldtype=\"string\" WIDTH=\"100\"/>"
                     "<FIELD attrname=\"Extra\" fieldtype=\"i4\"/></FIELDS><PARAMS CHANGE_LOG=\"1 0 4\"/></METADATA>"
                     "<ROWDATA><ROW RowState=\"4\" Type=\"1\" Name=\"K\xf8kken\" ShortAddress=\"4097\" DeviceIsBinded=\"TRUE\" "
                     "LongAddress=\"5570542224351249\" AlarmLevelLow=\"60\" AlarmLevelHigh=\"85\" "
                     "DeviceIsBindedToLongAddress=\"8193\" AlarmLevelHighCount=\"2\" AlarmEmail=\"x@y.dk\" Extra=\"7\"/>"
                     "<ROW Type=\"0\" Name=\"gone\"/>"
                     "<ROW Name=\"Display\" Type=\"2\" ShortAddress=\"8193\" DeviceIsBinded=\"FALSE\" LongAddress=\"-2\"/>"
                     "</ROWDATA></DATAPACKET>");
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, &file);
        file.LoadKVRDevicesFromXMLFile(reg);
        // Three rows are in the file, but the one with type 0 is skipped and takes up no index, so
        // Display becomes device 1.
        QCOMPARE(reg.GetNumberOfDevices(), 2);
        QCOMPARE(reg.device(0)->Name, QString("Køkken"));
        QCOMPARE(reg.device(0)->LongAddress, qint64(5570542224351249LL));
        QVERIFY(reg.device(0)->DeviceIsBinded);
        QCOMPARE(reg.device(0)->AlarmLevelHighCount, 2);
        QCOMPARE(reg.device(1)->Type, 2);
        QCOMPARE(reg.device(1)->LongAddress, qint64(-2));
        // The second row has no Location attribute. A missing attribute must load as an empty
        // value and must not take over anything from the row before.
        QVERIFY(reg.device(1)->Location.isEmpty());
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY(log.contains(": 0\r\n"));

        // A second load in the same run gives the rows of the last save,
        // whatever the file holds now.
        file.saveRegistry(reg);
        te.writeFile("KVRDeviceData.xml", "garbage");
        // The registry is emptied first, so the two devices counted below can only come from the
        // load.
        reg.ClearDevices();
        file.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(reg.GetNumberOfDevices(), 2);
    }

    void corruptFileIsReplaced()
    {
        test::TestEnv te;
        // The text breaks off inside the FIELDS element, so it is not well-formed XML.
        te.writeFile("KVRDeviceData.xml", "<DATAPACKET><METADATA><FIELDS>");
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, &file);
        file.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(reg.GetNumberOfDevices(), 0);
        // The load itself removes the broken file and leaves the registry empty. A new file
        // appears only with the next save, as the last check shows.
        QVERIFY(!QFile::exists(file.path()));
        QVERIFY(te.readFile("KVRLog.txt").contains("Invalid xml file - creating a new one: \r\n"));
        reg.AddDevice(1, "new", 1, 1, {}, false, 0, 0, 0, 1, {});
        file.saveRegistry(reg);
        QVERIFY(QFile::exists(file.path()));
    }

    void missingFileStaysMissingUntilSave()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, &file);
        // Loading without a file is no error and must not create one. Saving the empty registry
        // then writes a complete packet whose ROWDATA element has no rows.
        file.LoadKVRDevicesFromXMLFile(reg);
        QVERIFY(!QFile::exists(file.path()));
        file.saveRegistry(reg);
        QVERIFY(te.readFile("KVRDeviceData.xml").contains("<ROWDATA/>"));
    }

    void discovery()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        // Switched on because this test compares the status texts that discovery writes.
        shell.setDisplayTextInStatusBar(true);
        test::FakePrompts prompts;
        PromptQueue queue(shell, prompts);
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, queue);
        DeviceDiscovery disc(shell, reg, panel, queue);
        // Returns the byte array by value. The caller must keep it in a variable while discovery
        // reads through the raw pointer, as the next lambda does.
        auto bytes = [](qint64 la) {
            QByteArray b(8, 0);
            longAddressToBytes(la, reinterpret_cast<uint8_t *>(b.data()));
            return b;
        };
        auto report = [&](int sa, qint64 la, int type) {
            const QByteArray b = bytes(la);
            disc.DeviceDiscovered(static_cast<uint16_t>(sa), reinterpret_cast<const uint8_t *>(b.constData()), type);
            // The prompts show once the reporting handler has returned.
            QCoreApplication::processEvents();
        };

        // A new sampler: status text, added, configured, on the panel, selected.
        report(0x1001, 0x100, 1);
        // By now the queued configuration dialog has been shown and the device placed, since the
        // lambda runs the event loop after each report. In the status text 0x1001 appears in
        // decimal as 4097.
        QCOMPARE(reg.GetNumberOfDevices(), 1);
        QCOMPARE(prompts.configShown, QList<qint64>{0x100});
        QCOMPARE(panel.NumOfDevOnPanel(), 1);
        QCOMPARE(panel.selected(), 0);
        QCOMPARE(shell.statusText(), disc.text("|S8|") + "MacAddr = 00:00:00:00:00:00:01:00 SA = 4097 - "
                                         + disc.text("|S11|"));

        // Known again with a new short address: panel and registry follow.
        report(0x1F00, 0x100, 1);
        // The long address identifies a device. The same one with another short address updates
        // the existing row and adds none.
        QCOMPARE(reg.GetNumberOfDevices(), 1);
        QCOMPARE(panel.place(0)->shortAddress, 0x1F00);
        QCOMPARE(reg.device(0)->ShortAddress, 0x1F00);
        QVERIFY(shell.statusText().startsWith(disc.text("|S12|") + "-1 MacAddr = "));

        // Indicators and the controller get no panel place; the second controller is refused.
        report(0x2001, 0x200, 2);
        QVERIFY(shell.statusText().startsWith(disc.text("|S9|") + "LA = "));
        report(0, 0x300, 3);
        QCOMPARE(reg.GetNumberOfDevices(), 3);
        QCOMPARE(panel.NumOfDevOnPanel(), 1);
        // A different long address makes this a second controller, and the limit for that type is
        // one.
        report(0, 0x301, 3);
        QCOMPARE(prompts.infos, QStringList{disc.text("|S18|")});
        QCOMPARE(reg.GetNumberOfDevices(), 3);
        // The known controller's short address is not touched.
        report(0x55, 0x300, 3);
        QCOMPARE(reg.device(2)->ShortAddress, 0);

        // Unknown type: status text only.
        report(0x77, 0x999, 9);
        // The short address 0x77 is printed in decimal as 119, the long address as bytes in hex.
        QCOMPARE(shell.statusText(),
                 QString("Unknown device found: Type = 9 MacAddr =  00:00:00:00:00:00:09:99 Short address = 119"));
        QCOMPARE(reg.GetNumberOfDevices(), 3);

        // The tenth sampler is accepted, the eleventh refused after its status text.
        for (int i = 2; i <= 10; ++i)
            report(0x1000 + i, 0x100 + i, 1);
        // The sampler 0x100 from the start plus the nine from 0x102 to 0x10A make ten, each with
        // its own panel place.
        QCOMPARE(panel.NumOfDevOnPanel(), 10);
        prompts.infos.clear();
        report(0x1011, 0x111, 1);
        QCOMPARE(prompts.infos, QStringList{disc.text("|S19|")});
        QVERIFY(shell.statusText().startsWith(disc.text("|S8|")));
        QCOMPARE(panel.NumOfDevOnPanel(), 10);

        // The eleventh indicator: refusal without status text.
        for (int i = 1; i < 10; ++i)
            report(0x2001 + i, 0x200 + i, 2);
        // Indicators also number ten now, 0x200 and the nine after it. The marker text shows
        // whether the next report touches the status line at all.
        shell.setStatusTextDirect("before");
        prompts.infos.clear();
        report(0x2100, 0x2100, 2);
        QCOMPARE(prompts.infos, QStringList{disc.text("|S20|")});
        QCOMPARE(shell.statusText(), QString("before"));

        // While a device dialog is open nothing is stored or shown.
        prompts.dialogVisible = true;
        // The count is also the index the next device will get, and it is used that way below.
        const int n = reg.GetNumberOfDevices();
        // This type has no limit, so only the open dialog can be what keeps the device out.
        report(0x4001, 0x4001, 5);
        QCOMPARE(reg.GetNumberOfDevices(), n);
        prompts.dialogVisible = false;

        // A Quibra meter: added without limit; its rediscovery opens the dialog again.
        report(65360 + 1, 0x5001, 5);
        // The first report after the dialog closes is stored at index n. Its short address, 65361,
        // still fits in 16 bits.
        QCOMPARE(reg.device(n)->Type, 5);
        prompts.configShown.clear();
        report(65360 + 2, 0x5001, 5);
        // For this type a known device opens the configuration dialog again, unlike the sampler
        // above, and its place takes the new short address 65362.
        QCOMPARE(prompts.configShown, QList<qint64>{0x5001});
        QCOMPARE(panel.place(panel.NumOfDevOnPanel() - 1)->shortAddress, 65362);
    }

    // A new device of each type: its status line, its limit, its refusal
    // and whether it gets a panel place.
    void newDeviceByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("limit"); // 0: none
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<bool>("statusBeforeLimit");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("panelPlace");
        // The name it gets until the user gives one: none for the network's
        // devices; a directly connected meter's source gives one.
        QTest::addColumn<QString>("name");
        // Columns follow the order declared above. The sampler row, for example, reads: ten at
        // most, status line written even when the limit refuses it, refusal text S19, and a panel
        // place for an accepted device.
        QTest::newRow("Audio Sampler") << 1 << 10 << "|S8|" << "MacAddr = " << true << "|S19|" << true << "";
        QTest::newRow("Audio Level Indicator") << 2 << 10 << "|S9|" << "LA = " << false << "|S20|" << false << "";
        QTest::newRow("Com Controller") << 3 << 1 << "|S10|" << "MacAddr = " << false << "|S18|" << false << "";
        QTest::newRow("Mirelo meter") << 4 << 50 << "|S22|" << "MacAddr = " << true << "|S21|" << true << "MR5000";
        QTest::newRow("Quibra meter") << 5 << 0 << "|S23|" << "MacAddr = " << true << "" << true << "Quibra 5000";
    }
    void newDeviceByType()
    {
        QFETCH(int, type);
        QFETCH(int, limit);
        QFETCH(QString, found);
        QFETCH(QString, middle);
        QFETCH(bool, statusBeforeLimit);
        QFETCH(QString, refusal);
        QFETCH(bool, panelPlace);
        QFETCH(QString, name);
        test::TestEnv te;
        AppShell shell(te.env());
        shell.setDisplayTextInStatusBar(true);
        test::FakePrompts prompts;
        PromptQueue queue(shell, prompts);
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, queue);
        DeviceDiscovery disc(shell, reg, panel, queue);

        // One below the limit (or a good many for no limit): accepted.
        const int before = limit > 0 ? limit - 1 : 60;
        // Fills the registry directly, past discovery and the panel, so the panel stays empty and
        // a later count of 1 can only be the new device. With a limit of 10 this adds 9, and the
        // addresses differ from those reported below.
        for (int i = 0; i < before; ++i)
            add(reg, type, "known", 0x1000 + i, 0x100 + i);
        shell.setStatusTextDirect("before");
        // A device with a name of its own comes through the second overload, which takes the long
        // address as a number together with the name. The others come as raw bytes, as from the
        // network.
        if (name.isEmpty())
            report(disc, 0x0777, 0x5000, type);
        else
            disc.DeviceDiscovered(0x0777, qint64(0x5000), type, name);
        QCoreApplication::processEvents();
        QCOMPARE(reg.GetNumberOfDevices(), before + 1);
        QCOMPARE(reg.device(before)->Type, type);
        QCOMPARE(reg.device(before)->Name, name);
        // The short address 0x0777 appears in decimal as 1911.
        QCOMPARE(shell.statusText(), disc.text(qPrintable(found)) + middle + FormatLongAddress(0x5000)
                                         + " SA = 1911 - " + disc.text("|S11|"));
        QCOMPARE(prompts.configShown, QList<qint64>{0x5000});
        QCOMPARE(panel.NumOfDevOnPanel(), panelPlace ? 1 : 0);
        QVERIFY(prompts.infos.isEmpty());
        if (limit == 0)
            return;

        // At the limit: refused with its text, the status line only when it
        // comes before the limit test, nothing stored.
        shell.setStatusTextDirect("before");
        report(disc, 0x0778, 0x5001, type);
        QCoreApplication::processEvents();
        QCOMPARE(reg.GetNumberOfDevices(), limit);
        QCOMPARE(prompts.infos, QStringList{disc.text(qPrintable(refusal))});
        // True on the left means the marker text was replaced. For an indicator the limit is
        // tested first, so "before" must still be there.
        QCOMPARE(shell.statusText() != "before", statusBeforeLimit);
        // The one dialog counted is that of the accepted device; a refused device must not open
        // another.
        QCOMPARE(prompts.configShown.size(), 1);
    }

    void discoveryPromptsWaitUntilTheHandlerHasReturned()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        PromptQueue queue(shell, prompts);
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, queue);
        DeviceDiscovery disc(shell, reg, panel, queue);
        QList<int> placesAtDialog;
        // Notes how many panel places exist at the moment the dialog shows, which proves the
        // order: 0 there means the place is made afterwards.
        prompts.onConfig = [&](qint64) { placesAtDialog << panel.NumOfDevOnPanel(); };

        // The handler returns with the device stored but not yet configured
        // or placed, and the dialog counts as open from now on.
        report(disc, 0x1001, 0x100, 1);
        // The device is in the registry at once, so the handler can return without waiting for the
        // user; only the dialog and what follows it are left in the queue.
        QCOMPARE(reg.GetNumberOfDevices(), 1);
        QVERIFY(prompts.configShown.isEmpty());
        QCOMPARE(panel.NumOfDevOnPanel(), 0);
        // The queue counts a waiting dialog as open although nothing is on the screen. Without
        // that, the next report would be stored and a second dialog would line up behind the
        // first.
        QVERIFY(queue.deviceDialogVisible());
        report(disc, 0x1002, 0x101, 1); // dropped, as while the dialog is open
        QCOMPARE(reg.GetNumberOfDevices(), 1);

        // Then the dialog; the panel place and the selection follow it.
        QCoreApplication::processEvents();
        QCOMPARE(prompts.configShown, QList<qint64>{0x100});
        QCOMPARE(placesAtDialog, QList<int>{0});
        QCOMPARE(panel.NumOfDevOnPanel(), 1);
        QCOMPARE(panel.selected(), 0);
        QVERIFY(!queue.deviceDialogVisible());

        // A refusal repeated before its box was answered shows one box.
        for (int i = 1; i < 10; ++i)
            add(reg, 1, QString(), 0x200 + i, 0x2000 + i);
        // One sampler from before plus the nine just added reach the limit of ten, so all three
        // reports are refused. The refusals carry the same text, and the queue keeps one box for
        // them.
        for (int i = 0; i < 3; ++i)
            report(disc, 0x1011, 0x111, 1);
        QVERIFY(prompts.infos.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(prompts.infos, QStringList{disc.text("|S19|")});
    }

    void queuedDialogFindsItsDeviceAgain_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<int>("places");
        // The number says what happens between report and dialog: 0 nothing, 1 the device is
        // marked deleted, 2 the registry is reloaded, 3 it is saved and then reloaded. Hall has a
        // place in each case, so places is 1 without the new device and 2 with it.
        QTest::newRow("nothing") << 0 << true << 2;
        QTest::newRow("deleted") << 1 << false << 1;
        QTest::newRow("reloaded from a file without it") << 2 << false << 1;
        QTest::newRow("saved, reloaded with it") << 3 << true << 2;
    }
    void queuedDialogFindsItsDeviceAgain()
    {
        QFETCH(int, meanwhile);
        QFETCH(bool, dialog);
        QFETCH(int, places);
        test::TestEnv te;
        AppShell shell(te.env());
        DeviceFile file(shell);
        test::FakePrompts prompts;
        PromptQueue queue(shell, prompts);
        TDeviceManager reg(shell, &file);
        DevicePanel panel(shell, reg, queue);
        DeviceDiscovery disc(shell, reg, panel, queue);
        add(reg, 1, "Hall", 0x50, 0x1050);
        // Saved while only Hall is registered, so a reload without another save brings back Hall
        // alone.
        file.saveRegistry(reg);
        panel.LoadDevicesToDevicePanel();

        // The new device gets index 1 and its dialog waits in the queue, because this helper does
        // not run the event loop.
        report(disc, 0x1001, 0x100, 1);
        // The places are cleared together with the registry and rebuilt after the load, so that no
        // place is left over from devices that are gone.
        auto reload = [&] {
            panel.clearPlaces();
            reg.ClearDevices();
            file.LoadKVRDevicesFromXMLFile(reg);
            panel.LoadDevicesToDevicePanel();
        };
        if (meanwhile == 1)
            reg.MarkDeviceDeleted(1);
        // The save must come before the reload below; it is what puts the new device among the
        // rows the reload returns.
        if (meanwhile == 3)
            file.saveRegistry(reg);
        if (meanwhile >= 2)
            reload();

        QCoreApplication::processEvents();
        QCOMPARE(!prompts.configShown.isEmpty(), dialog);
        QCOMPARE(panel.NumOfDevOnPanel(), places);
        // A dialog whose device is gone is dropped with a log line, so exactly one of the two,
        // dialog or line, is expected.
        QCOMPARE(te.readFile("KVRLog.txt").contains("left the registry before its configuration dialog"), !dialog);
    }

    void alarmCounter_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<QList<int>>("colours");
        QTest::addColumn<QList<int>>("mails"); // index of the level that sent mail
        const int G = earcolour::Green, Y = earcolour::Yellow, R = earcolour::Red;
        // With a high level of 85 and a count of 3, 86 and 87 count to 2, then 84 starts the count
        // again. The next three readings of 86 reach 3 at index 5: red, and one mail. The 90 after
        // it stays red but sends no second mail.
        QTest::newRow("count 3") << 3 << QList<double>{86, 87, 84, 86, 86, 86, 90}
                                 << QList<int>{Y, Y, Y, Y, Y, R, R} << QList<int>{5};
        // With a count of 1 the first 86 alarms at once and 90 adds no mail. The 70 ends the
        // alarm, so 85.0, which already counts as high, mails again at index 3. Below the low
        // level of 60 the colour is green.
        QTest::newRow("count 1") << 1 << QList<double>{86, 90, 70, 85.0, 40}
                                 << QList<int>{R, R, Y, R, G} << QList<int>{0, 3};
        // Levels are compared unrounded: 84.96 is not yet high although it would display as 85,
        // 59.99 is green, and exactly 60.0 is yellow.
        QTest::newRow("just below") << 1 << QList<double>{84.96, 59.99, 60.0} << QList<int>{Y, G, Y} << QList<int>{};
    }
    void alarmCounter()
    {
        QFETCH(int, count);
        QFETCH(QList<double>, levels);
        QFETCH(QList<int>, colours);
        QFETCH(QList<int>, mails);
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        // The panel gets the fake prompts directly here, without a queue, so its messages would
        // show at once.
        DevicePanel panel(shell, reg, prompts);
        reg.AddDevice(1, "Hall", 1, 2, {}, false, 0, 60, 85, count, "alarm@example.com");
        panel.LoadDevicesToDevicePanel();
        QList<int> sent;
        int i = 0;
        // The lambda reads i by reference, so i is declared outside the loop and each mail is
        // noted under the level being fed in at that moment.
        connect(&panel, &DevicePanel::alarmMailWanted, this, [&](int pos, const QString &) {
            QCOMPARE(pos, 0);
            sent << i;
        });
        for (; i < levels.size(); ++i) {
            panel.UpdateEar(0, levels[i]);
            QCOMPARE(panel.place(0)->colour, colours[i]);
        }
        QCOMPARE(sent, mails);
        QCOMPARE(panel.place(0)->levelText, QLocale::system().toString(levels.last(), 'f', 0));
    }

    void noMailWithoutAddressAndSilence()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, prompts);
        // The mail text has no usable address in it, so the alarm must turn the place red without
        // asking for a mail.
        reg.AddDevice(1, "", 0x0102030405060708LL, 2, {}, false, 0, 60, 85, 1, "no address");
        panel.LoadDevicesToDevicePanel();
        int mails = 0;
        connect(&panel, &DevicePanel::alarmMailWanted, this, [&](int, const QString &) { ++mails; });
        panel.UpdateEar(0, 90);
        QCOMPARE(panel.place(0)->colour, earcolour::Red);
        QCOMPARE(mails, 0);
        QCOMPARE(panel.place(0)->listCaption, QLocale::system().toString(90.0, 'f', 0).prepend(": "));

        // Five silent seconds: green and "-", the counter kept.
        panel.RestartTimer(0);
        // Time is moved by hand, so nothing really waits. After 4999 ms the old level must still
        // stand, and the one millisecond after it completes the five seconds.
        TTimer::advanceManual(4999);
        QCOMPARE(panel.place(0)->levelText, QLocale::system().toString(90.0, 'f', 0));
        TTimer::advanceManual(1);
        QCOMPARE(panel.place(0)->levelText, QString("-"));
        QCOMPARE(panel.place(0)->colour, earcolour::Green);
        // Silence resets only what is shown. The timer has also switched itself off, so it does
        // not fire again until restarted.
        QCOMPARE(panel.place(0)->alarmCounter, 1);
        QVERIFY(!panel.place(0)->silenceTimer->enabled());

        panel.setShowDecimal(true);
        panel.UpdateEar(0, 84.96);
        // With decimals on, 84.96 is rounded to one place and reads as 85.0 in the system's number
        // format.
        QCOMPARE(panel.place(0)->levelText, QLocale::system().toString(85.0, 'f', 1));
    }

    void listTextsAndPlaces()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, prompts);
        // Hall and Door name each other by short address, 0x20 and 0x10. The panel looks up the
        // partner to put its name behind the slash in Hall's list text.
        reg.AddDevice(1, "Hall", 1, 0x10, {}, true, 0x20, 0, 0, 1, {});
        reg.AddDevice(2, "Door", 2, 0x20, {}, true, 0x10, 0, 0, 1, {});
        reg.AddDevice(3, "CC", 3, 0, {}, false, 0, 0, 0, 1, {});
        reg.AddDevice(1, "", 0x0A0B, 0x11, {}, false, 0, 0, 0, 1, {});
        reg.AddDevice(4, "Mirelo", 5, 65283, {}, false, 0, 0, 0, 1, {});
        reg.AddDevice(1, "Deleted", 6, 0x12, {}, false, 0, 0, 0, 1, {});
        reg.MarkDeviceDeleted(5);
        panel.LoadDevicesToDevicePanel();
        // Six devices give three places: the indicator, the controller and the deleted sampler are
        // passed over, so place numbers differ from registry indices. Mirelo, index 4 in the
        // registry, stands at place 2.
        QCOMPARE(panel.NumOfDevOnPanel(), 3);
        QCOMPARE(panel.place(0)->listText, QString("Hall:  / Door"));
        // A device without a name is listed by its formatted long address.
        QCOMPARE(panel.place(1)->listText, QString("00:00:00:00:00:00:0a:0b: "));
        QCOMPARE(panel.place(2)->listText, QString("Mirelo: "));
        QCOMPARE(panel.positionOfShortAddress(65283), 2);
        QCOMPARE(panel.place(2)->earLeft(2), 130);

        // Seventy places at most.
        reg.ClearDevices();
        panel.clearPlaces();
        for (int i = 0; i < 71; ++i)
            reg.AddDevice(1, {}, i, i, {}, false, 0, 0, 0, 1, {});
        panel.LoadDevicesToDevicePanel();
        QCOMPARE(panel.NumOfDevOnPanel(), 70);
        // Both expected positions fit 10 + 60 × place: 10 + 120 = 130 for place 2 and 10 + 4140 =
        // 4150 for place 69.
        QCOMPARE(panel.place(69)->earLeft(69), 4150);
        // The registry takes all 71 devices, so it is the panel that stops at 70 and tells the
        // user once.
        QCOMPARE(prompts.infos, QStringList{"To many devices to show"});
    }
};

// Runs the tests with a core application only. That is enough for processEvents and needs no
// display.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
