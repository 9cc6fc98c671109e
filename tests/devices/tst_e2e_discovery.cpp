#include "base/clock.h"
#include "app/maincore.h"
#include "data/dayrecorder.h"
#include "devices/devicemanager.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace kelvora;

// A new sampler found at night: its configuration dialog waits for a person,
// the rest of the network does not.
class TestEndToEndDiscovery : public QObject
{
    Q_OBJECT

    // What happened while the configuration dialog was open.
    struct WhileOpen
    {
        int records = 0;         // measurement records taken from the line
        int dataLines = 0;       // DATA lines the TCP client received
        bool stored = true;      // every known sampler's records in its day set
        bool newClientGreeted = false;
        int sequenceState = -1;  // when the measurements had arrived
        int pcStarted = 0;
        bool timedOut = false;
    };

private Q_SLOTS:
    void cleanup() { Clock::useSystemClock(); }

    void newDeviceDialogLeavesTheNetworkRunning()
    {
        test::TestEnv te;
        Clock::setNow(QDateTime(QDate::currentDate(), QTime(12, 0)));
        QTemporaryDir links;
        const QString prefix = links.path() + "/tty";
        qputenv("KELVORA_PORT_PREFIX", prefix.toUtf8());
        te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=3\r\nServerPort=0\r\n");

        PtyPair pty;
        QVERIFY(pty.linkAs(prefix, 3));
        SimController::Options opt;
        opt.realTimers = false;
        opt.samplers = 4;
        opt.indicators = 0;
        SimController sim(pty.masterFd(), opt);

        // The device file knows the controller and three of the four samplers;
        // the first one answering a discovery is the new one.
        QByteArray rows;
        for (int i = 1; i < 4; ++i) {
            const SimController::Device &d = sim.devices()[i];
            rows += "<ROW Name=\"Sampler " + QByteArray::number(i) + "\" Type=\"1\" ShortAddress=\""
                    + QByteArray::number(d.shortAddress) + "\" LongAddress=\""
                    + QByteArray::number(static_cast<qint64>(d.longAddress))
                    + "\" AlarmLevelLow=\"60\" AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"1\"/>";
        }
        rows += "<ROW Name=\"CC\" Type=\"3\" ShortAddress=\"0\" LongAddress=\""
                + QByteArray::number(static_cast<qint64>(opt.controllerLongAddress)) + "\"/>";
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
                     + rows + "</ROWDATA></DATAPACKET>");
        sim.start(); // the controller reports itself

        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        QCOMPARE(core.panel().NumOfDevOnPanel(), 3);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, core.tcpServer().serverPort());
        QVERIFY(client.waitForConnected(5000));
        QByteArray lines;

        // The window's Timer1 drains the line; the platform never fires a
        // timer again while its handler runs, and neither does TTimer.
        auto pumpUntil = [&](auto done) {
            QDeadlineTimer deadline(10000);
            while (!done() && !deadline.hasExpired()) {
                core.link().Timer1.fire();
                QCoreApplication::processEvents();
                lines += client.readAll();
                if (!done())
                    QTest::qWait(1);
            }
            return done();
        };
        const SupervisionState &st = core.supervision().state();
        QVERIFY(pumpUntil([&] { return st.sequenceRunning; }));

        // The dialog runs its own event loop until the network has sent six
        // seconds of measurements and a new TCP client has been greeted.
        WhileOpen open;
        const qint64 newcomer = static_cast<qint64>(sim.devices()[0].longAddress);
        prompts.onConfig = [&](qint64) {
            const int before = core.intake().sampleCounter();
            QList<qint64> times;
            QTcpSocket late;
            late.connectToHost(QHostAddress::LocalHost, core.tcpServer().serverPort());
            QByteArray greeting;
            QEventLoop loop;
            QTimer timer1; // Timer1 as the platform runs it inside a modal dialog
            QObject::connect(&timer1, &QTimer::timeout, &loop, [&] {
                core.link().Timer1.fire();
                lines += client.readAll();
                greeting += late.readAll();
                open.dataLines = static_cast<int>(lines.count("DATA;"));
                open.records = core.intake().sampleCounter() - before;
                if (open.records < 4 * times.size())
                    return;
                if (times.size() < 6) {
                    Clock::advanceMSecs(1000);
                    times << sim.clockSecs();
                    sim.tick();
                    return;
                }
                // The supervision's timers go on: step 9, then "PC started".
                if (open.sequenceState < 0) {
                    open.sequenceState = st.sequenceState;
                    core.supervision().SystemStartUpTimer.fire();
                    core.supervision().SendPCStartedTimer.fire();
                }
                open.pcStarted = sim.pcStartedCount();
                if (open.dataLines >= 3 * 6 && greeting.startsWith("Kelvora ") && open.pcStarted > 0)
                    loop.quit();
            });
            QTimer::singleShot(5000, &loop, [&] {
                open.timedOut = true;
                if (open.sequenceState < 0)
                    open.sequenceState = st.sequenceState;
                loop.quit();
            });
            timer1.start(1);
            loop.exec();
            open.newClientGreeted = greeting.startsWith("Kelvora ");
            for (int p = 0; p < 3; ++p) {
                DayRecorder *r = core.intake().existingRecorder(p);
                for (qint64 t : times)
                    if (!r || r->manager().levelAt(QDateTime::fromSecsSinceEpoch(t)) <= 0.0f)
                        open.stored = false;
            }
        };

        // Reading the time back makes the sequence discover the network: the
        // answer names the new sampler.
        core.supervision().SystemStartUpTimer.fire();
        QVERIFY(pumpUntil([&] { return !prompts.configShown.isEmpty(); }));
        QCOMPARE(prompts.configShown, QList<qint64>{newcomer});

        QVERIFY2(!open.timedOut, qPrintable(QString("the network stood still while the dialog was open: %1 of 24 "
                                                    "records, %2 DATA lines, sequence state %3, %4 PC started")
                                                .arg(open.records)
                                                .arg(open.dataLines)
                                                .arg(open.sequenceState)
                                                .arg(open.pcStarted)));
        QCOMPARE(open.records, 4 * 6); // the newcomer's records arrive too, as unknown data
        QVERIFY(open.dataLines >= 3 * 6);
        QVERIFY(open.stored);
        QVERIFY(open.newClientGreeted);
        // The discovery answer moved the sequence on while the dialog was
        // open, and the supervision announced the PC.
        QCOMPARE(open.sequenceState, 9);
        QVERIFY(open.pcStarted > 0);

        // After the dialog the newcomer has its place and its measurements.
        QCOMPARE(core.panel().NumOfDevOnPanel(), 4);
        QCOMPARE(core.panel().place(3)->longAddress, newcomer);
        sim.tick();
        QVERIFY(pumpUntil([&] { return core.intake().existingRecorder(3) != nullptr; }));

        // The status bar's link field tells the same story.
        const QString expected = "Controller " + prefix + "3 \u00B7 connected \u00B7 4 of 4 samplers live"
                                 " \u00B7 1 TCP client";
        // The late client has closed: the server notices when the network's
        // next lines cannot reach it.
        for (int s = 0; s < 10 && core.linkStatus().text() != expected; ++s) {
            const int before = core.intake().sampleCounter();
            Clock::advanceMSecs(1000);
            sim.tick();
            pumpUntil([&] { return core.intake().sampleCounter() >= before + 4; });
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
        QCOMPARE(core.linkStatus().text(), expected);
        core.shutDown();
    }
};

QTEST_GUILESS_MAIN(TestEndToEndDiscovery)
#include "tst_e2e_discovery.moc"
