// The device file under hostile names and hostile files: nothing the user
// typed or an editor did may cost the registry.
#include "base/appshell.h"
#include "base/clock.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "support/testenv.h"
#include "support/unreadable.h"

#include <QDir>
#include <QtTest>

using namespace kelvora;

namespace {

// Its two halves, 0xD83D and 0xDD0A, are also used singly below as lone surrogates.
const QString kSpeaker = QString::fromUtf8("\xF0\x9F\x94\x8A"); // a loudspeaker emoji, two UTF-16 units

// Encodes each UTF-16 unit as two bytes behind a byte-order mark, so an emoji passes through as
// its two surrogates. The euro sign, 0x20AC, becomes AC 20 in little-endian order and 20 AC in
// big-endian. Callers that want no mark cut the first two bytes off with mid(2).
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        if (littleEndian)
            out.append(lo).append(hi);
        else
            out.append(hi).append(lo);
    }
    return out;
}

// Lists what was set aside, by name only. Folders are included because a folder found in the
// file's place is renamed in the same way.
QStringList asideFiles(const test::TestEnv &te)
{
    return QDir(te.dataFolder()).entryList({"KVRDeviceData.xml.bad-*"}, QDir::Files | QDir::Dirs);
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data, with init() and
// cleanup() around every row. Tests that touch the disk build their own TestEnv, so no row sees
// files left by another.
class TestDeviceFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The names of files set aside carry the time, so a frozen clock makes them predictable:
        // this moment gives the suffix 20260609-140322 that the tests below spell out.
        Clock::setNow(QDateTime(QDate(2026, 6, 9), QTime(14, 3, 22)));
    }
    // Runs after a failed test too, so the frozen time does not leak out of a test.
    void cleanup() { Clock::useSystemClock(); }

    void storableText_data()
    {
        QTest::addColumn<QString>("text");
        // The width counts UTF-16 units, not visible characters.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("stored");
        QTest::newRow("short stays") << "Hall" << 20 << "Hall";
        QTest::newRow("long is cut") << "A sampler with a long name" << 20 << "A sampler with a lon";
        // The text before the emoji has 19 units, so the emoji takes units 20 and 21. A plain cut
        // at 20 would keep its first half alone; the result is therefore one unit shorter than the
        // width allows.
        QTest::newRow("emoji at the cut goes whole") << "Loading bay north 1" + kSpeaker << 20 << "Loading bay north 1";
        QTest::newRow("emoji inside stays") << "Bay " + kSpeaker + " north" << 20 << "Bay " + kSpeaker + " north";
        // 16 units and the emoji's two make exactly 18, so nothing may be cut. This guards against
        // dropping a pair that still fits.
        QTest::newRow("emoji exactly at the end") << "Loading bay nort" + kSpeaker << 18 << "Loading bay nort" + kSpeaker;
        // Tabs and line ends are removed, not turned into spaces, and so are 0x7F and 0x85, which
        // XML 1.0 itself would accept.
        QTest::newRow("control characters dropped") << QString("Hall\tA\r\n\x01\x7f") + QChar(0x85) + "B" << 20
                                                    << "HallAB";
        QTest::newRow("lone high surrogate dropped") << "Bay" + QString(QChar(0xD83D)) + "x" << 20 << "Bayx";
        QTest::newRow("lone low surrogate dropped") << "Bay" + QString(QChar(0xDD0A)) << 20 << "Bay";
        // XML 1.0 does not allow U+FFFE and U+FFFF, so a name holding them could not be written to
        // a well-formed file.
        QTest::newRow("non-characters dropped") << "a" + QString(QChar(0xFFFE)) + QChar(0xFFFF) + "b" << 20 << "ab";
        // Five units at a width of 4: the cut falls between the letter and its accent. Keeping
        // "Cafe" would change the letter, so both go.
        QTest::newRow("combining mark stays with its letter")
            << "Cafe" + QString(QChar(0x0301)) << 4 << "Caf";
        // The flag is two code points of two units each, so the text has 7 units. A cut that only
        // respected surrogate pairs would leave half a flag at 5 units; the whole flag has to go.
        QTest::newRow("flag is one character")
            << QString("abc") + QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xB0") << 6 << "abc";
    }
    void storableText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, stored);
        const QString s = DeviceFile::storableText(text, width);
        QCOMPARE(s, stored);
        // These two hold for any input, whatever the row expects: the result fits the width and
        // has no unpaired surrogate.
        QVERIFY(s.size() <= width);
        QVERIFY(s.isValidUtf16());
    }

    void writerErrorIsNoticed()
    {
        // The row goes to serialize() directly, without storableText(), so the lone surrogate
        // reaches the writer and has to be reported through ok.
        DeviceFile::Row r;
        r.type = 1;
        r.name = "Bay" + QString(QChar(0xD83D));
        // Starts as true, so the test fails if serialize() leaves the flag untouched on an error.
        bool ok = true;
        DeviceFile::serialize({r}, &ok);
        QVERIFY(!ok);
        r.name = "Bay";
        // ok is still false from the call before, so success has to be written to it as well.
        DeviceFile::serialize({r}, &ok);
        QVERIFY(ok);
    }

    // A name cut inside an emoji used to break the file, and the next start
    // deleted it: three devices became none.
    void emojiAtTheCutKeepsEveryDevice()
    {
        // Declared before the shell and the registry, so it is destroyed after them.
        test::TestEnv te;
        AppShell shell(te.env());
        TDeviceManager reg(shell, nullptr);
        reg.AddDevice(1, "Hall", 11, 0x1001, "North", false, 0, 60, 85, 3, "a@b.dk");
        // The name is 21 units long and comes back with 19. The location is short enough to keep
        // its emoji and loses only the control character at its end.
        reg.AddDevice(1, "Loading bay north 1" + kSpeaker, 12, 0x1002, "Gate" + kSpeaker + "\x07", false, 0, 60, 85,
                      3, "ops@example.com");
        reg.AddDevice(2, "Door", 13, 0x2001, {}, true, 0x1001, 65, 80, 1, {});
        {
            // The saving object is gone before the loading starts, so what is read back can only
            // come from the disk.
            DeviceFile file(shell);
            file.saveRegistry(reg);
        }
        // The same registry is loaded again. Without this, the devices added above could be
        // mistaken for loaded ones.
        reg.ClearDevices();
        DeviceFile fresh(shell);
        fresh.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(reg.GetNumberOfDevices(), 3);
        QCOMPARE(reg.device(1)->Name, QString("Loading bay north 1"));
        QCOMPARE(reg.device(1)->Location, "Gate" + kSpeaker);
        QCOMPARE(reg.device(1)->AlarmEmail, QString("ops@example.com"));
        QCOMPARE(reg.device(2)->Name, QString("Door"));
        // The last device shows that reading went on past the shortened name, and that the link to
        // another device survived the round trip.
        QCOMPARE(reg.device(2)->DeviceIsBindedToLongAddress, qint64(0x1001));
        QVERIFY(asideFiles(te).isEmpty());
    }

    // Whatever lies in the file's place, the registry starts empty, the file
    // is kept aside byte for byte, and the log says where the XML breaks.
    void unusableFileIsKeptAside_data()
    {
        // The kind tells the test how to put the bytes in place: as a plain file, a file grown to
        // 200 MB, a folder, or a file that may not be read. The last column is a fragment the log
        // must contain.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged");

        const QByteArray good = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"
                                "<FIELDS><FIELD attrname=\"Type\" fieldtype=\"i4\"/>"
                                "<FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                                "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA>\n<ROWDATA>"
                                "<ROW Name=\"Hall\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\"11\"/>"
                                "<ROW Name=\"Door\" Type=\"2\" ShortAddress=\"8193\" LongAddress=\"12\"/>"
                                "</ROWDATA></DATAPACKET>";
        QTest::newRow("truncated") << "file" << good.left(good.size() - 40) << "(line 2, column ";
        // A fixed pattern that starts with a zero byte, the same on every run.
        QByteArray binary(4096, 0);
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 7919) % 251);
        QTest::newRow("binary") << "file" << binary << "(line 1, column ";
        QTest::newRow("entity bomb")
            << "file"
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE DATAPACKET [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
                          "]><DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA><ROWDATA>"
                          "<ROW Name=\"&g;\" Type=\"1\"/></ROWDATA></DATAPACKET>")
            << "(line 1, column ";
        // A file of no bytes counts as broken, not as an empty registry.
        QTest::newRow("empty") << "file" << QByteArray() << "(line 1, column ";
        // The position is where the reader stands after the start tag: the tag is on the third
        // line and is six characters long.
        QTest::newRow("another document") << "file" << QByteArray("<?xml version=\"1.0\"?>\n\n<html><body/></html>")
                                          << "no data packet, the first element is <html> (line 3, column 6)";
        // Well-formed and with the right first element, so it is refused for its structure; no
        // line or column is expected.
        QTest::newRow("field list missing")
            << "file" << QByteArray("<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>") << "no field list";
        // One byte over the limit, the smallest size that must be refused.
        QTest::newRow("far too large") << "file" << QByteArray(DeviceFile::kMaxFileSize + 1, ' ') << "larger than";
        // Grown sparse to 200 MB after a good start: refused by its size, unread.
        QTest::newRow("200 MB") << "sparse" << good << "larger than 8388608 bytes";
        QTest::newRow("folder in its place") << "folder" << QByteArray() << "a folder has the name";
        QTest::newRow("no permission") << "permission" << good << "cannot be read: ";
    }
    void unusableFileIsKeptAside()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        test::TestEnv te;
        AppShell shell(te.env());
        // Created before anything is on the disk, because path() is needed to put the folder in
        // place or to grow the file.
        DeviceFile file(shell);
        const qint64 sparseSize = 200LL * 1024 * 1024;
        if (kind == "folder") {
            // The subfolder shows later that the folder was moved with its contents.
            QVERIFY(QDir().mkpath(file.path() + "/inside"));
        } else {
            te.writeFile("KVRDeviceData.xml", bytes);
            if (kind == "sparse")
                QVERIFY(QFile(file.path()).resize(sparseSize));
        }
        TDeviceManager reg(shell, nullptr);
        {
            // Reading is blocked only inside this block. The access must be restored before the
            // bytes of the file set aside are compared further down.
            std::unique_ptr<test::UnreadableScope> held;
            if (kind == "permission") {
                held = std::make_unique<test::UnreadableScope>(file.path(), te.appData());
                // Without this check, a system that still let the file be read would turn the row
                // into a test of a good file.
                QVERIFY(held->active());
            }
            file.LoadKVRDevicesFromXMLFile(reg);
        }
        QCOMPARE(reg.GetNumberOfDevices(), 0);
        // The file is moved, not copied, so its place is free for the next save.
        QVERIFY(!QFileInfo::exists(file.path()));
        const QString aside = te.dataFolder() + "KVRDeviceData.xml.bad-20260609-140322";
        QCOMPARE(file.movedAsidePath(), aside);
        QCOMPARE(asideFiles(te), QStringList{"KVRDeviceData.xml.bad-20260609-140322"});
        if (kind == "folder")
            QVERIFY(QFileInfo(aside + "/inside").isDir());
        else if (kind == "sparse")
            QCOMPARE(QFileInfo(aside).size(), sparseSize);
        else
            QCOMPARE(te.readFile("KVRDeviceData.xml.bad-20260609-140322"), bytes);
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY(log.contains("Invalid xml file - creating a new one: \r\n"));
        QVERIFY2(log.contains(logged.toUtf8()), log.constData());
        QVERIFY(log.contains("; the file is kept as " + aside.toUtf8()));

        // The next save writes a new file; the one kept aside stays as it was.
        reg.AddDevice(1, "new", 1, 1, {}, false, 0, 0, 0, 1, {});
        // Saved through the same object that set the bad file aside.
        file.saveRegistry(reg);
        QVERIFY(te.readFile("KVRDeviceData.xml").contains("Name=\"new\""));
        if (kind == "sparse")
            QCOMPARE(QFileInfo(aside).size(), sparseSize);
        else if (kind != "folder")
            QCOMPARE(te.readFile("KVRDeviceData.xml.bad-20260609-140322"), bytes);

        // A second bad file in the same second gets a name of its own.
        te.writeFile("KVRDeviceData.xml", "junk");
        DeviceFile again(shell);
        reg.ClearDevices();
        again.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(again.movedAsidePath(), aside + "-2");
        QCOMPARE(te.readFile("KVRDeviceData.xml.bad-20260609-140322-2"), QByteArray("junk"));
    }

    // Text in encodings nobody declared: decoded where it can be; what XML
    // forbids (a zero character) sets the file aside with its line and column.
    void oddEncodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name"); // of the first device; empty: the file is set aside

        // Builds a file of two devices that declares no encoding. The name is inserted as raw
        // bytes without escaping, so a row can also slip markup in through it.
        auto file = [](const QByteArray &name) {
            return "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                   "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                   "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW Name=\""
                   + name
                   + "\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\"11\"/><ROW Name=\"Door\" Type=\"2\" "
                     "ShortAddress=\"8193\" LongAddress=\"-12\"/></ROWDATA></DATAPACKET>\r\n";
        };
        const QString text = QString::fromUtf8(file("K\xC3\xB8kken \xE2\x82\xAC"));
        QTest::newRow("UTF-16 LE without mark") << utf16(text, true).mid(2) << QString::fromUtf8("Køkken €");
        QTest::newRow("UTF-16 BE without mark") << utf16(text, false).mid(2) << QString::fromUtf8("Køkken €");
        // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this
        // row tells the two apart.
        QTest::newRow("single-byte names") << file("K\xF8kken \x80") << QString::fromUtf8("Køkken €");
        // None of these sequences is complete, so every byte is read as a character of its own: C3
        // 28 gives two characters, not one.
        QTest::newRow("broken UTF-8 sequences")
            << file("Hall \xC3\x28 \xE2\x82 \xF0\x9F") << QString::fromUtf8("Hall Ã( â‚ ðŸ");
        // One bad byte must not spoil the rest: the valid sequences stay UTF-8, and only FC is
        // read as a single-byte character.
        QTest::newRow("UTF-8 names beside a stray byte")
            << file("K\xC3\xB8kken \xE2\x82\xAC \xFC") << QString::fromUtf8("Køkken € ü");
        // The length is given because the constructor would otherwise stop at the zero and pass on
        // just "Ha".
        QTest::newRow("zero byte in a value") << file(QByteArray("Ha\0ll", 5)) << QString();
        QTest::newRow("reference to character zero") << file("Ha&#0;ll") << QString();
        // The inserted text closes the first row and opens another one, which the rest of the
        // template completes. The zeros therefore lie between two tags, not inside a value.
        QTest::newRow("zero bytes between rows") << file("Hall\"/>" + QByteArray(64, '\0') + "<ROW Name=\"x")
                                                 << QString();
    }
    void oddEncodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        test::TestEnv te;
        te.writeFile("KVRDeviceData.xml", bytes);
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, nullptr);
        file.LoadKVRDevicesFromXMLFile(reg);
        if (name.isEmpty()) {
            QCOMPARE(reg.GetNumberOfDevices(), 0);
            QCOMPARE(asideFiles(te), QStringList{"KVRDeviceData.xml.bad-20260609-140322"});
            QCOMPARE(te.readFile("KVRDeviceData.xml.bad-20260609-140322"), bytes);
            const QByteArray log = te.readFile("KVRLog.txt");
            QVERIFY2(log.contains("KVRDeviceData.xml: ") && log.contains("(line "), log.constData());
            return;
        }
        QCOMPARE(reg.GetNumberOfDevices(), 2);
        QCOMPARE(reg.device(0)->Name, name);
        QCOMPARE(reg.device(1)->LongAddress, qint64(-12));
        QVERIFY(asideFiles(te).isEmpty());
        // Even a file that had to be decoded from another encoding keeps its bytes until a save.
        QCOMPARE(te.readFile("KVRDeviceData.xml"), bytes); // loading writes nothing

        // Saved in UTF-8, it reads back the same.
        file.saveRegistry(reg);
        DeviceFile again(shell);
        // A second registry, so the name compared below comes from the saved file and not from the
        // first load.
        TDeviceManager back(shell, nullptr);
        again.LoadKVRDevicesFromXMLFile(back);
        QCOMPARE(back.GetNumberOfDevices(), 2);
        QCOMPARE(back.device(0)->Name, name);
    }

    // A file of a hundred thousand rows loads what the registry holds, with
    // one log line for the rest, and keeps a copy of itself before the next
    // save leaves those rows out.
    void moreRowsThanTheRegistryHolds()
    {
        test::TestEnv te;
        QByteArray bytes = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                           "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                           "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>";
        const int rows = 100000;
        for (int i = 0; i < rows; ++i)
            bytes += "<ROW Type=\"1\" ShortAddress=\"" + QByteArray::number(i) + "\" LongAddress=\""
                     + QByteArray::number(1000 + i) + "\"/>";
        bytes += "</ROWDATA></DATAPACKET>";
        // At no more than about 57 bytes a row the file stays near 5.7 million bytes. Above the
        // limit it would be refused for its size and the device limit never reached.
        QVERIFY(bytes.size() < DeviceFile::kMaxFileSize);
        te.writeFile("KVRDeviceData.xml", bytes);
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, nullptr);
        file.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(reg.GetNumberOfDevices(), TDeviceManager::kMaxDevices);
        // Addresses start at 1000, so index 99 holding 1099 shows that the first hundred rows were
        // kept, in file order.
        QCOMPARE(reg.device(99)->LongAddress, qint64(1099));

        const QByteArray log = te.readFile("KVRLog.txt");
        // Rows beyond the limit get no line of their own; otherwise the log would grow by 99900
        // lines.
        QCOMPARE(log.count("Found a device: "), TDeviceManager::kMaxDevices);
        const QString copy = te.dataFolder() + "KVRDeviceData.xml.bad-20260609-140322";
        QVERIFY2(log.contains("KVRDeviceData.xml: 99900 devices beyond the limit of 100 are not loaded; the file is "
                              "copied to "
                              + copy.toUtf8()),
                 log.right(400).constData());
        // Here the original stays in place and a copy is made, unlike a broken file, which is
        // moved away.
        QCOMPARE(te.readFile("KVRDeviceData.xml"), bytes);
        QCOMPARE(te.readFile("KVRDeviceData.xml.bad-20260609-140322"), bytes);

        // The next save writes the registry; the copy keeps every row.
        file.saveRegistry(reg);
        // The space in the pattern keeps the ROWDATA element out of the count.
        QCOMPARE(te.readFile("KVRDeviceData.xml").count("<ROW "), TDeviceManager::kMaxDevices);
        QCOMPARE(te.readFile("KVRDeviceData.xml.bad-20260609-140322"), bytes);
    }

    // Notepad saves "Unicode" as UTF-16 with a byte-order mark.
    void byteOrderMarksAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The declaration names UTF-16, in agreement with the first two rows. The emoji in the
        // location checks that surrogate pairs survive in both byte orders.
        const QString text = QString::fromUtf8(
            "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\"><METADATA>"
            "<FIELDS><FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
            "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
            "<ROW Name=\"Køkken €\" Location=\"Hal ") + kSpeaker + QString::fromUtf8("\" Type=\"1\" ShortAddress=\"4097\" "
            "LongAddress=\"11\"/><ROW Name=\"Door\" Type=\"2\" ShortAddress=\"8193\" LongAddress=\"-12\"/>"
            "</ROWDATA></DATAPACKET>\r\n");
        QTest::newRow("UTF-16 LE") << utf16(text, true);
        QTest::newRow("UTF-16 BE") << utf16(text, false);
        QString utf8Text = text;
        // The declaration is changed to match the bytes, so this row tests the mark alone and not
        // a contradiction between the two.
        utf8Text.replace("UTF-16", "UTF-8");
        QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + utf8Text.toUtf8();
    }
    void byteOrderMarksAreRead()
    {
        QFETCH(QByteArray, bytes);
        test::TestEnv te;
        te.writeFile("KVRDeviceData.xml", bytes);
        AppShell shell(te.env());
        DeviceFile file(shell);
        TDeviceManager reg(shell, nullptr);
        file.LoadKVRDevicesFromXMLFile(reg);
        QCOMPARE(reg.GetNumberOfDevices(), 2);
        QCOMPARE(reg.device(0)->Name, QString::fromUtf8("Køkken €"));
        QCOMPARE(reg.device(0)->Location, "Hal " + kSpeaker);
        QCOMPARE(reg.device(1)->LongAddress, qint64(-12));
        // A byte-order mark is no reason to set a file aside or to rewrite it.
        QVERIFY(asideFiles(te).isEmpty());
        QCOMPARE(te.readFile("KVRDeviceData.xml"), bytes);
    }
};

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestDeviceFile)
#include "tst_devicefile.moc"
