#include "base/clock.h"
#include "app/maincore.h"
#include "data/asdatamanager.h"
#include "devices/devicemanager.h"
#include "link/dsprecord.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using namespace kelvora;

// The core as a whole: what it reads from the configuration, how it reports
// failures of the parts it owns, and the order in which it takes them down.
class TestMainCore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_links;

private Q_SLOTS:
    void initTestCase()
    {
        // No serial port exists under this prefix.
        qputenv("KELVORA_PORT_PREFIX", (m_links.path() + "/tty").toUtf8());
    }

    void cleanup()
    {
        Clock::useSystemClock();
    }

    // Everything the core builds goes in the reverse order, and the TCP
    // server's last log line reaches the log of a shell that still exists.
    void teardownInReverseOrder()
    {
        test::TestEnv te;
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        QStringList gone;
        {
            auto core = std::make_unique<MainCore>(te.env(), prompts, &ftdi);
            const QList<QPair<QObject *, QString>> parts{
                {&core->shell(), "shell"},         {&core->link(), "link"},
                {&core->panel(), "panel"},         {&core->intake(), "intake"},
                {&core->supervision(), "supervision"}, {&core->search(), "search"},
                {&core->tcpServer(), "tcp"}};
            for (const auto &[object, name] : parts)
                connect(object, &QObject::destroyed, this, [&gone, name = name] { gone << name; });
            core.reset();
        }
        QCOMPARE(gone, (QStringList{"tcp", "search", "supervision", "intake", "panel", "link", "shell"}));
        QVERIFY(te.readFile("KVRLog.txt").endsWith(": TCP server destroyed\r\n"));
    }

    // MaxTcpClients of the configuration caps the clients served at once.
    void maxTcpClientsFromConfiguration_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("served");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("limit 2") << QByteArray("MaxTcpClients=2\r\n") << 2 << false;
        QTest::newRow("default") << QByteArray() << 4 << false;
        QTest::newRow("zero takes the default") << QByteArray("MaxTcpClients=0\r\n") << 4 << true;
    }
    void maxTcpClientsFromConfiguration()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, served);
        QFETCH(bool, complaint);
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n" + line);
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        QCOMPARE(core.tcpServer().maxClients(), served == 2 ? 2 : 64);
        QCOMPARE(te.readFile("KVRLog.txt").contains("MaxTcpClients must be at least 1"), complaint);

        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, core.tcpServer().serverPort());
        }
        QTRY_COMPARE(core.tcpServer().clientCount(), served);
        for (auto &c : clients)
            QTRY_COMPARE(c->state(), QAbstractSocket::ConnectedState);
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(core.tcpServer().clientCount(), served);
        core.shutDown();
    }

    // The core connects the intake to the data server (a DATA line per
    // stored sample) and to the network (a discovery after the 21st record
    // from an unknown device).
    void intakeWiredToServerAndNetwork()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                     "<ROW Name=\"Hall\" ShortAddress=\"4097\" Type=\"1\" LongAddress=\"5570542224351249\"/>"
                     "</ROWDATA></DATAPACKET>");
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QCOMPARE(core.panel().NumOfDevOnPanel(), 1);
        QByteArray wire;
        core.link().frameLink().FrameLinkSetByteIO(core.link().channel(),
                                                   [&](uint8_t b) { wire.append(static_cast<char>(b)); }, {});
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, core.tcpServer().serverPort());
        QTRY_COMPARE(core.tcpServer().clientCount(), 1);
        QTRY_VERIFY(client.canReadLine());
        QVERIFY(client.readLine().startsWith("Kelvora "));

        auto feed = [&](uint16_t a) {
            const QByteArray r = encodeDspRecord(static_cast<uint32_t>(Clock::nowSecs()), 61.0, 0.0, 80.0);
            core.intake().handleRecord(a, reinterpret_cast<const uint8_t *>(r.constData()), 13);
        };
        feed(0x1001);
        QTRY_VERIFY(client.canReadLine());
        const QByteArray line = client.readLine();
        QVERIFY2(line.startsWith("DATA;") && line.endsWith(";00:13:ca:60:ee:7d:20:11;61.0;80.0\r\n"),
                 line.constData());
        QVERIFY(core.intake().existingRecorder(0)->lastDataMSecs() > 0);

        wire.clear();
        for (int i = 0; i < 20; ++i)
            feed(0x7777);
        QVERIFY(wire.isEmpty());
        feed(0x7777);
        QVERIFY(!wire.isEmpty()); // the discovery went out
        core.shutDown();
    }

    // A write-back that cannot reach the disk is in the log when it fails,
    // not only at exit.
    void failedDayFileSaveIsLoggedAtOnce()
    {
        test::TestEnv te;
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        // A file where the day-file folder belongs: no day file can be written.
        te.writeFile("AudioSamplerData", "in the way");

        const QDateTime start(QDate(2026, 3, 14), QTime(10, 0, 0));
        TASDataManager manager(core.dayStore(), 0x0013A20012345678LL);
        for (int s = 0; s <= TASDataManager::kWriteBackEvery; ++s)
            manager.storeSample(start.addSecs(s), 60.0f, 60.0f, 80.0f, 0, 0, 0);
        core.dayStore().waitForWrites(); // the write is reported, no later
        const QByteArray log = te.readFile("KVRLog.txt");
        QVERIFY2(log.contains(QStringLiteral("KVR%1-14-03-2026.dat not saved: ").arg(0x0013A20012345678LL).toUtf8()),
                 log.constData());
    }
};

QTEST_GUILESS_MAIN(TestMainCore)
#include "tst_maincore.moc"
