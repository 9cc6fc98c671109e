// Alarm episodes as the panel makes them: latching, acknowledgement, the
// lines of the alarm log, escalation and devices without thresholds.
#include "outputs/outputkeys.h"
#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/alarmepisodes.h"
#include "outputs/alarmlog.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "outputs/outputkeys.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace kelvora;

namespace {

const QDateTime kT0(QDate(2026, 12, 15), QTime(9, 0, 0));

// One sampler "Press" (low 80, high 90, count 2) on a panel whose alarm
// decisions the episodes follow; a level a second from kT0 on.
struct Rig
{
    explicit Rig(bool latch, const QString &email = QString(), int low = 80, int high = 90)
        : shell(env.env()), reg(shell, nullptr), panel(shell, reg, prompts), log(shell), eps(shell, log)
    {
        reg.AddDevice(1, "Press", 0x77, 0x1001, "Hall B", false, 0, low, high, 2, email);
        panel.LoadDevicesToDevicePanel();
        eps.setLatch(latch);
        eps.watch(panel);
        Clock::setNow(kT0);
    }
    ~Rig() { Clock::useSystemClock(); }
    void levels(const QList<double> &ls)
    {
        for (double l : ls) {
            panel.UpdateEar(0, l);
            Clock::advanceMSecs(1000);
        }
    }
    QList<AlarmLog::Episode> lines() const { return AlarmLog::read(log.path()); }

    test::TestEnv env;
    AppShell shell;
    test::FakePrompts prompts;
    TDeviceManager reg;
    DevicePanel panel;
    AlarmLog log;
    AlarmEpisodes eps;
};

} // namespace

class TstAlarmEpisodes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void throughThePanel_data();
    void throughThePanel();
    void acknowledge_data();
    void acknowledge();
    void acknowledgeRefusals();
    void escalationWithoutMailSettings();
    void oldAndMixedFilesRead();
    void noThresholdsNoAlarm_data();
    void noThresholdsNoAlarm();
};

void TstAlarmEpisodes::throughThePanel_data()
{
    QTest::addColumn<bool>("latch");
    QTest::newRow("latch off") << false;
    QTest::newRow("latch on") << true;
}

