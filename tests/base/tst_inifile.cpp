/*
 * Checks how IniFile finds, changes and rewrites settings, how decodeText turns file bytes into
 * text, and how MainCore treats its settings file over a start and a stop. Most tests follow one
 * path: put() writes raw bytes, an IniFile reads or writes keys, and get() fetches the raw bytes
 * for an exact compare. Slots ending in _data supply the rows for the test of the same name. The
 * IniFile tests share one temporary folder but use a file name of their own, so only rows of the
 * same test meet each other's leftovers.
 */
#include "base/inifile.h"
#include "base/textdecode.h"
#include "app/maincore.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "support/unreadable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvora;

class TestIniFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Opens without text mode, so line ends reach the disk exactly as given, and replaces what the
    // file held. The file is closed on return, before an IniFile looks at it. A failed QVERIFY
    // leaves only this helper, not the test that called it.
    void put(const QString &p, const QByteArray &text)
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A file that cannot be opened gives an empty array, the same as an empty file.
    QByteArray get(const QString &p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void readInteger_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("def");
        QTest::addColumn<int>("expected");

        // One section with a key for each form of number, then a second section that repeats
        // ComPort to show that a lookup stays inside its section.
        const QByteArray base = "[Communication]\r\nComPort=7\r\nServerPort = 6002 \r\nHex=0x1F\r\n"
                                "HexUpper=0XfF\r\nNeg=-12\r\nBad=12a\r\nEmpty=\r\nSpace=1 2\r\n"
                                "Big=99999999999\r\nHexBad=0x\r\n[Other]\r\nComPort=99\r\n";
        QTest::newRow("decimal") << base << "Communication" << "ComPort" << 1 << 7;
        QTest::newRow("section case-insensitive") << base << "COMMUNICATION" << "comport" << 1 << 7;
        QTest::newRow("blanks around value") << base << "Communication" << "ServerPort" << 1 << 6002;
        // 0x1F is 1 * 16 + 15 = 31.
        QTest::newRow("hex") << base << "Communication" << "Hex" << 1 << 31;
        QTest::newRow("hex upper prefix") << base << "Communication" << "HexUpper" << 1 << 255;
        QTest::newRow("negative") << base << "Communication" << "Neg" << 1 << -12;
        // The digits in front are not used: 12a gives the default 5, not 12.
        QTest::newRow("malformed gives default") << base << "Communication" << "Bad" << 5 << 5;
        QTest::newRow("empty gives default") << base << "Communication" << "Empty" << 5 << 5;
        QTest::newRow("inner blank gives default") << base << "Communication" << "Space" << 5 << 5;
        // 99999999999 is past the int limit of 2147483647; the result is the default, not a
        // clamped or wrapped number.
        QTest::newRow("out of range gives default") << base << "Communication" << "Big" << 5 << 5;
        QTest::newRow("bare 0x gives default") << base << "Communication" << "HexBad" << 5 << 5;
        QTest::newRow("missing key") << base << "Communication" << "Nope" << 3 << 3;
        QTest::newRow("missing section") << base << "Nope" << "ComPort" << 3 << 3;
        QTest::newRow("same key other section") << base << "Other" << "ComPort" << 1 << 99;
        QTest::newRow("LF line ends") << QByteArray("[A]\nx=4\n") << "a" << "X" << 0 << 4;
        QTest::newRow("comment line ignored") << QByteArray("[A]\n;x=4\nx=5\n") << "A" << "x" << 0 << 5;
        // Empty content stands for a file that does not exist; readInteger() then writes none.
        QTest::newRow("no file") << QByteArray() << "A" << "x" << 42 << 42;
    }

    void readInteger()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(int, def);
        QFETCH(int, expected);
        const QString p = path("read.ini");
        // The row before left its file here, and without the removal the "no file" row would read
        // that one.
        QFile::remove(p);
        if (!content.isEmpty())
            put(p, content);
        QCOMPARE(IniFile(p).readInteger(section, key, def), expected);
    }

    void readBool_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("1") << false << true;
        QTest::newRow("0") << QByteArray("0") << true << false;
        QTest::newRow("5 is true") << QByteArray("5") << false << true;
        QTest::newRow("-1 is true") << QByteArray("-1") << false << true;
        // The value is read as a number first, so hexadecimal zero counts as false just like a
        // plain 0.
        QTest::newRow("0x0 is false") << QByteArray("0x0") << true << false;
        QTest::newRow("text gives default true") << QByteArray("yes") << true << true;
        // The default is the opposite of the word, so the row would fail if the word "true" were
        // understood.
        QTest::newRow("text gives default false") << QByteArray("true") << false << false;
    }

    void readBool()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        const QString p = path("bool.ini");
        put(p, "[Settings]\r\nFlag=" + value + "\r\n");
        QCOMPARE(IniFile(p).readBool("Settings", "Flag", def), expected);
    }

    void readString()
    {
        const QString p = path("text.ini");
        put(p, "[Language]\r\n|lang|=English\r\nEq=a=b\r\n");
        IniFile ini(p);
        // The bars are part of the key's name, and its case does not matter either.
        QCOMPARE(ini.readString("language", "|LANG|", "x"), QString("English"));
        // Only the first = separates key and value; later ones belong to the value.
        QCOMPARE(ini.readString("Language", "Eq", "x"), QString("a=b"));
        QCOMPARE(ini.readString("Language", "none", "dflt"), QString("dflt"));
    }

    void writeCreatesReplacesAndAppends()
    {
        const QString p = path("write.ini");
        QFile::remove(p);
        IniFile ini(p);

        QVERIFY(ini.writeString("Application", "Version", "1.2.3.4"));
        QCOMPARE(get(p), QByteArray("[Application]\r\nVersion=1.2.3.4\r\n"));

        // A new section goes to the end of the file.
        QVERIFY(ini.writeInteger("Communication", "ComPort", 3));
        // A blank line is put between the old end of the file and the new section header.
        QCOMPARE(get(p), QByteArray("[Application]\r\nVersion=1.2.3.4\r\n\r\n[Communication]\r\nComPort=3\r\n"));

        // A new key is appended to its own section, not to the end of the file.
        QVERIFY(ini.writeBool("application", "Flag", true));
        // Flag lands above the blank line, so the gap between the sections stays. The header keeps
        // its spelling although the call wrote "application".
        QCOMPARE(get(p), QByteArray("[Application]\r\nVersion=1.2.3.4\r\nFlag=1\r\n\r\n"
                                    "[Communication]\r\nComPort=3\r\n"));

        // An existing key is replaced in place, whatever the case of its name.
        QVERIFY(ini.writeInteger("COMMUNICATION", "comport", 12));
        // The key keeps the spelling it has in the file, Flag, and a bool is stored as 1 or 0.
        QVERIFY(ini.writeBool("Application", "FLAG", false));
        QCOMPARE(get(p), QByteArray("[Application]\r\nVersion=1.2.3.4\r\nFlag=0\r\n\r\n"
                                    "[Communication]\r\nComPort=12\r\n"));
        QCOMPARE(ini.readInteger("Communication", "ComPort", 1), 12);
    }

    void writeKeepsForeignLines()
    {
        const QString p = path("keep.ini");
        put(p, "; comment\n[A]\nx=1\n; note\n\n[B]\ny=2\n");
        IniFile ini(p);
        QVERIFY(ini.writeInteger("A", "z", 9));
        // One changed key rewrites the whole file with CRLF line ends, while comments and blank
        // lines stay in place. The new key goes after the last line of [A] that is not blank, here
        // the note.
        QCOMPARE(get(p), QByteArray("; comment\r\n[A]\r\nx=1\r\n; note\r\nz=9\r\n\r\n[B]\r\ny=2\r\n"));
    }

    // Binary junk among the settings: readers neither crash nor loop, the
    // settings around it read as written, anything else gives the default,
    // and a write keeps every line it does not change.
    void binaryContent_data()
    {
        QTest::addColumn<QByteArray>("junk");
        // The length must be given, since a QByteArray made from the bare literal would end at its
        // first zero byte.
        QTest::newRow("zero bytes") << QByteArray("\0\0\0x=\0\r\nx\0=9\r\n\0[B]\0\r\n", 22);
        QTest::newRow("0xFF runs") << QByteArray(300, char(0xFF)) + "\r\n" + QByteArray(17, char(0xFF)) + "=\xFF\r\n";
        QTest::newRow("lines of only =") << QByteArray("=\r\n==\r\n=====\r\n= =\r\n=x\r\n");
        // Lines such as [[B] come close to the real header that follows the junk, yet y must still
        // be found under [B].
        QTest::newRow("lines of only [") << QByteArray("[\r\n[[[\r\n[]\r\n]\r\n[=]\r\n[[B]\r\n");
        QTest::newRow("a 3 MB line") << QByteArray(3 * 1024 * 1024, 'q') + "\r\n";
        QTest::newRow("a 3 MB line of =") << QByteArray(3 * 1024 * 1024, '=') + "\r\n";
        QTest::newRow("carriage returns only") << QByteArray(100000, '\r');
        // The noise is computed from the index with wrapping unsigned arithmetic, so each run gets
        // the same bytes and a failure can be repeated.
        QByteArray noise(64 * 1024, 0);
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 13);
        QTest::newRow("noise") << noise + "\r\n";
    }
    void binaryContent()
    {
        QFETCH(QByteArray, junk);
        const QString p = path("junk.ini");
        // The junk stands between the two sections, so a reader looking for [B] has to get through
        // all of it.
        const QByteArray before = "[A]\r\nx=4\r\n" + junk + "\r\n[B]\r\ny=5\r\n";
        put(p, before);
        IniFile ini(p);
        QCOMPARE(ini.state(), IniFile::FileState::Readable);
        QCOMPARE(ini.readInteger("B", "y", 1), 5);
        QCOMPARE(ini.readInteger("B", "missing", 77), 77);
        QCOMPARE(ini.readString("Nowhere", "x", "default"), QString("default"));
        QCOMPARE(ini.readString("", "", "default"), QString("default"));
        // Noted before the write and compared after it. The second read uses 1 as its default
        // instead of 4, so a key lost in the write would show.
        const int x = ini.readInteger("A", "x", 4);
        QVERIFY(ini.writeInteger("B", "z", 7));
        QCOMPARE(ini.readInteger("B", "z", 1), 7);
        QCOMPARE(ini.readInteger("B", "y", 1), 5);
        QCOMPARE(ini.readInteger("A", "x", 1), x);

        // Every line of the file is still there, in its place, as text.
        const QString was = decodeText(before).replace("\r\n", "\n").replace('\r', '\n');
        // Both texts are brought to LF before the compare, because a write may change line ends.
        // CRLF has to go first, or each one would turn into two line ends.
        const QString now = decodeText(get(p)).replace("\r\n", "\n").replace('\r', '\n');
        // The only difference allowed is the line z=7, directly after y=5.
        QCOMPARE(now, QString(was).replace("\ny=5\n", "\ny=5\nz=7\n"));
        // The same value again writes nothing.
        const QByteArray written = get(p);
        QVERIFY(ini.writeInteger("B", "z", 7));
        QCOMPARE(get(p), written);
    }

    // A file that is there but cannot be read gives the defaults and is
    // never replaced: a write would otherwise leave one key of many.
    void unreadableFileIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no permission") << "permission";
        QTest::newRow("folder in its place") << "folder";
        QTest::newRow("far too large") << "large";
    }
    void unreadableFileIsNeverReplaced()
    {
        QFETCH(QString, kind);
        const QString p = path("held.ini");
        QFile::remove(p);
        // A row can find either a file or a folder left at this path. QFile::remove does not take
        // away a folder, so both calls are needed before the next row is set up.
        QDir(p).removeRecursively();
        QByteArray ten = "[Communication]\r\nComPort=3\r\nServerPort=6002\r\nTransmitHistoryData=1\r\n"
                         "[Settings]\r\nShowDecimal=1\r\nShowLCpeak=1\r\nChartView=1\r\nEarViewIcon=0\r\n"
                         "[MainDialogPosition]\r\nTop=10\r\nLeft=20\r\nWidth=1000\r\n";
        // The filler alone is as long as the limit, so the file as a whole is over it. The
        // settings in front are well formed, and still none of them may be read.
        if (kind == "large")
            ten += "; " + QByteArray(IniFile::kMaxFileSize, 'x') + "\r\n";
        // Declared outside the branches because the file must stay unreadable during all the reads
        // and writes below, until held.reset().
        std::unique_ptr<test::UnreadableScope> held;
        if (kind == "folder") {
            // The inner folder gives the test something to look for afterwards, to show that the
            // writes left the folder alone.
            QVERIFY(QDir().mkpath(p + "/inside"));
        } else {
            put(p, ten);
            if (kind == "permission") {
                held = std::make_unique<test::UnreadableScope>(p, m_dir.path());
                // The rest proves nothing if the file can still be read, so this is checked first.
                QVERIFY(held->active());
            }
        }
        IniFile ini(p);
        QString why;
        QCOMPARE(ini.state(&why), IniFile::FileState::Unreadable);
        QVERIFY(!why.isEmpty());
        // The file says 3, so the 1 can only be the default.
        QCOMPARE(ini.readInteger("Communication", "ComPort", 1), 1);
        QVERIFY(!ini.writeInteger("Communication", "ComPort", 4));
        QVERIFY(!ini.writeString("Application", "Version", "9"));
        // The hold must end before get(), which would otherwise return an empty array and make an
        // untouched file look lost.
        held.reset();
        if (kind == "folder") {
            QVERIFY(QFileInfo(p + "/inside").isDir());
        } else {
            QCOMPARE(get(p), ten);
            if (kind == "permission")
                QCOMPARE(IniFile(p).readInteger("Communication", "ComPort", 1), 3);
        }
        // Missing is a state of its own: the first write creates an absent file, whereas an
        // unreadable one makes writes return false.
        QCOMPARE(IniFile(path("never-there.ini")).state(), IniFile::FileState::Missing);
    }

    // Files of older installations are in the Windows code page; an editor
    // may have saved one as UTF-16 with a byte-order mark.
    void oldEncodingsAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The literals are split before "ais" because a is a hexadecimal digit and would otherwise
        // be taken into the \xe7 escape. In this code page 0xE7 is ç and 0x80 is the euro sign.
        QTest::newRow("Windows-1252") << QByteArray("[Language]\r\n|lang|=Fran\xe7" "ais \x80\r\n");
        QTest::newRow("UTF-8") << QByteArray("[Language]\r\n|lang|=Fran\xc3\xa7" "ais \xe2\x82\xac\r\n");
        QTest::newRow("UTF-8 with mark") << QByteArray("\xef\xbb\xbf[Language]\r\n|lang|=Fran\xc3\xa7" "ais \xe2\x82\xac\r\n");
        // UTF-8 with one byte an old editor put in: each read as what it is.
        QTest::newRow("UTF-8 and one Windows-1252 byte") << QByteArray("[Language]\r\n|lang|=Fran\xc3\xa7" "ais \x80\r\n");
        const QString text = QString::fromUtf8("[Language]\r\n|lang|=Français €\r\n");
        QByteArray le("\xff\xfe"), be("\xfe\xff");
        for (QChar c : text) {
            // Each unit goes in low byte first for one array and high byte first for the other:
            // the euro sign, U+20AC, becomes AC 20 and 20 AC.
            le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        }
        QTest::newRow("UTF-16 LE with mark") << le;
        QTest::newRow("UTF-16 BE with mark") << be;
    }
    void oldEncodingsAreRead()
    {
        QFETCH(QByteArray, bytes);
        const QString p = path("enc.ini");
        put(p, bytes);
        IniFile ini(p);
        QCOMPARE(ini.readString("Language", "|lang|", "?"), QString::fromUtf8("Français €"));
        // A write keeps the value and the file becomes UTF-8.
        QVERIFY(ini.writeInteger("Communication", "ComPort", 2));
        QCOMPARE(ini.readString("Language", "|lang|", "?"), QString::fromUtf8("Français €"));
        // Whatever the encoding was before, the bytes on disk are now UTF-8: ç is C3 A7 and the
        // euro sign E2 82 AC.
        QVERIFY(get(p).contains("|lang|=Fran\xc3\xa7" "ais \xe2\x82\xac\r\n"));
    }

    // Bytes that are not all UTF-8: every well-formed sequence is the
    // character it encodes, every other byte its Windows-1252 character.
    void mixedBytesDecodeSequenceBySequence_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString euro = QString::fromUtf8("\xe2\x82\xac");
        QTest::newRow("valid sequences around a stray byte")
            << QByteArray("K\xc3\xb8kken \xe2\x82\xac \xfc \xf0\x9f\x94\x8a") << QString::fromUtf8("Køkken € ü 🔊");
        // F0 9F 94 lacks its fourth byte, so each of the three is read alone as U+00F0, U+0178 and
        // U+201D. C3 A9 after them is whole again and gives é.
        QTest::newRow("emoji cut in half") << QByteArray("a\xf0\x9f\x94 b\xc3\xa9")
                                           << QString::fromUcs4(U"a\u00f0\u0178\u201d b\u00e9");
        // The text ends two bytes into a sequence of three, so E2 and 82 are read singly, as is
        // the 80 that follows the complete é.
        QTest::newRow("sequence cut at the end") << QByteArray("\xc3\xa9\x80\xe2\x82")
                                                 << QString::fromUcs4(U"\u00e9\u20ac\u00e2\u201a");
        // C0 AF and E0 80 AF would both spell a slash in more bytes than it needs. UTF-8 does not
        // allow that, so they are read byte by byte.
        QTest::newRow("overlong forms") << QByteArray("\xc0\xaf\xe0\x80\xaf\x80")
                                        << QString::fromUcs4(U"\u00c0\u00af\u00e0\u20ac\u00af\u20ac");
        // ED A0 80 would be U+D800, a surrogate, which is not a character UTF-8 may encode.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80\x80")
                                           << QString::fromUcs4(U"\u00ed\u00a0\u20ac\u20ac");
        // F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80\x80")
                                       << QString::fromUcs4(U"\u00f4\u0090\u20ac\u20ac\u20ac");
        // F4 8F BF BF is the last valid code point and stays one character. The lone 80 behind it
        // keeps the input from being all UTF-8, which the test expects of each row.
        QTest::newRow("largest code point") << QByteArray("\xf4\x8f\xbf\xbf\x80") << QString::fromUcs4(U"\U0010FFFF") + euro;
        // Windows-1252 assigns no character to these five bytes; each becomes the control
        // character of the same number.
        QTest::newRow("unassigned bytes of the code page") << QByteArray("\x81\x8d\x8f\x90\x9d")
                                                            << QString::fromUcs4(U"\u0081\u008d\u008f\u0090\u009d");
    }
    void mixedBytesDecodeSequenceBySequence()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // Starts with the other value, so the check below passes only if decodeText sets it.
        TextEncoding used = TextEncoding::Utf8;
        QCOMPARE(decodeText(bytes, &used), text);
        // A single byte outside UTF-8 is enough for this answer, even when the other sequences
        // were decoded as UTF-8.
        QCOMPARE(used, TextEncoding::Windows1252);
        // Written as UTF-8, it reads back the same.
        QCOMPARE(decodeText(text.toUtf8()), text);
    }

    // A damaged UTF-16 file can hold half a surrogate pair, which UTF-8 has
    // no form for: a write must not change what the other keys read.
    void unpairedSurrogatesReadTheSameAfterAWrite_data()
    {
        QTest::addColumn<bool>("littleEndian");
        QTest::newRow("UTF-16 LE") << true;
        QTest::newRow("UTF-16 BE") << false;
    }
    void unpairedSurrogatesReadTheSameAfterAWrite()
    {
        QFETCH(bool, littleEndian);
        QList<char16_t> units;
        for (QChar c : QStringLiteral("[Site]\r\nName=Hall \r\nNote=a b\r\nPort=3\r\n"))
            units << c.unicode();
        // The search from index 10 finds the blank after "Hall" at 17, and the half goes in front
        // of it. The value then ends in a blank, which the read drops.
        units.insert(units.indexOf(u' ', 10), 0xDC01); // a low half alone, after "Hall"
        // The last blank is the one in "a b", so the high half is followed by a blank instead of
        // its partner.
        units.insert(units.lastIndexOf(u' '), 0xD802);  // a high half followed by no low half
        QByteArray bytes = littleEndian ? QByteArray("\xff\xfe") : QByteArray("\xfe\xff");
        for (char16_t u : units) {
            const char hi = char(u >> 8), lo = char(u & 0xFF);
            bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
        }
        const QString p = path("halves.ini");
        put(p, bytes);
        IniFile ini(p);
        const QString name = ini.readString("Site", "Name", "?");
        const QString note = ini.readString("Site", "Note", "?");
        // The lone half already reads as U+FFFD before any write. That character has a UTF-8 form,
        // so the value can stay the same afterwards.
        QCOMPARE(name, QStringLiteral("Hall\uFFFD"));
        QCOMPARE(note, QStringLiteral("a\uFFFD b"));
        // Port changes from 3 to 4 because writing the same value would leave the file as it is
        // and test nothing.
        QVERIFY(ini.writeInteger("Site", "Port", 4));
        QCOMPARE(ini.readInteger("Site", "Port", 0), 4);
        QCOMPARE(ini.readString("Site", "Name", "?"), name);
        QCOMPARE(ini.readString("Site", "Note", "?"), note);
    }

    // Damaged files whose text, written as UTF-8, would read back otherwise:
    // zero characters at the start look like UTF-16 without a mark, and a
    // U+FEFF at the start like a byte-order mark.
    void writtenTextReadsBackAsItWas_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("before");
        // In UTF-8 the start would be the bytes 58 00 59 00, which look like X and Y in UTF-16 LE.
        // The key must read 1 both before and after the write.
        QTest::newRow("zero characters") << QStringLiteral("X\0Y\0\r\n[S]\r\nK=1\r\n") << QStringLiteral("1");
        // The mark added by the test is consumed, and the second U+FEFF stays in front of [S].
        // That line is then no header, so K is not found. If the write let U+FEFF pass for a
        // byte-order mark, K would suddenly appear.
        QTest::newRow("U+FEFF first") << QStringLiteral("\uFEFF[S]\r\nK=1\r\n") << QStringLiteral("?");
    }
    void writtenTextReadsBackAsItWas()
    {
        QFETCH(QString, text);
        QFETCH(QString, before);
        QByteArray bytes("\xff\xfe");
        // Copies the string's memory as it is, two bytes for each unit, which agrees with the FF
        // FE mark on a little-endian machine.
        bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        const QString p = path("zeros.ini");
        put(p, bytes);
        IniFile ini(p);
        QCOMPARE(ini.readString("S", "K", "?"), before);
        QVERIFY(ini.writeInteger("S", "Port", 4));
        QCOMPARE(ini.readInteger("S", "Port", 0), 4);
        QCOMPARE(ini.readString("S", "K", "?"), before);
    }

    void writeOfTheSameValueLeavesTheFile()
    {
        const QString p = path("same.ini");
        // The LF line ends and the blanks around = are there to expose a rewrite, which would
        // change the line ends.
        const QByteArray text = "[Application]\nVersion=1.0.0.0\n[Communication]\nComPort = 3\n";
        put(p, text);
        IniFile ini(p);
        QVERIFY(ini.writeString("application", "VERSION", "1.0.0.0"));
        QVERIFY(ini.writeInteger("Communication", "ComPort", 3));
        QCOMPARE(get(p), text); // line ends and blanks as they were
        QVERIFY(ini.writeInteger("Communication", "ComPort", 4));
        QCOMPARE(ini.readInteger("Communication", "ComPort", 0), 4);
    }

    // The program's own start and stop: a start that changes no value does
    // not rewrite the file, and a file it cannot read survives a whole run.
    void startAndStopOfTheProgram()
    {
        test::TestEnv te;
        // The version is the program's own and the port equals the default, so storing either at
        // start would not change the file.
        const QByteArray text = "[Application]\nVersion=" KELVORA_VERSION "\n[Communication]\nComPort=1\n"
                                "ServerPort=0\n";
        te.writeFile("Kelvora.ini", text);
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        {
            MainCore core(te.env(), prompts, &ftdi);
            core.setClosePauseMs(0);
            core.startUp();
            core.onShow();
            // Compared after the start and again after the stop, so a failure tells which of the
            // two wrote.
            QCOMPARE(te.readFile("Kelvora.ini"), text);
            core.shutDown();
            QCOMPARE(te.readFile("Kelvora.ini"), text);
        }

        const QByteArray ten = "[Communication]\r\nComPort=7\r\nServerPort=0\r\n[Settings]\r\nShowDecimal=1\r\n"
                               "ShowLCpeak=1\r\nChartView=1\r\nEarViewIcon=0\r\n[MainDialogPosition]\r\n"
                               "Top=1\r\nLeft=2\r\nWidth=900\r\n";
        te.writeFile("Kelvora.ini", ten);
        {
            // Declared before core and so destroyed after it: the file stays unreadable for the
            // core's whole life, and is readable again for the compare below.
            test::UnreadableScope held(te.env().configPath(), te.appData());
            QVERIFY(held.active());
            MainCore core(te.env(), prompts, &ftdi);
            core.setClosePauseMs(0);
            core.startUp();
            core.onShow();
            // The file says 7.
            QCOMPARE(core.comPort(), 1); // the default: nothing could be read
            core.shutDown();
        }
        QCOMPARE(te.readFile("Kelvora.ini"), ten);
        const QByteArray log = te.readFile("KVRLog.txt");
        // Both halves of the run leave a trace in the log: the read that failed and the settings
        // that were not written.
        QVERIFY(log.contains("Configuration file cannot be read ("));
        QVERIFY(log.contains("Configuration not written: "));
    }

    void writeToUnwritableFolderFails()
    {
        // A missing file is created by a write, but a missing folder makes the write return false.
        IniFile ini(m_dir.filePath("missing/folder/x.ini"));
        QVERIFY(!ini.writeInteger("A", "b", 1));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
