#include "base/configkeys.h"
#include "base/inifile.h"
#include "app/maincore.h"
#include "app/ui/aboutbox.h"
#include "app/ui/mainform.h"
#include "support/testenv.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QMenuBar>
#include <QtTest>

using namespace kelvora;

class TestMainForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartAndClose()
    {
        test::TestEnv te;
        {
            TMainForm form(te.env());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));

            // Translated, not raw keys.
            QCOMPARE(form.windowTitle(), QString("Kelvora"));
            QCOMPARE(form.File1->text(), QString("&File"));
            QCOMPARE(form.Device1->text(), QString("&Device"));
            QCOMPARE(form.HelpAboutItem->text(), QString("&About Kelvora..."));
            QCOMPARE(form.AddToCompareButton->text(), QString("Add To Compare"));
            for (QAction *a : form.menuBar()->actions())
                QVERIFY2(!a->text().startsWith('|'), qPrintable(a->text()));

            // Hidden service items, visible delete item.
            QVERIFY(!form.ForceDiscoverNetwork->isVisible());
            QVERIFY(!form.ForceSetComcontrollertime->isVisible());
            QVERIFY(!form.ShowTestDialogMenuItem->isVisible());
            QVERIFY(form.ShowDeleteDevice1->isVisible());
            QVERIFY(!form.ListBoxLogIt->isVisible());
            QCOMPARE(form.Panel1->height(), 113);
            QCOMPARE(form.Panel2->width(), 241);
            QVERIFY(!form.AddToCompareButton->isEnabled());
            QVERIFY(!form.GraphStartTimeEdit->isEnabled());

            // The folder, the language file, the configuration and the log exist.
            QVERIFY(QFile::exists(te.dataFolder() + "language/Kelvora_English.ini"));
            QVERIFY(QFileInfo(te.dataFolder() + "AudioSamplerData").isDir());
            IniFile ini(te.env().configPath());
            QCOMPARE(ini.readString("Application", "Version", "?"), QString(KELVORA_VERSION));
            QVERIFY(te.readFile("KVRLog.txt").contains(": Kelvora Started - version: " KELVORA_VERSION "\r\n"));
            QVERIFY(!ini.valueExists("Communication", "ComPort"));

            test::QWidgetShot::save(&form, "mainform");
            form.resize(1100, 700);
            form.close();
        }
        IniFile ini(te.env().configPath());
        QCOMPARE(ini.readInteger("Communication", "ComPort", -1), 1);
        QCOMPARE(ini.readInteger("MainDialogPosition", "Width", -1), 1100);
        QCOMPARE(ini.readInteger("MainDialogPosition", "Height", -1), 700);
        QVERIFY(ini.valueExists("MainDialogPosition", "Top"));
        QVERIFY(ini.valueExists("MainDialogPosition", "Left"));
    }

    void savedSizeIsAppliedAndControlViewKeepsIt()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[MainDialogPosition]\r\nWidth=900\r\nHeight=650\r\n"
                                    "[Communication]\r\nComPort=0x0C\r\n");
        {
            TMainForm form(te.env());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCOMPARE(form.size(), QSize(900, 650));
            QCOMPARE(form.core().comPort(), 12);
            form.setControlViewOn(true);
            form.resize(1000, 200);
            form.close();
        }
        IniFile ini(te.env().configPath());
        QCOMPARE(ini.readInteger("MainDialogPosition", "Width", -1), 900);
        QCOMPARE(ini.readInteger("MainDialogPosition", "Height", -1), 650);
        QCOMPARE(ini.readInteger("Communication", "ComPort", -1), 12);
    }

    void closeStopsEveryTimer()
    {
        test::TestEnv te;
        TMainForm form(te.env());
        form.show();
        form.core().PingTimeOutTimer.setEnabled(true);
        form.close();
        for (TTimer *t : form.core().allTimers())
            QVERIFY2(!t->enabled(), qPrintable(t->name()));
    }

    void debugSwitch()
    {
        test::TestEnv te;
        TMainForm form(te.env());
        form.show();
        AppShell &shell = form.core().shell();
        QVERIFY(!shell.debugOn());

        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton);
        QVERIFY(shell.debugOn());
        QVERIFY(!form.ListBoxLogIt->isVisible());
        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton);
        QVERIFY(!shell.debugOn());

        const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton, ctrlAlt);
        QVERIFY(shell.debugOn());
        QVERIFY(form.ListBoxLogIt->isVisible());
        QTest::mouseClick(form.debugSwitch(), Qt::LeftButton, ctrlAlt);
        QVERIFY(shell.debugOn()); // always left on
        QVERIFY(!form.ListBoxLogIt->isVisible());

        shell.AddDebugLine("a");
        shell.AddDebugLine("b");
        QCOMPARE(form.ListBoxLogIt->count(), 2);
        QCOMPARE(form.ListBoxLogIt->item(1)->text(), QString("b"));
    }

    void otherProgramNameGetsItsOwnFolder()
    {
        test::TestEnv te("Other");
        QCOMPARE(te.dataFolder(), te.appData() + "/Other/");
        QCOMPARE(te.env().configPath(), te.appData() + "/Other/Other.ini");
        QCOMPARE(AppEnvironment::programNameFromPath("C:\\Programs\\Other.exe"), QString("Other"));
        QCOMPARE(AppEnvironment::programNameFromPath("/usr/bin/kelvora"), QString("kelvora"));
    }

    void aboutBox()
    {
        test::TestEnv te;
        TMainForm form(te.env());
        TAboutBox box(te.env(), &form);
        QCOMPARE(box.Version->text(), QString("Version: " KELVORA_VERSION));
        QCOMPARE(box.windowTitle(), QString("About Kelvora"));
        box.show();
        test::QWidgetShot::save(&box, "aboutbox");
        box.close();

        // Without the key in the language file the caption is the key itself.
        test::TestEnv bare;
        bare.writeFile("language/Kelvora_English.ini", "[AboutDialog]\r\n");
        TAboutBox plain(bare.env());
        QCOMPARE(plain.windowTitle(), QString("|1|"));
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
