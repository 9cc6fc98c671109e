// Shared files: found beside the executable's bin folder first (an installed
// or unpacked package), else in the source tree of a development build; a
// name never reaches outside those folders.

#include "base/shareddata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace kelvora;

class TestSharedData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installedLayoutComesFirst()
    {
        const QStringList folders = SharedData::folders();
        QVERIFY(folders.size() >= 2);
        QCOMPARE(folders.first(),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kelvora"))
                     + QLatin1Char('/'));
        // This test is a development build: the source tree's resources follow.
        QCOMPARE(folders.at(1), QDir::cleanPath(qEnvironmentVariable("KELVORA_SOURCE_DIR") + QStringLiteral("/resources"))
                                    + QLatin1Char('/'));
    }

    void find_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("found");
        QTest::newRow("language folder") << QStringLiteral("language") << true;
        QTest::newRow("English texts") << QStringLiteral("language/Kelvora_English.ini") << true;
        QTest::newRow("demo plan") << QStringLiteral("map/demoplan.svg") << true;
        QTest::newRow("missing") << QStringLiteral("map/nothing.svg") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("up and out") << QStringLiteral("../CMakeLists.txt") << false;
        QTest::newRow("up inside") << QStringLiteral("map/../language") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    }

    void find()
    {
        QFETCH(QString, relative);
        QFETCH(bool, found);
        const QString path = SharedData::find(relative);
        QCOMPARE(!path.isEmpty(), found);
        if (found)
            QVERIFY(QFileInfo::exists(path) && path.endsWith(relative));
    }
};

QTEST_GUILESS_MAIN(TestSharedData)
#include "tst_shareddata.moc"
