#include "base/clock.h"
#include "link/linkstatus.h"
#include "app/maincore.h"
#include "devices/devicemanager.h"
#include "devices/longaddress.h"
#include "link/searchparticipant.h"
#include "meter/mirelolink.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "sim/ptypair.h"
#include "base/inifile.h"

#include <QtTest>

using namespace kelvora;

namespace {
struct Rig
{
    test::TestEnv te;
    test::FakePrompts prompts;
    test::FakeFtdi ftdi;
    std::unique_ptr<MainCore> core;
    QByteArray wire;

    Rig()
    {
        core = std::make_unique<MainCore>(te.env(), prompts, &ftdi);
        core->setClosePauseMs(0);
        TDeviceManager &reg = core->registry();
        reg.AddDevice(1, "S1", 11, 0x1001, {}, true, 0x2001, 60, 85, 1, {});
        reg.AddDevice(2, "I1", 21, 0x2001, {}, true, 0x1001, 60, 85, 1, {});
        reg.AddDevice(1, "S2", 12, 0x1002, {}, false, 0, 60, 85, 1, {});
        reg.AddDevice(2, "I2", 22, 0x2002, {}, false, 0, 70, 95, 1, {});
        reg.AddDevice(3, "CC", 31, 0, {}, false, 0, 0, 0, 1, {});
        core->panel().LoadDevicesToDevicePanel();
        ComControllerLink &l = core->link();
        l.frameLink().FrameLinkSetByteIO(l.channel(), [this](uint8_t b) { wire.append(static_cast<char>(b)); }, {});
    }
    QList<QByteArray> take()
    {
        const QList<QByteArray> f = test::framesOf(wire);
        wire.clear();
        return f;
    }
    const SupervisionState &st() { return core->supervision().state(); }
    void discover(uint16_t a)
    {
        uint8_t l[8] = {};
        longAddressToBytes(a == 0 ? 31 : (a == 0x1001 ? 11 : a), l);
        core->link().resp().DiscoverNetworkResp(a, l, a == 0 ? 3 : 1);
    }
    // The controller has answered and the sequence runs at step 6; no
    // timer runs and nothing waits on the wire.
    void runningAtStepSix()
    {
        discover(0);
        core->supervision().RunSequenceStep(9);
        core->supervision().stop();
        take();
        QVERIFY(st().sequenceRunning);
        QCOMPARE(st().sequenceState, 6);
    }
};

QByteArray hex(const char *s)
{
    return QByteArray::fromHex(QByteArray(s).replace(' ', ""));
}
} // namespace

