// The manual pages are written by hand: their option lists must follow the
// programs' --help, which is the truth. Each page's OPTIONS section is read
// and compared, option for option, with what the built program prints.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Empty when the variable is unset, so optionsMatchHelp() checks for that before it builds a path
// from it.
QString sourceDir()
{
    return qEnvironmentVariable("KELVORA_SOURCE_DIR");
}

// Options named in the tags (.TP lines) of a page's OPTIONS section.
QStringList manPageOptions(const QString &text, QString *error)
{
    // The lookbehind keeps a hyphen inside a word from starting an option: "kelvora-sim" yields
    // nothing. In "--help" the match begins at the first dash and takes the whole name.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[A-Za-z][A-Za-z0-9-]*)"));
    QStringList found;
    bool inOptions = false;
    // Set by .TP and used up by the line after it, which holds the tag. The paragraph below the
    // tag may mention other options, and those must not count as documented here.
    bool tagNext = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String(".SH"))) {
            // A new .SH heading opens or closes the section. Subsections (.SS) do not match the
            // prefix, so their tags still belong to OPTIONS.
            inOptions = line.mid(3).trimmed() == QLatin1String("OPTIONS");
            tagNext = false;
            continue;
        }
        if (!inOptions)
            continue;
        if (line.startsWith(QLatin1String(".TP"))) {
            tagNext = true;
            continue;
        }
        if (!tagNext)
            continue;
        tagNext = false;
        QString tag = line;
        // In troff source a literal minus is written \-, so \-\-help must become --help before the
        // expression can match it.
        tag.replace(QLatin1String("\\-"), QLatin1String("-"));
        // Arguments in quotes (" days") are no options.
        tag.remove(QRegularExpression(QStringLiteral("\"[^\"]*\"")));
        // One tag may name several options, as in "-h, --help"; each match is taken.
        auto it = option.globalMatch(tag);
        while (it.hasNext())
            found << it.next().captured(1);
    }
    // The error is set here but not cleared elsewhere, so the caller must pass in an empty string
    // to tell success from failure.
    if (found.isEmpty())
        *error = QStringLiteral("no options found under .SH OPTIONS");
    // Sorted so that parsers() can compare with a fixed list. A dash sorts before letters, so
    // "--help" comes ahead of "-h".
    found.sort();
    found.removeDuplicates();
    return found;
}

// Options of QCommandLineParser's help text: lines indented by exactly two
// spaces; the names end where two spaces begin the description.
QStringList helpOptions(const QString &text)
{
    QStringList found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Wrapped description lines are indented further, so their third character is a space, not
        // a dash. An option mentioned there is not taken as one on offer.
        if (!line.startsWith(QLatin1String("  -")))
            continue;
        QString names = line.mid(2);
        // "-h, --help     Displays help." is cut to "-h, --help". When the names are too long the
        // description moves to the next line; then there is no gap and the whole line is names.
        const int gap = names.indexOf(QLatin1String("  "));
        if (gap >= 0)
            names.truncate(gap);
        for (QString name : names.split(QLatin1String(", "))) {
            name = name.section(QLatin1Char(' '), 0, 0); // without "<value>"
            // Drops pieces that are not options, such as the rest of a value name that itself
            // contains a comma.
            if (name.startsWith(QLatin1Char('-')))
                found << name;
        }
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

} // namespace

class TestManPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the _data function first, then runs optionsMatchHelp() once for each row.
    void optionsMatchHelp_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("program");
        // KELVORA_EXECUTABLE is a string literal set by the build. The three programs are looked
        // for in its folder.
        const QString bin = QFileInfo(QStringLiteral(KELVORA_EXECUTABLE)).absolutePath() + QLatin1Char('/');
        QTest::newRow("kelvora") << QStringLiteral("kelvora.1") << bin + QStringLiteral("kelvora");
        QTest::newRow("Kelvora_map") << QStringLiteral("Kelvora_map.1") << bin + QStringLiteral("Kelvora_map");
        QTest::newRow("kelvora-sim") << QStringLiteral("kelvora-sim.1") << bin + QStringLiteral("kelvora-sim");
    }

    void optionsMatchHelp()
    {
        QFETCH(QString, page);
        QFETCH(QString, program);
        // Without this check the path would start at /packaging and the failure would look like a
        // missing page.
        QVERIFY2(!sourceDir().isEmpty(), "KELVORA_SOURCE_DIR is not set");
        QFile file(sourceDir() + QStringLiteral("/packaging/man/") + page);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + QLatin1String(": ") + file.errorString()));
        QString error;
        const QStringList documented = manPageOptions(QString::fromUtf8(file.readAll()), &error);
        QVERIFY2(error.isEmpty(), qPrintable(page + QLatin1String(": ") + error));

        // Checked apart from the run, because waitForFinished() also returns false for a program
        // that could not start, and the message about --help would then mislead.
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + QLatin1String(" is not built")));
        QProcess p;
        p.start(program, {QStringLiteral("--help")});
        QVERIFY2(p.waitForFinished(30000), qPrintable(program + QLatin1String(" --help did not end")));
        // The exit code is left alone: a sanitizer build may add its own at exit.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QStringList offered = helpOptions(QString::fromLocal8Bit(p.readAllStandardOutput()));
        // Guards the parser: if the help were empty or laid out differently, every documented
        // option would otherwise be reported as stale.
        QVERIFY2(offered.contains(QStringLiteral("--help")), "no options read from --help");

        // Both directions are collected in full before the check, so one run names every
        // difference: options the page lacks and options it still lists after the program has
        // dropped them.
        QStringList missing;
        for (const QString &o : offered)
            if (!documented.contains(o))
                missing << o;
        QStringList stale;
        for (const QString &o : documented)
            if (!offered.contains(o))
                stale << o;
        QVERIFY2(missing.isEmpty() && stale.isEmpty(),
                 qPrintable(QStringLiteral("%1: not in the page: %2; in the page but not in --help: %3")
                                .arg(page, missing.join(QLatin1Char(' ')), stale.join(QLatin1Char(' ')))));
    }

    // The pages render without a warning from groff (bad requests, escapes).
    void pagesRenderCleanly_data()
    {
        QTest::addColumn<QString>("page");
        for (const char *name : {"kelvora.1", "Kelvora_map.1", "kelvora-sim.1"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void pagesRenderCleanly()
    {
        QFETCH(QString, page);
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        if (groff.isEmpty())
            QSKIP("groff is not installed");
        QProcess p;
        // -ww turns on all warnings and -z suppresses the formatted output, so what matters
        // arrives on stderr.
        p.start(groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-z"),
                        sourceDir() + QStringLiteral("/packaging/man/") + page});
        QVERIFY(p.waitForFinished(30000));
        // groff can warn and still exit with 0, so stderr is checked as well as the exit code.
        const QByteArray warnings = p.readAllStandardError();
        QVERIFY2(warnings.isEmpty(), warnings.constData());
        QCOMPARE(p.exitCode(), 0);
    }

    // The parsers themselves, on the shapes the pages and Qt use.
    void parsers()
    {
        QString error;
        // Three options must be left out: --not stands before OPTIONS, --other is in body text,
        // and --files comes after the section has ended.
        const QString page = QStringLiteral(".SH NAME\nx \\- \\-\\-not\n.SH OPTIONS\n.TP\n.BR \\-h \", \" \\-\\-help\n"
                                            "Text with \\-\\-other.\n.TP\n.BI \\-\\-demo\\-history \" days\"\n"
                                            ".SH FILES\n.TP\n.B \\-\\-files\n");
        QCOMPARE(manPageOptions(page, &error),
                 (QStringList{QStringLiteral("--demo-history"), QStringLiteral("--help"), QStringLiteral("-h")}));
        // Covers a short and long pair, a value name, a wrapped description that mentions
        // --output, and a name so long that its description starts on the next line.
        const QString help = QStringLiteral("Options:\n  -h, --help             Displays help.\n"
                                            "  --demo-history <days>  Days of history, see\n"
                                            "                         --output.\n"
                                            "  --a-very-long-option-name <value>\n"
                                            "                         Wrapped.\n");
        QCOMPARE(helpOptions(help), (QStringList{QStringLiteral("--a-very-long-option-name"),
                                                 QStringLiteral("--demo-history"), QStringLiteral("--help"),
                                                 QStringLiteral("-h")}));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
