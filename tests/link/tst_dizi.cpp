/*
 * Checks the PC's side of the controller protocol from bytes up to stored device settings.
 * Commands run through a DIZI on a FrameLink whose output is caught in a byte array, and the tests
 * compare it with hand-written frames. In the other direction, frame bodies go into Dispatch or
 * CheckFrame, and a recorder notes which response call came out with which values. The later tests
 * put the real parts on top: TResp turning response calls into signals, debug lines and status
 * text, and ComControllerLink with DeviceConfigSender turning panel and registry data into frames.
 * No port is needed, because a byte callback takes the place of the line.
 */
#include "base/appshell.h"
#include "devices/devicemanager.h"
#include "link/comlink.h"
#include "link/deviceconfig.h"
#include "link/dizi.h"
#include "link/tresp.h"
#include "support/fakeftdi.h"
#include "support/fakepanel.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace kelvora;

namespace {
// Lets expected bytes be written in spaced pairs. fromHex skips characters that are not hex
// digits, so a mistyped digit gives a shorter array, not an error.
QByteArray hex(const char *s)
{
    return QByteArray::fromHex(QByteArray(s).replace(' ', ""));
}

// Records every response call as text.
struct Recorder : DIZIResp
{
    // Kept in call order, so one list comparison checks which calls came, their values, their
    // order and that no other call was made.
    QStringList calls;
    void DiscoverNetworkResp(uint16_t a, const uint8_t *l, uint8_t t) override
    {
        // Reads eight address bytes whatever the frame held, so Dispatch must have checked the
        // length before it calls this.
        calls << QStringLiteral("Discover %1 %2 %3").arg(a).arg(QByteArray(reinterpret_cast<const char *>(l), 8).toHex()).arg(t);
    }
    void BindDeviceResp(uint16_t a, uint8_t r) override { calls << QStringLiteral("Bind %1 %2").arg(a).arg(r); }
    void GetBindingTableResp(uint16_t a, uint16_t b) override { calls << QStringLiteral("Table %1 %2").arg(a).arg(b); }
    void SetTimeResp(uint8_t r) override { calls << QStringLiteral("SetTime %1").arg(r); }
    void GetTimeResp(uint32_t t) override { calls << QStringLiteral("GetTime %1").arg(t); }
    void PingDeviceResp(uint16_t a) override { calls << QStringLiteral("Ping %1").arg(a); }
    void AppData(uint16_t a, const uint8_t *d, int n) override
    {
        // The payload becomes lower-case hex. With n of 0 the text ends in the space after the
        // address, which the empty payload row expects.
        calls << QStringLiteral("AppData %1 %2").arg(a).arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(d), n).toHex()));
    }
    void AppDataAck(uint16_t a, uint8_t r) override { calls << QStringLiteral("Ack %1 %2").arg(a).arg(r); }
    void GetConfigResp(uint16_t a, uint8_t p, uint16_t v) override
    {
        calls << QStringLiteral("GetConfig %1 %2 %3").arg(a).arg(p).arg(v);
    }
    void SetConfigResp(uint16_t a, uint8_t r) override { calls << QStringLiteral("SetConfig %1 %2").arg(a).arg(r); }
    void ForwardCmdAS(int16_t a, int16_t b, int16_t c) override
    {
        calls << QStringLiteral("Cal %1 %2 %3").arg(a).arg(b).arg(c);
    }
};

// A DIZI with its own frame link, the bytes it sends collected in out. The callback holds this, so
// a Line must stay where it was built and not be copied. The link is declared before dizi because
// dizi is constructed with it.
struct Line
{
    FrameLink link;
    int ch = -1;
    QByteArray out;
    DIZI dizi{link};
    Line()
    {
        // Fills in ch, which the two calls below need; until then it is -1.
        link.FrameLinkOpen(&ch);
        link.FrameLinkSetByteIO(ch, [this](uint8_t b) { out.append(static_cast<char>(b)); }, {});
        dizi.setChannel(ch);
    }
};
} // namespace

using Command = std::function<void(DIZI &)>;
// Makes the function type known to Qt's meta-type system, through which the test data table
// carries its columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Command)

