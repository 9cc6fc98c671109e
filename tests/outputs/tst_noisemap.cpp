/*
 * Tests the launcher that runs the noise map as a separate process, using a small program that
 * writes a line to a log when it starts and when it is terminated. Before each test, init puts a
 * fresh copy of that program in a temporary folder and passes the log path through the
 * environment; cleanup removes the folder. The processes run on their own time, so the tests poll
 * the log and count its lines to prove how many copies were started or ended.
 */
#include "base/appshell.h"
#include "outputs/noisemaplauncher.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

using namespace kelvora;

class TstNoiseMap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startsOnceAndClosesOnExit();
    void startsAnewAfterTheUserClosedIt();
    void handStartedCopyIsLeftAlone();
    void missingProgram();
    void defaultIsBesideTheExecutable();
    void secretsStayWithKelvora();

private:
    QStringList logLines() const;
    QTemporaryDir *m_dir = nullptr;
    QString m_program;
    QString m_log;
};

void TstNoiseMap::init()
{
    m_dir = new QTemporaryDir;
    m_program = m_dir->filePath(QStringLiteral("Kelvora_map"));
    // QFile::copy does not overwrite an existing file; the new folder made for each test keeps the
    // target free.
    QVERIFY(QFile::copy(QStringLiteral(KELVORA_MAP_STANDIN), m_program));
    // Sets the execute bit explicitly, so starting the copy does not depend on the permissions of
    // the source file.
    QFile::setPermissions(m_program, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    m_log = m_dir->filePath(QStringLiteral("standin.log"));
    qputenv("KELVORA_STANDIN_LOG", m_log.toLocal8Bit());
}

void TstNoiseMap::cleanup()
{
    // Deleting the QTemporaryDir also deletes the folder with the program copy and the log, so the
    // next test counts its lines from zero.
    delete m_dir;
    m_dir = nullptr;
}

// Reads the whole file anew on each call, which lets the QTRY macros poll it. A log not yet
// written gives an empty list, and skipping empty parts drops the piece after the last newline, so
// the size equals the number of lines written.
QStringList TstNoiseMap::logLines() const
{
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TstNoiseMap::startsOnceAndClosesOnExit()
{
    test::TestEnv env;
    AppShell shell(env.env());
    NoiseMapLauncher launcher(shell);
    launcher.setProgram(m_program);
    launcher.setArguments({QStringLiteral("--data-folder"), env.dataFolder(), QStringLiteral("--port"),
                           QStringLiteral("6001")});
    QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::Started);
    // Started comes back before the new process has necessarily written its line, hence the
    // polling.
    QTRY_COMPARE(logLines().size(), 1);
    QCOMPARE(logLines().at(0), QStringLiteral("start --data-folder ") + env.dataFolder() + QStringLiteral(" --port 6001"));
    QVERIFY(launcher.isRunning());
    // Chosen again while it runs: no second copy.
    QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::AlreadyRunning);
    launcher.CloseNoiseMap();
    // value(1) gives an empty string while the second line is missing, where at(1) would be out of
    // range.
    QTRY_COMPARE(logLines().value(1), QStringLiteral("terminated"));
    QTRY_VERIFY(!launcher.isRunning());
    // One start and one termination: the second ShowNoiseMap left no trace in the log.
    QCOMPARE(logLines().size(), 2);
}

// The map runs with Kelvora's environment, without the passwords and
// tokens Kelvora takes from it.
void TstNoiseMap::secretsStayWithKelvora()
{
    const QString envLog = m_dir->filePath(QStringLiteral("standin.env"));
    const QList<QByteArray> secrets = {"KELVORA_SMTP_PASSWORD", "KELVORA_MQTT_PASSWORD", "KELVORA_WEB_TOKEN",
                                       "KELVORA_FUTURE_SECRET"};
    for (const QByteArray &name : secrets)
        qputenv(name.constData(), "hunter2");
    qputenv("KELVORA_STANDIN_ENV_LOG", envLog.toLocal8Bit());
    qputenv("KELVORA_PORT_PREFIX", "/dev/ttyKV");
    // A failing QVERIFY or QCOMPARE returns from the function at once. The guard removes the
    // variables even then, so they do not reach later tests.
    auto restore = qScopeGuard([&] {
        for (const QByteArray &name : secrets)
            qunsetenv(name.constData());
        qunsetenv("KELVORA_STANDIN_ENV_LOG");
        qunsetenv("KELVORA_PORT_PREFIX");
    });
    test::TestEnv env;
    AppShell shell(env.env());
    NoiseMapLauncher launcher(shell);
    launcher.setProgram(m_program);
    QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::Started);
    QTRY_COMPARE(logLines().size(), 1);
    QFile f(envLog);
    QTRY_VERIFY(QFileInfo::exists(envLog));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray seen = f.readAll();
    // Looks for the value under any name; the loop below looks for the names, which also catches a
    // variable passed on with an empty value.
    QVERIFY(!seen.contains("hunter2"));
    for (const QByteArray &name : secrets)
        QVERIFY2(!seen.contains(name + '='), name.constData());
    // The rest of the environment is passed on.
    QVERIFY(seen.contains("KELVORA_PORT_PREFIX=/dev/ttyKV\n"));
    QVERIFY(seen.contains("KELVORA_STANDIN_LOG="));
    launcher.CloseNoiseMap();
    QTRY_COMPARE(logLines().value(1), QStringLiteral("terminated"));
}

