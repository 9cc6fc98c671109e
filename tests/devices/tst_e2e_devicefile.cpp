// The device file through whole runs of the program's core against the
// simulated network: a name with an emoji at the cut and a broken file.
#include "base/clock.h"
#include "app/maincore.h"
#include "devices/devicemanager.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/fakeftdi.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QtTest>

using namespace kelvora;

namespace {

const qint64 kSampler = 0x0013A20040B00011LL; // the simulator's first sampler
// This is one code point beyond the 16-bit range: four bytes in UTF-8 but two code units in a
// QString, so a cut by length can fall between its halves.
const QString kSpeaker = QString::fromUtf8("\xF0\x9F\x94\x8A");

// Builds a file of three devices: a sampler with long address kSampler, a type 2 device bound to
// it and a controller. The sampler's short address 4097 is 0x1001, the one measure() sends its
// records from.
QByteArray deviceFile()
{
    return "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
           "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
           "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
           "<ROW Name=\"Hall\" Location=\"North\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\""
           + QByteArray::number(kSampler)
           + "\" AlarmLevelLow=\"60\" AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"1\"/>"
             "<ROW Name=\"Door\" Type=\"2\" ShortAddress=\"8193\" LongAddress=\"5570542224351250\" "
             "DeviceIsBinded=\"TRUE\" DeviceIsBindedToLongAddress=\"4097\"/>"
             "<ROW Name=\"Com Controller\" Type=\"3\" ShortAddress=\"0\" LongAddress=\"5570542224351251\"/>"
             "</ROWDATA></DATAPACKET>";
}

} // namespace

class TestEndToEndDeviceFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_links;
    // Declared before m_sim, which works on this pair's master descriptor, so the members' own
    // order of destruction also removes the simulator first.
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SimController> m_sim;

    void startNetwork()
    {
        // The prefix followed by the port number names the port: "/tty" and 4 give the link made
        // below, and ComPort=4 in each test's ini file selects it.
        qputenv("KELVORA_PORT_PREFIX", (m_links.path() + "/tty").toUtf8());
        m_pty = std::make_unique<PtyPair>();
        // A failure here only leaves startNetwork(). Qt Test then skips the test function because
        // init() has failed, so no test dereferences an empty m_sim.
        QVERIFY(m_pty->linkAs(m_links.path() + "/tty", 4));
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        opt.samplers = 1;
        opt.indicators = 0;
        m_sim = std::make_unique<SimController>(m_pty->masterFd(), opt);
        m_sim->start();
    }

    // One measurement from the simulated sampler through the core.
    static bool measure(MainCore &core, SimController &sim, int second)
    {
        // The line is pumped by hand until the counter moves or ten seconds pass. The final
        // comparison asks for a rise of exactly one, so a lost record and a doubled one both fail.
        const int before = core.intake().sampleCounter();
        sim.sendRecord(0x1001, static_cast<uint32_t>(Clock::nowSecs() - 60 + second), 62.0, 40.0, 80.0);
        QDeadlineTimer deadline(10000);
        while (core.intake().sampleCounter() == before && !deadline.hasExpired()) {
            core.link().Timer1Timer();
            if (core.intake().sampleCounter() == before)
                QTest::qWait(1);
        }
        return core.intake().sampleCounter() == before + 1;
    }

private Q_SLOTS:
    void init()
    {
        startNetwork();
    }
    void cleanup()
    {
        m_sim.reset();
        m_pty.reset();
    }

    // A name cut inside an emoji broke the file, and the next start deleted
    // it: the registry lost every device.
    void emojiNameSurvivesARestart()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=4\r\nServerPort=0\r\n");
        te.writeFile("KVRDeviceData.xml", deviceFile());
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        {
            MainCore core(te.env(), prompts, &ftdi);
            core.setClosePauseMs(0);
            core.startUp();
            core.onShow();
            QVERIFY(core.link().port());
            QCOMPARE(core.registry().GetNumberOfDevices(), 3);
            // The configuration dialog renames the sampler and saves on close.
            core.registry().SetDeviceName(0, "Loading bay north 1" + kSpeaker);
            core.registry().SaveKVRDeviceData();
            QVERIFY(measure(core, *m_sim, 1));
            QCOMPARE(core.intake().unknownCounter(), 0);
            core.shutDown();
        }
        {
            // The first core is destroyed by now, so whatever this one knows about the devices
            // comes from the saved file.
            MainCore core(te.env(), prompts, &ftdi);
            core.setClosePauseMs(0);
            core.startUp();
            core.onShow();
            QCOMPARE(core.registry().GetNumberOfDevices(), 3);
            // The name set was 19 units plus the emoji's two, 21 in all. A cut after 20 would keep
            // half of the pair; the expected 19 show that the pair is dropped whole.
            QCOMPARE(core.registry().device(0)->Name, QString("Loading bay north 1"));
            QCOMPARE(core.registry().device(0)->Location, QString("North"));
            QCOMPARE(core.registry().device(1)->Name, QString("Door"));
            QCOMPARE(core.registry().device(2)->Type, 3);
            // Of the three devices only the sampler takes a place on the panel.
            QCOMPARE(core.panel().NumOfDevOnPanel(), 1);
            QVERIFY(measure(core, *m_sim, 2));
            QCOMPARE(core.intake().unknownCounter(), 0); // still the known sampler
            core.shutDown();
        }
        // A file that cannot be parsed is moved to such a name, as the next test shows, so an
        // empty list means the second start could read it.
        QVERIFY(QDir(te.dataFolder()).entryList({"KVRDeviceData.xml.bad-*"}).isEmpty());
    }

    // A broken file at start: the program runs with an empty registry, the
    // user's file is kept aside and the log says where it breaks.
    void brokenFileIsKeptAsideAtStart()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=4\r\nServerPort=0\r\n");
        // The first 300 bytes end inside the first ROW tag, so not even one device is complete.
        const QByteArray broken = deviceFile().left(300);
        te.writeFile("KVRDeviceData.xml", broken);
        test::FakePrompts prompts;
        test::FakeFtdi ftdi;
        MainCore core(te.env(), prompts, &ftdi);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QCOMPARE(core.registry().GetNumberOfDevices(), 0);
        const QString aside = core.deviceFile().movedAsidePath();
        QVERIFY(aside.startsWith(te.dataFolder() + "KVRDeviceData.xml.bad-"));
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), broken);
        QVERIFY(te.readFile("KVRLog.txt").contains("KVRDeviceData.xml: Premature end of document. (line 1, column "));
        QVERIFY(measure(core, *m_sim, 1));
        // This is the same sampler that counts as known in the test above; with the registry empty
        // its record is taken but counted as unknown.
        QCOMPARE(core.intake().unknownCounter(), 1);
        core.shutDown();
        // Shutting down writes the empty registry under the normal name, which must leave the copy
        // set aside untouched.
        QVERIFY(te.readFile("KVRDeviceData.xml").contains("<ROWDATA/>"));
        // The first readAll() left the position at the end, so without the seek the second one
        // would return nothing.
        QVERIFY(kept.seek(0));
        QCOMPARE(kept.readAll(), broken);
    }
};

QTEST_GUILESS_MAIN(TestEndToEndDeviceFile)
#include "tst_e2e_devicefile.moc"
