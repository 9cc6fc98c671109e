/*
 * Checks that a keyed window text is replaced by the wording that the chosen language file holds
 * for it. A test writes its own files into a fresh TestEnv: Kelvora.ini names the language, and
 * language/Kelvora_<name>.ini holds sections of key=text lines. TTranslate built on that
 * environment then cuts the key out of a text, looks it up in the section of the window and gives
 * the text back unchanged when there is no entry. The last test lets TranslateControls do the same
 * over a tree of real widgets.
 */
#include "app/maincore.h"
#include "base/appenvironment.h"
#include "base/inifile.h"
#include "base/ttranslate.h"
#include "base/ui/translatecontrols.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace kelvora;

class TestTranslate : public QObject
{
    Q_OBJECT

    static void useLanguage(const test::TestEnv &te, const QByteArray &name, const QByteArray &file)
    {
        // The two files belong together: the name written here decides which file under language/
        // is opened, so a different name in either would leave the test with no texts. The content
        // is passed as bytes, which lets a test store old code page characters or junk without a
        // conversion on the way.
        te.writeFile("Kelvora.ini", "[Language]\r\n|lang|=" + name + "\r\n");
        te.writeFile("language/Kelvora_" + name + ".ini", file);
    }

private Q_SLOTS:
    void keyOf_data()
    {
        // A key runs from the first bar to the last one, both bars included, and anything before
        // or after is dropped. With a single bar the first is also the last, so "a|b" has the key
        // "|", while a text without a bar has an empty key.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("keyed") << "|M10|&File" << "|M10|";
        QTest::newRow("key alone") << "|F5|" << "|F5|";
        QTest::newRow("no bar") << "Plain" << "";
        QTest::newRow("single bar") << "a|b" << "|";
        QTest::newRow("wording before the key") << "Go |2|there" << "|2|";
        QTest::newRow("first to last bar") << "|1|x|2|y" << "|1|x|2|";
    }
    void keyOf()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(TTranslate::keyOf(text), key);
    }

    void lookupRules()
    {
        test::TestEnv te;
        // The entry whose key is a lone bar is there for texts with one stray bar: "one|bar" has
        // the key "|" and so becomes "Bar". The key |2| stands in both sections with different
        // wordings to show that the section takes part in the lookup.
        useLanguage(te, "Test",
                    "[MainDialog]\r\n|M10|=&Fil\r\n|2|=Vergleich\r\n|=Bar\r\n"
                    "[CompareDialog]\r\n|2|=Leeren\r\n");
        const TTranslate tr(te.env());
        QCOMPARE(tr.Lookup("MainDialog", "|M10|&File"), QString("&Fil"));
        QCOMPARE(tr.Lookup("MainDialog", "|M10|"), QString("&Fil"));
        // A key without an entry returns the whole text that was passed in, bars included, and not
        // just the wording after the key.
        QCOMPARE(tr.Lookup("MainDialog", "|F3|Start"), QString("|F3|Start"));
        QCOMPARE(tr.Lookup("MainDialog", "|F7|"), QString("|F7|"));
        QCOMPARE(tr.Lookup("MainDialog", "No key"), QString("No key"));
        QCOMPARE(tr.Lookup("MainDialog", "one|bar"), QString("Bar"));
        // The wording before the first bar goes with the rest.
        QCOMPARE(tr.Lookup("MainDialog", "Add |2|To Compare"), QString("Vergleich"));
        // The same key in two sections gives two independent texts.
        QCOMPARE(tr.Lookup("CompareDialog", "|2|Clear"), QString("Leeren"));
        // The section name is matched without regard to upper and lower case.
        QCOMPARE(tr.Lookup("mainDIALOG", "|2|Add To Compare"), QString("Vergleich"));
    }

    // A language file of an older installation is in the Windows code page.
    void oldCodePageLanguageFile()
    {
        test::TestEnv te;
        // In the Windows code page 0xE9 is é and 0x80 is the euro sign. These bytes are not valid
        // UTF-8, so reading the file as UTF-8 alone would spoil them; the euro sign also tells the
        // code page from Latin-1, where 0x80 is a control character.
        useLanguage(te, "Test", "[MainDialog]\r\n|M10|=&Fichier \xe9t\xe9 \x80\r\n");
        const TTranslate tr(te.env());
        QCOMPARE(tr.Lookup("MainDialog", "|M10|&File"), QString::fromUtf8("&Fichier été €"));
    }

    // Binary junk in a language file: lookups neither crash nor loop; the
    // texts around it are found, anything else keeps the keyed text itself.
    void binaryLanguageFile_data()
    {
        QTest::addColumn<QByteArray>("junk");
        // The length is given because the bytes begin with a zero: without it the array would end
        // there and the row would test nothing.
        QTest::newRow("zero bytes") << QByteArray("\0|2|\0=Zero\r\n\0\0[MainDialog\0]\r\n", 30);
        QTest::newRow("0xFF runs") << QByteArray(500, char(0xFF)) + "=" + QByteArray(40, char(0xFF)) + "\r\n";
        // Broken section lines such as "[x" must not end the current section, as |3| after the
        // junk is still expected under MainDialog.
        QTest::newRow("lines of only = and [") << QByteArray("=\r\n==\r\n[\r\n[[\r\n[x\r\n]\r\n|2|\r\n=|2|=\r\n");
        // At 3,145,728 bytes this stays below the limit of 4,194,304, so the file must still be
        // read in full; the next row goes beyond the limit.
        QTest::newRow("a 3 MB line") << QByteArray(3 * 1024 * 1024, '|') + "\r\n";
        QTest::newRow("10 MB, beyond any INI file") << QByteArray(10 * 1024 * 1024, 'x') + "\r\n";
    }
    void binaryLanguageFile()
    {
        QFETCH(QByteArray, junk);
        test::TestEnv te;
        const bool tooLarge = junk.size() > IniFile::kMaxFileSize;
        // The known entries surround the junk: |1| before it, |3| after it in the same section and
        // |2| in a later section. A reader that loses its place in the junk would miss one of the
        // last two.
        useLanguage(te, "Test", "[MainDialog]\r\n|1|=One\r\n" + junk + "\r\n|3|=Three\r\n[Other]\r\n|2|=Two\r\n");
        const TTranslate tr(te.env());
        QCOMPARE(tr.Lookup("MainDialog", "|1|Uno"), tooLarge ? QString("|1|Uno") : QString("One"));
        QCOMPARE(tr.Lookup("MainDialog", "|3|Tre"), tooLarge ? QString("|3|Tre") : QString("Three"));
        QCOMPARE(tr.Lookup("Other", "|2|Dos"), tooLarge ? QString("|2|Dos") : QString("Two"));
        // The key |2| has its entry in Other, and some junk rows contain the same characters.
        // Neither may give MainDialog a text.
        QCOMPARE(tr.Lookup("MainDialog", "|2|Dos"), QString("|2|Dos"));
        QCOMPARE(tr.Lookup("MainDialog", "|9|Nine"), QString("|9|Nine"));
        QCOMPARE(tr.Lookup("MainDialog", "|"), QString("|"));
    }

    // A language file too large to read is said so at start; the program
    // runs with the texts built into its windows.
    void unreadableLanguageFileIsLogged()
    {
        test::TestEnv te;
        useLanguage(te, "Test", "[MainDialog]\r\n|1|=One\r\n; " + QByteArray(IniFile::kMaxFileSize, 'x') + "\r\n");
        // This replaces the Kelvora.ini that useLanguage wrote, so the language entry has to be
        // repeated; without it English would be chosen and the large file never opened.
        te.writeFile("Kelvora.ini", "[Language]\r\n|lang|=Test\r\n[Communication]\r\nComPort=1\r\nServerPort=0\r\n");
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.shutDown();
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY2(log.contains("Language file cannot be read (larger than 4194304 bytes); the windows show their "
                              "built-in texts: "
                              + (te.dataFolder() + "language/Kelvora_Test.ini").toUtf8()),
                 log.constData());
    }

    // One TTranslate object sees the new wording after the file has changed under it, so a text
    // must not be kept from one lookup to the next.
    void fileIsReadAtEveryLookup()
    {
        test::TestEnv te;
        useLanguage(te, "Test", "[MainDialog]\r\n|1|=One\r\n");
        const TTranslate tr(te.env());
        QCOMPARE(tr.Lookup("MainDialog", "|1|"), QString("One"));
        te.writeFile("language/Kelvora_Test.ini", "[MainDialog]\r\n|1|=Two\r\n");
        QCOMPARE(tr.Lookup("MainDialog", "|1|"), QString("Two"));
    }

    void languageName_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("file");
        QTest::newRow("no entry means English") << QByteArray() << "Kelvora_English.ini";
        QTest::newRow("named") << QByteArray("[Language]\n|lang|=Dansk\n") << "Kelvora_Dansk.ini";
        // A name that could lead out of the language folder is not trimmed to something usable:
        // the whole name is dropped and English takes its place. The same holds for names with
        // control characters below.
        QTest::newRow("path separator refused") << QByteArray("[Language]\n|lang|=../../x\n")
                                                << "Kelvora_English.ini";
        QTest::newRow("backslash refused") << QByteArray("[Language]\n|lang|=a\\b\n")
                                           << "Kelvora_English.ini";
        QTest::newRow("dots refused") << QByteArray("[Language]\n|lang|=..\n") << "Kelvora_English.ini";
        QTest::newRow("zero character refused") << QByteArray("[Language]\n|lang|=Da") + '\0' + "nsk\n"
                                                << "Kelvora_English.ini";
        QTest::newRow("control character refused") << QByteArray("[Language]\n|lang|=Da\x01nsk\n")
                                                   << "Kelvora_English.ini";
    }
    void languageName()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, file);
        test::TestEnv te;
        te.writeFile("Kelvora.ini", config);
        const TTranslate tr(te.env());
        QCOMPARE(tr.languageFile(), te.dataFolder() + "language/" + file);
    }

    void shippedEnglishIsInstalledOnceAndComplete()
    {
        test::TestEnv te;
        TTranslate::installShippedLanguages(te.env());
        const QByteArray shipped = te.readFile("language/Kelvora_English.ini");
        QVERIFY(!shipped.isEmpty());
        // A file the user edited is never overwritten.
        te.writeFile("language/Kelvora_English.ini", "[MainDialog]\r\n|1|=Mine\r\n");
        TTranslate::installShippedLanguages(te.env());
        QCOMPARE(te.readFile("language/Kelvora_English.ini"), QByteArray("[MainDialog]\r\n|1|=Mine\r\n"));

        // Every key the main window looks up has an English text.
        QFile::remove(te.dataFolder() + "language/Kelvora_English.ini");
        // The edited file had to be removed first, since the installer leaves an existing one
        // alone and the lookups below would then find nothing but |1|.
        TTranslate::installShippedLanguages(te.env());
        const TTranslate tr(te.env());
        // Lookup returns a missing key as it came, so a result that differs from the key proves
        // that the entry exists.
        for (const char *k : {"|1|", "|M10|", "|M11|", "|M20|", "|M21|", "|M22|", "|M23|", "|M30|",
                              "|M31|", "|M32|", "|M33|", "|M40|", "|M41|", "|M50|", "|M51|", "|M60|",
                              "|M61|", "|M62|", "|M63|", "|M70|", "|M71|", "|S3|", "|S4|", "|S5|",
                              "|S6|", "|S7|", "|S8|", "|S9|", "|S10|", "|S11|", "|S12|", "|S13|",
                              "|S14|", "|S15|", "|S16|", "|S17|", "|S18|", "|S19|", "|S20|", "|S21|",
                              "|S22|", "|S23|", "|F5|", "|F6|", "|F7|", "|SD1|", "|2|", "|F1|",
                              "|F2|", "|F3|", "|F4|", "|F8|", "|L1|", "|L2|", "|L3|", "|L4|", "|L5|",
                              "|L6|", "|L7|"})
            QVERIFY2(tr.Lookup("MainDialog", k) != QString::fromLatin1(k), k);
        for (const char *section : {"AboutDialog", "SettingsDialog", "BindDevicesDialog",
                                    "ConfigDeviceDialog", "DeleteDeviceDialog", "DataDisplayDialog",
                                    "CompareDialog", "FastDialog", "CalibrationDialog"})
            QVERIFY2(tr.Lookup(section, "|1|") != "|1|", section);
    }

    void translateControlsWalksTheRightKinds()
    {
        test::TestEnv te;
        useLanguage(te, "Test",
                    "[W]\r\n|1|=Button\r\n|2|=Label\r\n|3|=Check\r\n|4|=Group\r\n|5|=Radio\r\n"
                    "|6|=Edit\r\n|7|=Inner\r\n");
        // The label |7| sits inside the group box and not directly in the window, so it is
        // translated only if the walk goes down into children. The radio button and the line edit
        // have entries in the file too; that they keep their texts shows that their kinds are left
        // out.
        QWidget w;
        auto *b = new QPushButton("|1|b", &w);
        auto *l = new QLabel("|2|l", &w);
        auto *c = new QCheckBox("|3|c", &w);
        auto *g = new QGroupBox("|4|g", &w);
        auto *r = new QRadioButton("|5|r", g);
        auto *inner = new QLabel("|7|i", g);
        auto *e = new QLineEdit("|6|e", &w);
        TranslateControls(TTranslate(te.env()), "W", &w);
        QCOMPARE(b->text(), QString("Button"));
        QCOMPARE(l->text(), QString("Label"));
        QCOMPARE(c->text(), QString("Check"));
        QCOMPARE(g->title(), QString("Group"));
        QCOMPARE(inner->text(), QString("Inner"));
        QCOMPARE(r->text(), QString("|5|r"));
        QCOMPARE(e->text(), QString("|6|e"));
    }
};

// The widgets in the last test need a QApplication, which this macro creates; the guiless variant
// would not do.
QTEST_MAIN(TestTranslate)
#include "tst_translate.moc"