class TestSupervision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Clock::useSystemClock(); }

    void sequenceAndOneCycle()
    {
        Rig rig;
        Clock::setNow(QDateTime::fromSecsSinceEpoch(0x56E80B00));
        rig.discover(0);
        QVERIFY(rig.st().sequenceRunning);
        QCOMPARE(rig.take(), QList<QByteArray>{hex("06 04 56 E8 0B 00")});
        QVERIFY(rig.core->supervision().SystemStartUpTimer.enabled());
        QCOMPARE(rig.st().sequenceState, 2);

        rig.core->supervision().SystemStartUpTimer.fire();
        QCOMPARE(rig.take(), QList<QByteArray>{hex("07 00")});
        QVERIFY(!rig.core->supervision().SystemStartUpTimer.enabled());

        rig.core->link().resp().GetTimeResp(0x56E80B00);
        QCOMPARE(rig.take(), QList<QByteArray>{hex("01 00")});
        QVERIFY(rig.st().discoverPending);
        QCOMPARE(rig.st().sequenceState, 4);

        rig.discover(0x1001);
        QVERIFY(!rig.st().discoverPending);
        QCOMPARE(rig.st().sequenceState, 9);
        rig.core->supervision().SystemStartUpTimer.fire();
        QCOMPARE(rig.st().sequenceState, 6);
        QVERIFY(rig.core->supervision().DiscoverNetworkTimer.enabled());
        QVERIFY(rig.core->supervision().SetCCTimeTimer.enabled());
        QVERIFY(rig.core->supervision().SendPCStartedTimer.enabled());
        QCOMPARE(rig.core->supervision().SendPCStartedTimer.interval(), 5000);
        QCOMPARE(rig.core->supervision().SystemStartUpTimer.interval(), 10000);
        rig.take();

        // 3 ticks of bindings, 6 of low thresholds, 6 of high thresholds.
        QList<int> states;
        QList<QByteArray> frames;
        for (int tick = 0; tick < 15; ++tick) {
            states << rig.st().sequenceState;
            rig.core->supervision().SystemStartUpTimer.fire();
            frames << rig.take();
        }
        QCOMPARE(states, (QList<int>{6, 6, 6, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7}));
        QCOMPARE(frames, (QList<QByteArray>{hex("02 04 10 01 20 01"), hex("02 04 10 02 FF FF"),
                                             hex("0B 05 20 01 22 02 58"), hex("0B 05 20 02 22 02 BC"),
                                             hex("0B 05 20 01 21 03 52"), hex("0B 05 20 02 21 03 B6")}));
        // Then the time is read again.
        QCOMPARE(rig.st().sequenceState, 2);
        rig.core->supervision().SystemStartUpTimer.fire();
        QCOMPARE(rig.take(), QList<QByteArray>{hex("07 00")});

        // A controller answer while the state is 6 runs an extra step at once.
        rig.core->supervision().RunSequenceStep(9);
        QCOMPARE(rig.st().sequenceState, 6);
        QCOMPARE(rig.st().sequenceIndex, 0);
        rig.discover(0);
        QCOMPARE(rig.take(), QList<QByteArray>{hex("02 04 10 01 20 01")});
    }

    void pcStartedEveryThirtySeconds()
    {
        Rig rig;
        rig.core->supervision().RunSequenceStep(9);
        rig.take();
        TTimer::advanceManual(5000);
        QVERIFY(rig.take().contains(hex("04 03")));
        QCOMPARE(rig.core->supervision().SendPCStartedTimer.interval(), 30000);
        rig.core->supervision().SystemStartUpTimer.setEnabled(false);
        rig.core->supervision().DiscoverNetworkTimer.setEnabled(false);
        rig.core->supervision().SetCCTimeTimer.setEnabled(false);
        TTimer::advanceManual(29999);
        QVERIFY(!rig.take().contains(hex("04 03")));
        TTimer::advanceManual(1);
        QVERIFY(rig.take().contains(hex("04 03")));
    }

    void pingWatchdog()
    {
        Rig rig;
        rig.runningAtStepSix();
        rig.core->supervision().DiscoverNetworkTimer.setEnabled(true);
        rig.core->supervision().DiscoverNetworkTimer.fire();
        rig.core->supervision().DiscoverNetworkTimer.setEnabled(false);
        QCOMPARE(rig.take(), (QList<QByteArray>{hex("08 02 00 00"), hex("01 00")}));
        QVERIFY(rig.core->supervision().PingTimeOutTimer.enabled());
        int pings = 1;
        for (int s = 2; s <= 10; s += 2) {
            TTimer::advanceManual(2000);
            pings += static_cast<int>(rig.take().count(hex("08 02 00 00")));
        }
        QCOMPARE(pings, 6); // the sixth at 10 s
        QVERIFY(rig.st().sequenceRunning);
        TTimer::advanceManual(2000); // 12 s: the controller is lost
        QVERIFY(!rig.st().sequenceRunning);
        QVERIFY(!rig.core->supervision().PingTimeOutTimer.enabled());
        QCOMPARE(rig.st().sequenceState, 1);
        QVERIFY(rig.core->search().DeviceSearchTimer.enabled());
        QCOMPARE(rig.core->search().lastTriedPort(), -1);
        QVERIFY(!rig.core->supervision().SetCCTimeTimer.enabled());

        // A ping answer in time stops the watchdog.
        rig.core->supervision().DiscoverNetworkTimer.setEnabled(true);
        rig.core->supervision().DiscoverNetworkTimer.fire();
        rig.core->link().resp().PingDeviceResp(0);
        QVERIFY(!rig.core->supervision().PingTimeOutTimer.enabled());
    }

    // The supervision alone decides on the controller's answers, which the
    // response handler only reports: an answer moves the sequence as far as
    // the supervision's own state allows, never further.
    void answersMoveOnlyWhatTheSupervisionExpects()
    {
        Rig rig;
        NetworkSupervision &sup = rig.core->supervision();
        QList<bool> changes;
        connect(&sup, &NetworkSupervision::connectionChanged, this, [&](bool c) { changes << c; });

        // A device answering while no discovery is pending: nothing moves.
        rig.runningAtStepSix();
        QCOMPARE(changes, QList<bool>{true});
        rig.discover(0x1001);
        QCOMPARE(rig.st().sequenceState, 6);
        QVERIFY(!sup.SystemStartUpTimer.enabled());
        QVERIFY(rig.take().isEmpty());

        // The controller again while running: the current step at once, and
        // no second "connected".
        rig.discover(0);
        QCOMPARE(rig.take(), QList<QByteArray>{hex("02 04 10 01 20 01")});
        QCOMPARE(changes, QList<bool>{true});

        // Only the controller's ping answer stops the watchdog.
        sup.DiscoverNetworkTimer.setEnabled(true);
        sup.DiscoverNetworkTimer.fire();
        sup.DiscoverNetworkTimer.setEnabled(false);
        rig.core->link().resp().PingDeviceResp(0x1001);
        QVERIFY(sup.PingTimeOutTimer.enabled());
        rig.core->link().resp().PingDeviceResp(0);
        QVERIFY(!sup.PingTimeOutTimer.enabled());
        QVERIFY(sup.connected());

        // The watchdog gives the controller up; a late ping answer changes
        // nothing: still lost, still searched for, the watchdog stays off.
        sup.DiscoverNetworkTimer.setEnabled(true);
        sup.DiscoverNetworkTimer.fire();
        sup.DiscoverNetworkTimer.setEnabled(false);
        for (int i = 0; i < 6; ++i)
            sup.PingTimeOutTimer.fire();
        QVERIFY(!sup.connected());
        QCOMPARE(changes, (QList<bool>{true, false}));
        rig.take();
        rig.core->link().resp().PingDeviceResp(0);
        QVERIFY(!sup.connected());
        QCOMPARE(rig.st().sequenceState, 1);
        QVERIFY(!sup.PingTimeOutTimer.enabled());
        QVERIFY(rig.core->search().DeviceSearchTimer.enabled());
        QCOMPARE(changes, (QList<bool>{true, false}));
        QVERIFY(rig.take().isEmpty());

        // Only the controller's discovery answer brings it back, from step 1.
        rig.discover(0);
        QVERIFY(sup.connected());
        QCOMPARE(changes, (QList<bool>{true, false, true}));
        QCOMPARE(rig.st().sequenceState, 2);
        QCOMPARE(rig.take().size(), 1); // the time set
    }

    void linkStatusFollowsTheController()
    {
        Rig rig;
        Clock::setNow(QDateTime(QDate(2026, 3, 10), QTime(8, 0)));
        const LinkStatus &ls = rig.core->linkStatus();
        QCOMPARE(ls.text(), QString("Searching for the controller"));

        rig.discover(0);
        QCOMPARE(ls.text(), QString("Controller \u00B7 connected \u00B7 0 of 2 samplers live \u00B7 0 TCP clients"));
        rig.core->panel().RestartTimer(1); // a measurement
        QCOMPARE(ls.text(), QString("Controller \u00B7 connected \u00B7 1 of 2 samplers live \u00B7 0 TCP clients"));
        rig.core->panel().place(1)->silenceTimer->fire(); // five silent seconds
        QCOMPARE(ls.text(), QString("Controller \u00B7 connected \u00B7 0 of 2 samplers live \u00B7 0 TCP clients"));

        // Six unanswered pings: lost, and the time since counts.
        rig.core->supervision().DiscoverNetworkTimer.setEnabled(true);
        rig.core->supervision().DiscoverNetworkTimer.fire();
        for (int i = 0; i < 6; ++i)
            rig.core->supervision().PingTimeOutTimer.fire();
        QVERIFY(!rig.st().sequenceRunning);
        QCOMPARE(ls.text(), QString("Controller lost 00:00 ago"));
        Clock::advanceMSecs(12000);
        rig.core->linkStatus().agoTimer().fire();
        QCOMPARE(ls.text(), QString("Controller lost 00:12 ago"));

        rig.discover(0);
        QVERIFY(!rig.core->linkStatus().agoTimer().enabled());
        QVERIFY(ls.text().startsWith("Controller \u00B7 connected"));
    }

    void statusTextsAndForcedCommands()
    {
        Rig rig;
        rig.core->shell().setDisplayTextInStatusBar(true);
        rig.core->supervision().RunSequenceStep(6);
        rig.core->supervision().RunSequenceStep(6);
        rig.core->supervision().RunSequenceStep(6);
        QCOMPARE(rig.core->shell().statusText(), QString("Binding Table Updated"));
        rig.take();
        rig.core->supervision().ForceDiscoverNetworkClick();
        QVERIFY(!rig.st().discoverPending);
        QCOMPARE(rig.take(), QList<QByteArray>{hex("01 00")});
        const QString before = rig.core->shell().statusText();
        rig.core->shell().setDisplayTextInStatusBar(false);
        rig.core->supervision().SendPCStarted();
        QCOMPARE(rig.core->shell().statusText(), before);
    }

    void portSearch()
    {
        QTemporaryDir links;
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        {
            // Every participant of the search gets the tick before the ports
            // are looked at. A port one claims is handed to it, to no later
            // one, and never tried as the controller's; a port nobody claims
            // is tried as the controller's.
            struct Participant final : SearchParticipant
            {
                Participant(QString n, QString t, QStringList *e) : name(std::move(n)), takes(std::move(t)), events(e) {}
                QString name;
                QString takes;
                QStringList *events;
                void searchTick() override { *events << name + " tick"; }
                bool claimPort(const FoundPort &port) override
                {
                    const bool mine = port.description == takes;
                    *events << QStringLiteral("%1 %2 %3 %4").arg(name, mine ? "takes" : "sees").arg(port.number).arg(port.serial);
                    return mine;
                }
            };
            Rig rig;
            rig.ftdi.devices = {{"A1", "Meter A", 5, {}}, {"CC7", "Com Controller", 7, {}}, {"B1", "Meter B", 3, {}}};
            QStringList events;
            Participant first("first", "Meter A", &events);
            Participant second("second", "Meter B", &events);
            rig.core->search().addParticipant(&first);
            rig.core->search().addParticipant(&second);
            rig.core->search().StartDeviceSearch();
            rig.core->search().DeviceSearchTimer.fire();
            QCOMPARE(events, (QStringList{"first tick", "second tick", "first sees 3 B1", "second takes 3 B1",
                                          "first sees 7 CC7", "second sees 7 CC7", "first takes 5 A1"}));
            QCOMPARE(rig.core->search().lastTriedPort(), 7);
            QVERIFY(!rig.core->link().port()); // nothing answers on port 7
            QVERIFY(rig.core->search().DeviceSearchTimer.enabled());
        }
        {
            // The meter link takes the Mirelo meters the search finds: a
            // meter whose port does not open is tried again at every tick,
            // and never taken for the controller.
            Rig rig;
            auto &mirelo = *findMeterSource<MireloMeterLink>(rig.core->meterSources());
            rig.ftdi.devices = {{"MIR1", "Mirelo", 5, {}}};
            rig.core->search().StartDeviceSearch();
            rig.core->search().DeviceSearchTimer.fire();
            rig.core->search().DeviceSearchTimer.fire();
            QCOMPARE(rig.core->search().lastTriedPort(), -1);
            QCOMPARE(mirelo.meterCount(), 0);
            // After its EEPROM was read the adapter's port gets a moment to
            // come back, then the meter is given up until the next tick.
            QVERIFY(mirelo.bringingUp(5));
            for (int i = 0; i < MireloMeterLink::kOpenAttempts; ++i)
                TTimer::advanceManual(MireloMeterLink::kOpenRetryMs);
            QVERIFY(!mirelo.bringingUp(5));
            QVERIFY(!rig.core->link().port());
        }
        {
            // Controller on port 7 while the configuration says 3.
            Rig rig;
            rig.te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=3\r\n");
            rig.ftdi.devices = {{"CC7", "Com Controller", 7, {}}, {"MIR", "Mirelo", 9, {}}};
            PtyPair pty;
            QVERIFY(pty.linkAs(links.path() + "/tty", 7));
            rig.core->startUp();
            QVERIFY(!rig.core->link().port());
            QVERIFY(rig.core->search().DeviceSearchTimer.enabled());
            rig.core->search().DeviceSearchTimer.fire();
            QVERIFY(rig.core->link().port());
            QCOMPARE(rig.core->comPort(), 7);
            // Opening the port pinged the controller: the watchdog waits.
            QVERIFY(rig.core->supervision().PingTimeOutTimer.enabled());
            // Once the sequence runs, no port is tried any more.
            rig.discover(0);
            QVERIFY(rig.core->supervision().connected());
            rig.core->search().StartDeviceSearch();
            rig.core->search().DeviceSearchTimer.fire();
            QCOMPARE(rig.core->search().lastTriedPort(), -1);
            rig.core->shutDown();
            QCOMPARE(IniFile(rig.te.env().configPath()).readInteger("Communication", "ComPort", 0), 7);
        }
        {
            // The controller on port 0 (/dev/ttyUSB0, the first adapter):
            // "nothing tried yet" is no port number, so port 0 is tried.
            Rig rig;
            rig.te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=4\r\n");
            rig.ftdi.devices = {{"CC0", "Com Controller", 0, {}}};
            PtyPair pty;
            QVERIFY(pty.linkAs(links.path() + "/tty", 0));
            rig.core->startUp();
            QVERIFY(!rig.core->link().port());
            QCOMPARE(rig.core->search().lastTriedPort(), -1);
            rig.core->search().DeviceSearchTimer.fire();
            QVERIFY(rig.core->link().port());
            QCOMPARE(rig.core->comPort(), 0);
            QCOMPARE(rig.core->search().lastTriedPort(), 0);
            // Lost and searched for again: port 0 is tried once more.
            rig.core->link().closePort();
            rig.core->search().StartDeviceSearch();
            rig.core->search().DeviceSearchTimer.fire();
            QVERIFY(rig.core->link().port());
            QCOMPARE(rig.core->link().port()->portName(), links.path() + "/tty0");
            rig.core->shutDown();
            QCOMPARE(IniFile(rig.te.env().configPath()).readInteger("Communication", "ComPort", 9), 0);
        }
        {
            // A driver that cannot count devices stops the search.
            Rig rig;
            rig.ftdi.countFails = true;
            rig.core->search().StartDeviceSearch();
            rig.core->search().DeviceSearchTimer.fire();
            QVERIFY(!rig.core->search().DeviceSearchTimer.enabled());
        }
    }

    void userArea_data()
    {
        QTest::addColumn<QByteArray>("area");
        QTest::addColumn<int>("v1");
        QTest::addColumn<int>("v2");
        QTest::addColumn<int>("v3");
        QTest::newRow("record") << QByteArray("65513F360F573F") + QByteArray(10, 0) << -23 << 360 << 573;
        QTest::newRow("long field cut at 10") << QByteArray("12345678901F2F3F") << 1234567890 % 65536 - 65536 * 0 << 1 << 2;
        QTest::newRow("empty") << QByteArray(20, 0) << 0 << 0 << 0;
    }
    void userArea()
    {
        QFETCH(QByteArray, area);
        QFETCH(int, v1);
        QFETCH(int, v2);
        QFETCH(int, v3);
        int16_t a = 9, b = 9, c = 9;
        FtdiLayer::parseUserArea(area, &a, &b, &c);
        QCOMPARE(int(a), int(static_cast<int16_t>(v1 & 0xFFFF)));
        QCOMPARE(int(b), v2);
        QCOMPARE(int(c), v3);
        QCOMPARE(FtdiLayer::formatUserArea(-23, 360, 573), QByteArray("65513F360F573F"));
    }
};

QTEST_GUILESS_MAIN(TestSupervision)
#include "tst_supervision.moc"
