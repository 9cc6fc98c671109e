#include "charts/chartexport.h"
#include "charts/xlsxsheetwriter.h"
#include "support/testenv.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace kelvora;

namespace {

// Runs a Python script on a file with Debian's python3 (openpyxl and
// zipfile); its standard output as lines, or its standard error as the
// only line when it failed.
QStringList python(const QString &script, const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {QStringLiteral("python failed: ") + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestXlsxSheetWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }

    // Every number comes back from openpyxl as exactly the double that was
    // written (shortest text that reads back the same), a value that is not
    // finite leaves its cell empty, and texts with XML's special characters
    // come back as they were.
    void numbersAndTextsReadBack()
    {
        test::TestEnv te;
        const QList<std::array<double, 2>> rows = {
            {0.1, 62.5},
            {46370.000069444446, -0.0},
            {1e-300, 5e-324},
            {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()},
            {1e21, 123456789.123456789},
            {kNaN, 2.0 / 3.0},
            {std::numeric_limits<double>::infinity(), -1e-7},
            {45.1, 1048576.0},
        };
        const QString file = te.appData() + "/numbers.xlsx";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        XlsxSheetWriter w(&f);
        QVERIFY(w.begin("Levels & <more>",
                        {{"Time <&> \"quoted\" 'single'", 12, ""}, {" padded ", 8, "0.000"}},
                        rows.size()));
        for (const auto &r : rows)
            QVERIFY2(w.addRow(r), qPrintable(w.errorString()));
        QVERIFY2(w.finish(), qPrintable(w.errorString()));
        f.close();

        const QStringList out = python(QStringLiteral(
            "import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1])\n"
            "ws = wb.active\n"
            "print('%s|%s|%s' % (ws.title, ws.freeze_panes, ws.max_row))\n"
            "print('%r|%r' % (ws['A1'].value, ws['B1'].value))\n"
            "print('%s|%s|%s' % (ws['A1'].font.b, ws['B2'].number_format, ws['A2'].number_format))\n"
            "print('%s|%s' % (ws.column_dimensions['A'].width, ws.column_dimensions['B'].width))\n"
            "for a, b in ws.iter_rows(min_row=2, values_only=True):\n"
            "    print('%s|%s' % (repr(float(a)) if a is not None else 'None', repr(float(b))))\n"),
            file);
        QCOMPARE(out.size(), 4 + rows.size());
        QCOMPARE(out[0], QString("Levels & <more>|A2|%1").arg(1 + rows.size()));
        QCOMPARE(out[1], QString("'Time <&> \"quoted\" \\'single\\''|' padded '"));
        QCOMPARE(out[2], QString("True|0.000|General"));
        // 12 and 8 characters of Calibri 11 as spreadsheets store them.
        QCOMPARE(out[3], QString("12.7109375|8.7109375"));
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList cells = out[4 + i].split('|');
            QCOMPARE(cells.size(), 2);
            for (int c = 0; c < 2; ++c) {
                const double expected = rows[i][c];
                if (!std::isfinite(expected)) {
                    QCOMPARE(cells[c], QString("None"));
                    continue;
                }
                bool ok = false;
                const double got = cells[c].toDouble(&ok);
                QVERIFY2(ok && got == expected,
                         qPrintable(QString("row %1: %2 read back as %3").arg(i).arg(expected, 0, 'g', 17).arg(cells[c])));
            }
        }
    }

