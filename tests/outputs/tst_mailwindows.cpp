#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "outputs/alarmlog.h"
#include "outputs/alarmmail.h"
#include "outputs/mailpassword.h"
#include "outputs/smtpmailer.h"
#include "outputs/ui/alarmlogdialog.h"
#include "outputs/ui/mailsettingsdialog.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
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
};

void TstMailWindows::mailSettingsDialog()
{
    qunsetenv(MailPassword::kEnvironmentVariable);
    test::TestEnv env;
    AppShell shell(env.env());
    shell.config().write(cfg::MailServer, QStringLiteral("smtp.site.org"));
    shell.config().write(cfg::MailSender, QStringLiteral("alarms@site.org"));
    SmtpMailer mailer;
    MailPassword password;
    AlarmLog log(shell);
    AlarmMail mail(shell, mailer, password, log);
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
    dlg.SecurityCombo->setCurrentIndex(1);
    dlg.accept();
    const MailSettings s = MailSettings::fromConfig(shell.config());
    QCOMPARE(s.server, QStringLiteral("mail.other.org"));
    QCOMPARE(s.port, 465);
    QCOMPARE(s.security, MailSettings::Security::Tls);

    // With the password from the environment, the field is not used.
    qputenv(MailPassword::kEnvironmentVariable, "x");
    MailSettingsDialog envDlg(shell.config(), password, mail);
    QVERIFY(!envDlg.PasswordEdit->isEnabled());
    qunsetenv(MailPassword::kEnvironmentVariable);
}

void TstMailWindows::alarmLogDialog()
{
    test::TestEnv env;
    AppShell shell(env.env());
    AlarmLog log(shell);
    const QDateTime t0(QDate(2026, 12, 10), QTime(8, 0, 0));
    struct Row { const char *device; int dayOffset; int secs; double highest; const char *mail; };
    const Row rows[] = {
        {"Gate north", 0, 65, 97.2, "sent"},
        {"Yard", 1, 12, 91.4, "no address"},
        {"Gate north", 3, 3600 + 125, 102.8, "failed: Login denied (server: 535 5.7.8 Authentication failed)"},
        {"Canteen", 4, 30, 93.0, "sent"},
    };
    for (const Row &r : rows) {
        const QDateTime s = t0.addDays(r.dayOffset);
        const quint64 id = log.begin(qHash(QByteArray(r.device)), QString::fromUtf8(r.device), s, r.highest, 90, 3);
        log.setMail(id, QString::fromUtf8(r.mail));
        log.end(id, s.addSecs(r.secs));
    }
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
    dlg.FromDateEdit->setDate(t0.date().addDays(2));
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 1);
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 4).data().toString(), QStringLiteral("1:02:05"));
    const QString out = env.dataFolder() + QStringLiteral("shown.csv");
    QString error;
    QVERIFY(dlg.exportTo(out, &error));
    const QList<AlarmLog::Episode> exported = AlarmLog::read(out);
    QCOMPARE(exported.size(), 1);
    QCOMPARE(exported[0].highest, 102.8);
    // Sorting by the highest level is numeric, not textual.
    dlg.DeviceCombo->setCurrentIndex(0);
    dlg.FromDateEdit->setDate(t0.date());
    dlg.EpisodeTable->sortByColumn(5, Qt::AscendingOrder);
    QCOMPARE(dlg.EpisodeTable->model()->index(0, 5).data().toString(), QStringLiteral("91.4"));
    QCOMPARE(dlg.EpisodeTable->model()->index(3, 5).data().toString(), QStringLiteral("102.8"));
    // A new episode shows up while the dialog is open.
    const quint64 id = log.begin(5, QStringLiteral("New"), t0.addDays(5), 95, 90, 3);
    log.setMail(id, QStringLiteral("sent"));
    log.end(id, t0.addDays(5).addSecs(5));
    QCOMPARE(dlg.EpisodeTable->model()->rowCount(), 5);
    Clock::useSystemClock();
}

QTEST_MAIN(TstMailWindows)
#include "tst_mailwindows.moc"