class TestDizi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a call with the whole frame it must put on the line: C0, type, a second byte,
    // the payload if there is one, the check byte, C0. The check is the XOR of the bytes before
    // it: for BindDevice 02^04^12^34^FF^FF = 20.
    void commands_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("DiscoverNetwork") << Command([](DIZI &d) { d.DiscoverNetwork(); }) << hex("C0 01 00 01 C0");
        QTest::newRow("BindDevice") << Command([](DIZI &d) { d.BindDevice(0x1234, 0xFFFF); })
                                    << hex("C0 02 04 12 34 FF FF 20 C0");
        QTest::newRow("PCStarted") << Command([](DIZI &d) { d.PCStarted(); }) << hex("C0 04 03 07 C0");
        QTest::newRow("PCStopped") << Command([](DIZI &d) { d.PCStopped(); }) << hex("C0 05 00 05 C0");
        QTest::newRow("SetTime") << Command([](DIZI &d) { d.SetTime(0x56E80B00); })
                                 << hex("C0 06 04 56 E8 0B 00 B7 C0");
        QTest::newRow("GetTime") << Command([](DIZI &d) { d.GetTime(); }) << hex("C0 07 00 07 C0");
        QTest::newRow("PingDevice") << Command([](DIZI &d) { d.PingDevice(0); }) << hex("C0 08 02 00 00 0A C0");
        // A C0 inside the frame would look like its end, so it goes out as C3 C4. The check is
        // taken before that replacement: 09^03^FF^FF^C0 = CA.
        QTest::newRow("ApplicationData fast off") << Command([](DIZI &d) {
            const uint8_t c = 0xC0;
            d.ApplicationData(0xFFFF, &c, 1);
        }) << hex("C0 09 03 FF FF C3 C4 CA C0");
        QTest::newRow("ApplicationData fast on") << Command([](DIZI &d) {
            const uint8_t c = 0xC1;
            d.ApplicationData(0x0102, &c, 1);
        }) << hex("C0 09 03 01 02 C1 C8 C0");
        // Here the check byte itself comes out as C0 (0B^05^01^02^21^02^EE), so it must be escaped
        // like a payload byte. The value 750 is sent high byte first, as 02 EE.
        QTest::newRow("SetConfig") << Command([](DIZI &d) { d.SetConfig(0x0102, 33, 750); })
                                   << hex("C0 0B 05 01 02 21 02 EE C3 C4 C0");
        QTest::newRow("ForwardCmd read") << Command([](DIZI &d) {
            d.SetForwardAddress(0x1234);
            d.ForwardCmd(0, 0xF8, nullptr);
        }) << hex("C0 0D 04 12 34 F8 00 D7 C0");
        QTest::newRow("ModeSwitch on") << Command([](DIZI &d) { d.ModeSwitch(true); }) << hex("C0 F0 00 F0 C0");
        QTest::newRow("ModeSwitch off") << Command([](DIZI &d) { d.ModeSwitch(false); }) << hex("C0 F1 00 F1 C0");
        // A refused command must leave the line untouched: not even an opening C0 may be sent,
        // hence the empty expectation.
        QTest::newRow("ApplicationData too long refused") << Command([](DIZI &d) {
            uint8_t data[96] = {};
            d.ApplicationData(1, data, 96);
        }) << QByteArray();
    }
    void commands()
    {
        QFETCH(Command, command);
        QFETCH(QByteArray, wire);
        Line l;
        command(l.dizi);
        // Compared as spaced hex text so that a failure prints readable bytes.
        QCOMPARE(l.out.toHex(' '), wire.toHex(' '));
    }

    void forwardCmdWithData()
    {
        Line l;
        l.dizi.SetForwardAddress(0x0005);
        QCOMPARE(l.dizi.GetForwardAddress(), uint16_t(5));
        uint8_t rec[31];
        for (int i = 0; i < 31; ++i)
            rec[i] = static_cast<uint8_t>(i + 1);
        l.dizi.ForwardCmd(31, 0xF8, rec);
        // 0D, n + 4, f(2), F8, n, data: 37 body bytes plus the check byte.
        QCOMPARE(l.out.size(), 1 + 38 + 1);
        // The length byte is 31 + 4 = 35, hex 23, as it counts the address, F8 and n besides the
        // data. The total of 40 above holds because nothing needs escaping: the data runs from 1
        // to 31 and the check is CC.
        QCOMPARE(l.out.mid(1, 6), hex("0D 23 00 05 F8 1F"));
    }

    // Bodies are given as they stand after unframing: type, length, payload, without C0 or check
    // byte. Addresses and values come high byte first, so 12 34 is 4660. The calibration values
    // are the exception, see their row.
    void dispatch_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("calls");
        // Length 0B is 11: two bytes of short address, eight of long address, one of type.
        QTest::newRow("discover") << hex("81 0B 00 00 11 22 33 44 55 66 77 88 03")
                                  << QStringList{"Discover 0 1122334455667788 3"};
        QTest::newRow("bind") << hex("82 03 12 34 01") << QStringList{"Bind 4660 1"};
        QTest::newRow("binding table") << hex("83 04 00 05 00 07") << QStringList{"Table 5 7"};
        QTest::newRow("set time, no address") << hex("86 01 00") << QStringList{"SetTime 0"};
        QTest::newRow("get time") << hex("87 04 56 E8 0B 00") << QStringList{"GetTime 1458047744"};
        QTest::newRow("ping") << hex("88 02 00 05") << QStringList{"Ping 5"};
        // The length counts the two address bytes too, so 5 leaves a payload of three.
        QTest::newRow("app data") << hex("09 05 12 34 DC 01 02") << QStringList{"AppData 4660 dc0102"};
        QTest::newRow("app data ack") << hex("89 03 00 05 00") << QStringList{"Ack 5 0"};
        QTest::newRow("get config") << hex("8A 05 00 05 21 02 EE") << QStringList{"GetConfig 5 33 750"};
        QTest::newRow("set config") << hex("8B 03 00 05 00") << QStringList{"SetConfig 5 0"};
        // These three are signed and come low byte first: E9 FF is FFE9 = -23, 68 01 is 0168 =
        // 360, 3D 02 is 023D = 573.
        QTest::newRow("calibration values") << hex("0D 09 12 34 F8 E9 FF 68 01 3D 02")
                                            << QStringList{"Cal -23 360 573"};
        QTest::newRow("other forward command ignored") << hex("0D 09 12 34 F7 E9 FF 68 01 3D 02") << QStringList{};
        QTest::newRow("unknown type ignored") << hex("55 00") << QStringList{};
        // Bodies shorter than their layout are dropped, never read past.
        QTest::newRow("short discover dropped") << hex("81 0B 00 00 11 22") << QStringList{};
        QTest::newRow("short get time dropped") << hex("87 04 56") << QStringList{};
        // A length of 1 cannot cover the address; taking 2 off it would give a negative payload
        // size.
        QTest::newRow("app data length below 2") << hex("09 01 12 34 DC") << QStringList{};
        // Length 9 promises seven payload bytes but only two are there, so the length byte must be
        // checked against the size that arrived.
        QTest::newRow("app data longer than arrived") << hex("09 09 12 34 DC 01") << QStringList{};
        // Length 2 is the lowest valid one: the call is still made, with a size of 0.
        QTest::newRow("app data empty payload") << hex("09 02 12 34") << QStringList{"AppData 4660 "};
        QTest::newRow("short calibration dropped") << hex("0D 09 12 34 F8 E9") << QStringList{};
        // Without a length byte there is nothing to check against, so even a known type is
        // dropped.
        QTest::newRow("one byte") << hex("88") << QStringList{};
    }
    void dispatch()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, calls);
        Line l;
        Recorder r;
        l.dizi.setResponseHandler(&r);
        l.dizi.Dispatch(reinterpret_cast<const uint8_t *>(body.constData()), static_cast<int>(body.size()));
        QCOMPARE(r.calls, calls);
    }

    // The trace of a received frame in the debug view.
    void hexText()
    {
        const uint8_t bytes[] = {0x00, 0x0F, 0xF0, 0xFF, 0x5A};
        QCOMPARE(DIZI::hexText(bytes, 0), QString());
        // Every byte brings its own leading space, the first included, and always two upper-case
        // digits, so 0F keeps its zero.
        QCOMPARE(DIZI::hexText(bytes, 5), QStringLiteral(" 00 0F F0 FF 5A"));
    }

    // Both frames are the same ping answer; only the check differs. 88^02^00^00 is 8A, so the one
    // ending in 8B must not reach the handler. CheckFrame writes into its buffer, so it is given
    // arrays it may change.
    void checkFrameDropsBadCheck()
    {
        Line l;
        Recorder r;
        l.dizi.setResponseHandler(&r);
        QByteArray good = hex("88 02 00 00 8A");
        l.dizi.CheckFrame(reinterpret_cast<uint8_t *>(good.data()), static_cast<int>(good.size()));
        QByteArray bad = hex("88 02 00 00 8B");
        l.dizi.CheckFrame(reinterpret_cast<uint8_t *>(bad.data()), static_cast<int>(bad.size()));
        QCOMPARE(r.calls, QStringList{"Ping 0"});
        // Receive writes a 0 over the check byte's place.
        QCOMPARE(good.at(4), char(0));
    }

    // A null handler must be accepted, and a valid ping answer then goes nowhere. There is nothing
    // to compare: the test passes if Dispatch returns.
    void defaultHandlerDoesNothing()
    {
        Line l;
        l.dizi.setResponseHandler(nullptr);
        const QByteArray b = hex("88 02 00 00");
        l.dizi.Dispatch(reinterpret_cast<const uint8_t *>(b.constData()), 4);
    }

    void respActions()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        // Has to be on before the first answer, since the checks below read debug.last(), which
        // needs a line in the list.
        shell.setDebugOn(true);
        QStringList debug;
        connect(&shell, &AppShell::debugLineAdded, this, [&](const QString &t) { debug << t; });
        // The handler keeps no state: each answer gives its reports, in
        // order, the same whatever came before.
        TResp resp(shell);
        QStringList reports;
        QByteArray appData;
        connect(&resp, &TResp::deviceDiscovered, this, [&](uint16_t a, const uint8_t *, uint8_t t) {
            reports << QStringLiteral("discovered %1/%2").arg(a).arg(t);
        });
        connect(&resp, &TResp::discoveryAnswered, this,
                [&](uint16_t a) { reports << QStringLiteral("answered %1").arg(a); });
        connect(&resp, &TResp::pingAnswered, this, [&](uint16_t a) { reports << QStringLiteral("ping %1").arg(a); });
        connect(&resp, &TResp::controllerTimeReceived, this,
                [&](uint32_t t) { reports << QStringLiteral("time %1").arg(t); });
        // The bytes are copied inside the slot, so the check does not depend on how long the
        // sender keeps its buffer.
        connect(&resp, &TResp::appDataReceived, this, [&](uint16_t, const uint8_t *d, int n) {
            appData = QByteArray(reinterpret_cast<const char *>(d), n);
        });
        QList<QList<int>> calibration;
        connect(&resp, &TResp::calibrationValuesReceived, this,
                [&](int16_t a, int16_t b, int16_t c) { calibration << QList<int>{a, b, c}; });

        const uint8_t l[8] = {0x11, 0x22, 0x33, 0x44, 0x05, 0x66, 0x77, 0x88};
        // A discovery answer: the device for the discovery first, then the
        // report for the supervision; the controller's twice alike.
        resp.DiscoverNetworkResp(0, l, 3);
        // Type first, then short address, then only the first four of the eight long address
        // bytes.
        QCOMPARE(debug.last(), QString("Discover network: 3 0 11223344"));
        resp.DiscoverNetworkResp(0, l, 3);
        resp.DiscoverNetworkResp(7, l, 1);
        QCOMPARE(reports, (QStringList{"discovered 0/3", "answered 0", "discovered 0/3", "answered 0",
                                       "discovered 7/1", "answered 7"}));
        reports.clear();

        // Ping answers of any device are reported with their address.
        resp.PingDeviceResp(5);
        resp.PingDeviceResp(0);
        QCOMPARE(reports, (QStringList{"ping 5", "ping 0"}));
        QCOMPARE(debug.last(), QString("Ping: 0"));
        reports.clear();

        // Time answer: shown even with status texts off, then reported.
        shell.setDisplayTextInStatusBar(false);
        resp.GetTimeResp(1458047744);
        // The expected text is built with ctimeText itself, so this checks the prefix and the
        // value handed on, not the date format.
        QCOMPARE(shell.statusText(), QString("Com Controller Time: ") + TResp::ctimeText(1458047744));
        QVERIFY(shell.statusText().endsWith('\n'));
        QVERIFY(!shell.StatusBarTextTimer().enabled());
        QCOMPARE(reports, QStringList{"time 1458047744"});
        reports.clear();

        // The answer to a set time is a debug line only.
        resp.SetTimeResp(0);
        QCOMPARE(debug.last(), QString("Set Time: 0"));
        QVERIFY(reports.isEmpty());

        const uint8_t rec[3] = {0xDC, 1, 2};
        resp.AppData(0x1234, rec, 3);
        QCOMPARE(appData, hex("DC 01 02"));

        resp.ForwardCmdAS(-23, 360, 573);
        QCOMPARE(calibration, (QList<QList<int>>{{-23, 360, 573}}));

        // No debug lines while the flag is off.
        shell.setDebugOn(false);
        // Counting before and after shows that the call added no line; the last line alone could
        // not, as an earlier ping gave the same text.
        const int n = static_cast<int>(debug.size());
        resp.PingDeviceResp(0);
        QCOMPARE(debug.size(), n);
    }

    void fastModeWrappers()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
        // Timer1 is off so that its tick cannot add to the bytes caught below.
        link.Timer1.setEnabled(false);
        QByteArray out;
        link.frameLink().FrameLinkSetByteIO(link.channel(), [&](uint8_t b) { out.append(static_cast<char>(b)); }, {});

        // An empty panel sends nothing.
        link.AllFastModeOff();
        QVERIFY(out.isEmpty());

        panel.addresses = {0x0101, 0x0102, 0x0103};
        link.AllFastModeOff();
        const QByteArray off = hex("C0 09 03 FF FF C3 C4 CA C0");
        // One frame per panel address, yet each is sent to FFFF and not to the device's own
        // address, so the three are identical.
        QCOMPARE(out, off + off + off);

        out.clear();
        link.SetFastMode(true, 1);
        // The second argument is a panel index counted from 0, so 1 picks 0102.
        QCOMPARE(out, hex("C0 09 03 01 02 C1 C8 C0"));
        out.clear();
        link.SetFastMode(true, 3); // no device there
        QVERIFY(out.isEmpty());

        TDeviceManager registry(shell, nullptr);
        DeviceConfigSender config(registry, link.dizi());
        // With false the given partner 0001 is not sent; FFFF goes out in its place.
        config.SendBinding(false, 0x1234, 0x0001);
        QCOMPARE(out, hex("C0 02 04 12 34 FF FF 20 C0"));
        out.clear();
        // Takes the value as it is sent, in tenths: 750 stays 750. The threshold calls in the next
        // test take whole dB and multiply.
        config.SendAlarmLevel(0x0102, dizi::PARAM_ALARM_HIGH, 750);
        QCOMPARE(out, hex("C0 0B 05 01 02 21 02 EE C3 C4 C0"));
    }

    // What the dialogs and the supervision store and send: thresholds with
    // the named parameters in tenths of a dB, bindings on both partners.
    void deviceConfiguration()
    {
        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePanelAddresses panel;
        ComControllerLink link(shell, panel);
        link.Timer1.setEnabled(false);
        QByteArray wire;
        link.frameLink().FrameLinkSetByteIO(link.channel(), [&](uint8_t b) { wire.append(static_cast<char>(b)); }, {});
        // Hands over the frame bodies, without C0 and check byte, and empties the buffer, so each
        // comparison sees only what was sent since the last one.
        auto take = [&] {
            const QList<QByteArray> f = test::framesOf(wire);
            wire.clear();
            return f;
        };
        TDeviceManager registry(shell, nullptr);
        DeviceConfigSender config(registry, link.dizi());
        // The order matters: the index used below is the order of adding, so 0 is the sampler, 1
        // the indicator and 2 the controller.
        registry.AddDevice(1, "Hall", 1, 0x0101, {}, false, 0, 0, 0, 1, {});
        registry.AddDevice(2, "Door", 2, 0x0202, {}, false, 0, 60, 85, 1, {});
        registry.AddDevice(3, "CC", 3, 0, {}, false, 0, 0, 0, 1, {});

        // An indicator's thresholds: stored, and sent as parameters 34 and 33.
        QVERIFY(config.storeAlarmLevel(1, AlarmThreshold::High, 85));
        QVERIFY(config.storeAlarmLevel(1, AlarmThreshold::Low, 0));
        QCOMPARE(registry.device(1)->AlarmLevelHigh, 85);
        QCOMPARE(registry.device(1)->AlarmLevelLow, 0);
        // 85 dB is 850 tenths, hex 0352, under parameter 21 (33); the low threshold of 0 is still
        // sent, under 22 (34).
        QCOMPARE(take(), (QList<QByteArray>{hex("0B 05 02 02 21 03 52"), hex("0B 05 02 02 22 00 00")}));
        QVERIFY(!config.storeAlarmLevel(3, AlarmThreshold::High, 70)); // no such device
        QVERIFY(take().isEmpty());
        // Goes by short address, not by index, and none of the devices added above has 0102: no
        // registry entry is needed to send.
        config.sendAlarmThreshold(0x0102, AlarmThreshold::High, 75);
        QCOMPARE(take(), QList<QByteArray>{hex("0B 05 01 02 21 02 EE")});
        // Any number a device file holds: the low 16 bits of the tenths.
        config.sendAlarmThreshold(0x0102, AlarmThreshold::Low, 2147483647);
        // 2147483647 times 10 is hex 4FFFFFFF6, more than 32 bits hold, and its low 16 bits are
        // FFF6.
        QCOMPARE(take(), QList<QByteArray>{hex("0B 05 01 02 22 FF F6")});

        // Bind: both partners hold the other's short address; S then D.
        QVERIFY(config.bindDevices(0, 1));
        // One frame only, to the sampler 0101 with the indicator 0202 as partner; the indicator's
        // side is kept in the registry alone.
        QCOMPARE(take(), QList<QByteArray>{hex("02 04 01 01 02 02")});
        bool bound = false;
        qint64 partner = 0;
        // The && order matters: bound and partner are read only after the call has filled them.
        QVERIFY(registry.GetDeviceBinding(0, &bound, &partner) && bound && partner == 0x0202);
        QVERIFY(registry.GetDeviceBinding(1, &bound, &partner) && bound && partner == 0x0101);
        config.sendBindingOf(0x0101, true, 0x0202);
        config.sendBindingOf(0x0101, false, 0);
        QCOMPARE(take(), (QList<QByteArray>{hex("02 04 01 01 02 02"), hex("02 04 01 01 FF FF")}));

        // Unbind: both cleared, the sampler sent with 0xFFFF.
        QVERIFY(config.unbindDevice(0));
        QCOMPARE(take(), QList<QByteArray>{hex("02 04 01 01 FF FF")});
        QVERIFY(registry.GetDeviceBinding(0, &bound, &partner) && !bound && partner == 0);
        QVERIFY(registry.GetDeviceBinding(1, &bound, &partner) && !bound && partner == 0);

        // A registry write that fails still sends the command.
        QVERIFY(!config.bindDevices(0, 7));
        // Index 7 has no device, so the partner goes out as 0000. A false result therefore does
        // not mean that nothing was sent.
        QCOMPARE(take(), QList<QByteArray>{hex("02 04 01 01 00 00")});
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDizi)
#include "tst_dizi.moc"