void TstNoiseMap::startsAnewAfterTheUserClosedIt()
{
    test::TestEnv env;
    AppShell shell(env.env());
    NoiseMapLauncher launcher(shell);
    launcher.setProgram(m_program);
    QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::Started);
    // Kept because processId() refers to the new process after the second start.
    const qint64 first = launcher.processId();
    QTRY_COMPARE(logLines().size(), 1);
    ::kill(static_cast<pid_t>(first), SIGTERM); // the user closes it
    QTRY_VERIFY(!launcher.isRunning());
    QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::Started);
    QVERIFY(launcher.processId() != first);
    // Start, termination and second start make three lines; closing adds the fourth.
    QTRY_COMPARE(logLines().size(), 3);
    launcher.CloseNoiseMap();
    QTRY_COMPARE(logLines().size(), 4);
}

void TstNoiseMap::handStartedCopyIsLeftAlone()
{
    QProcess byHand;
    // Inherits the test's environment and so writes to the same log. Waiting for its line first
    // keeps the counts below unambiguous.
    byHand.start(m_program, {});
    QVERIFY(byHand.waitForStarted());
    QTRY_COMPARE(logLines().size(), 1);
    {
        // The inner block destroys the launcher before byHand is checked, so its destructor is
        // covered as well as CloseNoiseMap.
        test::TestEnv env;
        AppShell shell(env.env());
        NoiseMapLauncher launcher(shell);
        launcher.setProgram(m_program);
        QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::Started); // a second copy
        QTRY_COMPARE(logLines().size(), 2);
        launcher.CloseNoiseMap();
        // Two starts and a single termination: only the launcher's own copy was told to end.
        QTRY_COMPARE(logLines().size(), 3);
    }
    QCOMPARE(byHand.state(), QProcess::Running);
    byHand.terminate();
    // Waits for the end, so the QProcess is not destroyed while its program still runs.
    QVERIFY(byHand.waitForFinished(10000));
}

void TstNoiseMap::missingProgram()
{
    test::TestEnv env;
    AppShell shell(env.env());
    NoiseMapLauncher launcher(shell);
    launcher.setProgram(m_dir->filePath(QStringLiteral("no/Kelvora_map")));
    QSignalSpy failed(&launcher, &NoiseMapLauncher::startFailed);
    QCOMPARE(launcher.ShowNoiseMap(), NoiseMapLauncher::Result::Failed);
    // Checked without polling: the signal must have been emitted, exactly once, by the time
    // ShowNoiseMap returns.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("The noise application failed to start... Has it been uninstalled?"));
    QVERIFY(!launcher.isRunning());
    launcher.CloseNoiseMap(); // nothing started: nothing happens
}

void TstNoiseMap::defaultIsBesideTheExecutable()
{
    // Never the working folder: a file planted there must not run.
    QCOMPARE(QFileInfo(NoiseMapLauncher::defaultProgram()).absolutePath(), QCoreApplication::applicationDirPath());
    QCOMPARE(QFileInfo(NoiseMapLauncher::defaultProgram()).fileName(), QStringLiteral("Kelvora_map"));
}

// No widgets are used, so a QCoreApplication is enough; it provides the event loop for QProcess
// and the path from applicationDirPath().
QTEST_GUILESS_MAIN(TstNoiseMap)
#include "tst_noisemap.moc"
