// Alarm mail against a real SMTP server on loopback: STARTTLS with a
// certificate made here and trusted through the CA file setting.
#include "outputs/outputkeys.h"
#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "base/datetimetext.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/alarmlog.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "outputs/outputkeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kelvora;

namespace {

// The SMTP server of one test: started with a mode, killed at the end.
class SmtpServer
{
public:
    // Blocks until the script prints its READY line or the waits run out. A failed start throws
    // nothing: port just stays 0, so a test must check port > 0 before it uses the server. The
    // last two arguments are the account the client side uses too, the sender from configure() and
    // the password from the environment variable.
    SmtpServer(const QString &mode, const QString &cert, const QString &key, const QString &outDir)
    {
        const QString script = qEnvironmentVariable("KELVORA_SOURCE_DIR") + QStringLiteral("/tests/outputs/smtp_server.py");
        // The script's error output goes straight to the test's own output, while its standard
        // output stays readable here for the READY line.
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QStringLiteral("/usr/bin/python3"),
                     {script, mode, cert, key, outDir, QStringLiteral("alarms@site.test"), QStringLiteral("s3cret")});
        if (!m_proc.waitForStarted(10000))
            return;
        // Waiting for the server's own READY line (a process, not a timer of ours).
        QElapsedTimer t;
        t.start();
        // canReadLine() is true only once a whole line is buffered, so a half-arrived port number
        // is never parsed. The 200 ms slices let the 20 second limit be checked in between.
        while (t.elapsed() < 20000 && !m_proc.canReadLine())
            m_proc.waitForReadyRead(200);
        const QByteArray line = m_proc.readLine().trimmed();
        // "READY " is six characters: "READY 50123" leaves "50123". Text that is no number gives
        // 0, the same as a failed start.
        if (line.startsWith("READY "))
            port = line.mid(6).toInt();
    }
    ~SmtpServer()
    {
        // kill() only asks for the end; the wait lets the process be gone before m_proc is
        // destroyed.
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    int port = 0;

private:
    QProcess m_proc;
};

} // namespace

// The tests share the certificates and the password variable set up in initTestCase(); shell, log
// and episodes are made afresh in each test. Those that look at stored mail use a subdirectory of
// their own, so the numbering of one test's files does not mix with another's.
class TstE2eMail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void alarmMailsPerEpisode();
    void refusedLoginIsLogged();
    void untrustedCertificateIsRefused();
    void stalledServerBlocksNothing();
    void escalationAfterMinutes();
    void plainRelayNeverGetsThePassword();

private:
    void configure(AppShell &shell, int port, const QString &caFile);
    // Reads the "mail" directory only, the one alarmMailsPerEpisode() hands to its server.
    QList<QJsonObject> received() const;
    QTemporaryDir m_certDir;
    QString m_cert;
    QString m_key;
    // A valid certificate that has nothing to do with the server's, for the test where trust must
    // fail.
    QString m_otherCert;
};

// QtTest runs this once before the tests and skips them all if it fails.
void TstE2eMail::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral("/usr/bin/python3")));
    // Makes a self-signed certificate and its key. Being self-signed, the certificate file can
    // serve as the CA file as well: the server shows it and the client trusts it.
    auto makeCert = [this](const QString &name) {
        const QString cert = m_certDir.filePath(name + QStringLiteral(".pem"));
        const QString key = m_certDir.filePath(name + QStringLiteral(".key"));
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        p.waitForFinished(60000);
        return p.exitCode() == 0 ? cert : QString();
    };
    m_cert = makeCert(QStringLiteral("server"));
    m_key = m_certDir.filePath(QStringLiteral("server.key"));
    m_otherCert = makeCert(QStringLiteral("other"));
    QVERIFY(!m_cert.isEmpty() && !m_otherCert.isEmpty());
    // Holds for the whole process. A test that changes it has to put it back, or the logins of the
    // tests after it fail.
    qputenv(MailPassword::kEnvironmentVariable, "s3cret");
}

void TstE2eMail::configure(AppShell &shell, int port, const QString &caFile)
{
    const Config &c = shell.config();
    c.write(cfg::MailServer, QStringLiteral("127.0.0.1"));
    c.write(cfg::MailPort, port);
    // The default for these tests; plainRelayNeverGetsThePassword() switches it to "none" halfway.
    c.write(cfg::MailSecurity, QStringLiteral("starttls"));
    c.write(cfg::MailSender, QStringLiteral("alarms@site.test"));
    c.write(cfg::MailSenderName, QStringLiteral("Kelvora"));
    // Decides whether the handshake can succeed: m_cert trusts the server, m_otherCert does not,
    // and an empty name sets no CA file.
    c.write(cfg::MailCaFile, caFile);
}

