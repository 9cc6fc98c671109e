#include "base/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvora;

class TestIniFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void put(const QString &p, const QByteArray &text)
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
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

        const QByteArray base = "[Communication]\r\nComPort=7\r\nServerPort = 6002 \r\nHex=0x1F\r\n"
                                "HexUpper=0XfF\r\nNeg=-12\r\nBad=12a\r\nEmpty=\r\nSpace=1 2\r\n"
                                "Big=99999999999\r\nHexBad=0x\r\n[Other]\r\nComPort=99\r\n";
        QTest::newRow("decimal") << base << "Communication" << "ComPort" << 1 << 7;
        QTest::newRow("section case-insensitive") << base << "COMMUNICATION" << "comport" << 1 << 7;
        QTest::newRow("blanks around value") << base << "Communication" << "ServerPort" << 1 << 6002;
        QTest::newRow("hex") << base << "Communication" << "Hex" << 1 << 31;
        QTest::newRow("hex upper prefix") << base << "Communication" << "HexUpper" << 1 << 255;
        QTest::newRow("negative") << base << "Communication" << "Neg" << 1 << -12;
        QTest::newRow("malformed gives default") << base << "Communication" << "Bad" << 5 << 5;
        QTest::newRow("empty gives default") << base << "Communication" << "Empty" << 5 << 5;
        QTest::newRow("inner blank gives default") << base << "Communication" << "Space" << 5 << 5;
        QTest::newRow("out of range gives default") << base << "Communication" << "Big" << 5 << 5;
        QTest::newRow("bare 0x gives default") << base << "Communication" << "HexBad" << 5 << 5;
        QTest::newRow("missing key") << base << "Communication" << "Nope" << 3 << 3;
        QTest::newRow("missing section") << base << "Nope" << "ComPort" << 3 << 3;
        QTest::newRow("same key other section") << base << "Other" << "ComPort" << 1 << 99;
        QTest::newRow("LF line ends") << QByteArray("[A]\nx=4\n") << "a" << "X" << 0 << 4;
        QTest::newRow("comment line ignored") << QByteArray("[A]\n;x=4\nx=5\n") << "A" << "x" << 0 << 5;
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
        QTest::newRow("0x0 is false") << QByteArray("0x0") << true << false;
        QTest::newRow("text gives default true") << QByteArray("yes") << true << true;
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
        QCOMPARE(ini.readString("language", "|LANG|", "x"), QString("English"));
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
        QCOMPARE(get(p), QByteArray("[Application]\r\nVersion=1.2.3.4\r\n\r\n[Communication]\r\nComPort=3\r\n"));

        // A new key is appended to its own section, not to the end of the file.
        QVERIFY(ini.writeBool("application", "Flag", true));
        QCOMPARE(get(p), QByteArray("[Application]\r\nVersion=1.2.3.4\r\nFlag=1\r\n\r\n"
                                    "[Communication]\r\nComPort=3\r\n"));

        // An existing key is replaced in place, whatever the case of its name.
        QVERIFY(ini.writeInteger("COMMUNICATION", "comport", 12));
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
        QCOMPARE(get(p), QByteArray("; comment\r\n[A]\r\nx=1\r\n; note\r\nz=9\r\n\r\n[B]\r\ny=2\r\n"));
    }

    void writeToUnwritableFolderFails()
    {
        IniFile ini(m_dir.filePath("missing/folder/x.ini"));
        QVERIFY(!ini.writeInteger("A", "b", 1));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
