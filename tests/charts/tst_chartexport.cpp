/*
 * Exports chart lines to xlsx, csv and jpeg files and reads them back by another route: openpyxl
 * or a raw zip reader run through python3, QFile, and QImageReader. The window tests go through a
 * chart's exporter(), which limits the rows to the visible range; the others hand a self-made
 * chartexport::Series straight to chartexport::write() or writeXlsx(). Times are written as local
 * times, so the suite fixes the zone to UTC at the start and one test switches it for a while. The
 * workbook tests need /usr/bin/python3 with openpyxl installed.
 */
#include "base/clock.h"
#include "base/ttranslate.h"
#include "charts/chartexport.h"
#include "charts/ui/chartexporter.h"
#include "charts/ui/comparechartwindow.h"
#include "charts/ui/fastchartwindow.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "support/unwritable.h"

#include <QImageReader>

#include <cmath>
#include <limits>
#include <QProcess>
#include <QtTest>

#include <qcustomplot.h>

using namespace kelvora;

namespace {
const qint64 kSampler = 5570542224351249LL;

// The rows of a workbook as openpyxl reads them: "time|level" with the
// time as ISO text and the level as Python prints it, and the number
// formats and frozen cell of the sheet.
QStringList readXlsx(const QString &file)
{
    // Row index 0 is the header, so the formats line is printed just before the first data row.
    // The list therefore starts with freeze, header and formats, and the data begins at index 3,
    // which the callers' mid(3) and 3 + n counts rely on. repr of a float prints 60 as 60.0, so
    // levels are compared as text with one decimal.
    const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "ws = wb.active\n"
        "print('freeze|%s' % ws.freeze_panes)\n"
        "for i, row in enumerate(ws.iter_rows()):\n"
        "    a, b = row[0], row[1]\n"
        "    if i == 1: print('formats|%s|%s' % (a.number_format, b.number_format))\n"
        "    v = a.value.isoformat(timespec='milliseconds') if hasattr(a.value, 'isoformat') else a.value\n"
        "    w = repr(float(b.value)) if isinstance(b.value, (int, float)) else b.value\n"
        "    print('%s|%s' % (v, w))\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Fills the half-open range [from, to). The level climbs by a tenth per second and starts over
// every 400 seconds, from 50.04 to 89.94. The extra 0.04 is there to be rounded away: second 36000
// has 36000 % 400 = 0, is stored as 50.04 and must be exported as 50.0.
void writeDay(DayStore &store, const QDate &day, int from, int to)
{
    TASDataManager m(store, kSampler);
    for (int i = from; i < to; ++i)
        m.daySet(day)->store(i, 50.0f + (i % 400) * 0.1f + 0.04f, 0, 90.0f, 0, 0, 0);
    m.saveDay(QDateTime(day, QTime(12, 0)));
}
} // namespace

class TestChartExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // tzset() makes the C library read the changed variable; setting the environment alone may
        // leave the old zone in use. The offset +00:00 expected in the CSV rows depends on it.
        qputenv("TZ", "UTC");
        tzset();
    }
    // Qt Test runs this after each test function, also after a failed one, so a clock fixed by
    // setNow() does not reach the next test.
    void cleanup() { Clock::useSystemClock(); }

    // A compare line exported to a workbook and read back by openpyxl holds
    // every second of the day file; zoomed, only the visible seconds.
    void workbookMatchesDayFile()
    {
        test::TestEnv te;
        const QString folder = te.dataFolder() + "AudioSamplerData";
        QDir().mkpath(folder);
        TTranslate::installShippedLanguages(te.env());
        DayStore store(folder);
        const QDate day(2026, 12, 14);
        // The chart takes its base date from this clock. As it is the date of the stored day too,
        // the exported times can be compared with that day's own times.
        Clock::setNow(QDateTime(day, QTime(23, 0)));
        writeDay(store, day, 10 * 3600, 10 * 3600 + 3000);
        test::FakePrompts prompts;
        TCompareDataChild chart(te.env(), store, prompts);
        QVERIFY(chart.addDay("Workshop", day, kSampler));
        ChartExporter &ex = *chart.exporter();
        QVERIFY(!ex.zoomedOut(chart.series(0)));

        const QString file = te.appData() + "/day.xlsx";
        QString error;
        QVERIFY2(ex.saveSpreadsheet(file, chartexport::Format::Xlsx, chart.series(0), false, &error), qPrintable(error));
        QStringList rows = readXlsx(file);
        QCOMPARE(rows.value(0), QString("freeze|A2"));
        QCOMPARE(rows.value(1), QString("Time|LAeq dB"));
        QCOMPARE(rows.value(2), QString("formats|yyyy-mm-dd hh:mm:ss|0.0"));
        // Of the 3003 entries the freeze line goes first, then the formats line that has moved up
        // to index 1. The header stays at index 0, and second i of the recording is at rows[1 +
        // i].
        rows = rows.mid(1);
        rows.removeAt(1);
        QCOMPARE(rows.size(), 1 + 3000);
        const TASDataManager m(store, kSampler);
        for (int i = 0; i < 3000; i += 7) {
            const QDateTime t(day, QTime(10, 0).addSecs(i));
            const QString expected = t.toString("yyyy-MM-ddTHH:mm:ss.000") + "|"
                                     + QString::number(std::round(m.levelAt(t) * 10.0) / 10.0, 'f', 1);
            QCOMPARE(rows[1 + i], expected);
        }

        // Zoomed to 10:15:00 – 10:20:00: those seconds only, and the title says so.
        const double base = QDateTime(chart.baseDate(), QTime(10, 15)).toSecsSinceEpoch();
        chart.chart()->xAxis->setRange(base, base + 300);
        QVERIFY(ex.zoomedOut(chart.series(0)));
        QCOMPARE(chartexport::rangeTitle(base, base + 300), QString("Export 10:15:00 \u2013 10:20:00"));
        QVERIFY(ex.saveSpreadsheet(file, chartexport::Format::Xlsx, chart.series(0), false, &error));
        rows = readXlsx(file);
        // Both ends of the range count: 300 seconds give 301 rows, after freeze, header and
        // formats.
        QCOMPARE(rows.size(), 3 + 301);
        QVERIFY(rows[3].startsWith(chart.baseDate().toString("yyyy-MM-dd") + "T10:15:00.000|"));
        QVERIFY(rows.last().startsWith(chart.baseDate().toString("yyyy-MM-dd") + "T10:20:00.000|"));

        // CSV of the same: ISO local times with their offset, dot decimals.
        const QString csv = te.appData() + "/day.csv";
        QVERIFY(ex.saveSpreadsheet(csv, chartexport::Format::Csv, chart.series(0), false, &error));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.value(0), QByteArray("Time,LAeq dB"));
        // The file ends with a line break, so split() yields one empty entry after the header and
        // the 301 rows.
        QCOMPARE(lines.size(), 1 + 301 + 1);
        const QDateTime first(day, QTime(10, 15));
        QCOMPARE(lines.value(1), chart.baseDate().toString("yyyy-MM-dd").toLatin1() + "T10:15:00+00:00,"
                                     + QByteArray::number(std::round(m.levelAt(first) * 10.0) / 10.0, 'f', 1));
    }

    // The fast chart's rows carry milliseconds.
    void fastRowsHaveMilliseconds()
    {
        test::TestEnv te;
        TFastDataChild fast(te.env(), {"Workshop"});
        const QDateTime t(QDate(2026, 12, 15), QTime(9, 0, 1));
        // Forty points 25 ms apart end at 975 ms, and the level runs through 70, 71, 72. The last
        // point has i = 39, and 39 % 3 = 0 gives 70 again.
        for (int i = 0; i < 40; ++i)
            fast.addLevel(70 + i % 3, t.addMSecs(25 * i));
        QCoreApplication::processEvents(); // the chart follows the points
        QVERIFY(!fast.exporter()->zoomedOut(fast.series()));
        const QString file = te.appData() + "/fast.xlsx";
        QString error;
        QVERIFY(fast.exporter()->saveSpreadsheet(file, chartexport::Format::Xlsx, fast.series(), true, &error));
        const QStringList rows = readXlsx(file);
        QVERIFY2(rows.size() > 2, qPrintable(rows.join('\n')));
        QCOMPARE(rows.value(2), QString("formats|yyyy-mm-dd hh:mm:ss.000|0.0"));
        QCOMPARE(rows.size(), 2 + 1 + 40);
        QCOMPARE(rows.value(3), QString("2026-12-15T09:00:01.000|70.0"));
        QCOMPARE(rows.value(4), QString("2026-12-15T09:00:01.025|71.0"));
        QCOMPARE(rows.last(), QString("2026-12-15T09:00:01.975|70.0"));
    }

    // A drawn line breaks at missing seconds with a point without a level;
    // such a point is no row. Times are local wall-clock times across a
    // change of the clocks, exactly as QDateTime gives them.
    void rowsSkipGapsAndFollowTheZone()
    {
        test::TestEnv te;
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        // 2026-03-29 01:59:58 to 03:00:02 local: the clocks jump at 02:00.
        const double start = static_cast<double>(QDateTime(QDate(2026, 3, 29), QTime(1, 59, 58)).toSecsSinceEpoch());
        chartexport::Series s;
        for (int i = 0; i < 5; ++i) {
            s.keys.append(start + i);
            s.levels.append(i == 2 ? std::numeric_limits<double>::quiet_NaN() : 60.04 + i);
        }
        s.keys.append(start + 4.5); // a key of no use: not a number either
        s.levels.append(std::numeric_limits<double>::infinity());
        const QString csv = te.appData() + "/zone.csv";
        const QString xlsx = te.appData() + "/zone.xlsx";
        QString error;
        QVERIFY2(chartexport::write(csv, chartexport::Format::Csv, s, &error), qPrintable(error));
        QVERIFY2(chartexport::write(xlsx, chartexport::Format::Xlsx, s, &error), qPrintable(error));
        QStringList expected;
        // Index 2 carries no number and leaves no row, so 03:00:00 is absent from both files. The
        // levels 60.04 + i are rounded to one decimal, which gives 60.0, 61.0, 63.0 and 64.0.
        for (int i : {0, 1, 3, 4})
            expected << QDateTime::fromSecsSinceEpoch(static_cast<qint64>(start + i)).toString("yyyy-MM-ddTHH:mm:ss")
                            + "," + QString::number(60.0 + i, 'f', 1);
        QCOMPARE(expected.value(2), QString("2026-03-29T03:00:01,63.0")); // 3 s after 01:59:58
        // The CSV file gives each time its offset from UTC.
        QStringList withOffsets = expected;
        withOffsets[0].replace(",", "+01:00,");
        withOffsets[1].replace(",", "+01:00,");
        withOffsets[2].replace(",", "+02:00,");
        withOffsets[3].replace(",", "+02:00,");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.mid(1), withOffsets);
        QStringList rows = readXlsx(xlsx).mid(3);
        for (QString &r : rows)
            r.replace(".000|", ",").replace("|", ",");
        QCOMPARE(rows, expected);
        // rowLimit() works out its last cell in UTC, so the zone of initTestCase() has to be in
        // force again.
        qputenv("TZ", oldTz);
        tzset();
    }

    void jpegSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(400, 250);
        QTest::newRow("window") << QSize();
    }
    void jpegSizes()
    {
        QFETCH(QSize, size);
        test::TestEnv te;
        const QString folder = te.dataFolder() + "AudioSamplerData";
        QDir().mkpath(folder);
        DayStore store(folder);
        test::FakePrompts prompts;
        TCompareDataChild chart(te.env(), store, prompts);
        chart.resize(1000, 600);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        const QString file = te.appData() + "/chart.jpg";
        QString error;
        QVERIFY2(chart.exporter()->saveJpeg(file, size, &error), qPrintable(error));
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size.isValid() ? size : chart.exporter()->windowSize());
        if (!size.isValid())
            QVERIFY(image.width() > 900);
    }

    // A folder that cannot be written gives a reason, leaves nothing behind
    // and an old file as it was.
    void unwritable_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("xlsx") << ".xlsx";
        QTest::newRow("csv") << ".csv";
    }
    void unwritable()
    {
        QFETCH(QString, suffix);
        test::TestEnv te;
        chartexport::Series s;
        s.keys = {1.0e9, 1.0e9 + 1};
        s.levels = {60.0, 61.0};
        const chartexport::Format format = chartexport::formatOf("x" + suffix);
        QString error;
        // The parent folder does not exist here, so the file cannot be created at all; the second
        // half has an existing file in a locked folder.
        QVERIFY(!chartexport::write(te.appData() + "/missing/x" + suffix, format, s, &error));
        QVERIFY(error.startsWith("Cannot write " + te.appData() + "/missing/x" + suffix + ": "));

        const QString dir = te.appData() + "/locked";
        QVERIFY(QDir().mkpath(dir));
        const QString file = dir + "/old" + suffix;
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        {
            // The lock is held for this block only, so the folder can be read and listed
            // afterwards. Asking active() makes sure that the lock took hold before the failing
            // write is blamed on it.
            test::UnwritableScope locked(dir, te.appData());
            QVERIFY(locked.active());
            QVERIFY(!chartexport::write(file, format, s, &error));
        }
        // error still held the text about the missing folder, so the new path at its start shows
        // that the second failure replaced it.
        QVERIFY2(error.startsWith("Cannot write " + file + ": "), qPrintable(error));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        // Hidden entries are listed too, so a leftover temporary file would show up next to the
        // old one.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"old" + suffix}));
    }

    // A worksheet holds 1,048,575 rows below its header. One more is
    // refused before anything is written; a gap point is no row, so with
    // one among them the rest fits, up to the sheet's last row.
    void rowLimit()
    {
        test::TestEnv te;
        chartexport::Series s;
        const int n = 1048576;
        s.keys.resize(n);
        s.levels.resize(n);
        for (int i = 0; i < n; ++i) {
            s.keys[i] = 1.0e9 + i;
            s.levels[i] = 60.0 + (i % 7);
        }
        const QString file = te.appData() + "/big.xlsx";
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        QString error;
        QVERIFY(!chartexport::writeXlsx(file, s, &error));
        QCOMPARE(error, QString("Cannot write %1: more rows than a worksheet holds").arg(file));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        old.close();
        QCOMPARE(QDir(te.appData()).entryList({"*.xlsx*"}, QDir::Files | QDir::Hidden), QStringList({"big.xlsx"}));

        // The gap brings the data down to 1048575 rows, and with the header the sheet is filled to
        // row 1048576.
        s.levels[5] = std::numeric_limits<double>::quiet_NaN();
        QVERIFY2(chartexport::writeXlsx(file, s, &error), qPrintable(error));
        QProcess p;
        // Looks at the sheet's XML itself: its stated range, the number of row elements, and the
        // last row without its closing tag. print puts a space between the three, which the
        // expected text repeats.
        p.start("/usr/bin/python3",
                {"-c",
                 "import sys, re, zipfile\n"
                 "z = zipfile.ZipFile(sys.argv[1])\n"
                 "sheet = z.read('xl/worksheets/sheet1.xml').decode()\n"
                 "print(re.search(r'<dimension ref=\"([^\"]*)\"', sheet).group(1), sheet.count('<row '),\n"
                 "      sheet[sheet.rindex('<row '):sheet.rindex('</row>')])\n",
                 file});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        // Days since 1899-12-30 of the last key, in UTC as the test runs.
        const double serial = 25569.0 + static_cast<double>(std::llround(s.keys[n - 1] * 1000.0)) / 86400000.0;
        // This is the shortest text that reads back as the same double, so the comparison covers
        // the full precision of the stored value.
        const QString last = QString::number(serial, 'g', QLocale::FloatingPointShortest);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                 QString("A1:B1048576 1048576 <row r=\"1048576\"><c r=\"A1048576\" s=\"2\"><v>%1</v></c>"
                         "<c r=\"B1048576\" s=\"3\"><v>%2</v></c>")
                     .arg(last)
                     .arg(60 + (n - 1) % 7));
    }
};

// The moc file has to be included because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestChartExport)
#include "tst_chartexport.moc"