// Counts up from 1.json and stops at the first number that cannot be opened, so the list is in
// file order and a gap would hide what follows it. Unparsable content still counts, as an empty
// object.
QList<QJsonObject> TstE2eMail::received() const
{
    QList<QJsonObject> out;
    for (int i = 1;; ++i) {
        QFile f(m_certDir.filePath(QStringLiteral("mail/%1.json").arg(i)));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        out << QJsonDocument::fromJson(f.readAll()).object();
    }
}

void TstE2eMail::alarmMailsPerEpisode()
{
    QDir(m_certDir.path()).mkpath(QStringLiteral("mail"));
    SmtpServer server(QStringLiteral("ok"), m_cert, m_key, m_certDir.filePath(QStringLiteral("mail")));
    QVERIFY(server.port > 0);
    test::TestEnv env;
    AppShell shell(env.env());
    configure(shell, server.port, m_cert);
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    AlarmMail mail(shell, mailer, password, eps);
    QStringList debug;
    connect(&shell, &AppShell::debugLineAdded, this, [&](const QString &t) { debug << t; });
    QSignalSpy done(&mail, &AlarmMail::alarmMailFinished);

    // The panel decides: threshold 90, count 3, two addresses.
    test::FakePrompts prompts;
    TDeviceManager reg(shell, nullptr);
    DevicePanel panel(shell, reg, prompts);
    // With high 90 and count 3 the third loud level in a row raises the alarm. The two addresses
    // must end up as two recipients of one mail, not as two mails.
    reg.AddDevice(1, "Gate", 0x42, 0x1001, {}, false, 0, 80, 90, 3, "ops@site.test, boss@site.test");
    panel.LoadDevicesToDevicePanel();
    panel.setShowDecimal(true);
    eps.watch(panel);
    mail.watch(panel);

    // A fixed time, so that the subject's time can be compared exactly below.
    Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(14, 5, 9)));
    // 91, 92 and 95.3 reach the count, so the mail carries 95.3; 94.0 belongs to the same episode
    // and must not send another.
    for (double level : {91.0, 92.0, 95.3, 94.0})
        panel.UpdateEar(0, level);
    // wait() returns on the next result after the call. The first mail is finished here before the
    // second episode begins, which keeps the results and the stored files in a known order.
    QVERIFY(done.wait(30000));
    QVERIFY2(done.at(0).at(1).toBool(), qPrintable(done.at(0).at(2).toString()));
    // 89 ends the episode; 91, 92, 93 make a new one and one more mail.
    for (double level : {89.0, 91.0, 92.0, 91.0})
        panel.UpdateEar(0, level);
    QVERIFY(done.wait(30000));
    Clock::useSystemClock();

    const QList<QJsonObject> mails = received();
    QCOMPARE(mails.size(), 2);
    const QJsonObject &m = mails[0];
    QCOMPARE(m.value("from").toString(), QStringLiteral("alarms@site.test"));
    QCOMPARE(m.value("rcpt").toVariant().toStringList(), (QStringList{"ops@site.test", "boss@site.test"}));
    const QString data = m.value("data").toString();
    // The time is formatted with the system locale, as the expected text must match on machines
    // with different settings. The closing line end shows that nothing follows the time in the
    // subject.
    QVERIFY2(data.contains(QStringLiteral("Subject: Alarm Gate Level: 95.3 Time: ")
                           + QLocale::system().toString(QTime(14, 5, 9), longTimeFormat()) + QStringLiteral("\r\n")),
             qPrintable(data));
    QVERIFY(data.contains(QStringLiteral("From: \"Kelvora\" <alarms@site.test>")));
    // Three line ends in a row: two empty lines stand before the sentence.
    QVERIFY(data.contains(QStringLiteral("\r\n\r\n\r\nThis is an auto-generated message - please do not reply!!")));
    // The second run is 91, 92, 91: the subject has the level that reached the count, not the
    // highest one.
    QVERIFY(mails[1].value("data").toString().contains(QStringLiteral("Level: 91.0")));
    QCOMPARE(done.size(), 2);
    // The client's status texts reached the debug view, without the password.
    QVERIFY(debug.join('\n').contains(QStringLiteral("STARTTLS")));
    QVERIFY(!debug.join('\n').contains(QStringLiteral("s3cret")));
    // The same password as a PLAIN login would show it: base64 of NUL, name, NUL, password. The
    // length 24 (1 + 16 + 1 + 6) must be given, since the text would otherwise end at its first
    // NUL.
    QVERIFY(!debug.join('\n').contains(QString::fromLatin1(QByteArray("\0alarms@site.test\0s3cret", 24).toBase64())));
    // Both episodes are in the alarm log with their outcome.
    eps.closeAll(Clock::now());
    // Without latching the first line was written when 89 ended its episode, the second by
    // closeAll(), hence this order.
    const QList<AlarmLog::Episode> logged = AlarmLog::read(log.path());
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged[0].mail, QStringLiteral("sent"));
    QCOMPARE(logged[0].highest, 95.3);
    QCOMPARE(logged[1].mail, QStringLiteral("sent"));
    QCOMPARE(logged[0].count, 3);
    QCOMPARE(logged[0].threshold, 90);
}

