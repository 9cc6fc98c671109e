/*
 * Tests the way from a measured level to an alarm mail and a line in the alarm log, without a mail
 * server. The first tests take the steps alone: splitting addresses, composing a message, writing
 * its wire form and storing the settings. The others work on episodes, which AlarmEpisodes keeps
 * open in memory and hands to AlarmLog once they have ended and the outcome of their mail is
 * known, or at closeAll(). Most episode tests use fixed dates, so that log lines and times can be
 * compared exactly. The last test joins panel, episodes and mail and reads the result back from
 * the log.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "base/datetimetext.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/alarmepisodes.h"
#include "outputs/alarmlog.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "support/fakeprompts.h"
#include "outputs/mailmessage.h"
#include "outputs/mailsettings.h"
#include "support/testenv.h"

#include <QFile>
#include <QtTest>

using namespace kelvora;

// A slot ending in _data fills a table, and QtTest runs the slot of the same name once for each of
// its rows.
class TstMail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addresses_data();
    void addresses();
    void alarmMessage();
    void wireHeadersCannotBeInjected();
    void wireEncodesNonAscii();
    void settingsRoundTrip();
    void episodes();
    void episodeWaitsForItsMail();
    void logReadsBackAndSkipsBadLines();
    void panelEpisodes_data();
    void panelEpisodes();
};

void TstMail::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<int>("rejected");
    QTest::newRow("one") << "a@b.org" << QStringList{"a@b.org"} << 0;
    QTest::newRow("two, blanks") << " a@b.org ,  c@d.net " << QStringList{"a@b.org", "c@d.net"} << 0;
    // Empty parts between commas are skipped and do not count as rejected.
    QTest::newRow("empty parts") << ",a@b.org,,," << QStringList{"a@b.org"} << 0;
    // Addresses are compared without regard to case, and the first spelling is kept.
    QTest::newRow("twice") << "a@b.org, A@b.org" << QStringList{"a@b.org"} << 0;
    QTest::newRow("no at") << "nobody" << QStringList{} << 1;
    QTest::newRow("empty") << "" << QStringList{} << 0;
    QTest::newRow("header in an address") << "a@b.org\r\nBcc: evil@x.org" << QStringList{} << 1;
    // One bad part does not spoil the rest: the second address still gets the mail.
    QTest::newRow("angle brackets") << "Name <a@b.org>, c@d.net" << QStringList{"c@d.net"} << 1;
    QTest::newRow("blank inside") << "a b@c.org" << QStringList{} << 1;
}

void TstMail::addresses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, to);
    QFETCH(int, rejected);
    QStringList bad;
    QCOMPARE(splitAlarmAddresses(text, &bad), to);
    QCOMPARE(bad.size(), rejected);
}

void TstMail::alarmMessage()
{
    MailSettings s;
    s.sender = QStringLiteral("alarms@site.org");
    s.senderName = QStringLiteral("Kelvora");
    const QTime t(14, 5, 9);
    const MailMessage m = composeAlarmMail(s, QStringLiteral("Gate"), QStringLiteral("a@b.org, c@d.net"),
                                           QStringLiteral("95.3"), t);
    QCOMPARE(m.to, (QStringList{"a@b.org", "c@d.net"}));
    // The time is formatted with the same locale and format as in the program, so the test does
    // not depend on the machine's language.
    QCOMPARE(m.subject, QStringLiteral("Alarm Gate Level: 95.3 Time: ") + QLocale::system().toString(t, longTimeFormat()));
    QCOMPARE(m.body, QStringLiteral("\nThis is an auto-generated message - please do not reply!!"));
    QCOMPARE(m.fromAddress, s.sender);
    const QByteArray wire = m.toWire(QDateTime(QDate(2026, 12, 15), t));
    QVERIFY(wire.contains("From: \"Kelvora\" <alarms@site.org>\r\n"));
    // The second recipient stands on a continuation line, which has to begin with a blank to
    // belong to the To header.
    QVERIFY(wire.contains("To: <a@b.org>,\r\n <c@d.net>\r\n"));
    QVERIFY(!wire.contains("Cc:"));
    // Three line ends in a row: two close the header, and the third is the line feed the body
    // itself begins with, written as CRLF. One more is added after the text.
    QVERIFY(wire.endsWith("\r\n\r\n\r\nThis is an auto-generated message - please do not reply!!\r\n"));
}

// Sender name and subject both carry line breaks, which must not start a header or end the head
// early.
void TstMail::wireHeadersCannotBeInjected()
{
    MailMessage m;
    m.fromName = QStringLiteral("K\r\nBcc: evil@x.org");
    m.fromAddress = QStringLiteral("a@b.org");
    m.to = {QStringLiteral("c@d.org")};
    m.subject = QStringLiteral("Alarm Gate\r\nBcc: evil@x.org\r\n\r\nbody");
    m.body = QStringLiteral("x");
    const QByteArray wire = m.toWire(QDateTime::currentDateTime());
    // The head ends at the first empty line. If the one in the subject came through, the head
    // would stop there, which is why the empty lines are counted as well.
    const QByteArray head = wire.left(wire.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n'))
        QVERIFY2(!line.startsWith("Bcc"), line.constData());
    QCOMPARE(wire.count("\r\n\r\n"), 1);
}

void TstMail::wireEncodesNonAscii()
{
    MailMessage m;
    m.fromName = QStringLiteral("Lärmmessung");
    m.fromAddress = QStringLiteral("a@b.org");
    m.to = {QStringLiteral("c@d.org")};
    // The forty letters at the end are 80 bytes in UTF-8 and 108 characters in Base64, too long
    // for one line, so the subject has to be split into several encoded words.
    m.subject = QStringLiteral("Alarm Schöne Straße 🚧 Level: 95 Time: 10:00:00 ") + QString(40, QChar(0x00e9));
    const QByteArray wire = m.toWire(QDateTime::currentDateTime());
    const QByteArray head = wire.left(wire.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n')) {
        // Splitting at the line feed leaves the carriage return on the line, so it is part of the
        // 78.
        QVERIFY2(line.size() <= 78, line.constData());
        for (char c : line)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
    }
    // Decoding the encoded words gives the subject back.
    QString decoded;
    const int at = head.indexOf("Subject: ");
    // "Subject: " has nine characters. The cut relies on Date being the header that follows the
    // subject.
    const QByteArray subject = head.mid(at + 9, head.indexOf("\r\nDate:") - at - 9);
    for (QByteArray word : subject.split(' ')) {
        word = word.trimmed();
        // The prefix has ten characters and the closing ?= two, hence 10 and 12. Each word is
        // decoded by itself, so a character split between two words would come out broken.
        if (word.startsWith("=?UTF-8?B?"))
            decoded += QString::fromUtf8(QByteArray::fromBase64(word.mid(10, word.size() - 12)));
    }
    QCOMPARE(decoded, m.subject);
}

void TstMail::settingsRoundTrip()
{
    test::TestEnv env;
    AppShell shell(env.env());
    MailSettings s = MailSettings::fromConfig(shell.config());
    QCOMPARE(s.port, 587);
    QCOMPARE(s.security, MailSettings::Security::StartTls);
    QCOMPARE(s.senderName, QStringLiteral("Kelvora"));
    // The defaults leave out at least the server, so a fresh configuration is reported as
    // incomplete.
    QVERIFY(!s.missing().isEmpty());
    s.server = QStringLiteral("mail.site.org");
    s.port = 465;
    s.security = MailSettings::Security::Tls;
    s.sender = QStringLiteral("alarms@site.org");
    s.caFile = QStringLiteral("/etc/site-ca.pem");
    QVERIFY(s.save(shell.config()));
    const MailSettings r = MailSettings::fromConfig(shell.config());
    QCOMPARE(r.server, s.server);
    QCOMPARE(r.port, 465);
    QCOMPARE(r.security, MailSettings::Security::Tls);
    // No user was set, so the account falls back to the sender address.
    QCOMPARE(r.account(), QStringLiteral("alarms@site.org"));
    QCOMPARE(r.caFile, s.caFile);
    QVERIFY(r.missing().isEmpty());
    // No password ever reaches the configuration file.
    QFile ini(shell.config().path());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().toLower().contains("password"));
}

void TstMail::episodes()
{
    test::TestEnv env;
    AppShell shell(env.env());
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    const QDateTime t0(QDate(2026, 12, 15), QTime(10, 0, 0));
    const qint64 gate = 0x0102030405060708LL;
    // The name is chosen for the log: it begins with an equals sign and contains a comma.
    const quint64 a = eps.raise(gate, QStringLiteral("=Gate, north"), {}, QStringLiteral("a@b.org"), t0, 91.0, 90, 3);
    QCOMPARE(eps.activeEpisode(gate), a);
    eps.level(gate, 96.5);
    // A lower level after 96.5 must not replace the highest one.
    eps.level(gate, 92.0);
    eps.setMail(a, QStringLiteral("sent"));
    QVERIFY(!QFile::exists(log.path())); // open episodes are not written
    eps.end(gate, t0.addSecs(40));
    QCOMPARE(eps.activeEpisode(gate), quint64(0));
    // A second episode of another device closed at exit.
    eps.raise(0x11, QStringLiteral("Yard"), {}, {}, t0.addSecs(100), 93.0, 90, 1);
    // The end of the second episode is the time given here: 200 seconds after 10:00:00 is
    // 10:03:20.
    eps.closeAll(t0.addSecs(200));

    QFile f(log.path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.value(0).trimmed(), QByteArray("Device,Long address,Start,End,Highest LAeq,Threshold,Count,Mail,"
                                                  "Acknowledged,Acknowledged by,Comment,Escalated,Kind"));
    // The apostrophe keeps a spreadsheet from taking the name for a formula, and the quotes keep
    // its comma from starting a new field.
    QCOMPARE(lines.value(1).trimmed(), QByteArray("\"'=Gate, north\",0102030405060708,2026-12-15 10:00:00,"
                                                  "2026-12-15 10:00:40,96.5,90,3,sent,,,,,episode"));
    QCOMPARE(lines.value(2).trimmed(), QByteArray("Yard,0000000000000011,2026-12-15 10:01:40,2026-12-15 10:03:20,"
                                                  "93.0,90,1,no address,,,,,episode"));
}

void TstMail::episodeWaitsForItsMail()
{
    test::TestEnv env;
    AppShell shell(env.env());
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    const QDateTime t0(QDate(2026, 12, 15), QTime(10, 0, 0));
    const quint64 a = eps.raise(7, QStringLiteral("Gate"), {}, QStringLiteral("a@b.org"), t0, 91.0, 90, 3);
    // The episode is over, but its mail has no outcome yet, so it is held back from the log.
    eps.end(7, t0.addSecs(2));
    QVERIFY(!QFile::exists(log.path()));
    // A new episode of the same device while the first one's mail is out.
    eps.raise(7, QStringLiteral("Gate"), {}, QStringLiteral("a@b.org"), t0.addSecs(10), 92.0, 90, 3);
    // The outcome is given by episode number and not by device. It has to reach the ended episode
    // and leave the new one of the same device alone.
    eps.setMail(a, QStringLiteral("failed: Login denied (server: 535 5.7.8 no)"));
    eps.closeAll(t0.addSecs(20));
    const QList<AlarmLog::Episode> all = AlarmLog::read(log.path());
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].mail, QStringLiteral("failed: Login denied (server: 535 5.7.8 no)"));
    QCOMPARE(all[0].end, t0.addSecs(2));
    QCOMPARE(all[1].start, t0.addSecs(10));
    // The second mail had no outcome when everything was closed, and the log says so instead of
    // leaving the field empty.
    QCOMPARE(all[1].mail, QStringLiteral("in flight at exit"));
}

void TstMail::logReadsBackAndSkipsBadLines()
{
    test::TestEnv env;
    AppShell shell(env.env());
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    // Twenty seconds later is past midnight, so the end has to come back with the next day's date.
    const QDateTime t0(QDate(2026, 12, 15), QTime(23, 59, 50));
    const quint64 a = eps.raise(9, QStringLiteral("Say \"hi\", @once"), {}, QStringLiteral("a@b.org"), t0, 99.9, 95, 5);
    eps.setMail(a, QStringLiteral("sent"));
    eps.end(9, t0.addSecs(20));
    QFile f(log.path());
    QVERIFY(f.open(QIODevice::Append));
    // Three lines have to be skipped: one without fields, one with a quote left open and one of an
    // unknown kind. The empty line does not count. The open quote must not swallow the lines after
    // it, or the count would differ.
    f.write("garbage line without fields\r\n\"open quote,1,2\r\n\r\n"
            "Yard,0000000000000011,2026-12-15 10:01:40,2026-12-15 10:03:20,93.0,90,1,sent,,,,,news\r\n");
    f.close();
    // Starts at a value that no count can have, so a reader that leaves it untouched is noticed.
    int skipped = -1;
    const QList<AlarmLog::Episode> all = AlarmLog::read(log.path(), &skipped);
    QCOMPARE(skipped, 3);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].device, QStringLiteral("Say \"hi\", @once"));
    QCOMPARE(all[0].end, t0.addSecs(20));
    QCOMPARE(all[0].highest, 99.9);
    QString error;
    const QString out = env.dataFolder() + QStringLiteral("export.csv");
    QVERIFY(AlarmLog::exportCsv(out, all, &error));
    // The export can be read by the same reader as the log.
    QCOMPARE(AlarmLog::read(out).value(0).device, all[0].device);
    // The folder is not created on the way: the export fails and gives a reason.
    QVERIFY(!AlarmLog::exportCsv(env.dataFolder() + QStringLiteral("no/such/folder/x.csv"), all, &error));
    QVERIFY(!error.isEmpty());
}

void TstMail::panelEpisodes_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<QList<int>>("mailAfter"); // index of the level whose update made the mail due
    QTest::addColumn<QStringList>("episodes"); // mail outcome of each logged episode
    // The test configuration names no mail server, so each mail that falls due ends with this
    // outcome.
    const QString failed = QStringLiteral("failed: no mail server is set");
    // The device needs three levels in a row at its threshold of 90. The third, 93 at index 2,
    // makes the mail due, and 94 does not ask for another.
    QTest::newRow("91 92 93 94") << "a@b.org" << QList<double>{91, 92, 93, 94} << QList<int>{2} << QStringList{failed};
    // 89 starts the count again, so the mail is due at index 5 and not at index 3.
    QTest::newRow("dip below") << "a@b.org" << QList<double>{91, 92, 89, 91, 92, 93} << QList<int>{5}
                               << QStringList{failed};
    // The episode is logged even though nobody is to be written to.
    QTest::newRow("no address") << "" << QList<double>{91, 92, 93} << QList<int>{} << QStringList{"no address"};
    // 80 ends the first episode. The count begins anew at index 4 and reaches three at index 6.
    QTest::newRow("two episodes") << "a@b.org, c@d.org" << QList<double>{95, 95, 95, 80, 95, 95, 95, 95}
                                  << QList<int>{2, 6} << QStringList{failed, failed};
    // Two levels, a drop and one more level do not make three in a row, so nothing is logged.
    QTest::newRow("never reached") << "a@b.org" << QList<double>{91, 92, 80, 95} << QList<int>{} << QStringList{};
}

void TstMail::panelEpisodes()
{
    QFETCH(QString, email);
    QFETCH(QList<double>, levels);
    QFETCH(QList<int>, mailAfter);
    QFETCH(QStringList, episodes);
    test::TestEnv env;
    AppShell shell(env.env());
    test::FakePrompts prompts;
    TDeviceManager reg(shell, nullptr);
    DevicePanel panel(shell, reg, prompts);
    reg.AddDevice(1, "Gate", 0x42, 0x1001, {}, false, 0, 80, 90, 3, email);
    panel.LoadDevicesToDevicePanel();
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    eps.watch(panel);
    AlarmMail mail(shell, mailer, password, eps);
    mail.watch(panel);
    QList<int> due;
    // Declared outside the loop because the lambda below reads it by reference: the signal arrives
    // inside UpdateEar(), while i still is the index of the level being fed in.
    int i = 0;
    connect(&panel, &DevicePanel::alarmMailWanted, this, [&](int, const QString &) { due << i; });
    for (; i < levels.size(); ++i)
        panel.UpdateEar(0, levels[i]);
    QCOMPARE(due, mailAfter);
    // Only checked where the run ends in an alarm. The last row also ends at 95, but it has no
    // episode and is left out by the second condition.
    if (levels.last() >= 90 && !episodes.isEmpty())
        QCOMPARE(panel.place(0)->colour, earcolour::Red);
    // Some rows end with the episode still open, and closing all of them brings these into the log
    // too.
    eps.closeAll(Clock::now());
    QStringList logged;
    for (const AlarmLog::Episode &e : AlarmLog::read(log.path()))
        logged << e.mail;
    QCOMPARE(logged, episodes);
}

QTEST_GUILESS_MAIN(TstMail)
#include "tst_mail.moc"
