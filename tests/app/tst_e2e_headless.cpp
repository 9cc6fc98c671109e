// The real program with --headless, no display at all, against a simulated
// network on a pseudo-terminal: it registers the devices it finds, stores
// and serves measurements, and ends cleanly on SIGTERM.
#include "base/appenvironment.h"
#include "base/ttimer.h"
#include "devices/longaddress.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/testenv.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace kelvora;

namespace {
// Port 0 lets the system pick an unused port. The probe closes when the function returns, so the
// child can listen on that number; it must be known before the child starts because it goes into
// its ini file.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class TestEndToEndHeadless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The simulated network lives in this process and the program in a child, so the long waits
    // here use QTest::qWait to keep the event loop running.
    void headlessRunRegistersStoresServesAndEnds()
    {
        test::TestEnv te;
        // The ini file is written, and the log, device file and day files are read, through these
        // paths, so they must name the folder the child works out from APPDATA.
        const AppEnvironment env = AppEnvironment::forProgram(QStringLiteral("kelvora"));
        QDir().mkpath(env.dataFolder);
        const quint16 port = freePort();
        {
            // The block closes the file, which flushes it to disk before the child reads it.
            QFile ini(env.configPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[Communication]\r\nComPort=1\r\nServerPort=" + QByteArray::number(port) + "\r\n");
        }
        // No device file: every device the network reports is new.
        const QString prefix = te.appData() + QStringLiteral("/tty");
        // Declared before the simulator, which works on its master descriptor, so it is destroyed
        // after it.
        PtyPair pty;
        QVERIFY(pty.isOpen());
        QVERIFY(pty.linkAs(prefix, 1));
        SimController::Options opt;
        opt.samplers = 2;
        opt.indicators = 0;
        opt.seed = 7;
        SimController sim(pty.masterFd(), opt);
        sim.start();

        QProcess kelvora;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("APPDATA", te.appData());
        penv.insert("KELVORA_PORT_PREFIX", prefix);
        // Without a display or an inherited platform choice, the child can only come up if
        // --headless needs none.
        penv.remove("DISPLAY");
        penv.remove("WAYLAND_DISPLAY");
        penv.remove("QT_QPA_PLATFORM");
        kelvora.setProcessEnvironment(penv);
        kelvora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kelvora.start(QStringLiteral(KELVORA_EXECUTABLE), {"--headless"});
        QVERIFY2(kelvora.waitForStarted(10000), qPrintable(kelvora.errorString()));

        // DATA lines from every sampler on the data server.
        QTcpSocket client;
        QDeadlineTimer connectBy(30000);
        // The server listens only some time after the child starts, so refused attempts are
        // repeated. abort() returns the socket to the unconnected state that connectToHost()
        // needs.
        while (client.state() != QAbstractSocket::ConnectedState && !connectBy.hasExpired()) {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, port);
            if (!client.waitForConnected(200))
                QTest::qWait(100);
        }
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        QSet<QByteArray> samplersSeen;
        QByteArray buffer;
        QDeadlineTimer dataBy(90000);
        while (samplersSeen.size() < opt.samplers && !dataBy.hasExpired()) {
            // The simulated network runs on this event loop, its clock
            // driven along with real time.
            QTest::qWait(50);
            TTimer::advanceManual(50);
            buffer += client.readAll();
            int eol;
            // A read can end in the middle of a line. Only text up to a line end is taken out; the
            // rest waits in the buffer for the next read.
            while ((eol = buffer.indexOf("\r\n")) >= 0) {
                const QList<QByteArray> f = buffer.left(eol).split(';');
                buffer.remove(0, eol + 2);
                // The third field tells the samplers apart. Being a set, it counts a sampler once
                // however many lines it sends.
                if (f.size() == 5 && f[0] == "DATA")
                    samplersSeen.insert(f[2]);
            }
        }
        // The details are printed before the comparison below, because a failing QCOMPARE leaves
        // the function at once.
        if (samplersSeen.size() < opt.samplers) {
            QFile log(env.dataFolder + QStringLiteral("KVRLog.txt"));
            if (log.open(QIODevice::ReadOnly))
                qWarning("event log:\n%s", log.readAll().right(4000).constData());
            qWarning("day files: %s; bytes left unparsed from the server: %d",
                     qPrintable(QDir(env.dataFolder + QStringLiteral("AudioSamplerData")).entryList(QDir::Files).join(' ')),
                     int(buffer.size()));
            qWarning("first bytes: %s", buffer.left(300).constData());
            kelvora.kill();
            kelvora.waitForFinished(5000);
        }
        QCOMPARE(int(samplersSeen.size()), opt.samplers);

        // Every device was registered and saved at once, without a window.
        QFile deviceFile(env.dataFolder + QStringLiteral("KVRDeviceData.xml"));
        // Read while the child is still running, so a save made at shutdown cannot satisfy this
        // check.
        QVERIFY(deviceFile.open(QIODevice::ReadOnly));
        const QByteArray rows = deviceFile.readAll();
        for (const SimController::Device &d : sim.devices())
            QVERIFY2(rows.contains("LongAddress=\"" + QByteArray::number(static_cast<qint64>(d.longAddress)) + '"'),
                     qPrintable(FormatLongAddress(static_cast<qint64>(d.longAddress))));

        kelvora.terminate(); // SIGTERM
        QDeadlineTimer endBy(30000);
        while (kelvora.state() != QProcess::NotRunning && !endBy.hasExpired())
            QTest::qWait(50);
        QCOMPARE(kelvora.state(), QProcess::NotRunning);
        // A process that SIGTERM kills outright is reported as CrashExit, so a normal exit with
        // code 0 shows that the program handled the signal itself.
        QCOMPARE(kelvora.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelvora.exitCode(), 0);

        // Each sampler's day is in its day file, whole.
        const QStringList days = QDir(env.dataFolder + QStringLiteral("AudioSamplerData"))
                                     .entryList({QStringLiteral("*.dat")}, QDir::Files);
        QCOMPARE(days.size(), opt.samplers);
        // The same size is expected of each file, although the run measured only a small part of
        // the day.
        for (const QString &d : days)
            QCOMPARE(QFileInfo(env.dataFolder + QStringLiteral("AudioSamplerData/") + d).size(), 1382400);
        // Read after the child has ended, so that the line written for SIGTERM, signal 15, is
        // already there.
        QFile log(env.dataFolder + QStringLiteral("KVRLog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll();
        QVERIFY(logText.contains("registered without a name and saved to the device file"));
        QVERIFY(logText.contains("Headless: signal 15, saving and ending"));
    }
};

QTEST_GUILESS_MAIN(TestEndToEndHeadless)
#include "tst_e2e_headless.moc"