void TstE2eMail::refusedLoginIsLogged()
{
    QDir(m_certDir.path()).mkpath(QStringLiteral("mail2"));
    SmtpServer server(QStringLiteral("ok"), m_cert, m_key, m_certDir.filePath(QStringLiteral("mail2")));
    QVERIFY(server.port > 0);
    test::TestEnv env;
    AppShell shell(env.env());
    configure(shell, server.port, m_cert);
    // Set before MailPassword is made, so the client logs in with a password the server was not
    // started with.
    qputenv(MailPassword::kEnvironmentVariable, "wrong");
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    AlarmMail mail(shell, mailer, password, eps);
    QSignalSpy done(&mail, &AlarmMail::alarmMailFinished);
    // Sent directly, without a panel: only the way from the mail to its logged outcome matters
    // here.
    mail.SendAlarmMail(0x42, QStringLiteral("Gate"), QStringLiteral("ops@site.test"), QStringLiteral("95"));
    QVERIFY(done.wait(30000));
    // Put back before the checks on the result, because a failing check leaves the function at
    // once.
    qputenv(MailPassword::kEnvironmentVariable, "s3cret");
    QVERIFY(!done.at(0).at(1).toBool());
    const QString text = done.at(0).at(2).toString();
    // 535 is the SMTP reply for failed authentication, so the failure is the login's and not one
    // of connection or certificate.
    QVERIFY2(text.contains(QStringLiteral("535")), qPrintable(text));
    QFile logFile(shell.logPath());
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    QVERIFY(logText.contains("Alarm mail of Gate: Mail not sent"));
    QVERIFY(!logText.contains("wrong"));
}

void TstE2eMail::untrustedCertificateIsRefused()
{
    QDir(m_certDir.path()).mkpath(QStringLiteral("mail3"));
    SmtpServer server(QStringLiteral("ok"), m_cert, m_key, m_certDir.filePath(QStringLiteral("mail3")));
    QVERIFY(server.port > 0);
    test::TestEnv env;
    AppShell shell(env.env());
    configure(shell, server.port, m_otherCert); // trusts another CA only
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    AlarmMail mail(shell, mailer, password, eps);
    QSignalSpy done(&mail, &AlarmMail::alarmMailFinished);
    mail.SendAlarmMail(0x42, QStringLiteral("Gate"), QStringLiteral("ops@site.test"), QStringLiteral("95"));
    QVERIFY(done.wait(30000));
    QVERIFY(!done.at(0).at(1).toBool());
    // A failed result alone could also come after delivery; the empty directory shows that the
    // server stored no message.
    QVERIFY(QDir(m_certDir.filePath(QStringLiteral("mail3"))).entryList(QDir::Files).isEmpty());
}

void TstE2eMail::stalledServerBlocksNothing()
{
    SmtpServer server(QStringLiteral("stall"), m_cert, m_key, m_certDir.path());
    QVERIFY(server.port > 0);
    test::TestEnv env;
    AppShell shell(env.env());
    configure(shell, server.port, m_cert);
    // On the heap so that the test can destroy it at a chosen moment, with the mail still open.
    auto mailer = std::make_unique<SmtpMailer>();
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    AlarmMail mail(shell, *mailer, password, eps);
    mail.SendAlarmMail(0x42, QStringLiteral("Gate"), QStringLiteral("ops@site.test"), QStringLiteral("95"));
    // The GUI thread goes on while the mail waits for the server.
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(10);
    // Twenty ticks of 10 ms mean the event loop ran for some 200 ms while the mail was still
    // unfinished. A send that blocked this thread would let no tick through.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20 && mail.mailsInFlight() == 1, 10000);
    QCOMPARE(mailer->waiting(), 1);
    // Closing with the mail in flight does not wait for the server.
    QElapsedTimer closing;
    closing.start();
    mailer.reset();
    QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
}

