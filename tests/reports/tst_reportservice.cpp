// Reports inside the program: the worker with today's unsaved seconds,
// Cancel, and the daily mail with the PDF attached, sent to a real SMTP
// server on loopback.
#include "outputs/outputkeys.h"
#include "reports/reportkeys.h"
#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "devices/devicefile.h"
#include "outputs/mailmessage.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "reports/reportservice.h"
#include "support/testenv.h"
#include "outputs/outputkeys.h"
#include "reports/reportkeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

namespace {

const qint64 kGate = 0x0013A20040A1B2C3LL;
const QDate kDay(2026, 6, 10);

// Runs the Python mail server as a child process for as long as the object lives. The constructor
// blocks until the server has named its port; on any failure port stays 0, so a test has to check
// it before use.
class SmtpServer
{
public:
    SmtpServer(const QString &cert, const QString &key, const QString &outDir)
    {
        // The variable has to name the source tree; without it the script is not found and port
        // stays 0.
        const QString script = qEnvironmentVariable("KELVORA_SOURCE_DIR") + QStringLiteral("/tests/outputs/smtp_server.py");
        // The script's errors go to the test's own error output, which leaves standard output to
        // the READY line.
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QStringLiteral("/usr/bin/python3"),
                     {script, "ok", cert, key, outDir, QStringLiteral("reports@site.test"), QStringLiteral("s3cret")});
        if (!m_proc.waitForStarted(10000))
            return;
        QElapsedTimer t;
        t.start();
        // No event loop runs here, so waitForReadyRead does the reading, in steps of 200 ms for up
        // to 20 seconds. canReadLine holds back until a whole line is there, so a port number is
        // not read in part.
        while (t.elapsed() < 20000 && !m_proc.canReadLine())
            m_proc.waitForReadyRead(200);
        const QByteArray line = m_proc.readLine().trimmed();
        // The number follows the six characters of the prefix; text that is no number gives 0, the
        // same as no server.
        if (line.startsWith("READY "))
            port = line.mid(6).toInt();
    }
    ~SmtpServer()
    {
        m_proc.kill();
        // Lets the child end before m_proc is destroyed, as QProcess complains when destroyed with
        // a running process.
        m_proc.waitForFinished(5000);
    }
    int port = 0;

private:
    QProcess m_proc;
};

// Puts one sampler on file and makes the folder for its day files. The tests call it before they
// build the AppShell on the same environment.
void writeDevices(const test::TestEnv &te)
{
    DeviceFile::Row r;
    r.name = "Gate";
    r.location = "North entrance";
    r.type = 1;
    r.longAddress = kGate;
    r.shortAddress = 0x1001;
    r.alarmLow = 55;
    r.alarmHigh = 65;
    bool ok = false;
    te.writeFile("KVRDeviceData.xml", DeviceFile::serialize({r}, &ok));
    QVERIFY(ok);
    QVERIFY(QDir().mkpath(te.dataFolder() + "AudioSamplerData"));
}

} // namespace

class TestReportService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup() { Clock::useSystemClock(); }
    void unsavedSecondsAreReported();
    void cancelWritesNothing();
    void attachmentOnTheWire();
    void dailyMail();
    void dailyMailFailureIsLogged();

private:
    // Lives as long as the test object, so the certificate made once in initTestCase is still
    // there for dailyMail, which also keeps the server's mails in it.
    QTemporaryDir m_certDir;
    QString m_cert;
    QString m_key;
};

void TestReportService::initTestCase()
{
    // Local times built from a date and a time are then UTC on every machine, with no clock
    // changes; tzset makes the C library take up the new value.
    qputenv("TZ", "UTC");
    tzset();
    m_cert = m_certDir.filePath("server.pem");
    m_key = m_certDir.filePath("server.key");
    QProcess p;
    p.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_key, "-out",
                                        m_cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    // Has to be the password that SmtpServer hands to the script, or the login in dailyMail would
    // not match.
    qputenv(MailPassword::kEnvironmentVariable, "s3cret");
}