// An episode opens at the count, follows the levels and ends below the
// threshold; with latching it stands (ear mark, no line) until acknowledged.
void TstAlarmEpisodes::throughThePanel()
{
    QFETCH(bool, latch);
    Rig r(latch);
    QSignalSpy started(&r.eps, &AlarmEpisodes::episodeStarted);
    QSignalSpy ended(&r.eps, &AlarmEpisodes::episodeEnded);
    QSignalSpy removed(&r.eps, &AlarmEpisodes::episodeRemoved);
    QSignalSpy count(&r.eps, &AlarmEpisodes::unacknowledgedCountChanged);

    r.levels({91, 92});
    QCOMPARE(started.size(), 1);
    QCOMPARE(r.eps.listed().size(), 1);
    const AlarmEpisode first = r.eps.listed().first();
    QCOMPARE(first.state(), AlarmEpisode::State::Active);
    QCOMPARE(first.start, kT0.addSecs(1));
    QCOMPARE(first.location, QStringLiteral("Hall B"));
    QCOMPARE(first.mail, QStringLiteral("no address"));
    QCOMPARE(count.size(), 1);
    r.levels({97.5, 93});
    QCOMPARE(r.eps.episode(first.id)->highest, 97.5);
    QCOMPARE(r.eps.episode(first.id)->current, 93.0);

    r.levels({70});
    QCOMPARE(ended.size(), 1);
    const AlarmEpisode *over = r.eps.episode(first.id);
    QVERIFY(over);
    QCOMPARE(over->state(), AlarmEpisode::State::Over);
    QCOMPARE(over->end, kT0.addSecs(4));
    QCOMPARE(over->current, 70.0);
    QCOMPARE(r.panel.place(0)->alarmStanding, latch);
    QCOMPARE(r.panel.place(0)->imageIndex, latch ? 2 : 0);
    // Without latching the line is written when the episode is over.
    QCOMPARE(r.lines().size(), latch ? 0 : 1);
    // The device goes silent: its current level is no more.
    r.panel.ShowNoSignal(0);
    QVERIFY(qIsNaN(r.eps.episode(first.id)->current));

    // A second episode stands beside the first, newest first.
    r.levels({95, 95});
    QCOMPARE(r.eps.listed().size(), 2);
    QCOMPARE(r.eps.listed().first().state(), AlarmEpisode::State::Active);
    QCOMPARE(r.eps.unacknowledgedCount(), 2);

    Clock::setNow(kT0.addSecs(60));
    QVERIFY(r.eps.acknowledge(first.id, QStringLiteral("anna"), QStringLiteral("told the press shop")));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(r.eps.listed().size(), 1);
    QCOMPARE(r.eps.unacknowledgedCount(), 1);
    QVERIFY(!r.panel.place(0)->alarmStanding);
    const QList<AlarmLog::Episode> lines = r.lines();
    // Latching: one line with the acknowledgement; otherwise the episode's
    // line and a line of its own for the acknowledgement.
    QCOMPARE(lines.size(), latch ? 1 : 2);
    const AlarmLog::Episode &ack = lines.last();
    QCOMPARE(ack.kind, latch ? AlarmLog::Kind::Episode : AlarmLog::Kind::Acknowledged);
    QCOMPARE(ack.start, first.start);
    QCOMPARE(ack.longAddress, qint64(0x77));
    QCOMPARE(ack.acknowledged, kT0.addSecs(60));
    QCOMPARE(ack.acknowledgedBy, QStringLiteral("anna"));
    QCOMPARE(ack.comment, QStringLiteral("told the press shop"));
    QCOMPARE(ack.highest, 97.5);
    const QList<AlarmLog::Episode> merged = AlarmLog::merged(lines);
    QCOMPARE(merged.size(), 1);
    QCOMPARE(merged[0].comment, QStringLiteral("told the press shop"));
    QCOMPARE(merged[0].end, kT0.addSecs(4));

    // At exit the active episode is written, not acknowledged.
    r.eps.closeAll(kT0.addSecs(120));
    QCOMPARE(r.lines().size(), lines.size() + 1);
    QCOMPARE(r.lines().last().acknowledged, QDateTime());
    QCOMPARE(r.eps.listed().size(), 0);
    QCOMPARE(count.last().at(0).toInt(), 0);
}

void TstAlarmEpisodes::acknowledge_data()
{
    QTest::addColumn<bool>("latch");
    QTest::addColumn<bool>("during");
    QTest::newRow("during, latch off") << false << true;
    QTest::newRow("during, latch on") << true << true;
    QTest::newRow("after, latch off") << false << false;
    QTest::newRow("after, latch on") << true << false;
}

// Acknowledging changes nothing measured; the alarm log gets one line with
// the acknowledgement, or the episode's line and then a line of its own.
void TstAlarmEpisodes::acknowledge()
{
    QFETCH(bool, latch);
    QFETCH(bool, during);
    Rig r(latch);
    r.levels({91, 92, 93});
    const quint64 id = r.eps.activeEpisode(0x77);
    if (!during)
        r.levels({60});
    const QString levelBefore = r.panel.place(0)->levelText;
    const int colourBefore = r.panel.place(0)->colour;
    QVERIFY(r.eps.acknowledge(id, QStringLiteral("ben\n"), QStringLiteral("line\none, =SUM(A1)")));
    QCOMPARE(r.panel.place(0)->levelText, levelBefore);
    QCOMPARE(r.panel.place(0)->colour, colourBefore);
    QCOMPARE(r.panel.place(0)->alarmCounter, during ? 3 : 0);
    if (during) {
        // Still listed, acknowledged, until the level falls.
        QCOMPARE(r.eps.episode(id)->state(), AlarmEpisode::State::ActiveAcknowledged);
        QCOMPARE(r.eps.unacknowledgedCount(), 0);
        QVERIFY(r.lines().isEmpty());
        r.levels({95, 60});
        QVERIFY(!r.panel.place(0)->alarmStanding);
    }
    QVERIFY(!r.eps.episode(id));
    const QList<AlarmLog::Episode> lines = r.lines();
    QCOMPARE(lines.size(), !during && !latch ? 2 : 1);
    QCOMPARE(lines.last().acknowledgedBy, QStringLiteral("ben"));
    QCOMPARE(lines.last().comment, QStringLiteral("line one, =SUM(A1)"));
    QCOMPARE(lines.first().highest, during ? 95.0 : 93.0);
    // The file's text: the comment's formula is defused, the kind is said.
    const QByteArray text = r.env.readFile(QString::fromLatin1(AlarmLog::kFileName));
    QVERIFY(text.contains(",ben,\"line one, =SUM(A1)\","));
    QVERIFY(text.endsWith(!during && !latch ? ",acknowledged\r\n" : ",episode\r\n"));
}

