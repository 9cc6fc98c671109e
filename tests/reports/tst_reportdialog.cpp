// File > Report…: the dialog starts the report, shows its progress and
// its outcome, and Cancel stops a run.
#include "base/appshell.h"
#include "base/clock.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "devices/devicefile.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "reports/reportservice.h"
#include "reports/ui/reportdialog.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

namespace {
const qint64 kGate = 0x0013A20040A1B2C3LL;
const qint64 kYard = 0x0013A20040A1B2C4LL;
const QDate kDay(2026, 6, 10);
}

class TestReportDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after the test function even when a check in it has failed, so the set
    // time does not outlast it.
    void cleanup() { Clock::useSystemClock(); }
    void reportOfOneSampler();
};

void TestReportDialog::reportOfOneSampler()
{
    test::TestEnv te;
    QList<DeviceFile::Row> rows;
    for (auto [name, address] : {std::pair{"Gate", kGate}, std::pair{"Yard", kYard}}) {
        DeviceFile::Row r;
        r.name = name;
        r.type = 1;
        r.longAddress = address;
        // Keeps the low 16 bits, 0xB2C3 for Gate and 0xB2C4 for Yard, so the two samplers differ
        // here too.
        r.shortAddress = int(address & 0xFFFF);
        rows << r;
    }
    bool ok = false;
    te.writeFile("KVRDeviceData.xml", DeviceFile::serialize(rows, &ok));
    QVERIFY(QDir().mkpath(te.dataFolder() + "AudioSamplerData"));
    AppShell shell(te.env());
    DayStore store(te.dataFolder() + "AudioSamplerData/");
    for (qint64 a : {kGate, kYard}) {
        TASDataManager m(store, a);
        // One store a minute gives 1,440 of 86,400 seconds, the 1.7 % the CSV row must show. The
        // levels differ by sampler, so 55.0 in that row proves it is Gate's.
        for (int s = 0; s < 86400; s += 60)
            m.storeLevels(QDateTime(kDay, QTime(0, 0)).addSecs(s), a == kGate ? 55.0f : 65.0f, 0, 80.0f);
    }
    SmtpMailer mailer;
    MailPassword password;
    ReportService service(shell, store, mailer, password);
    // Set before the dialog is built, as its first dates follow from the clock: on 13 June they
    // are 6 to 12 June.
    Clock::setNow(QDateTime(kDay.addDays(3), QTime(9, 0)));
    ReportDialog dlg(service, te.env());
    // Last week up to yesterday, all samplers, PDF.
    QCOMPARE(dlg.FromEdit->date(), kDay.addDays(-4));
    QCOMPARE(dlg.ToEdit->date(), kDay.addDays(2));
    // One entry for all samplers at index 0, then Gate and Yard.
    QCOMPARE(dlg.DeviceCombo->count(), 3);
    QVERIFY(dlg.PdfRadio->isChecked());
    dlg.DeviceCombo->setCurrentIndex(1);
    dlg.FromEdit->setDate(kDay);
    dlg.ToEdit->setDate(kDay);
    dlg.CsvRadio->setChecked(true);
    QVERIFY2(dlg.FileEdit->text().endsWith("Noise report Gate 2026-06-10.csv"), qPrintable(dlg.FileEdit->text()));
    // Given without an extension; the file is opened below as gate.csv.
    dlg.FileEdit->setText(te.appData() + "/gate");
    dlg.show();
    test::QWidgetShot::save(&dlg, "reportdialog");
    // Connected before the click so that no signal is missed.
    QSignalSpy finished(&service, &ReportService::finished);
    dlg.CreateButton->click();
    QVERIFY(!dlg.CreateButton->isEnabled());
    QVERIFY(finished.wait(30000));
    QVERIFY(dlg.CreateButton->isEnabled());
    QCOMPARE(dlg.Progress->value(), 100);
    QVERIFY2(dlg.StatusLabel->text().startsWith("Report of 1 sampler (1 day) written to"),
             qPrintable(dlg.StatusLabel->text()));
    QFile f(te.appData() + "/gate.csv");
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The part after the last line end is empty and dropped, which leaves the heading and one row.
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].startsWith("Gate,00:13:a2:00:40:a1:b2:c3,2026-06-10,1.7,55.0,"));
    test::QWidgetShot::save(&dlg, "reportdialog-done");

    // A run of many days, cancelled from the dialog: no file, and it says so.
    dlg.PdfRadio->setChecked(true);
    dlg.DeviceCombo->setCurrentIndex(0);
    // The end date is still kDay, so the run spans 201 days and is long enough to be stopped.
    dlg.FromEdit->setDate(kDay.addDays(-200));
    dlg.FileEdit->setText(te.appData() + "/all.pdf");
    dlg.CreateButton->click();
    // No event loop runs between the two clicks. The wait below needs a new signal, as the one
    // from the first run does not count.
    dlg.CancelButton->click();
    QVERIFY(dlg.isVisible());
    QVERIFY(finished.wait(60000));
    QCOMPARE(dlg.StatusLabel->text(), QString("The report was cancelled; no file was written."));
    QVERIFY(!QFile::exists(te.appData() + "/all.pdf"));
}

QTEST_MAIN(TestReportDialog)
#include "tst_reportdialog.moc"
