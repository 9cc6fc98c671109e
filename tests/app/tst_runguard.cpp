// What keeps a running program from harm by its surroundings: one copy per
// data folder, the limit on open files, a data folder that cannot be
// written, and an end that cannot save everything.
#include "app/maincore.h"
#include "base/appshell.h"
#include "base/descriptorlimit.h"
#include "base/instancelock.h"
#include "data/asdataset.h"
#include "data/assample.h"
#include "devices/devicefile.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <vector>

using namespace kelvora;

namespace {

QProcessEnvironment programEnvironment(const test::TestEnv &te)
{
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("APPDATA", te.appData());
    penv.insert("TZ", "UTC");
    penv.remove("DISPLAY");
    penv.remove("WAYLAND_DISPLAY");
    return penv;
}

// Waits for the process and gives its exit status; -1 when it crashed or
// did not end in time.
int finished(QProcess &p, int ms = 30000)
{
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The soft limit on open files, put back when the scope ends.
class SoftLimitScope
{
public:
    SoftLimitScope() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~SoftLimitScope() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool set(rlim_t soft)
    {
        rlimit l = m_saved;
        l.rlim_cur = std::min(soft, m_saved.rlim_max);
        return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
    }
    rlim_t hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
};

} // namespace

class TestRunGuard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_links;

private Q_SLOTS:
    void initTestCase()
    {
        // No serial port exists under this prefix.
        qputenv("KELVORA_PORT_PREFIX", (m_links.path() + "/tty").toUtf8());
    }

