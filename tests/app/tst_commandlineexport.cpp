/*
 * Checks the export of one device's day of levels to CSV or XLSX, from finding the device and day
 * file to the finished output. Most tests call CommandLineExport::run() directly and compare its
 * return code, its message and the file it wrote; the others start the built program, where
 * process limits, signals, stderr and a missing display matter. Each test first builds its own
 * data folder with makeFolder(), then adds, damages or replaces what its case needs. Code 0 means
 * the export was written, 1 that it was written from a day file cut short, and 2 that there is no
 * new export.
 */
#include "app/commandlineexport.h"
#include "data/asdataset.h"
#include "data/assample.h"
#include "devices/devicefile.h"
#include "devices/longaddress.h"
#include "support/testenv.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kelvora;

namespace {
// The addresses differ only in their last byte, so a lookup that compared just the leading part
// would pick the wrong device. Only kWorkshop gets a day file from makeFolder(); the kNameless
// device is added by refusedArguments() alone.
const qint64 kWorkshop = 0x0013A20040A1B2C3LL;
const qint64 kYard = 0x0013A20040A1B2C4LL;
const qint64 kTwinA = 0x0013A20040A1B2C5LL;
const qint64 kTwinB = 0x0013A20040A1B2C6LL;
const qint64 kNameless = 0x0013A20040A1B2C7LL;
// The tests spell this day out as "2026-12-14" in arguments and expected rows, so a change here
// has to be made in those strings too.
const QDate kDay(2026, 12, 14);

DeviceFile::Row row(const QString &name, qint64 address)
{
    DeviceFile::Row r;
    r.name = name;
    r.type = 1;
    r.longAddress = address;
    // The short address is the low 16 bits of the long one: 0xB2C3, or 45763, for the workshop.
    // That keeps it different for each of the test devices.
    r.shortAddress = static_cast<int>(address & 0xFFFF);
    return r;
}

// A data folder with four samplers and one day of the workshop: levels
// from 10:00:00 to 10:59:59 except the seconds 10:30:00 to 10:30:09.
void makeFolder(const test::TestEnv &te)
{
    // "Twin" and "twin" differ only in case: either spelling has an exact match, while "TWIN" fits
    // both equally and must be refused. Yard and the twins stay without measurements, which the
    // "no measurements" cases rely on.
    const QList<DeviceFile::Row> rows = {row("Workshop", kWorkshop), row("Yard", kYard), row("Twin", kTwinA),
                                         row("twin", kTwinB)};
    bool ok = false;
    te.writeFile("KVRDeviceData.xml", DeviceFile::serialize(rows, &ok));
    QVERIFY(ok);
    QDir().mkpath(te.dataFolder() + "AudioSamplerData");
    const QString key = dayKey(kWorkshop, kDay);
    TASDataSet set(key, te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
    // The index is the second of the day, so 36000 is 10:00:00. The hour has 3600 seconds and the
    // gap takes 10, which leaves the 3590 rows expected below. The level climbs by 0.1 per second
    // and starts again at 40.0 every 300 seconds: 10:00:05 gives 40.5, and 10:15:00 (36900, a
    // multiple of 300) gives 40.0 again.
    for (int i = 10 * 3600; i < 11 * 3600; ++i)
        if (i < 10 * 3600 + 1800 || i >= 10 * 3600 + 1810)
            set.store(i, 40.0f + (i % 300) * 0.1f, 0, 80.0f, 0, 0, 0);
    QVERIFY(set.save());
}

// Gives the header and the rows without the empty piece after the last newline. A file that can't
// be opened gives an empty list, so the size minus one is -1 and a missing file is not mistaken
// for an export with 0 rows.
QStringList csvLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
} // namespace

// Qt Test runs a slot once for each row of the _data slot with the same name. Every run makes its
// own TestEnv, so no row depends on the files or the order of another.
class TestCommandLineExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The expected times end in +00:00, so the zone must be fixed before a test formats one;
        // Qt Test calls this slot first. tzset() makes the C library take up the changed variable,
        // and programs started later inherit it.
        qputenv("TZ", "UTC");
        tzset();
    }

    // Every way to name the device, with and without a time range: the
    // rows are the seconds with a level in the range, both ends included.
    void exports_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstRow");
        QTest::newRow("name, whole day") << "Workshop" << "" << "" << 3590 << "2026-12-14T10:00:00+00:00,40.0";
        QTest::newRow("name in other case") << "workshop" << "" << "" << 3590 << "2026-12-14T10:00:00+00:00,40.0";
        QTest::newRow("long address") << FormatLongAddress(kWorkshop) << "" << "" << 3590
                                      << "2026-12-14T10:00:00+00:00,40.0";
        QTest::newRow("hex digits") << "0013A20040A1B2C3" << "" << "" << 3590 << "2026-12-14T10:00:00+00:00,40.0";
        QTest::newRow("decimal as in file names") << QString::number(kWorkshop) << "" << "" << 3590
                                                  << "2026-12-14T10:00:00+00:00,40.0";
        // Both ends count: 10:15:00 to 10:45:00 is 1801 seconds, and the ten-second gap at 10:30
        // lies inside it.
        QTest::newRow("range") << "Workshop" << "10:15" << "10:45" << 1801 - 10 << "2026-12-14T10:15:00+00:00,40.0";
        QTest::newRow("range with seconds") << "Workshop" << "10:00:05" << "10:00:09" << 5
                                            << "2026-12-14T10:00:05+00:00,40.5";
        // A range without a single level is still a successful export: the code is 0 and the file
        // holds just the header.
        QTest::newRow("range within the gap") << "Workshop" << "10:30" << "10:30:09" << 0 << "";
        // The -1 is a mark for exports(), not a row count: the device is found but has no day
        // file. The message naming Twin shows that the exact spelling was chosen and that "twin"
        // did not make the name ambiguous.
        QTest::newRow("exact name wins over case") << "Twin" << "" << "" << -1 << "";
    }
    void exports()
    {
        QFETCH(QString, device);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, rows);
        QFETCH(QString, firstRow);
        test::TestEnv te;
        makeFolder(te);
        CommandLineExport e{device, "2026-12-14", from, to, te.appData() + "/out.csv"};
        QString message;
        const int rc = e.run(te.dataFolder(), &message);
        if (rows < 0) { // found, but that device has no file of the day
            QCOMPARE(rc, 2);
            QVERIFY2(message.contains("no measurements of Twin on 2026-12-14"), qPrintable(message));
            return;
        }
        QCOMPARE(rc, 0);
        QVERIFY2(message.contains(QString::number(rows) + " levels of Workshop"), qPrintable(message));
        const QStringList lines = csvLines(te.appData() + "/out.csv");
        QCOMPARE(lines.value(0), QString("Time,LAeq dB"));
        QCOMPARE(lines.size() - 1, rows);
        if (rows > 0)
            QCOMPARE(lines.value(1), firstRow);
        // The gap's first second, 37800, is a multiple of 300, so the formula in makeFolder()
        // would have given it 40.0. This is the very row that would appear if the gap were filled
        // in.
        QVERIFY(!lines.contains(QString("2026-12-14T10:30:00+00:00,40.0")));
    }

    // Every failure is one line and exit code 2; nothing in the data folder
    // changes and no output is left behind.
    void failures_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown device") << "Garden" << "2026-12-14" << "" << "" << "out.csv"
                                        << "no device \"Garden\" in the device file";
        // Written with colons and lower-case digits, so the text is a well-formed address that no
        // row of the device file has.
        QTest::newRow("unknown address") << "00:13:a2:00:40:a1:b2:ff" << "2026-12-14" << "" << "" << "out.csv"
                                         << "no device";
        QTest::newRow("two devices of that name") << "TWIN" << "2026-12-14" << "" << "" << "out.csv"
                                                  << "2 devices are named \"TWIN\"";
        QTest::newRow("no day file") << "Yard" << "2026-12-14" << "" << "" << "out.csv"
                                     << "no measurements of Yard on 2026-12-14";
        // The device has a day file, but for the next day; the workbook extension takes this
        // failure through the other output format as well.
        QTest::newRow("another day") << "Workshop" << "2026-12-13" << "" << "" << "out.xlsx" << "no measurements";
        QTest::newRow("bad date") << "Workshop" << "14.12.2026" << "" << "" << "out.csv" << "--date";
        QTest::newRow("bad time") << "Workshop" << "2026-12-14" << "25:00" << "" << "out.csv" << "--from";
        QTest::newRow("from after to") << "Workshop" << "2026-12-14" << "11:00" << "10:00" << "out.csv"
                                       << "lies after";
        // The extension chooses the format, and .xls is refused rather than written as one of the
        // two known formats.
        QTest::newRow("other extension") << "Workshop" << "2026-12-14" << "" << "" << "out.xls" << ".xlsx or .csv";
        QTest::newRow("folder missing, csv") << "Workshop" << "2026-12-14" << "" << "" << "missing/out.csv"
                                             << "Cannot write";
        QTest::newRow("folder missing, xlsx") << "Workshop" << "2026-12-14" << "" << "" << "missing/out.xlsx"
                                              << "Cannot write";
    }
    void failures()
    {
        QFETCH(QString, device);
        QFETCH(QString, date);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, output);
        QFETCH(QString, reason);
        test::TestEnv te;
        makeFolder(te);
        // Content and folder listing are taken before the run, so that a rewritten device file, or
        // a new or vanished entry at the top of the data folder, shows up afterwards. The listing
        // does not go into subfolders.
        const QByteArray deviceFile = te.readFile("KVRDeviceData.xml");
        const QStringList before = QDir(te.dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        CommandLineExport e{device, date, from, to, te.appData() + "/" + output};
        QString message;
        QCOMPARE(e.run(te.dataFolder(), &message), 2);
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY(!message.contains('\n'));
        QVERIFY(!QFile::exists(te.appData() + "/" + output));
        QCOMPARE(te.readFile("KVRDeviceData.xml"), deviceFile);
        QCOMPARE(QDir(te.dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // The disk fills up while the file is written (a file-size limit on the
    // program's process, well below the size of a full day): the program
    // says why in one line and exits 2, an old file of that name is as it
    // was and nothing is left beside it. Killed by the limit's signal
    // instead, the old file and the folder are as they were all the same.
    void writeFailsMidway_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("killed");
        QTest::newRow("xlsx") << "day.xlsx" << false;
        QTest::newRow("csv") << "day.csv" << false;
        QTest::newRow("xlsx, killed") << "day.xlsx" << true;
        QTest::newRow("csv, killed") << "day.csv" << true;
    }
    void writeFailsMidway()
    {
        QFETCH(QString, output);
        QFETCH(bool, killed);
        test::TestEnv te(QStringLiteral("kelvora"));
        makeFolder(te);
        // The day after kDay gets all 86400 seconds, because the one hour from makeFolder() could
        // fit under the size limit and the write would never fail.
        const QDate fullDay = kDay.addDays(1);
        const QString key = dayKey(kWorkshop, fullDay);
        TASDataSet set(key, te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
        for (int i = 0; i < kSecondsPerDay; ++i)
            set.store(i, 45.0f + (i % 400) * 0.1f, 0, 80.0f, 0, 0, 0);
        QVERIFY(set.save());
        const QString folder = te.appData() + "/out";
        QVERIFY(QDir().mkpath(folder));
        const QString out = folder + "/" + output;
        QFile old(out);
        // The ten bytes stand for an earlier export that must survive. They are closed, and so
        // flushed, before the program starts.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old export") == 10);
        old.close();

        QProcess p;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("APPDATA", te.appData());
        penv.remove("DISPLAY");
        penv.remove("WAYLAND_DISPLAY");
        p.setProcessEnvironment(penv);
        // A full day is about 1.6 MB as a workbook and 2.2 MB as CSV.
        p.setChildProcessModifier([killed] {
            // This runs in the child between fork and exec. The limit and an ignored or default
            // signal action both carry over to the program, while the test's own process keeps its
            // settings.
            rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit is lowered, to 300 KiB. A write past it raises SIGXFSZ: when
            // that is ignored the write fails with EFBIG, the "File too large" expected below;
            // with the default action the process dies at that point.
            limit.rlim_cur = 300 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        });
        p.start(QStringLiteral(KELVORA_EXECUTABLE),
                {"--export", "Workshop", "--date", fullDay.toString(Qt::ISODate), "--output", out});
        QVERIFY(p.waitForFinished(60000));
        if (killed) {
            QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 2);
            // The whole of stderr is compared, so a second line or a library warning fails the
            // test as well.
            QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()),
                     QString("kelvora: Cannot write %1: File too large\n").arg(out));
        }
        // Opening by name again reads whatever file now has that name, so an old export replaced
        // by a partial one would be noticed.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old export"));
        // Hidden entries are listed too, since temporary files often start with a dot. A killed
        // process can't clean up after itself, so the killed rows pass only if the unfinished file
        // left no name in this folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({output}));
    }

    // A device file that is not one is reported and left where it is.
    void brokenDeviceFile()
    {
        test::TestEnv te;
        makeFolder(te);
        // The XML stops inside an attribute value, so it can't be parsed.
        te.writeFile("KVRDeviceData.xml", "<DATAPACKET><ROWDATA><ROW Name=\"x");
        CommandLineExport e{"Workshop", "2026-12-14", "", "", te.appData() + "/out.csv"};
        QString message;
        QCOMPARE(e.run(te.dataFolder(), &message), 2);
        QVERIFY2(message.startsWith("cannot read"), qPrintable(message));
        QCOMPARE(te.readFile("KVRDeviceData.xml"), QByteArray("<DATAPACKET><ROWDATA><ROW Name=\"x"));
        // Besides leaving the content alone, the export must not set a copy aside under a .bad-
        // name.
        QVERIFY(QDir(te.dataFolder()).entryList({"*.bad-*"}).isEmpty());
    }

    // The program itself: no window (no display at all), exit codes, one
    // line on stderr for a failure, and a workbook that openpyxl reads.
    void programRunsWithoutWindow()
    {
        test::TestEnv te(QStringLiteral("kelvora")); // the data folder of the program's own name
        makeFolder(te);
        // Returns the exit code, or -1 when the program does not finish in time or crashes, so
        // neither can pass for an expected code. err is set only when the program finished.
        auto run = [&](const QStringList &args, QByteArray *err) {
            QProcess p;
            QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
            penv.insert("APPDATA", te.appData());
            penv.insert("TZ", "UTC");
            penv.remove("DISPLAY");
            penv.remove("WAYLAND_DISPLAY");
            // A platform plugin chosen in the tester's environment could hide that the program
            // needs a display, so that variable goes too.
            penv.remove("QT_QPA_PLATFORM");
            p.setProcessEnvironment(penv);
            p.start(QStringLiteral(KELVORA_EXECUTABLE), args);
            if (!p.waitForFinished(60000))
                return -1;
            *err = p.readAllStandardError();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QByteArray err;
        const QString out = te.appData() + "/day.xlsx";
        QCOMPARE(run({"--export", "Workshop", "--date", "2026-12-14", "--from", "10:00", "--to", "10:00:02",
                      "--output", out},
                     &err),
                 0);
        QVERIFY2(err.isEmpty(), err.constData());
        QProcess py;
        // The script prints the header's text as it is and rounds levels to one decimal, because a
        // float such as 40.1 is not exact once it is read back as a double.
        py.start("/usr/bin/python3",
                 {"-c",
                  "import sys, openpyxl\n"
                  "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                  "for r in ws.iter_rows(values_only=True):\n"
                  "    print(r[0], r[1] if isinstance(r[1], str) else '%.1f' % r[1])\n",
                  out});
        QVERIFY(py.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 QStringList({"Time LAeq dB", "2026-12-14 10:00:00 40.0", "2026-12-14 10:00:01 40.1",
                              "2026-12-14 10:00:02 40.2"}));

        // out still holds the workbook from the first run, so these two calls check only the code
        // and stderr, not that a file is absent.
        QCOMPARE(run({"--export", "Garden", "--date", "2026-12-14", "--output", out}, &err), 2);
        QCOMPARE(err, QByteArray("kelvora: no device \"Garden\" in the device file\n"));
        QCOMPARE(run({"--export", "Workshop", "--output", out}, &err), 2);
        QVERIFY(err.startsWith("kelvora: --export needs --date"));
        QCOMPARE(err.count('\n'), 1);
    }

    // Arguments that name nothing, or name it in a way that would mislead:
    // one line, exit 2, nothing written.
    void refusedArguments_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty device (a nameless device exists)") << "" << "2026-12-14" << "--export names a device";
        QTest::newRow("blank device") << "  " << "2026-12-14" << "--export names a device";
        // The three dates differ from the accepted form only by a sign or an extra digit, the kind
        // of text a lenient parser might read as some other year.
        QTest::newRow("negative year") << "Workshop" << "-2026-12-14" << "--date takes a date";
        QTest::newRow("five-digit year") << "Workshop" << "12026-12-14" << "--date takes a date";
        QTest::newRow("signed year") << "Workshop" << "+2026-12-14" << "--date takes a date";
    }
    void refusedArguments()
    {
        QFETCH(QString, device);
        QFETCH(QString, date);
        QFETCH(QString, reason);
        test::TestEnv te;
        makeFolder(te);
        // A device without a name, with a day file: an empty --export must
        // not find it.
        QList<DeviceFile::Row> rows;
        QString error;
        QVERIFY(DeviceFile::parse(te.readFile("KVRDeviceData.xml"), &rows, &error));
        // Added to the parsed rows and written back, so the named devices stay in the file beside
        // the nameless one.
        rows << row("", kNameless);
        bool ok = false;
        te.writeFile("KVRDeviceData.xml", DeviceFile::serialize(rows, &ok));
        QVERIFY(ok);
        const QString key = dayKey(kNameless, kDay);
        TASDataSet set(key, te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
        // One level is enough to make the nameless device exportable. Without it, a wrong match
        // would still end with code 2 for lack of measurements, and only the message would tell
        // the two apart.
        set.store(100, 50.0f, 0, 70.0f, 0, 0, 0);
        QVERIFY(set.save());
        const QString out = te.appData() + "/out.csv";
        CommandLineExport e{device, date, "", "", out};
        QString message;
        QCOMPARE(e.run(te.dataFolder(), &message), 2);
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY(!QFile::exists(out));
    }

    // An output that exists and is no regular file is left alone (exit 2);
    // a symbolic link to a regular file is written through, and stays a
    // link.
    void outputThatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        // The link itself is harmless to look at; what counts is the device it leads to, so the
        // check has to follow links.
        QTest::newRow("character device through a link") << "link to /dev/null";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling link";
    }
    void outputThatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        test::TestEnv te;
        makeFolder(te);
        for (const QString name : {"out.csv", "out.xlsx"}) {
            const QString out = te.appData() + "/" + name;
            const QByteArray path = QFile::encodeName(out);
            // Opening a FIFO for writing waits until somebody reads it, and nobody does here, so
            // the kind of file must be found out before the output is opened.
            if (kind == "fifo")
                QCOMPARE(::mkfifo(path.constData(), 0600), 0);
            else if (kind == "link to /dev/null")
                QVERIFY(QFile::link("/dev/null", out));
            else if (kind == "folder")
                QVERIFY(QDir().mkpath(out));
            else
                QVERIFY(QFile::link(te.appData() + "/nowhere.csv", out));
            const QFileInfo before(out);
            CommandLineExport e{"Workshop", "2026-12-14", "10:00", "10:01", out};
            QString message;
            QCOMPARE(e.run(te.dataFolder(), &message), 2);
            QVERIFY2(message.contains(kind == "dangling link" ? "symbolic link to nothing" : "not a regular file"),
                     qPrintable(message));
            const QFileInfo after(out);
            QCOMPARE(after.isSymLink(), before.isSymLink());
            // isFile() follows links, so it would turn true if the export had put a regular file
            // in this place or created the target of the dangling link.
            QCOMPARE(after.isFile(), false);
            QVERIFY(!QFile::exists(te.appData() + "/nowhere.csv"));
        }
    }
    void outputLinkToRegularFileIsWrittenThrough()
    {
        test::TestEnv te;
        makeFolder(te);
        for (const QString name : {"out.csv", "out.xlsx"}) {
            const QString target = te.appData() + "/target-" + name;
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
            old.close();
            const QString link = te.appData() + "/" + name;
            QVERIFY(QFile::link(target, link));
            CommandLineExport e{"Workshop", "2026-12-14", "10:00", "10:00:01", link};
            QString message;
            QCOMPARE(e.run(te.dataFolder(), &message), 0);
            QVERIFY(QFileInfo(link).isSymLink());
            // Writing a new file and renaming it over the link's own path would lose the link; the
            // new content has to end up at the target instead.
            QCOMPARE(QFileInfo(link).symLinkTarget(), target);
            // The old content is three bytes, so a larger size shows that the target was written.
            QVERIFY(QFileInfo(target).size() > 3);
        }
        // The header and the two seconds 10:00:00 and 10:00:01.
        QCOMPARE(csvLines(te.appData() + "/target-out.csv").size(), 3);
    }

    // A newline in the output's name does not split the one-line message.
    void messageIsOneLine()
    {
        test::TestEnv te;
        makeFolder(te);
        const QString out = te.appData() + "/two\nlines.csv";
        CommandLineExport e{"Workshop", "2026-12-14", "10:00", "10:00:01", out};
        QString message;
        QCOMPARE(e.run(te.dataFolder(), &message), 0);
        QVERIFY2(!message.contains('\n'), qPrintable(message));
        // The message shows the newline as a backslash and an n, while the file itself keeps the
        // real newline in its name, as the next check shows by opening it.
        QVERIFY2(message.contains("two\\nlines.csv"), qPrintable(message));
        QCOMPARE(csvLines(out).size(), 3);
        // A device name is repeated in the failure message, so carriage returns and newlines from
        // the arguments must be escaped there as well.
        CommandLineExport bad{"Garden\r\nWorkshop", "2026-12-14", "", "", te.appData() + "/x.csv"};
        QCOMPARE(bad.run(te.dataFolder(), &message), 2);
        QVERIFY2(!message.contains('\n') && !message.contains('\r'), qPrintable(message));
    }

    // A day file that is empty or cut short is said; an empty one gives no
    // export (exit 2), a short one the seconds it holds with exit 1.
    void dayFileEmptyOrCutShort_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << qint64(0) << 2 << "is empty (0 bytes)";
        // A day file has 16 bytes for each second: 86400 records make 1382400 bytes, and the 37200
        // seconds before 10:20:00 make 595200.
        QTest::newRow("cut at 10:20") << qint64((10 * 3600 + 20 * 60) * 16) << 1
                                      << "is cut short (595200 of 1382400 bytes): nothing is known from 10:20:00 on";
        // Seven bytes of the next record are not a level, so the known part still ends at
        // 10:20:00.
        QTest::newRow("cut inside a record") << qint64((10 * 3600 + 20 * 60) * 16 + 7) << 1
                                             << "nothing is known from 10:20:00 on";
    }
    void dayFileEmptyOrCutShort()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, status);
        QFETCH(QString, reason);
        test::TestEnv te;
        makeFolder(te);
        const QString key = dayKey(kWorkshop, kDay);
        QFile day(te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
        QVERIFY(day.resize(bytes));
        const QString out = te.appData() + "/out.csv";
        CommandLineExport e{"Workshop", "2026-12-14", "", "", out};
        QString message;
        QCOMPARE(e.run(te.dataFolder(), &message), status);
        QVERIFY2(message.contains(reason), qPrintable(message));
        if (status == 1) {
            // Levels start at 10:00:00 and the last whole record is 10:19:59, which makes 1200
            // rows, or 1201 lines with the header.
            QVERIFY2(message.startsWith("1200 levels of Workshop"), qPrintable(message));
            QCOMPARE(csvLines(out).size(), 1201);
        } else {
            QVERIFY(!QFile::exists(out));
        }
    }

    // The program: a FIFO in the place of the day file does not keep the
    // export waiting, and --demo --export makes no demo folder.
    void programDoesNotWaitOrCreate()
    {
        test::TestEnv te(QStringLiteral("kelvora"));
        makeFolder(te);
        const QString key = dayKey(kWorkshop, kDay);
        const QString dayPath = te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat";
        QVERIFY(QFile::remove(dayPath));
        // Opening a FIFO for reading blocks until there is a writer, and here there is none. An
        // export that opened the day file without looking at its kind would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(dayPath).constData(), 0600), 0);
        auto run = [&](const QStringList &args, QByteArray *err) {
            QProcess p;
            QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
            penv.insert("APPDATA", te.appData());
            penv.remove("DISPLAY");
            penv.remove("WAYLAND_DISPLAY");
            p.setProcessEnvironment(penv);
            p.start(QStringLiteral(KELVORA_EXECUTABLE), args);
            // A hang is the failure looked for here, so the wait is limited to 20 seconds. The
            // stuck program is then killed and waited for, and -1 fails the comparison with the
            // expected code.
            if (!p.waitForFinished(20000)) {
                p.kill();
                p.waitForFinished();
                return -1;
            }
            *err = p.readAllStandardError();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QByteArray err;
        const QString out = te.appData() + "/day.csv";
        QCOMPARE(run({"--export", "Workshop", "--date", "2026-12-14", "--output", out}, &err), 2);
        QCOMPARE(err, ("kelvora: cannot read " + dayPath + ": not a regular file\n").toLocal8Bit());
        QVERIFY(!QFile::exists(out));

        QCOMPARE(run({"--demo", "--export", "Workshop", "--date", "2026-12-14", "--output", out}, &err), 2);
        QVERIFY2(err.startsWith("kelvora: no data folder "), err.constData());
        // An export only reads, so a missing demo folder has to be an error and not a reason to
        // create one.
        QVERIFY(!QFileInfo::exists(te.appData() + "/kelvora-demo"));
    }
};

// Runs the tests with a QCoreApplication, so this test program needs no display either.
QTEST_GUILESS_MAIN(TestCommandLineExport)
#include "tst_commandlineexport.moc"