// Two alarms with latching and escalation after 10 minutes to the chief:
// the one acknowledged after 5 minutes is never escalated, the other gets
// exactly one more mail at 10 minutes, and its line carries the outcome.
void TstE2eMail::escalationAfterMinutes()
{
    QDir(m_certDir.path()).mkpath(QStringLiteral("mail5"));
    SmtpServer server(QStringLiteral("ok"), m_cert, m_key, m_certDir.filePath(QStringLiteral("mail5")));
    QVERIFY(server.port > 0);
    test::TestEnv env;
    AppShell shell(env.env());
    configure(shell, server.port, m_cert);
    shell.config().write(cfg::AlarmLatch, true);
    shell.config().write(cfg::AlarmEscalateAfterMinutes, 10);
    shell.config().write(cfg::AlarmEscalateTo, QStringLiteral("chief@site.test"));
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    // The settings must be written first: this call takes latching and the ten minutes over and
    // starts the timer.
    eps.applyConfig(shell.config());
    QVERIFY(eps.EscalationTimer.enabled());
    AlarmMail mail(shell, mailer, password, eps);
    test::FakePrompts prompts;
    TDeviceManager reg(shell, nullptr);
    DevicePanel panel(shell, reg, prompts);
    reg.AddDevice(1, "Gate", 0x42, 0x1001, "North", false, 0, 80, 90, 2, "ops@site.test");
    reg.AddDevice(1, "Yard", 0x43, 0x1002, {}, false, 0, 80, 90, 2, "ops@site.test");
    panel.LoadDevicesToDevicePanel();
    eps.watch(panel);
    mail.watch(panel);
    QSignalSpy alarms(&mail, &AlarmMail::alarmMailFinished);
    QSignalSpy escalations(&mail, &AlarmMail::escalationMailFinished);

    const QDateTime t0(QDate(2026, 12, 15), QTime(14, 0, 0));
    Clock::setNow(t0);
    for (double level : {95.0, 96.0}) {
        panel.UpdateEar(0, level);
        panel.UpdateEar(1, level);
    }
    // Two mails are under way and their results may come one by one, so the count is polled
    // instead of waiting for a single signal.
    QTRY_COMPARE_WITH_TIMEOUT(alarms.size(), 2, 30000);
    // Taken while both alarms are active; once the level falls there is no active episode to ask
    // for.
    const quint64 gate = eps.activeEpisode(0x42);
    const quint64 yard = eps.activeEpisode(0x43);
    QVERIFY(gate && yard);
    Clock::setNow(t0.addSecs(5 * 60));
    // Acknowledged while still active, so its line is written only when the level falls below.
    // That puts the Yard before the Gate in the log.
    QVERIFY(eps.acknowledge(yard, QStringLiteral("op"), QStringLiteral("press shop told")));
    // The levels fall: with latching the Gate's alarm stands.
    panel.UpdateEar(0, 70);
    panel.UpdateEar(1, 70);
    QVERIFY(panel.place(0)->alarmStanding);
    QVERIFY(!panel.place(1)->alarmStanding);

    Clock::setNow(t0.addSecs(10 * 60 - 1));
    // The timer is fired by hand, since the test moves the clock itself. At 9:59 the Gate is not
    // due yet.
    QVERIFY(eps.EscalationTimer.fire());
    QCOMPARE(eps.episode(gate)->escalated, QDateTime());
    // Three seconds late on purpose of the check below: the log must show the time of the tick,
    // 14:10:03, not the exact ten minutes.
    Clock::setNow(t0.addSecs(10 * 60 + 3));
    QVERIFY(eps.EscalationTimer.fire());
    QVERIFY(escalations.wait(30000));
    QVERIFY2(escalations.at(0).at(1).toBool(), qPrintable(escalations.at(0).at(2).toString()));
    QCOMPARE(escalations.at(0).at(0).toULongLong(), gate);
    // Later ticks send nothing more.
    Clock::setNow(t0.addSecs(30 * 60));
    QVERIFY(eps.EscalationTimer.fire());
    QCOMPARE(eps.episode(gate)->escalation, QStringLiteral("sent"));

    const QList<QJsonObject> mails = [&] {
        QList<QJsonObject> out;
        for (int i = 1;; ++i) {
            QFile f(m_certDir.filePath(QStringLiteral("mail5/%1.json").arg(i)));
            if (!f.open(QIODevice::ReadOnly))
                return out;
            out << QJsonDocument::fromJson(f.readAll()).object();
        }
    }();
    QCOMPARE(mails.size(), 3);
    // Index 2 is the escalation for certain, because both alarm mails had finished before the
    // timer fired.
    const QJsonObject &m = mails[2];
    QCOMPARE(m.value("rcpt").toVariant().toStringList(), QStringList{"chief@site.test"});
    const QString data = m.value("data").toString();
    // The subject still says 96.0, although the Gate has fallen to 70 by then.
    QVERIFY2(data.contains(QStringLiteral("Subject: ESCALATION: Alarm Gate Level: 96.0 Time: ")), qPrintable(data));
    QVERIFY2(data.contains(QStringLiteral("not been acknowledged 10 minutes")), qPrintable(data));
    QVERIFY(data.contains(QStringLiteral("Device: Gate (North)")));
    QCOMPARE(escalations.size(), 1);

    // Written when acknowledged, with the escalation's outcome; the Yard's
    // episode was written when it ended, acknowledged.
    QVERIFY(eps.acknowledge(gate, QStringLiteral("op"), QString()));
    QVERIFY(!panel.place(0)->alarmStanding);
    const QList<AlarmLog::Episode> lines = AlarmLog::read(log.path());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].device, QStringLiteral("Yard"));
    QCOMPARE(lines[0].comment, QStringLiteral("press shop told"));
    QCOMPARE(lines[0].escalated, QString());
    QCOMPARE(lines[1].device, QStringLiteral("Gate"));
    QCOMPARE(lines[1].escalated, QStringLiteral("2026-12-15 14:10:03 sent"));
    QCOMPARE(lines[1].acknowledged, t0.addSecs(30 * 60));
    QCOMPARE(lines[1].mail, QStringLiteral("sent"));
    Clock::useSystemClock();
}

