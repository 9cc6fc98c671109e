/*
 * Runs the mail settings dialog, the alarm log dialog and the dockable alarm list against real
 * configuration, log and episode objects. Each test builds its own TestEnv and AppShell; the two
 * alarm tests then feed episodes through raise, setMail, end and acknowledge, and look at what the
 * window's model shows or what reached a file. Steps within a test depend on each other, because
 * filters, sort order and listed rows carry over from one check to the next. The environment
 * variable and the Clock belong to the whole process, so they are reset once a test is through
 * with them.
 */
#include "outputs/outputkeys.h"
#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "outputs/alarmlog.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "outputs/ui/alarmlistpane.h"
#include "outputs/ui/alarmlogdialog.h"
#include "outputs/ui/mailsettingsdialog.h"
#include "support/testenv.h"
#include "outputs/outputkeys.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QtTest>

using namespace kelvora;

class TstMailWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mailSettingsDialog();
    void alarmLogDialog();
    void alarmListPane();
};

void TstMailWindows::mailSettingsDialog()
{
    // A value inherited from the shell that runs the test would switch PasswordEdit off and fail
    // the isEnabled check below.
    qunsetenv(MailPassword::kEnvironmentVariable);
    test::TestEnv env;
    AppShell shell(env.env());
    shell.config().write(cfg::MailServer, QStringLiteral("smtp.site.org"));
    // Only server and sender are written. Port 587 is therefore the default, and the test
    // recipient is filled in from the sender.
    shell.config().write(cfg::MailSender, QStringLiteral("alarms@site.org"));
    SmtpMailer mailer;
    MailPassword password;
    // Each object takes references to earlier ones, so the declaration order matters: locals are
    // destroyed in reverse, and the dialog goes before the objects it uses.
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    AlarmMail mail(shell, mailer, password, eps);
    MailSettingsDialog dlg(shell.config(), password, mail);
    QCOMPARE(dlg.ServerEdit->text(), QStringLiteral("smtp.site.org"));
    QCOMPARE(dlg.PortSpin->value(), 587);
    QCOMPARE(dlg.TestRecipientEdit->text(), QStringLiteral("alarms@site.org"));
    QVERIFY(dlg.PasswordEdit->isEnabled());
    dlg.show();
    test::QWidgetShot::save(&dlg, QStringLiteral("mailsettings"));

    // An incomplete account is reported without trying the server.
    dlg.ServerEdit->clear();
    dlg.SendTestButton->click();
    QVERIFY(dlg.TestResultLabel->text().contains(QStringLiteral("no mail server is set")));
    QVERIFY(dlg.SendTestButton->isEnabled());

    dlg.ServerEdit->setText(QStringLiteral("mail.other.org"));
    dlg.PortSpin->setValue(465);
    // Index 1 has to be the TLS entry, as the check on s.security shows; reordering the combo box
    // breaks this test.
    dlg.SecurityCombo->setCurrentIndex(1);
    dlg.accept();
    // Reading the settings back from the configuration checks what accept() stored, not what the
    // widgets still hold.
    const MailSettings s = MailSettings::fromConfig(shell.config());
    QCOMPARE(s.server, QStringLiteral("mail.other.org"));
    QCOMPARE(s.port, 465);
    QCOMPARE(s.security, MailSettings::Security::Tls);

    // With the password from the environment, the field is not used.
    qputenv(MailPassword::kEnvironmentVariable, "x");
    // This needs a second dialog, built after the variable is set. The MailPassword object is the
    // earlier one, so the environment must be looked at again after its construction.
    MailSettingsDialog envDlg(shell.config(), password, mail);
    QVERIFY(!envDlg.PasswordEdit->isEnabled());
    qunsetenv(MailPassword::kEnvironmentVariable);
}

