// kill -9 of the real program while it records the simulated network: every
// sample it had accepted and journaled is in the day files after a restart.
#include "base/datetimetext.h"
#include "app/maincore.h"
#include "data/daysetcache.h"
#include "data/samplejournal.h"
#include "devices/longaddress.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using namespace kelvora;

namespace {

struct Seen
{
    QString level;       // "%.1f" as the DATA line gives it
    qint64 receivedMs = 0;
    bool journaled = false;
};

// "<long address text>;<time text>" as a DATA line names a sample.
QString keyOf(qint64 longAddress, const QDateTime &time)
{
    return FormatLongAddress(longAddress) + QLatin1Char(';') + dateTimeText(time);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestEndToEndJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedProgramLosesNothingJournaled()
    {
        test::TestEnv te;
        const AppEnvironment demo = AppEnvironment::forProgram(QStringLiteral("kelvora-demo"));
        const quint16 port = freePort();
        {
            QFile ini(demo.configPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[Communication]\r\nServerPort=" + QByteArray::number(port) + "\r\n");
        }
        const QString journal = demo.dataFolder + SampleJournal::fileName();

        QProcess kelvora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", te.appData());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QDir().mkpath(te.appData() + "/tmp");
        env.insert("TMPDIR", te.appData() + "/tmp"); // the demo's pseudo-terminal links
        kelvora.setProcessEnvironment(env);
        kelvora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No week of history: the seconds checked here are live ones that no
        // write-back has reached yet.
        kelvora.start(QStringLiteral(KELVORA_EXECUTABLE), {"--demo", "--demo-history", "0"});
        QVERIFY2(kelvora.waitForStarted(10000), qPrintable(kelvora.errorString()));

        QTcpSocket client;
        QDeadlineTimer connectBy(30000);
        while (client.state() != QAbstractSocket::ConnectedState && !connectBy.hasExpired()) {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, port);
            if (!client.waitForConnected(200))
                QTest::qWait(100);
        }
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

        // Read what the program sent and what its journal holds until at
        // least 12 live samples were both sent and journaled, and every
        // sample sent so far is in the journal; then kill it.
        QHash<QString, Seen> sent;
        QElapsedTimer clock;
        clock.start();
        qint64 maxLagMs = 0; // from a DATA line to its entry on disk
        QByteArray buffer;
        QList<SampleJournal::Entry> entries;
        auto readLines = [&] {
            client.waitForReadyRead(50);
            buffer += client.readAll();
            int eol;
            while ((eol = buffer.indexOf("\r\n")) >= 0) {
                const QList<QByteArray> f = buffer.left(eol).split(';');
                buffer.remove(0, eol + 2);
                if (f.size() == 5 && f[0] == "DATA")
                    sent.insert(QString::fromLatin1(f[2] + ';' + f[1]),
                                Seen{QString::fromLatin1(f[3]), clock.elapsed(), false});
            }
        };
        auto everySentIsJournaled = [&] {
            entries = SampleJournal::readEntries(journal);
            for (const SampleJournal::Entry &e : std::as_const(entries)) {
                const auto it = sent.find(keyOf(e.longAddress, timeOfSecond(e.day, e.second)));
                if (it != sent.end() && !it->journaled
                    && it->level == QString::asprintf("%.1f", double(e.record.LAeq))) {
                    it->journaled = true;
                    maxLagMs = std::max(maxLagMs, clock.elapsed() - it->receivedMs);
                }
            }
            int journaled = 0;
            for (const Seen &s : std::as_const(sent))
                journaled += s.journaled;
            return journaled >= 12 && journaled == sent.size();
        };
        QDeadlineTimer deadline(60000);
        bool ready = false;
        while (!deadline.hasExpired() && !(ready = everySentIsJournaled()))
            readLines();
        QVERIFY2(ready, qPrintable(QStringLiteral("%1 samples sent").arg(sent.size())));
        qInfo("%d samples sent and journaled; at most %lld ms from a DATA line to the journal on disk",
              int(sent.size()), maxLagMs);
        kelvora.kill();
        QVERIFY(kelvora.waitForFinished(10000));
        QCOMPARE(kelvora.exitStatus(), QProcess::CrashExit);

        // The program died before any write-back: without the journal these
        // seconds would be lost.
        entries = SampleJournal::readEntries(journal);
        QVERIFY(entries.size() >= 12);
        const DaySetCache days(demo.dataFolder + "AudioSamplerData");
        auto inDayFile = [&](const SampleJournal::Entry &e) {
            QFile f(days.pathOf(dayKey(e.longAddress, e.day)));
            if (!f.open(QIODevice::ReadOnly) || !f.seek(16LL * e.second))
                return false;
            return f.read(16) == QByteArray(reinterpret_cast<const char *>(&e.record), 16);
        };
        int onDiskBefore = 0;
        for (const SampleJournal::Entry &e : std::as_const(entries))
            onDiskBefore += inDayFile(e);
        QVERIFY(onDiskBefore < entries.size());

        // The next start replays the journal before anything else.
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(demo, prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        QCOMPARE(core.journal().lastReplay().entries, entries.size());
        QVERIFY(core.journal().lastReplay().saved);
        for (const SampleJournal::Entry &e : std::as_const(entries))
            QVERIFY2(inDayFile(e), qPrintable(keyOf(e.longAddress, timeOfSecond(e.day, e.second))));
        QCOMPARE(QFileInfo(journal).size(), SampleJournal::kHeaderSize);
        core.shutDown();
    }
};

QTEST_GUILESS_MAIN(TestEndToEndJournal)
#include "tst_e2e_journal.moc"