// A relay without TLS takes mail when "None" is chosen, but never a login:
// the password (set, and offered a chance by the relay) stays here. With
// STARTTLS chosen the same relay gets nothing at all.
void TstE2eMail::plainRelayNeverGetsThePassword()
{
    const QString dir = m_certDir.filePath(QStringLiteral("mail4"));
    QDir(m_certDir.path()).mkpath(QStringLiteral("mail4"));
    SmtpServer server(QStringLiteral("plain"), m_cert, m_key, dir);
    QVERIFY(server.port > 0);
    test::TestEnv env;
    AppShell shell(env.env());
    configure(shell, server.port, QString());
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    AlarmMail mail(shell, mailer, password, eps);
    QStringList debug;
    connect(&shell, &AppShell::debugLineAdded, this, [&](const QString &t) { debug << t; });
    QSignalSpy done(&mail, &AlarmMail::alarmMailFinished);

    // STARTTLS chosen: the relay offers no TLS, so nothing is sent.
    mail.SendAlarmMail(0x42, QStringLiteral("Gate"), QStringLiteral("ops@site.test"), QStringLiteral("95"));
    QVERIFY(done.wait(30000));
    QVERIFY(!done.at(0).at(1).toBool());
    QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());

    // Changed while the same mail object lives on: the next mail has to follow the new setting
    // without a restart.
    shell.config().write(cfg::MailSecurity, QStringLiteral("none"));
    mail.SendAlarmMail(0x42, QStringLiteral("Gate"), QStringLiteral("ops@site.test"), QStringLiteral("96"));
    QVERIFY(done.wait(30000));
    QVERIFY2(done.at(1).at(1).toBool(), qPrintable(done.at(1).at(2).toString()));
    QCOMPARE(QDir(dir).entryList({QStringLiteral("auth-*")}, QDir::Files), QStringList());
    // The one mail is number 1, so the refused attempt before it left nothing behind.
    QCOMPARE(QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files), QStringList{QStringLiteral("1.json")});
    const QString trace = debug.join('\n');
    QVERIFY2(trace.contains(QStringLiteral("the password is not sent")), qPrintable(trace));
    QVERIFY(!trace.contains(QStringLiteral("s3cret")));
}

// Runs without a GUI application, so no display is needed; the event loop for signals, timers and
// waits is still there.
QTEST_GUILESS_MAIN(TstE2eMail)
#include "tst_e2e_mail.moc"