void TstMailWindows::alarmLogDialog()
{
    test::TestEnv env;
    AppShell shell(env.env());
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    const QDateTime t0(QDate(2026, 12, 10), QTime(8, 0, 0));
    // dayOffset counts days from t0 to the start of the episode, and secs is the time from its
    // raise to its end.
    struct Row { const char *device; int dayOffset; int secs; double highest; const char *mail; };
    const Row rows[] = {
        {"Gate north", 0, 65, 97.2, "sent"},
        {"Yard", 1, 12, 91.4, "no address"},
        {"Gate north", 3, 3600 + 125, 102.8, "failed: Login denied (server: 535 5.7.8 Authentication failed)"},
        {"Canteen", 4, 30, 93.0, "sent"},
    };
    for (const Row &r : rows) {
        const QDateTime s = t0.addDays(r.dayOffset);
        // raise and end find the same device by this key. Both "Gate north" rows hash to one key,
        // which works because the first episode has ended before the second is raised.
        const qint64 a = static_cast<qint64>(qHash(QByteArray(r.device)));
        const quint64 id = eps.raise(a, QString::fromUtf8(r.device), {}, QStringLiteral("x@y.org"), s, r.highest, 90, 3);
        // The mail result is set by episode id, while end goes by device key.
        eps.setMail(id, QString::fromUtf8(r.mail));
        eps.end(a, s.addSecs(r.secs));
    }
    // Fixed before the dialog is built, so nothing it takes from the Clock depends on the day of
    // the run. The time is 15 December, a day after the newest row.
    Clock::setNow(t0.addDays(5));
    AlarmLogDialog dlg(log);
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 4);
    QCOMPARE(dlg.DeviceCombo->count(), 4); // all + three devices
    // Newest first by default.
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 0).data().toString(), QStringLiteral("Canteen"));
    dlg.show();
    test::QWidgetShot::save(&dlg, QStringLiteral("alarmlog"));

    dlg.DeviceCombo->setCurrentIndex(dlg.DeviceCombo->findText(QStringLiteral("Gate north")));
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 2);
    // From 12 December on, the "Gate north" episode of the 10th drops out and the one of the 13th
    // stays.
    dlg.FromDateEdit->setDate(t0.date().addDays(2));
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 1);
    // 3600 + 125 = 3725 seconds, which is 1 hour, 2 minutes and 5 seconds.
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 4).data().toString(), QStringLiteral("1:02:05"));
    const QString out = env.dataFolder() + QStringLiteral("shown.csv");
    QString error;
    QVERIFY(dlg.exportTo(out, &error));
    // The export holds the filtered rows only, and AlarmLog::read must understand it like the log
    // itself.
    const QList<AlarmLog::Episode> exported = AlarmLog::read(out);
    QCOMPARE(exported.size(), 1);
    QCOMPARE(exported[0].highest, 102.8);
    // Sorting by the highest level is numeric, not textual.
    dlg.DeviceCombo->setCurrentIndex(0);
    dlg.FromDateEdit->setDate(t0.date());
    // Index 0 and the early date bring all four rows back. Compared as text, "102.8" would come
    // before "91.4", since '1' sorts before '9'.
    dlg.EpisodeTable->sortByColumn(5, Qt::AscendingOrder);
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 5).data().toString(), QStringLiteral("91.4"));
    QCOMPARE(dlg.EpisodeTable->model()->index(3, 5).data().toString(), QStringLiteral("102.8"));
    // A new episode shows up while the dialog is open.
    const quint64 id = eps.raise(5, QStringLiteral("New"), {}, {}, t0.addDays(5), 95, 90, 3);
    eps.end(5, t0.addDays(5).addSecs(5));
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 5);
    // Its acknowledgement, a line of its own in the file, is shown on its row.
    QVERIFY(eps.acknowledge(id, QStringLiteral("anna"), QStringLiteral("press shop told")));
    // Still five: the acknowledgement line is merged into its episode and does not become a row.
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 5);
    // Under the ascending level sort, "New" with 95 would sit at row 2, after 91.4 and 93.0. This
    // sort moves it to row 0, where the next checks expect it.
    dlg.EpisodeTable->sortByColumn(2, Qt::DescendingOrder);
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 0).data().toString(), QStringLiteral("New"));
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 10).data().toString(), QStringLiteral("anna"));
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 11).data().toString(), QStringLiteral("press shop told"));
    Clock::useSystemClock();
}