    // The archive of a whole day: Python's zipfile checks every entry's
    // CRC-32 and sizes against the central directory, and the local headers
    // must agree with it (the sheet is larger than the writer's buffer, so
    // its header is mended after it was written); every part is well-formed
    // XML, every part named in the content types is there, and the sheet's
    // extent and rows agree.
    void packageIsSound()
    {
        test::TestEnv te;
        const QString file = te.appData() + "/day.xlsx";
        chartexport::Series s;
        const double midnight = QDateTime(QDate(2026, 12, 14), QTime(0, 0)).toSecsSinceEpoch();
        for (int i = 0; i < 86400; ++i) {
            s.keys.append(midnight + i);
            s.levels.append(45.0 + (i % 400) * 0.1);
        }
        QString error;
        QVERIFY2(chartexport::writeXlsx(file, s, &error), qPrintable(error));
        QVERIFY(QFileInfo(file).size() > 256 * 1024);

        QProcess zipTest;
        zipTest.start("/usr/bin/python3", {"-m", "zipfile", "-t", file});
        QVERIFY(zipTest.waitForFinished(60000));
        QCOMPARE(zipTest.exitCode(), 0);
        QCOMPARE(zipTest.readAllStandardOutput().trimmed(), QByteArray("Done testing"));

        const QStringList out = python(QStringLiteral(
            "import sys, re, struct, zipfile, xml.etree.ElementTree as ET\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "names = z.namelist()\n"
            "raw = open(sys.argv[1], 'rb').read()\n"
            "for i in z.infolist():\n"
            "    h = struct.unpack('<IHHHHHIIIHH', raw[i.header_offset:i.header_offset + 30])\n"
            "    if h[0] != 0x04034b50 or h[6:9] != (i.CRC, i.compress_size, i.file_size):\n"
            "        print('local header of %s disagrees: %r' % (i.filename, h))\n"
            "print(' '.join(sorted(names)))\n"
            "trees = {n: ET.fromstring(z.read(n)) for n in names}\n"
            "ct = '{http://schemas.openxmlformats.org/package/2006/content-types}'\n"
            "for o in trees['[Content_Types].xml'].iter(ct + 'Override'):\n"
            "    if o.get('PartName')[1:] not in names: print('missing', o.get('PartName'))\n"
            "sheet = z.read('xl/worksheets/sheet1.xml').decode()\n"
            "print(re.search(r'<dimension ref=\"([^\"]*)\"', sheet).group(1))\n"
            "rows = re.findall(r'<row r=\"(\\d+)\"', sheet)\n"
            "print(len(rows), rows[0], rows[-1], rows == [str(i) for i in range(1, len(rows) + 1)])\n"),
            file);
        QCOMPARE(out,
                 QStringList({"[Content_Types].xml _rels/.rels docProps/app.xml docProps/core.xml "
                              "xl/_rels/workbook.xml.rels xl/styles.xml xl/workbook.xml xl/worksheets/sheet1.xml",
                              "A1:B86401", "86401 1 86401 True"}));
    }

    // A writer used out of turn says so instead of writing a workbook whose
    // extent does not match its rows.
    void rowsMustMatchTheAnnouncedCount()
    {
        test::TestEnv te;
        QFile f(te.appData() + "/count.xlsx");
        QVERIFY(f.open(QIODevice::WriteOnly));
        {
            XlsxSheetWriter w(&f);
            QVERIFY(w.begin("Levels", {{"A", 10, ""}}, 2));
            const double two[2] = {1.0, 2.0};
            QVERIFY(!w.addRow(two));
            QVERIFY(w.errorString().contains("2 values in a sheet of 1 columns"));
        }
        QVERIFY(f.seek(0) && f.resize(0));
        {
            XlsxSheetWriter w(&f);
            const double one[1] = {1.0};
            QVERIFY(w.begin("Levels", {{"A", 10, ""}}, 2));
            QVERIFY(w.addRow(one));
            QVERIFY(!w.finish());
            QVERIFY(w.errorString().contains("2 rows were announced and 1 added"));
        }
        QVERIFY(f.seek(0) && f.resize(0));
        {
            XlsxSheetWriter w(&f);
            const double one[1] = {1.0};
            QVERIFY(w.begin("Levels", {{"A", 10, ""}}, 1));
            QVERIFY(w.addRow(one));
            QVERIFY(!w.addRow(one));
            QVERIFY(w.errorString().contains("more rows than announced"));
        }
        XlsxSheetWriter w(&f);
        QVERIFY(!w.begin("Levels", {{"A", 10, ""}}, XlsxSheetWriter::kMaxRows + 1));
        QCOMPARE(w.errorString(), QString("more rows than a worksheet holds"));
        XlsxSheetWriter named(&f);
        QVERIFY(!named.begin("a/b", {{"A", 10, ""}}, 1));
    }
};

QTEST_GUILESS_MAIN(TestXlsxSheetWriter)
#include "tst_xlsxsheetwriter.moc"
