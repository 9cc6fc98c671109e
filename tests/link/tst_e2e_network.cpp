#include "base/clock.h"
#include "base/inifile.h"
#include "app/maincore.h"
#include "data/daysetcache.h"
#include "devices/devicemanager.h"
#include "app/demonetwork.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QTcpSocket>
#include <QtTest>

using namespace kelvora;

class TestEndToEndNetwork : public QObject
{
    Q_OBJECT

    // Moves bytes until the condition holds (the line is served by threads).
    template <typename F>
    static bool pumpUntil(MainCore &core, F done)
    {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            core.link().Timer1Timer();
            QCoreApplication::processEvents();
            if (!done())
                QTest::qWait(1);
        }
        return done();
    }

private Q_SLOTS:
    void startSequenceDataAndReconnect()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        DemoNetwork demo;
        demo.setHistoryDays(0); // live records only: the test counts them
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();

        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        ftdi.devices = {{"CC1", "Com Controller", 1, {}}};
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        QCOMPARE(core.panel().NumOfDevOnPanel(), 4);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, core.tcpServer().serverPort());
        QVERIFY(client.waitForConnected(5000));

        // The controller's own report starts the sequence: time set, time read.
        const SupervisionState &st = core.supervision().state();
        QVERIFY(pumpUntil(core, [&] { return st.sequenceRunning; }));
        QCOMPARE(st.sequenceState, 2);
        core.supervision().SystemStartUpTimer.fire(); // GetTime; the answer runs the discovery
        QVERIFY(pumpUntil(core, [&] { return st.sequenceState == 9; }));
        core.supervision().SystemStartUpTimer.fire(); // step 9
        QCOMPARE(st.sequenceState, 6);
        // Four samplers to bind, seven registry devices for each threshold.
        for (int tick = 0; tick < 5 + 8 + 8; ++tick) {
            core.supervision().SystemStartUpTimer.fire();
            QVERIFY(pumpUntil(core, [&] { return true; }));
        }
        QVERIFY(pumpUntil(core, [&] {
            return sim.devices()[0].boundTo == sim.devices()[4].shortAddress
                   && sim.devices()[4].config.value(33) == 800 && sim.devices()[5].config.value(34) == 650;
        }));
        QCOMPARE(sim.devices()[2].boundTo, uint16_t(0xFFFF));

        // Measurements: day files and DATA lines.
        for (int s = 0; s < 5; ++s) {
            sim.tick();
            QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() == 4 * (s + 1); }));
        }
        QByteArray lines;
        QVERIFY(pumpUntil(core, [&] {
            client.waitForReadyRead(1);
            lines += client.readAll();
            return lines.count("\r\nDATA;") + lines.startsWith("DATA;") >= 20;
        }));
        QVERIFY(lines.startsWith("Kelvora " KELVORA_VERSION "\r\n"));

        // Unplugged: six unanswered pings, then the search takes over.
        sim.detach();
        demo.pty()->closeMaster();
        core.supervision().DiscoverNetworkTimer.fire();
        for (int i = 0; i < 6; ++i)
            core.supervision().PingTimeOutTimer.fire();
        QVERIFY(!st.sequenceRunning);
        QVERIFY(core.search().DeviceSearchTimer.enabled());

        // Plugged in again (a new line at the same port): found and restarted.
        PtyPair again;
        QVERIFY(again.linkAs(qEnvironmentVariable("KELVORA_PORT_PREFIX"), 1));
        SimController::Options opt;
        opt.samplers = 4;
        opt.indicators = 2;
        opt.realTimers = false;
        SimController sim2(again.masterFd(), opt);
        sim2.start();
        core.search().DeviceSearchTimer.fire();
        QVERIFY(pumpUntil(core, [&] { return st.sequenceRunning; }));
        QVERIFY(pumpUntil(core, [&] { return sim2.requests().contains(QByteArray::fromHex("08020000")); }));

        core.shutDown();
        QVERIFY(pumpUntil(core, [&] { return sim2.pcStoppedCount() == 1; }));
        const QString day = dayKey(static_cast<qint64>(sim.devices()[0].longAddress), Clock::now().date());
        QFile f(core.dayStore().pathOf(day));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), qint64(1382400));
        QCOMPARE(IniFile(te.env().configPath()).readInteger("Communication", "ComPort", 0), 1);
    }

    // A controller on a pseudo-terminal (no FTDI adapter at all): after a
    // hang-up its port is closed and tried again by its path until the
    // controller is back, and measurements flow again.
    void lostPseudoTerminalComesBack()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        DemoNetwork demo;
        QVERIFY(demo.start(te.env()));
        SimController &sim = *demo.simulator();

        test::FakePrompts prompts;
        test::FakeFtdi ftdi; // no adapters
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        const SupervisionState &st = core.supervision().state();
        QVERIFY(pumpUntil(core, [&] { return st.sequenceRunning; }));
        sim.tick();
        QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() == 4; }));

        // Hang-up: the pump closes the dead port and the search takes it up.
        sim.detach();
        demo.pty()->closeMaster();
        QVERIFY(pumpUntil(core, [&] { return !core.link().port(); }));
        QCOMPARE(core.search().reopenPort(), 1);
        QVERIFY(te.readFile("KVRLog.txt").contains("Com Controller port "));
        QVERIFY(core.search().DeviceSearchTimer.enabled());

        // Nothing on the path yet: tried, not opened, tried again later.
        core.search().DeviceSearchTimer.fire();
        QVERIFY(!core.link().port());
        QVERIFY(core.search().DeviceSearchTimer.enabled());
        QCOMPARE(core.search().reopenPort(), 1);

        // The controller is back on the same path.
        PtyPair again;
        QVERIFY(again.linkAs(qEnvironmentVariable("KELVORA_PORT_PREFIX"), 1));
        SimController::Options opt;
        opt.samplers = 4;
        opt.indicators = 2;
        opt.realTimers = false;
        opt.seed = 20261215;
        SimController sim2(again.masterFd(), opt);
        sim2.start();
        core.search().DeviceSearchTimer.fire();
        QVERIFY(core.link().port());
        QCOMPARE(core.link().portNumber(), 1);
        QVERIFY(pumpUntil(core, [&] { return sim2.requests().contains(QByteArray::fromHex("08020000")); }));
        QVERIFY(pumpUntil(core, [&] { return core.link().framesSinceOpen() > 0; }));
        sim2.tick();
        QVERIFY(pumpUntil(core, [&] { return core.intake().sampleCounter() == 8; }));

        // Something answers: the search stops reopening the path.
        core.search().DeviceSearchTimer.fire();
        QCOMPARE(core.search().reopenPort(), -1);
        TAsync *open = core.link().port();
        core.search().DeviceSearchTimer.fire();
        QCOMPARE(core.link().port(), open);

        core.shutDown();
        QCOMPARE(IniFile(te.env().configPath()).readInteger("Communication", "ComPort", -5), 1);
    }
};

QTEST_GUILESS_MAIN(TestEndToEndNetwork)
#include "tst_e2e_network.moc"