// The alarm list: rows newest first, the title's count, acknowledgement by
// button, double-click and key with a comment, rows leaving when over and
// acknowledged.
void TstMailWindows::alarmListPane()
{
    test::TestEnv env;
    AppShell shell(env.env());
    AlarmLog log(shell);
    AlarmEpisodes eps(shell, log);
    // The Gate row that stays listed after its end, until someone acknowledges it, is checked with
    // latching on.
    eps.setLatch(true);
    const QDateTime t0(QDate(2026, 12, 15), QTime(14, 0, 0));
    Clock::setNow(t0);
    QMainWindow window;
    window.resize(1280, 400);
    // The window owns the pane as its parent and is declared after eps, so the pane is destroyed
    // before the episodes it refers to.
    auto *pane = new AlarmListPane(eps, env.env(), &window);
    window.addDockWidget(Qt::BottomDockWidgetArea, pane);
    QStringList asked;
    QString answer = QStringLiteral("press shop told");
    bool accept = true;
    // Answers the comment question in place of a user: true accepts the text, false cancels. The
    // locals are captured by reference, so later steps steer the next answer by changing accept
    // and answer.
    pane->setCommentPrompt([&](const QString &what, QString *comment) {
        asked << what;
        *comment = answer;
        return accept;
    });
    QCOMPARE(pane->windowTitle(), QStringLiteral("Alarms"));
    QCOMPARE(pane->rowCount(), 0);

    const quint64 press = eps.raise(1, QStringLiteral("Press"), QStringLiteral("Hall B"), QStringLiteral("a@b.org"),
                                    t0, 93.4, 90, 3);
    Clock::setNow(t0.addSecs(65));
    // Raised without a mail address and without a setMail call; column 7 must then read "no
    // address" by itself.
    const quint64 gate = eps.raise(2, QStringLiteral("Gate"), QStringLiteral("North"), {}, t0.addSecs(65), 91, 90, 1);
    // Lifts the highest level of Press from 93.4 to 97.25, the value column 3 has to show.
    eps.level(1, 97.25);
    eps.setMail(press, QStringLiteral("sent"));
    Clock::setNow(t0.addSecs(125));
    QCOMPARE(pane->rowCount(), 2);
    QCOMPARE(pane->windowTitle(), QStringLiteral("Alarms (2 not acknowledged)"));
    QCOMPARE(pane->episodeAt(0), gate); // newest first
    QCOMPARE(pane->cellText(1, 0), QStringLiteral("Press"));
    QCOMPARE(pane->cellText(1, 1), QStringLiteral("Hall B"));
    QCOMPARE(pane->cellText(1, 2), QStringLiteral("14:00:00"));
    QCOMPARE(pane->cellText(1, 3), QLocale::system().toString(97.25, 'f', 1));
    QCOMPARE(pane->cellText(1, 5), QStringLiteral("90"));
    // Press is still active, so its duration runs up to the Clock: 125 seconds after t0.
    QCOMPARE(pane->cellText(1, 6), QStringLiteral("0:02:05"));
    QCOMPARE(pane->cellText(1, 7), QStringLiteral("sent"));
    QCOMPARE(pane->cellText(1, 8), QStringLiteral("Active"));
    QCOMPARE(pane->cellText(0, 7), QStringLiteral("no address"));
    eps.end(2, t0.addSecs(100));
    QCOMPARE(pane->cellText(0, 8), QStringLiteral("Over, not acknowledged"));
    // The duration stops at the end of the episode: 100 - 65 = 35 seconds, although the Clock
    // stands 60 seconds after the start.
    QCOMPARE(pane->cellText(0, 6), QStringLiteral("0:00:35"));
    window.show();
    test::QWidgetShot::save(&window, QStringLiteral("alarmlist"));

    // Nothing selected: the button does nothing. A cancelled comment
    // acknowledges nothing.
    QVERIFY(!pane->AcknowledgeButton->isEnabled());
    pane->AlarmTable->selectRow(0);
    QVERIFY(pane->AcknowledgeButton->isEnabled());
    accept = false;
    pane->AcknowledgeButton->click();
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked[0].contains(QStringLiteral("Gate")));
    // The question was asked once, yet both episodes still count as unacknowledged.
    QCOMPARE(eps.unacknowledgedCount(), 2);

    // Enter on the selected row: the Gate's alarm (over) leaves the list.
    accept = true;
    pane->AlarmTable->setFocus();
    QTest::keyClick(pane->AlarmTable, Qt::Key_Return);
    QCOMPARE(pane->rowCount(), 1);
    QCOMPARE(pane->windowTitle(), QStringLiteral("Alarms (1 not acknowledged)"));
    const QList<AlarmLog::Episode> lines = AlarmLog::read(log.path());
    // Press is still active and is not among the episodes read; only the finished Gate is.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].comment, QStringLiteral("press shop told"));
    QCOMPARE(lines[0].acknowledgedBy, AlarmEpisodes::osUserName());

    // A double-click on the active one: it stays, acknowledged.
    answer.clear();
    pane->AlarmTable->clearSelection();
    // Emitting the signal needs no screen position for the row. The selection was cleared, so the
    // row must come from the index, and the accepted empty comment still acknowledges.
    Q_EMIT pane->AlarmTable->doubleClicked(pane->AlarmTable->model()->index(0, 3));
    QCOMPARE(pane->rowCount(), 1);
    QCOMPARE(pane->cellText(0, 8), QStringLiteral("Active, acknowledged"));
    QCOMPARE(pane->windowTitle(), QStringLiteral("Alarms"));
    QVERIFY(!pane->AcknowledgeAllButton->isEnabled());
    // Already acknowledged, so its end alone takes the row off the list.
    eps.end(1, t0.addSecs(200));
    QCOMPARE(pane->rowCount(), 0);
    Clock::useSystemClock();
}

QTEST_MAIN(TstMailWindows)
#include "tst_mailwindows.moc"