// Seconds stored but not yet in the day file are in the report; the day
// file is not written by it.
void TestReportService::unsavedSecondsAreReported()
{
    test::TestEnv te;
    writeDevices(te);
    AppShell shell(te.env());
    DayStore store(te.dataFolder() + "AudioSamplerData/");
    // Has to outlive the run: the folder is still empty, so the seconds exist in memory alone.
    TASDataManager manager(store, kGate);
    // Fewer stores than a write-back needs: nothing is in a file yet.
    for (int s = 0; s < 100; ++s)
        manager.storeLevels(QDateTime(kDay, QTime(10, 0)).addSecs(s), 62.0f, 0, 80.0f);
    QVERIFY(QDir(te.dataFolder() + "AudioSamplerData").entryList(QDir::Files).isEmpty());
    SmtpMailer mailer;
    MailPassword password;
    ReportService service(shell, store, mailer, password);
    QSignalSpy finished(&service, &ReportService::finished);
    QSignalSpy progress(&service, &ReportService::progress);
    const QString out = te.appData() + "/gate.csv";
    QString error;
    // With an empty first argument the one sampler on file is still reported.
    QVERIFY2(service.start({}, kDay, kDay, out, &error), qPrintable(error));
    // Already true when start returns, before any event is handled, so the second start can be
    // refused at once.
    QVERIFY(service.busy());
    QVERIFY(!service.start({}, kDay, kDay, out, &error)); // one at a time
    QVERIFY(finished.wait(30000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    QVERIFY(!service.busy());
    QVERIFY(!progress.isEmpty());
    // The last signal has to report as many steps done as there are in total.
    QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QStringList row = lines[1].split(',');
    QCOMPARE(row[0], QString("Gate"));
    QCOMPARE(row[3], QString("0.1")); // 100 of 86400 seconds
    QCOMPARE(row[4], QString("62.0"));
    QCOMPARE(row[14], QString("100"));
    // The hourly levels begin at column 17, so hour 10 is column 27. The seconds run from 10:00:00
    // to 10:01:39 and all fall in that hour.
    QCOMPARE(row[17 + 10], QString("62.0"));
    QVERIFY(QDir(te.dataFolder() + "AudioSamplerData").entryList(QDir::Files).isEmpty());
}

void TestReportService::cancelWritesNothing()
{
    test::TestEnv te;
    writeDevices(te);
    AppShell shell(te.env());
    DayStore store(te.dataFolder() + "AudioSamplerData/");
    TASDataManager manager(store, kGate);
    // Ten minutes on each of 60 days, the same days that start is given, so the run has data to
    // read throughout.
    for (int d = 0; d < 60; ++d)
        for (int s = 0; s < 600; ++s)
            manager.storeLevels(QDateTime(kDay.addDays(d), QTime(10, 0)).addSecs(s), 62.0f, 0, 80.0f);
    SmtpMailer mailer;
    MailPassword password;
    ReportService service(shell, store, mailer, password);
    QSignalSpy finished(&service, &ReportService::finished);
    const QString out = te.appData() + "/gate.pdf";
    QString error;
    QVERIFY2(service.start({}, kDay, kDay.addDays(59), out, &error), qPrintable(error));
    service.cancel();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // A cancelled run still ends with the finished signal: false for the outcome and an empty
    // text, so it can be told from a failure that has a message.
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    // The pattern also catches a partly written file that has something added after gate.pdf.
    QVERIFY(QDir(te.appData()).entryList({"gate*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A multipart message: the text, then the file in base64; a file name
// cannot add a header field.
void TestReportService::attachmentOnTheWire()
{
    MailMessage m;
    m.fromAddress = "reports@site.test";
    m.to = {"ops@site.test"};
    m.subject = "Noise report";
    m.body = "See the file.";
    // These 1,004 bytes make 1,340 characters of base64, which takes 18 lines of at most 76, so
    // the line breaks are tested too.
    const QByteArray data = QByteArray(1000, '\x01') + "%PDF";
    m.attachments.append({"a\"\r\nBcc: evil@x.test.pdf", "application/pdf", data});
    const QByteArray wire = m.toWire(QDateTime(kDay, QTime(7, 30), Qt::UTC));
    // The boundary is chosen by toWire, so it is read from the header and the checks below are
    // built on it.
    const QRegularExpression boundaryRe("Content-Type: multipart/mixed; boundary=\"([^\"]+)\"\r\n");
    const QString boundary = boundaryRe.match(QString::fromLatin1(wire)).captured(1);
    QVERIFY(!boundary.isEmpty());
    QVERIFY(!wire.contains("\r\nBcc:"));
    QVERIFY(wire.contains("Content-Disposition: attachment; filename=\"a\"__Bcc:_evil@x.test.pdf\"") == false);
    QVERIFY(wire.contains("filename=\"a___Bcc:_evil@x.test.pdf\""));
    QVERIFY(wire.contains("\r\n\r\nSee the file.\r\n--" + boundary.toLatin1() + "\r\n"));
    // The closing delimiter has two hyphens after the boundary as well, unlike the one between
    // parts.
    QVERIFY(wire.endsWith("--" + boundary.toLatin1() + "--\r\n"));
    // Skips the four bytes of the empty line that ends the part's headers. The line break before
    // the closing delimiter belongs to the delimiter, so end stops ahead of it.
    const int start = wire.indexOf("\r\n\r\n", wire.indexOf("Content-Disposition: attachment")) + 4;
    const int end = wire.indexOf("\r\n--" + boundary.toLatin1() + "--");
    QByteArray b64 = wire.mid(start, end - start);
    // Splitting at the line feed leaves a carriage return on each line, which trimmed takes off
    // before the length is checked.
    for (const QByteArray &line : b64.split('\n'))
        QVERIFY(line.trimmed().size() <= 76);
    QCOMPARE(QByteArray::fromBase64(b64.replace("\r\n", "")), data);
}

void TestReportService::dailyMail()
{
    const QString mailDir = m_certDir.filePath("mail");
    QDir(m_certDir.path()).mkpath("mail");
    // Started before the settings are written, because the port is known only once the server is
    // up.
    SmtpServer server(m_cert, m_key, mailDir);
    QVERIFY(server.port > 0);
    test::TestEnv te;
    writeDevices(te);
    AppShell shell(te.env());
    const Config &c = shell.config();
    c.write(cfg::MailServer, QStringLiteral("127.0.0.1"));
    c.write(cfg::MailPort, server.port);
    c.write(cfg::MailSecurity, QStringLiteral("starttls"));
    c.write(cfg::MailSender, QStringLiteral("reports@site.test"));
    c.write(cfg::MailCaFile, m_cert);
    c.write(cfg::ReportMailDaily, true);
    c.write(cfg::ReportMailTime, QStringLiteral("07:30"));
    c.write(cfg::ReportMailTo, QStringLiteral("consultant@site.test"));
    DayStore store(te.dataFolder() + "AudioSamplerData/");
    TASDataManager manager(store, kGate);
    for (int s = 0; s < 86400; s += 10)
        manager.storeLevels(QDateTime(kDay, QTime(0, 0)).addSecs(s), 58.0f, 0, 80.0f);
    SmtpMailer mailer;
    MailPassword password;
    ReportService service(shell, store, mailer, password);
    QSignalSpy done(&service, &ReportService::dailyMailFinished);

    // One minute before the set time of 07:30 nothing may start; at 07:31 the report of the day
    // before, 10 June, does.
    Clock::setNow(QDateTime(kDay.addDays(1), QTime(7, 29)));
    service.checkDailyMail();
    QVERIFY(!service.busy());
    Clock::setNow(QDateTime(kDay.addDays(1), QTime(7, 31)));
    service.checkDailyMail();
    QVERIFY(service.busy());
    QVERIFY(done.wait(60000));
    QVERIFY2(done.at(0).at(0).toBool(), qPrintable(done.at(0).at(1).toString()));
    // Once a day, also after a restart.
    Clock::setNow(QDateTime(kDay.addDays(1), QTime(9, 0)));
    service.checkDailyMail();
    QVERIFY(!service.busy());
    {
        // A new service has none of the first one's members, so the day already mailed has to be
        // remembered outside the ReportService object.
        ReportService restarted(shell, store, mailer, password);
        restarted.checkDailyMail();
        QVERIFY(!restarted.busy());
    }

    QFile f(mailDir + "/1.json");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject mail = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(mail.value("rcpt").toVariant().toStringList(), QStringList{"consultant@site.test"});
    const QString data = mail.value("data").toString();
    QVERIFY2(data.contains("Subject: Noise report 2026-06-10\r\n"), qPrintable(data.left(600)));
    QVERIFY(data.contains("Content-Type: application/pdf\r\n"));
    QVERIFY(data.contains("filename=\"Kelvora-report-2026-06-10.pdf\""));
    const int start = data.indexOf("\r\n\r\n", data.indexOf("Content-Disposition: attachment")) + 4;
    // The last delimiter in the mail is the closing one, so the text between is the base64 of the
    // PDF alone.
    const int end = data.lastIndexOf("\r\n--");
    const QByteArray pdf = QByteArray::fromBase64(data.mid(start, end - start).remove("\r\n").toLatin1());
    QVERIFY(pdf.startsWith("%PDF"));
    const QString pdfPath = te.appData() + "/mailed.pdf";
    QFile out(pdfPath);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(pdf) == pdf.size());
    // Closing writes out what is still buffered, so pdftotext, a separate program that has to be
    // installed, reads the whole file.
    out.close();
    QProcess text;
    text.start("pdftotext", {pdfPath, "-"});
    QVERIFY(text.waitForFinished(60000));
    const QString t = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(t.contains("Daily noise report") && t.contains("Gate") && t.contains("2026-06-10"), qPrintable(t));
    QVERIFY(te.readFile("KVRLog.txt").contains("Daily report mail sent"));
}

// No recipient: nothing is sent, the event log says why, once a day.
void TestReportService::dailyMailFailureIsLogged()
{
    test::TestEnv te;
    writeDevices(te);
    AppShell shell(te.env());
    const Config &c = shell.config();
    // Server and sender are set, so the recipient is what the log line can name as missing. The
    // mail time is left at its default, which 08:00 has to have reached.
    c.write(cfg::MailServer, QStringLiteral("127.0.0.1"));
    c.write(cfg::MailSender, QStringLiteral("reports@site.test"));
    c.write(cfg::ReportMailDaily, true);
    DayStore store(te.dataFolder() + "AudioSamplerData/");
    SmtpMailer mailer;
    MailPassword password;
    ReportService service(shell, store, mailer, password);
    QSignalSpy done(&service, &ReportService::dailyMailFinished);
    Clock::setNow(QDateTime(kDay, QTime(8, 0)));
    service.checkDailyMail();
    // The failed try counts for the day, so this second check adds no signal.
    service.checkDailyMail();
    // Read without a wait: the failure is signalled inside checkDailyMail itself, before any run
    // starts.
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QVERIFY(te.readFile("KVRLog.txt").contains("Daily report mail of 2026-06-09 not sent: no recipient address"));
}

QTEST_MAIN(TestReportService)
#include "tst_reportservice.moc"