void TstAlarmEpisodes::acknowledgeRefusals()
{
    Rig r(false);
    r.levels({91, 92});
    const quint64 id = r.eps.activeEpisode(0x77);
    QString error;
    QVERIFY(!r.eps.acknowledge(id + 100, QStringLiteral("x"), {}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(r.eps.acknowledge(id, QStringLiteral("x"), QString(2000, QLatin1Char('c'))));
    QCOMPARE(r.eps.episode(id)->comment.size(), AlarmEpisodes::kMaxComment);
    QVERIFY(!r.eps.acknowledge(id, QStringLiteral("y"), {}, &error));
    QCOMPARE(r.eps.episode(id)->acknowledgedBy, QStringLiteral("x"));
    r.levels({60});
    // Over and acknowledged: gone from the list, refused.
    QVERIFY(!r.eps.acknowledge(id, QStringLiteral("y"), {}, &error));
    QVERIFY(!AlarmEpisodes::osUserName().isEmpty());
    // Acknowledge all takes what is left.
    r.levels({91, 92, 60, 91, 92});
    QCOMPARE(r.eps.acknowledgeAll(QStringLiteral("z"), QStringLiteral("both")), 2);
    QCOMPARE(r.eps.unacknowledgedCount(), 0);
}

// Without a mail server the escalation fails at once: the outcome is kept,
// written with the episode, and nothing is escalated twice or after an
// acknowledgement.
void TstAlarmEpisodes::escalationWithoutMailSettings()
{
    Rig r(false, QStringLiteral("ops@site.test"));
    r.shell.config().write(cfg::AlarmEscalateAfterMinutes, 3);
    r.eps.applyConfig(r.shell.config());
    SmtpMailer mailer;
    MailPassword password;
    AlarmMail mail(r.shell, mailer, password, r.eps);
    mail.watch(r.panel);
    QSignalSpy due(&r.eps, &AlarmEpisodes::escalationDue);
    r.levels({91, 92});              // Press: mail fails (no server), episode 1
    const quint64 first = r.eps.activeEpisode(0x77);
    QCOMPARE(r.eps.episode(first)->mail, QStringLiteral("failed: no mail server is set"));
    r.levels({60, 91, 92});          // episode 2, acknowledged at once
    const quint64 second = r.eps.activeEpisode(0x77);
    QVERIFY(r.eps.acknowledge(second, QStringLiteral("op"), {}));
    QCOMPARE(r.lines().size(), 1);   // the first, over

    Clock::setNow(kT0.addSecs(3 * 60));
    QVERIFY(r.eps.EscalationTimer.fire());
    QCOMPARE(due.size(), 0);
    Clock::setNow(kT0.addSecs(3 * 60 + 1));
    QVERIFY(r.eps.EscalationTimer.fire());
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.at(0).at(0).value<AlarmEpisode>().id, first);
    QCOMPARE(r.eps.episode(first)->escalation, QStringLiteral("failed: no mail server is set"));
    Clock::setNow(kT0.addSecs(3600));
    QVERIFY(r.eps.EscalationTimer.fire());
    QCOMPARE(due.size(), 1);
    // Its line was written before: the escalation has a line of its own.
    const QList<AlarmLog::Episode> lines = r.lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1].kind, AlarmLog::Kind::Escalated);
    QCOMPARE(lines[1].escalated, QStringLiteral("2026-12-15 09:03:01 failed: no mail server is set"));
    QCOMPARE(AlarmLog::merged(lines).size(), 1);
    QCOMPARE(AlarmLog::merged(lines)[0].escalated, lines[1].escalated);
    // Switched off: the timer stops.
    r.eps.setEscalateAfterMinutes(0);
    QVERIFY(!r.eps.EscalationTimer.enabled());
}

