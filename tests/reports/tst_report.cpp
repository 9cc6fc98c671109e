// The report as files: the command line, the CSV, the PDF read back with
// pdftotext, and a data folder left as it was.
#include "calibration/calibrationhistory.h"
#include "data/asdataset.h"
#include "data/assample.h"
#include "devices/devicefile.h"
#include "devices/longaddress.h"
#include "outputs/alarmlog.h"
#include "reports/commandlinereport.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <ctime>

using namespace kelvora;

namespace {
// The addresses differ in the last byte alone, so reading the wrong device's file or row would
// show up in the figures.
const qint64 kWorkshop = 0x0013A20040A1B2C3LL;
const qint64 kYard = 0x0013A20040A1B2C4LL;
const qint64 kIdle = 0x0013A20040A1B2C5LL;
const QDate kDay(2026, 6, 10);

// The short address is the low 16 bits of the long one: ...B2C3 gives 0xB2C3, or 45763. Passing 0
// for both low and high stands for a device without thresholds.
DeviceFile::Row row(const QString &name, qint64 address, int low, int high, const QString &location = {})
{
    DeviceFile::Row r;
    r.name = name;
    r.location = location;
    r.type = 1;
    r.longAddress = address;
    r.shortAddress = static_cast<int>(address & 0xFFFF);
    r.alarmLow = low;
    r.alarmHigh = high;
    return r;
}

// Fills the seconds from `from` up to but not including `to`, counted from midnight, with one
// constant level. The peak is set 20 dB higher, so a day at 60 dB has peaks of 80. A failed
// QVERIFY returns from this helper alone, though the test is still recorded as failed.
void writeDay(const test::TestEnv &te, qint64 address, const QDate &day, int from, int to, float level)
{
    const QString key = dayKey(address, day);
    TASDataSet set(key, te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
    for (int i = from; i < to; ++i)
        set.store(i, level, 0, level + 20.0f, 0, 0, 0);
    QVERIFY(set.save());
}

// Workshop: 60 dB all of 10 and 11 June, one second of 88 dB; thresholds
// 55 / 65 dB; two alarm episodes and a calibration on record. "=Yard": a
// name a spreadsheet would take for a formula, 10 June from 08:00 to
// 12:00 at 70 dB, no thresholds. Idle: no day file.
void makeFolder(const test::TestEnv &te)
{
    bool ok = false;
    te.writeFile("KVRDeviceData.xml",
                 DeviceFile::serialize({row("Workshop", kWorkshop, 55, 65, "Hall 2, north wall"),
                                        row("=Yard", kYard, 0, 0), row("Idle", kIdle, 50, 60)},
                                       &ok));
    QVERIFY(ok);
    // The folder has to exist before writeDay() saves the day files into it.
    QDir().mkpath(te.dataFolder() + "AudioSamplerData");
    writeDay(te, kWorkshop, kDay, 0, kSecondsPerDay, 60.0f);
    writeDay(te, kWorkshop, kDay.addDays(1), 0, kSecondsPerDay, 60.0f);
    {
        // The saved day is loaded again before one second is replaced, so the other 86399 keep
        // their 60 dB.
        const QString key = dayKey(kWorkshop, kDay);
        TASDataSet set(key, te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
        QVERIFY(set.load());
        // Second 43200 is 12:00:00, the first of hour 12. The peak of 110 is the highest of the
        // day and must come out as LCpeak max.
        set.store(12 * 3600, 88.0f, 0, 110.0f, 0, 0, 0);
        QVERIFY(set.save());
    }
    // Four hours are 14400 of 86400 seconds, which the report must show as 16.7 % coverage.
    writeDay(te, kYard, kDay, 8 * 3600, 12 * 3600, 70.0f);

    AlarmLog::Episode e;
    e.device = "Workshop";
    e.longAddress = kWorkshop;
    e.start = QDateTime(kDay, QTime(12, 0));
    e.end = QDateTime(kDay, QTime(12, 5));
    e.highest = 88;
    e.threshold = 65;
    e.count = 3;
    e.mail = "sent";
    AlarmLog::Episode e2 = e;
    e2.start = QDateTime(kDay, QTime(18, 0));
    e2.end = QDateTime(kDay, QTime(18, 1));
    // This third episode lies on the day before, so a count for 10 June must give 2 and not 3.
    AlarmLog::Episode e3 = e;
    e3.start = QDateTime(kDay.addDays(-1), QTime(9, 0));
    e3.end = QDateTime(kDay.addDays(-1), QTime(9, 1));
    te.writeFile(AlarmLog::kFileName, (AlarmLog::csvHeader() + "\r\n" + AlarmLog::csvLine(e) + "\r\n"
                                       + AlarmLog::csvLine(e2) + "\r\n" + AlarmLog::csvLine(e3) + "\r\n")
                                          .toUtf8());

    // The run ended before the reported days, and the PDF must show its date as the last
    // calibration.
    CalibrationRun run;
    run.longAddress = kWorkshop;
    run.name = "Workshop";
    run.started = QDateTime(QDate(2026, 5, 28), QTime(9, 0));
    run.finished = run.started.addSecs(120);
    run.result = CalibrationResult::Success;
    te.writeFile(CalibrationHistory::kFileName,
                 (CalibrationHistory::header() + "\n" + CalibrationHistory::line(run) + "\n").toUtf8());
}

// Every file below the folder with its content's hash and time.
QMap<QString, QString> folderState(const QString &folder)
{
    QMap<QString, QString> out;
    // Hidden entries are included so that a leftover lock or temporary file would be noticed too.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QFile f(path);
        // Stays empty for folders and for files that cannot be opened; those are compared by path
        // and time alone.
        QByteArray hash;
        if (info.isFile() && f.open(QIODevice::ReadOnly))
            hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
        // The time, with milliseconds, catches a file that was rewritten with the same content.
        out.insert(path, hash + " " + info.lastModified().toString(Qt::ISODateWithMs));
    }
    return out;
}

struct Run
{
    // Stays -1 when the program times out or crashes, so a comparison with 0 or 2 fails.
    int rc = -1;
    QString out;
    QString err;
};

// Runs the built program as a user would, with APPDATA leading it to the test's own folder instead
// of a real one.
Run runProgram(const test::TestEnv &te, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("APPDATA", te.appData());
    penv.insert("TZ", "Europe/Berlin");
    // With no display and no platform plugin named, the program has to make its reports, PDF
    // included, without a screen.
    penv.remove("DISPLAY");
    penv.remove("WAYLAND_DISPLAY");
    penv.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(penv);
    p.start(QStringLiteral(KELVORA_EXECUTABLE), args);
    Run r;
    // waitForFinished() is false after two minutes or if the program did not start. A crash does
    // end the process, so the exit status is checked as well.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.rc = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// "-" sends the text to stdout, and -layout keeps a label and its figures on one line. `extra`
// goes before the file name and can limit the pages, as {"-f", "1", "-l", "1"} does.
QString pdfText(const QString &pdf, const QStringList &extra = {})
{
    QProcess p;
    p.start("pdftotext", QStringList{"-layout"} + extra + QStringList{pdf, "-"});
    if (!p.waitForFinished(60000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns -1 if pdfinfo did not run to its end, and 0 if it printed no page count, since an empty
// capture converts to 0. Neither matches an expected count.
int pdfPages(const QString &pdf)
{
    QProcess p;
    p.start("pdfinfo", {pdf});
    if (!p.waitForFinished(60000))
        return -1;
    static const QRegularExpression re("Pages:\\s+(\\d+)");
    return re.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

// Splits at CRLF only, so a line ended by a bare LF would stay joined to the next and fail the
// checks. The empty piece after the last line end is skipped. A file that cannot be opened gives
// an empty list.
QStringList csvLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
}
} // namespace

// The tests share no data: each makes its own TestEnv, fills it with makeFolder() and runs the
// program as a separate process. They can therefore run alone or in any order.
class TestReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. makeFolder() builds its alarm and calibration times in local
    // time, so this process needs the same zone that runProgram() gives the program. tzset() makes
    // the C library take up the change.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void csvOfAllSamplers();
    void failures_data();
    void failures();
    void pdfReadsBack();
    void summaryFirstForARange();
};

// `all`: the samplers with a day file in the range, in device then date
// order, under exactly the agreed headers.
void TestReport::csvOfAllSamplers()
{
    test::TestEnv te(QStringLiteral("kelvora"));
    makeFolder(te);
    // Taken after makeFolder() and before the run, so that a difference can come only from the
    // program.
    const auto before = folderState(te.dataFolder());
    // The report goes outside the data folder; inside it, the file would itself break the
    // comparison at the end.
    const QString out = te.appData() + "/report.csv";
    const Run r = runProgram(te, {"--report", "all", "--from", "2026-06-10", "--to", "2026-06-11", "--output", out});
    QCOMPARE(r.rc, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(r.out.count('\n'), 1);
    // Two and not three: Idle is in the device file but has no day file, so "all" leaves it out.
    QVERIFY2(r.out.contains("2 samplers") && r.out.contains(out), qPrintable(r.out));

    const QStringList lines = csvLines(out);
    QStringList header{"Device", "Long address", "Date", "Coverage %", "LAeq 24h", "Lday", "Levening", "Lnight",
                       "Lden", "LAmax 1s", "LCpeak max", "LA10", "LA50", "LA90", "Time above low s",
                       "Time above high s", "Alarm episodes"};
    // Two digits padded with a zero, "LAeq 00h" to "LAeq 23h". With 17 columns before them, hour h
    // stands in column 17 + h.
    for (int h = 0; h < 24; ++h)
        header << QString("LAeq %1h").arg(h, 2, 10, QChar('0'));
    QCOMPARE(lines.value(0), header.join(','));
    QCOMPARE(lines.size(), 1 + 4); // two devices, two days each
    // A plain split at commas is enough, because the location, which contains one, is not a
    // column. The Lden expected below follows from 12 h of day, 4 h of evening with 5 dB added and
    // 8 h of night with 10 dB added: 10·lg((12·10^6 + 4·10^6.5 + 8·10^7)/24) = 66.4.
    const QStringList w1 = lines[1].split(',');
    QCOMPARE(w1.size(), header.size());
    QCOMPARE(w1[0], QString("Workshop"));
    QCOMPARE(w1[1], QString("00:13:a2:00:40:a1:b2:c3"));
    QCOMPARE(w1[2], QString("2026-06-10"));
    QCOMPARE(w1[3], QString("100.0"));
    // One second of 88 dB in a day of 60: LAeq 24h = 10·lg((86399·10^6 + 10^8.8)/86400)
    // = 60.0, Lday = 10·lg((43199·10^6 + 10^8.8)/43200) = 60.1.
    QCOMPARE(w1.mid(4, 10), QStringList({"60.0", "60.1", "60.0", "60.0", "66.4", "88.0", "110.0", "60.0", "60.0",
                                         "60.0"}));
    // At 60 dB all 86400 seconds reach the low threshold of 55, but just the one at 88 dB reaches
    // 65. Two of the three logged episodes began on this day.
    QCOMPARE(w1.mid(14, 3), QStringList({"86400", "1", "2"}));
    // Hour 12 holds the 88 dB second: 10·lg((3599·10^6 + 10^8.8)/3600) = 60.7.
    QCOMPARE(w1[17 + 12], QString("60.7"));
    // The hour before is unchanged, which shows that the loud second was counted in hour 12 alone.
    QCOMPARE(w1[17 + 11], QString("60.0"));
    // The next day: no file of the day after, the night is 23–24 h alone.
    const QStringList w2 = lines[2].split(',');
    QCOMPARE(w2[2], QString("2026-06-11"));
    QCOMPARE(w2[7], QString("60.0"));
    // Nothing was logged for this day, which is a count of 0 and not an empty cell.
    QCOMPARE(w2[16], QString("0"));
    // The formula-looking name stays text; no thresholds: empty cells.
    const QStringList y1 = lines[3].split(',');
    // The leading apostrophe makes a spreadsheet take the cell as text.
    QCOMPARE(y1[0], QString("'=Yard"));
    QCOMPARE(y1[3], QString("16.7"));
    // The average covers the measured seconds alone. If the eight missing hours of the day period
    // counted as silence, it would be 10·lg(4·10^7/12) = 65.2.
    QCOMPARE(y1[5], QString("70.0")); // Lday
    // Nothing was measured between 19 and 23 h, so there is no evening level, and without it no
    // Lden either.
    QCOMPARE(y1[6], QString(""));     // Levening
    QCOMPARE(y1[8], QString(""));     // Lden
    QCOMPARE(y1.mid(14, 2), QStringList({"", ""}));
    // The measurements start at 08:00: hour 7 is empty and hour 8 is the first with a level.
    QCOMPARE(y1[17 + 7], QString(""));
    QCOMPARE(y1[17 + 8], QString("70.0"));
    // A day without any file is a row of its own with nothing measured.
    const QStringList y2 = lines[4].split(',');
    QCOMPARE(y2[2], QString("2026-06-11"));
    // Coverage is a true 0.0, while a level that was not measured stays empty instead of reading
    // as 0 dB.
    QCOMPARE(y2[3], QString("0.0"));
    QCOMPARE(y2[4], QString(""));

    // The data folder is only read.
    QCOMPARE(folderState(te.dataFolder()), before);
}

// "@" in the arguments and the message stands for the output folder, whose path is known only at
// run time; failures() puts it in. Rows without --output are given a valid one there, so that the
// fault named by the row is the one reported.
void TestReport::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown device") << QStringList{"--report", "Nobody", "--from", "2026-06-10"}
                                    << "kelvora: no device \"Nobody\" in the device file\n";
    // Without --to the range is the one day, and the message names that date alone. The next row
    // gives both ends and expects both in the message.
    QTest::newRow("no data in the range") << QStringList{"--report", "Idle", "--from", "2026-06-10"}
                                          << "kelvora: no measurements of Idle from 2026-06-10\n";
    QTest::newRow("all, no data") << QStringList{"--report", "all", "--from", "2025-01-01", "--to", "2025-01-31"}
                                  << "kelvora: no measurements of all from 2025-01-01 to 2025-01-31\n";
    QTest::newRow("bad date") << QStringList{"--report", "Workshop", "--from", "2026-13-10"}
                              << "kelvora: --from takes a date as YYYY-MM-DD, not \"2026-13-10\"\n";
    QTest::newRow("to before from") << QStringList{"--report", "Workshop", "--from", "2026-06-10", "--to", "2026-06-09"}
                                    << "kelvora: --to 2026-06-09 lies before --from 2026-06-10\n";
    QTest::newRow("neither pdf nor csv") << QStringList{"--report", "Workshop", "--from", "2026-06-10", "--output",
                                                        "@/report.xlsx"}
                                         << "kelvora: --output must end in .pdf or .csv: @/report.xlsx\n";
    // The missing folder must be reported and not created; failures() finds the output folder
    // still empty afterwards.
    QTest::newRow("unwritable output") << QStringList{"--report", "Workshop", "--from", "2026-06-10", "--output",
                                                      "@/missing/report.pdf"}
                                       << "kelvora: cannot write @/missing/report.pdf: no folder @/missing\n";
    QTest::newRow("no --from") << QStringList{"--report", "Workshop", "--to", "2026-06-10"}
                               << "kelvora: --report needs --from YYYY-MM-DD [--to YYYY-MM-DD] and --output "
                                  "FILE.pdf|FILE.csv\n";
}

// One line on stderr, exit 2, nothing written.
void TestReport::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    test::TestEnv te(QStringLiteral("kelvora"));
    makeFolder(te);
    // A folder of its own, empty at the start, so that whatever is found in it later was written
    // by the program.
    const QString out = te.appData() + "/out";
    QVERIFY(QDir().mkpath(out));
    // QFETCH made local copies, so the arguments and the message can be changed here without
    // touching the data table.
    for (QString &a : args)
        a.replace("@", out);
    message.replace("@", out);
    if (!args.contains("--output"))
        args << "--output" << out + "/report.csv";
    const auto before = folderState(te.dataFolder());
    const Run r = runProgram(te, args);
    QCOMPARE(r.rc, 2);
    QCOMPARE(r.err, message);
    QVERIFY(r.out.isEmpty());
    // Hidden entries are listed too, so an unfinished temporary file would fail the test.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(folderState(te.dataFolder()), before);
}

// A day's PDF: text that pdftotext reads, the header facts, the figures,
// the charts' labels and the definitions.
void TestReport::pdfReadsBack()
{
    test::TestEnv te(QStringLiteral("kelvora"));
    makeFolder(te);
    const QString out = te.appData() + "/day.pdf";
    // The device is chosen by its long address here, where the other tests use a name or "all".
    const Run r = runProgram(te, {"--report", "00:13:a2:00:40:a1:b2:c3", "--from", "2026-06-10", "--output", out});
    QCOMPARE(r.rc, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // One sampler on one day is a single page, with no summary in front.
    QCOMPARE(pdfPages(out), 1);
    const QString text = pdfText(out);
    // The figures are those of the CSV test, now with units. The strings hold characters such as
    // "≥" and "–", so they are read as UTF-8. A failure prints the missing string with the whole
    // text.
    for (const char *expected :
         {"Daily noise report", "Workshop", "Hall 2, north wall", "00:13:a2:00:40:a1:b2:c3", "2026-06-10",
          "Last calibration", "2026-05-28", "Kelvora 1.0", "Day 07–19 h, evening 19–23 h, night 23–07 h", "Coverage", "100.0 %", "Lden",
          "66.4 dB", "LAmax 1s", "88.0 dB", "LCpeak max", "110.0 dB", "60.0 / 60.0 / 60.0 dB", "Time ≥ 55 dB (low)",
          "86400 s (24:00:00)", "Alarm episodes", "Hourly LAeq", "12:00–13:00", "60.7", "Level over the day",
          "55 dB", "65 dB", "nearest rank", "Page 1 of 1"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(QString("missing \"%1\" in:\n%2").arg(QString::fromUtf8(expected), text)));
}

void TestReport::summaryFirstForARange()
{
    test::TestEnv te(QStringLiteral("kelvora"));
    makeFolder(te);
    const QString out = te.appData() + "/week.pdf";
    // The range starts a day before the first measurements, so that a day without data falls
    // inside it.
    const Run r = runProgram(te, {"--report", "all", "--from", "2026-06-09", "--to", "2026-06-11", "--output", out});
    QCOMPARE(r.rc, 0);
    // A summary page, then one page for each of two samplers on each of three days: 1 + 2 * 3 = 7.
    QCOMPARE(pdfPages(out), 1 + 2 * 3);
    const QString first = pdfText(out, {"-f", "1", "-l", "1"});
    QVERIFY2(first.contains("Noise report summary") && first.contains("2026-06-09 to 2026-06-11"), qPrintable(first));
    QVERIFY2(first.contains("Workshop") && first.contains("=Yard"), qPrintable(first));
    // One row for each sampler. The range in the heading names just 9 and 11 June, so it does not
    // add to the count.
    QCOMPARE(first.count("2026-06-10"), 2);
    // The day pages start here with 9 June. A day without measurements keeps its page and says so,
    // which is why the count above comes to 7.
    const QString second = pdfText(out, {"-f", "2", "-l", "2"});
    QVERIFY2(second.contains("Daily noise report") && second.contains("2026-06-09")
                 && second.contains("No measurements on this day") && second.contains("Page 2 of 7"),
             qPrintable(second));
}

// The test process needs no display either: it starts programs and reads files.
QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