    // A second copy on a data folder that a copy runs on says which process
    // that is and ends at once, with a non-zero status, before it opens a
    // port or writes a line to the log; an export, which only reads, runs.
    void secondCopyEnds()
    {
        test::TestEnv te(QStringLiteral("kelvora"));
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        InstanceLock first;
        QVERIFY(first.acquire(te.dataFolder()));
        QVERIFY(first.isHeld());

        for (const QStringList &args : {QStringList{"--headless"}, QStringList{"--headless", "--stats"}}) {
            QProcess p;
            p.setProcessEnvironment(programEnvironment(te));
            p.start(QStringLiteral(KELVORA_EXECUTABLE), args);
            QCOMPARE(finished(p), 3);
            // One line of its own; what the toolkit says of its runtime
            // folder (a service has none) is not the program's.
            QStringList lines = QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'));
            lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("QStandardPaths:")); });
            const QString err = lines.join(QLatin1Char('\n'));
            QVERIFY2(err.startsWith("kelvora: another Kelvora runs on the data folder " + te.dataFolder()),
                     qPrintable(err));
            QVERIFY2(err.contains(QStringLiteral("process %1 (").arg(QCoreApplication::applicationPid())),
                     qPrintable(err));
            QCOMPARE(err.count('\n'), 1);
        }
        QVERIFY(!QFile::exists(te.dataFolder() + "KVRLog.txt"));
        QVERIFY(!QFile::exists(te.dataFolder() + "KVRJournal.dat"));

        // The export only reads, and runs beside the running copy.
        DeviceFile::Row row;
        row.name = QStringLiteral("Hall");
        row.type = 1;
        row.longAddress = 0x0013A20040A1B2C3LL;
        bool ok = false;
        te.writeFile("KVRDeviceData.xml", DeviceFile::serialize({row}, &ok));
        QVERIFY(ok);
        const QDate day(2026, 12, 14);
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        const QString key = dayKey(row.longAddress, day);
        TASDataSet set(key, te.dataFolder() + "AudioSamplerData/KVR" + key + ".dat");
        set.store(10, 50.0f, 0, 70.0f, 0, 0, 0);
        QVERIFY(set.save());
        QProcess e;
        e.setProcessEnvironment(programEnvironment(te));
        e.start(QStringLiteral(KELVORA_EXECUTABLE),
                {"--export", "Hall", "--date", "2026-12-14", "--output", te.appData() + "/hall.csv"});
        QCOMPARE(finished(e), 0);
    }

    // The lock of a copy that died (its process is gone) is taken over.
    void lockOfADeadCopyIsTakenOver()
    {
        test::TestEnv te;
        // A lock file as a killed copy leaves it: a process number that runs
        // nothing.
        const pid_t deadPid = ::fork();
        if (deadPid == 0)
            ::_exit(0);
        QVERIFY(deadPid > 0);
        QCOMPARE(::waitpid(deadPid, nullptr, 0), deadPid);
        te.writeFile(InstanceLock::fileName(),
                     QByteArray::number(deadPid) + "\nkelvora\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        InstanceLock lock;
        QVERIFY2(lock.acquire(te.dataFolder()), qPrintable(lock.holder()));
        InstanceLock second;
        QVERIFY(!second.acquire(te.dataFolder()));
        QVERIFY(second.heldByAnother());
        QVERIFY(second.holder().startsWith(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())));
    }

    // At start the soft limit on open files goes up to the hard limit, and
    // the TCP clients are kept below it with a reserve for the rest.
    void descriptorLimitRaisedAndClientsCapped()
    {
        SoftLimitScope limit;
        QVERIFY(limit.set(256));
        QCOMPARE(fdlimit::current(), 256);
        test::TestEnv te;
        const int wanted = static_cast<int>(std::min<rlim_t>(limit.hard(), 1 << 29)) + 1000;
        te.writeFile("Kelvora.ini",
                     QStringLiteral("[Communication]\r\nServerPort=0\r\nMaxTcpClients=%1\r\n").arg(wanted).toUtf8());
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        QCOMPARE(static_cast<rlim_t>(fdlimit::current()), limit.hard());
        const int hard = fdlimit::current();
        QCOMPARE(core.tcpServer().maxClients(), hard - fdlimit::reserveFor(hard));
        QVERIFY(core.tcpServer().maxClients() < hard);
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY2(log.contains(QStringLiteral("MaxTcpClients %1 does not fit the limit on open files (%2, of which")
                                  .arg(wanted)
                                  .arg(hard)
                                  .toUtf8()),
                 log.constData());
        core.shutDown();
        QVERIFY(core.exitProblem().isEmpty());
        QCOMPARE(fdlimit::tcpClientCap(1024, 64), 64);
        QCOMPARE(fdlimit::tcpClientCap(1024, 5000), 1024 - 256);
        QCOMPARE(fdlimit::tcpClientCap(-1, 5000), 5000);
        QCOMPARE(fdlimit::tcpClientCap(40, 5000), 1);
    }

    // With every descriptor taken, a line still reaches the event log.
    void eventLogWritableWithoutDescriptors()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        shell.WriteLog(QStringLiteral("before"));
        SoftLimitScope limit;
        QVERIFY(limit.set(128));
        std::vector<int> taken;
        for (int i = 0; i < 256; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            taken.push_back(fd);
        }
        QCOMPARE(::open("/dev/null", O_RDONLY), -1);
        QCOMPARE(errno, EMFILE);
        shell.WriteLog(QStringLiteral("while every descriptor is taken"));
        shell.WriteLog(QStringLiteral("and once more"));
        for (int fd : taken)
            ::close(fd);
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY2(log.contains(": while every descriptor is taken\r\n"), log.constData());
        QVERIFY2(log.contains(": and once more\r\n"), log.constData());
    }

    // Killed by SIGTERM while the day files cannot be written (a file-size
    // limit well below a day file's size, as a full disk would do it): the
    // program says how many seconds were not saved and where they are kept,
    // names the system's reason for each day file, and ends with a
    // non-zero status.
    void endWithoutSavingIsNoSuccess()
    {
        test::TestEnv te(QStringLiteral("kelvora"));
        const QString demoFolder = te.appData() + "/kelvora-demo/";
        QProcess p;
        p.setProcessEnvironment(programEnvironment(te));
        p.setChildProcessModifier([] {
            rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 512 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        });
        p.start(QStringLiteral(KELVORA_EXECUTABLE), {"--headless", "--demo", "--demo-history", "0"});
        QVERIFY(p.waitForStarted());
        // Seconds stored: the journal holds them.
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo(demoFolder + "KVRJournal.dat").size() < 16 + 10 * 36 && waited.elapsed() < 90000)
            QTest::qWait(200);
        QVERIFY2(QFileInfo(demoFolder + "KVRJournal.dat").size() >= 16 + 10 * 36,
                 p.readAllStandardError().constData());
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QCOMPARE(finished(p), 4);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains(QRegularExpression(
                     "kelvora: Not everything was saved: [0-9]+ seconds not in their day files in .* are kept in the "
                     "journal " + QRegularExpression::escape(demoFolder + "KVRJournal.dat")
                     + " and reach their day files at the next start\n")),
                 qPrintable(err));
        const QString log = QString::fromUtf8(te.readFile("../kelvora-demo/KVRLog.txt"));
        QVERIFY2(log.contains(QRegularExpression(R"(Day file .*AudioSamplerData/KVR[0-9-]+\.dat not saved: File too large \(EFBIG\))")),
                 qPrintable(log));
        QVERIFY(!log.contains("Unknown error"));
    }

    // A data folder on a read-only disk is said at start, with the reason.
    void readOnlyDataFolderSaidAtStart()
    {
        test::TestEnv te(QStringLiteral("kelvora"));
        QTemporaryDir mountPoint;
        const QByteArray where = QFile::encodeName(mountPoint.path());
        if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("no tmpfs can be mounted here");
        auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
        QVERIFY(QDir().mkpath(mountPoint.path() + "/kelvora/AudioSamplerData"));
        QFile ini(mountPoint.path() + "/kelvora/Kelvora.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Communication]\r\nServerPort=0\r\n");
        ini.close();
        QCOMPARE(::mount("tmpfs", where.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
        QProcess p;
        QProcessEnvironment penv = programEnvironment(te);
        penv.insert("APPDATA", mountPoint.path());
        p.setProcessEnvironment(penv);
        p.start(QStringLiteral(KELVORA_EXECUTABLE), {"--headless"});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QElapsedTimer waited;
        waited.start();
        while (!err.contains("kelvora: headless, data folder") && waited.elapsed() < 30000) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        finished(p);
        err += p.readAllStandardError();
        QVERIFY2(err.contains("Data folder cannot be written (Read-only file system (EROFS)); no measurement can be "
                              "stored until it can: "
                              + QFile::encodeName(mountPoint.path()) + "/kelvora/"),
                 err.constData());
    }

    // KELVORA_BENCH_CLOCK_START: the first start runs from the moment
    // named; a restart with the same value goes on from where that clock
    // stands (here two days later), instead of repeating its seconds.
    void benchClockContinuesAfterARestart()
    {
        test::TestEnv te(QStringLiteral("kelvora"));
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        const QString value = QStringLiteral("2026-12-14T12:00:00");
        auto runOnce = [&] {
            QProcess p;
            QProcessEnvironment penv = programEnvironment(te);
            penv.insert("KELVORA_BENCH_CLOCK_START", value);
            p.setProcessEnvironment(penv);
            p.start(QStringLiteral(KELVORA_EXECUTABLE), {"--headless"});
            QByteArray err;
            QElapsedTimer waited;
            waited.start();
            while (!err.contains("kelvora: headless, data folder") && waited.elapsed() < 30000) {
                p.waitForReadyRead(200);
                err += p.readAllStandardError();
            }
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            return finished(p);
        };
        const QLocale loc = QLocale::system();
        const QString format = loc.dateFormat(QLocale::ShortFormat);

        QCOMPARE(runOnce(), 0);
        const QList<QByteArray> anchor = te.readFile("KVRBenchClock.txt").split('\n');
        QCOMPARE(anchor.value(0), value.toUtf8());
        QVERIFY(qAbs(anchor.value(1).toLongLong() - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QVERIFY(te.readFile("KVRLog.txt").startsWith(loc.toString(QDate(2026, 12, 14), format).toUtf8() + ' '));

        // The first start was two days ago (of real time): the clock of a
        // start now stands two days after the moment named.
        te.writeFile("KVRBenchClock.txt",
                     value.toUtf8() + '\n'
                         + QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 2 * 86400 * 1000LL) + '\n');
        QVERIFY(QFile::remove(te.dataFolder() + "KVRLog.txt"));
        QCOMPARE(runOnce(), 0);
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY2(log.startsWith(loc.toString(QDate(2026, 12, 16), format).toUtf8() + ' '), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestRunGuard)
#include "tst_runguard.moc"