// A file of an earlier version, then lines of this one appended to it.
void TstAlarmEpisodes::oldAndMixedFilesRead()
{
    test::TestEnv env;
    env.writeFile(QString::fromLatin1(AlarmLog::kFileName),
                  "Device,Long address,Start,End,Highest LAeq,Threshold,Count,Mail\r\n"
                  "Gate,0000000000000042,2026-12-01 10:00:00,2026-12-01 10:01:00,95.5,90,3,sent\r\n"
                  "Yard,0000000000000043,2026-12-02 11:00:00,2026-12-02 11:00:30,92.0,90,1,no address\r\n");
    AppShell shell(env.env());
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    Clock::setNow(kT0);
    const quint64 id = eps.raise(0x42, QStringLiteral("Gate"), {}, {}, kT0, 93, 90, 3);
    eps.end(0x42, kT0.addSecs(9));
    Clock::setNow(kT0.addSecs(30));
    QVERIFY(eps.acknowledge(id, QStringLiteral("c"), QStringLiteral("ok")));
    Clock::useSystemClock();
    int skipped = -1;
    const QList<AlarmLog::Episode> lines = AlarmLog::read(log.path(), &skipped);
    QCOMPARE(skipped, 0);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].mail, QStringLiteral("sent"));
    QCOMPARE(lines[0].acknowledged, QDateTime());
    QCOMPARE(lines[1].device, QStringLiteral("Yard"));
    const QList<AlarmLog::Episode> episodes = AlarmLog::merged(lines);
    QCOMPARE(episodes.size(), 3);
    QCOMPARE(episodes[2].start, kT0);
    QCOMPARE(episodes[2].acknowledgedBy, QStringLiteral("c"));
    // The old header stays the file's first line: nothing is rewritten.
    QVERIFY(env.readFile(QString::fromLatin1(AlarmLog::kFileName))
                .startsWith("Device,Long address,Start,End,Highest LAeq,Threshold,Count,Mail\r\nGate,"));
}

void TstAlarmEpisodes::noThresholdsNoAlarm_data()
{
    QTest::addColumn<QList<double>>("levels");
    QTest::newRow("quiet") << QList<double>{40, 45};
    QTest::newRow("loud") << QList<double>{120, 130, 125, 0.0};
}

// Low and high both 0, as a newly discovered device has: a neutral ear, no
// episode, no mail, ever; thresholds cleared during an episode end it.
void TstAlarmEpisodes::noThresholdsNoAlarm()
{
    QFETCH(QList<double>, levels);
    Rig r(true, QStringLiteral("ops@site.test"), 0, 0);
    QSignalSpy mails(&r.panel, &DevicePanel::alarmMailWanted);
    QSignalSpy raised(&r.panel, &DevicePanel::alarmRaised);
    QCOMPARE(r.panel.place(0)->colour, earcolour::Neutral);
    for (double l : levels) {
        r.levels({l});
        QCOMPARE(r.panel.place(0)->colour, earcolour::Neutral);
        QCOMPARE(r.panel.place(0)->imageIndex, 3);
    }
    r.panel.ShowNoSignal(0);
    QCOMPARE(r.panel.place(0)->colour, earcolour::Neutral);
    QCOMPARE(mails.size(), 0);
    QCOMPARE(raised.size(), 0);
    QVERIFY(r.eps.listed().isEmpty());
    r.eps.closeAll(Clock::now());
    QVERIFY(!QFile::exists(r.log.path()));

    // Thresholds set, an alarm, then cleared: the episode ends.
    r.reg.SetAlarmLevelHigh(0, 90);
    r.panel.UpdatePanelAfterConfigChange();
    r.levels({95, 95});
    QCOMPARE(r.panel.place(0)->colour, earcolour::Red);
    QCOMPARE(r.eps.listed().size(), 1);
    r.reg.SetAlarmLevelHigh(0, 0);
    r.panel.UpdatePanelAfterConfigChange();
    r.levels({95});
    QCOMPARE(r.panel.place(0)->colour, earcolour::Neutral);
    QCOMPARE(r.eps.listed().first().state(), AlarmEpisode::State::Over);
}

QTEST_GUILESS_MAIN(TstAlarmEpisodes)
#include "tst_alarmepisodes.moc"
