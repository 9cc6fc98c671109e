// Every text key the program looks up is in the English file it ships, and
// a first start shows no key where a text belongs.
#include "app/maincore.h"
#include "app/ui/mainform.h"
#include "base/inifile.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QAbstractButton>
#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

using namespace kelvora;

namespace {

QString sourceDir()
{
    return qEnvironmentVariable("KELVORA_SOURCE_DIR");
}

// A keyed text as the source writes it: a string literal that starts with
// a key in bars ("|M10|&File", "|S12|").
const QRegularExpression &keyedLiteral()
{
    static const QRegularExpression re(QStringLiteral("\"(\\|[A-Za-z0-9]{1,8}\\|)"));
    return re;
}

// A text a user would read as a raw key.
bool looksLikeKey(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\\|[A-Za-z0-9]{1,8}\\|"));
    return re.match(text).hasMatch();
}

} // namespace

class TestLanguageKeys : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyKeyInTheSourceIsShipped()
    {
        const QString iniPath = sourceDir() + QStringLiteral("/resources/language/Kelvora_English.ini");
        QFile iniFile(iniPath);
        QVERIFY2(iniFile.open(QIODevice::ReadOnly), qPrintable(iniPath));
        QStringList sections;
        static const QRegularExpression sectionRe(QStringLiteral("^\\[([^\\]]+)\\]"),
                                                  QRegularExpression::MultilineOption);
        for (auto m = sectionRe.globalMatch(QString::fromUtf8(iniFile.readAll())); m.hasNext();)
            sections << m.next().captured(1);
        QVERIFY(sections.contains(QStringLiteral("MainDialog")));
        const IniFile ini(iniPath);

        int files = 0, keys = 0;
        QStringList missing;
        QDirIterator it(sourceDir() + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The configuration's language entry has a key of the same shape.
            if (path.endsWith(QLatin1String("/base/configkeys.h")))
                continue;
            QFile f(path);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
            const QString text = QString::fromUtf8(f.readAll());
            ++files;
            // The sections the file names; a file that names none (a table of
            // keys used by others) may find its keys in any section.
            QStringList named;
            for (const QString &s : std::as_const(sections))
                if (text.contains(QLatin1Char('"') + s + QLatin1Char('"')))
                    named << s;
            const QStringList where = named.isEmpty() ? sections : named;
            for (auto m = keyedLiteral().globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch match = m.next();
                const QString key = match.captured(1);
                ++keys;
                // The alarm texts' helper looks its keys up in their own section.
                const qsizetype at = match.capturedStart(0);
                const bool alarmKey = text.lastIndexOf(QLatin1String("alarmText("), at) >= 0
                                      && at - text.lastIndexOf(QLatin1String("alarmText("), at) < 40;
                bool found = false;
                for (const QString &s : alarmKey ? QStringList{QStringLiteral("Alarms")} : where)
                    found = found || ini.valueExists(s, key);
                if (!found)
                    missing << QStringLiteral("%1: %2 (sections %3)")
                                   .arg(QDir(sourceDir()).relativeFilePath(path), key, where.join(QLatin1Char(',')));
            }
        }
        QVERIFY(files > 50);
        QVERIFY(keys > 100);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void firstStartShowsNoKey()
    {
        test::TestEnv te;
        test::MainWindowRig rig(te.env());
        // In place as soon as the core exists: its parts read their texts
        // while they are made.
        QVERIFY(QFile::exists(te.dataFolder() + QStringLiteral("language/Kelvora_English.ini")));
        TMainForm &form = rig.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QStringList raw;
        for (const QAction *a : form.findChildren<QAction *>())
            if (looksLikeKey(a->text()) || looksLikeKey(a->toolTip()))
                raw << a->objectName() + QStringLiteral(": ") + a->text();
        for (const QLabel *l : form.findChildren<QLabel *>())
            if (looksLikeKey(l->text()))
                raw << l->objectName() + QStringLiteral(": ") + l->text();
        for (const QAbstractButton *b : form.findChildren<QAbstractButton *>())
            if (looksLikeKey(b->text()))
                raw << b->objectName() + QStringLiteral(": ") + b->text();
        for (const QString &k : {QStringLiteral("|S12|"), QStringLiteral("|S19|"), QStringLiteral("|H2|")})
            if (looksLikeKey(form.text(k)))
                raw << k;
        QVERIFY2(raw.isEmpty(), qPrintable(raw.join(QLatin1Char('\n'))));
        QCOMPARE(form.MailSettingsItem->text(), QStringLiteral("&Mail Settings..."));
        QCOMPARE(form.AlarmLogItem->text(), QStringLiteral("&Alarm Log..."));
        form.close();
    }
};

QTEST_MAIN(TestLanguageKeys)
#include "tst_languagekeys.moc"
