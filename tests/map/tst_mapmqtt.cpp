// The noise map on an MQTT broker: the messages of several Kelvora sites read
// defensively, and a real mosquitto (started here on a free loopback port
// with a configuration written here) carrying two sites to the map's model,
// its grouped side list and its plan.
#include "base/config.h"
#include "devices/longaddress.h"
#include "map/demolayout.h"
#include "map/mapcore.h"
#include "map/mapmqttsource.h"
#include "map/ui/mapwindow.h"
#include "map/ui/planview.h"
#include "map/ui/samplerlist.h"
#include "map/ui/samplermarker.h"
#include "outputs/mqttbroker.h"
#include "support/testenv.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvora;
using namespace kelvora::map;

namespace {

// Each address is here as a number and as the 16 lower-case digits used in topics. The two forms
// must be changed together, since the tests publish with one and look samplers up with the other.
constexpr qint64 kHall = 0x0013a20040a1b2c3LL;
constexpr qint64 kGate = 0x0013a20040a1b2c4LL;
const QByteArray kHallHex = "0013a20040a1b2c3";
const QByteArray kGateHex = "0013a20040a1b2c4";

// Publishes one message with mosquitto_pub and waits for it to end. With quality of service 1 the
// client waits for the broker's acknowledgement, so true means that the broker has the message,
// and calls made one after another arrive in that order. The tool's own output goes to the test's
// output, where its errors can be read.
bool publish(int port, const QByteArray &topic, const QByteArray &payload, bool retain = false)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), QString::fromUtf8(topic),
                     QStringLiteral("-m"), QString::fromUtf8(payload)};
    if (retain)
        args << QStringLiteral("-r");
    p.start(QStringLiteral("mosquitto_pub"), args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The texts go into the JSON without escaping, so a name or location must not contain quotes or
// backslashes. With alarm_count at 1, a single level above alarm_high would be enough for red.
QByteArray device(const char *name, const char *location, int low, int high)
{
    return QByteArray(R"({"name":")") + name + R"(","location":")" + location + R"(","type":1,"alarm_low":)"
           + QByteArray::number(low) + R"(,"alarm_high":)" + QByteArray::number(high)
           + R"(,"alarm_count":1,"state":"live"})";
}

// The peak is set 20 dB above the level, so level(63.5, ...) carries 83.5, which parse() expects.
// The name goes in unescaped here too.
QByteArray level(double laeq, const char *name)
{
    return R"({"time":"2026-11-04T10:00:00+01:00","laeq":)" + QByteArray::number(laeq) + R"(,"lcpeak":)"
           + QByteArray::number(laeq + 20) + R"(,"name":")" + name + R"(","origin":"live"})";
}

// Writes the map's INI for a broker on the port.
void useBroker(const test::TestEnv &te, int port, const QString &plan = {})
{
    // Leaves out user and TLS, so this suits a broker that takes anonymous, unencrypted
    // connections. It must be called before the MapCore is made, which takes its broker from these
    // settings.
    QByteArray ini = "[Server]\nSource=mqtt\nMqttHost=127.0.0.1\nMqttPort=" + QByteArray::number(port) + "\n";
    if (!plan.isEmpty())
        ini += "[Plan]\nFile=" + plan.toUtf8() + "\n";
    te.writeFile(QLatin1String(MapSettings::kFileName), ini);
}

// A CA, and a certificate for 127.0.0.1 signed by it; the certificate's path
// without ".pem", empty when openssl failed.
QString makeCert(const QString &dir, const QString &caName)
{
    // Counts as success only if openssl ended by itself, in time and with exit code 0.
    auto run = [](const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const QString ca = dir + '/' + caName;
    const QString srv = dir + QStringLiteral("/server-") + caName;
    // The map connects to an IP address, and certificate checks look for that in the subject's
    // alternative names. The common name alone may not be accepted.
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return {};
    // Closing writes out the buffered line. Otherwise openssl could find an empty file in the last
    // step.
    ext.close();
    // First the CA with its own signature, then a key and a request for the server, then the CA
    // signs that request. Each step needs the files of the one before, and the first failure ends
    // the chain.
    if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem", "-days",
              "2", "-subj", "/CN=Test CA " + caName})
        || !run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", srv + ".key", "-out", srv + ".csr", "-subj",
                 "/CN=127.0.0.1"})
        || !run({"x509", "-req", "-in", srv + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                 "-out", srv + ".pem", "-days", "2", "-extfile", ext.fileName()}))
        return {};
    return srv;
}

// Gives the key under which the model holds a site's sampler. The address alone is not enough, as
// two sites may use the same one.
qint64 keyOf(MapModel &model, const char *site, qint64 address)
{
    return model.siteKey(QString::fromLatin1(site), address, false);
}

} // namespace

// The tests that need a broker each start their own, with its files in a temporary folder, so no
// retained message of one test can reach another.
class TestMapMqtt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // If this fails, QtTest runs none of the tests, which is clearer than each one timing out
    // without a broker. A password set in the caller's environment is removed so that it cannot
    // affect the connections made here.
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral("/usr/sbin/mosquitto")));
        qunsetenv(mapcfg::MqttPasswordVariable);
    }

    // Each row gives a topic, a payload, the kind expected and the reason for a refusal. Accepted
    // messages have an empty reason.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problem");

        const QByteArray hall = "kelvora/siteA/" + kHallHex;
        QTest::newRow("level") << hall + "/level" << level(63.5, "Hall") << int(MqttSiteMessage::Level) << QString();
        QTest::newRow("device") << hall + "/device" << device("Hall", "North", 65, 80)
                                << int(MqttSiteMessage::Device) << QString();
        QTest::newRow("status") << QByteArray("kelvora/siteA/status") << QByteArray(R"({"state":"online"})")
                                << int(MqttSiteMessage::Status) << QString();
        QTest::newRow("not JSON") << hall + "/level" << QByteArray("{\"laeq\": 6") << int(MqttSiteMessage::Ignored)
                                  << QStringLiteral("not a JSON object");
        QTest::newRow("JSON array") << hall + "/level" << QByteArray("[1,2]") << int(MqttSiteMessage::Ignored)
                                    << QStringLiteral("not a JSON object");
        // The number is there, but as text. It is refused and not converted.
        QTest::newRow("level as text")
            << hall + "/level" << QByteArray(R"({"time":"2026-11-04T10:00:00+01:00","laeq":"63","lcpeak":80})")
            << int(MqttSiteMessage::Ignored) << QStringLiteral("level without usable numbers");
        // 1e300 is valid JSON and fits a double, so it takes a check of the range to refuse it.
        QTest::newRow("level far out")
            << hall + "/level" << QByteArray(R"({"time":"2026-11-04T10:00:00+01:00","laeq":1e300,"lcpeak":80})")
            << int(MqttSiteMessage::Ignored) << QStringLiteral("level without usable numbers");
        QTest::newRow("time missing") << hall + "/level" << QByteArray(R"({"laeq":60,"lcpeak":80})")
                                      << int(MqttSiteMessage::Ignored) << QStringLiteral("level without a usable time");
        QTest::newRow("name not text") << hall + "/device" << QByteArray(R"({"name":5})")
                                       << int(MqttSiteMessage::Ignored)
                                       << QStringLiteral("device without a usable name");
        // The text around the filling adds 11 bytes, so the payload is that much over the limit.
        // It is valid JSON, and the size is the reason reported.
        QTest::newRow("too large") << hall + "/level"
                                   << QByteArray(R"({"time":")") + QByteArray(MapMqttSource::kMaxPayload, 'x') + "\"}"
                                   << int(MqttSiteMessage::Ignored) << QStringLiteral("message too large");
        // The same digits as kHallHex, refused for their upper case alone.
        QTest::newRow("address upper case") << QByteArray("kelvora/siteA/0013A20040A1B2C3/level") << level(60, "x")
                                            << int(MqttSiteMessage::Ignored)
                                            << QStringLiteral("address not 16 hexadecimal digits");
        QTest::newRow("site with markup") << QByteArray("kelvora/<b>x/") + kHallHex + "/level" << level(60, "x")
                                          << int(MqttSiteMessage::Ignored) << QStringLiteral("site name not usable");
        // The site publishes this topic as well, with sound JSON, but the map has no use for it.
        QTest::newRow("alarm topic") << hall + "/alarm" << QByteArray(R"({"event":"start"})")
                                     << int(MqttSiteMessage::Ignored) << QStringLiteral("unknown topic");
        QTest::newRow("other prefix") << QByteArray("other/siteA/") + kHallHex + "/level" << level(60, "x")
                                      << int(MqttSiteMessage::Ignored) << QStringLiteral("unknown topic");
        // An empty payload is how MQTT clears a retained message. It is ignored like the others
        // but gives no reason, since nothing is wrong with it.
        QTest::newRow("retained cleared") << hall + "/device" << QByteArray() << int(MqttSiteMessage::Ignored)
                                          << QString();
    }

    // Calls the parser directly, with no broker or event loop. The values checked below are those
    // of the three accepted rows, so a further accepted row has to carry the same site, names and
    // numbers.
    void parse()
    {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(int, kind);
        QFETCH(QString, problem);
        const MqttSiteMessage m = MapMqttSource::parse("kelvora", topic, payload);
        QCOMPARE(int(m.kind), kind);
        QCOMPARE(m.problem, problem);
        if (m.kind == MqttSiteMessage::Level) {
            QCOMPARE(m.site, QStringLiteral("siteA"));
            QCOMPARE(m.address, kHall);
            QCOMPARE(m.laeq, 63.5);
            QCOMPARE(m.lcpeak, 83.5);
            QCOMPARE(m.name, QStringLiteral("Hall"));
            QCOMPARE(m.timeText, QStringLiteral("2026-11-04T10:00:00+01:00"));
        } else if (m.kind == MqttSiteMessage::Device) {
            QCOMPARE(m.name, QStringLiteral("Hall"));
            QCOMPARE(m.location, QStringLiteral("North"));
            QVERIFY(m.hasThresholds);
            QCOMPARE(m.low, 65);
            QCOMPARE(m.high, 80);
            QVERIFY(m.live);
        } else if (m.kind == MqttSiteMessage::Status) {
            QVERIFY(m.online);
        }
    }

    // Two sites with a sampler of the same address each: both reach the
    // model apart, the list groups them under their sites, markers of both
    // sit on one plan and their places are kept per site; a malformed
    // message changes nothing and is logged once.
    void twoSitesOnOnePlan()
    {
        // Declared before the broker so that it is destroyed after it, and the folder is still
        // there while the broker shuts down.
        QTemporaryDir dir;
        test::MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY(broker.running());
        const int port = broker.port;
        // What the sites left on the broker before the map started.
        QVERIFY(publish(port, "kelvora/north/" + kHallHex + "/device", device("Hall", "North wall", 65, 80), true));
        QVERIFY(publish(port, "kelvora/north/" + kGateHex + "/device", device("Gate", "Entrance", 65, 80), true));
        QVERIFY(publish(port, "kelvora/south/" + kHallHex + "/device", device("Yard", "Loading area", 55, 70), true));
        QVERIFY(publish(port, "kelvora/north/status", R"({"state":"online","samplers_live":2})", true));
        // Retained, so it holds for the whole test: south stays offline although levels from it
        // arrive later.
        QVERIFY(publish(port, "kelvora/south/status", R"({"state":"offline"})", true));

        test::TestEnv te;
        const QString plan = DemoLayout::planPath();
        QVERIFY(!plan.isEmpty());
        // The core takes its source and plan from this file, so it has to be written before the
        // core is made.
        useBroker(te, port, plan);
        MapOptions o;
        o.dataFolder = te.dataFolder();
        MapCore core(o);
        core.start();
        QVERIFY(core.usesBroker());
        MapWindow w(core);
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(core.broker().state(), MapMqttSource::State::Connected, 20000);
        MapModel &model = core.model();
        // The three samplers come from the retained device messages. Waiting for them here means
        // that the thresholds are known before the first level is sent, and the colours below
        // depend on that.
        QTRY_COMPARE_WITH_TIMEOUT(model.addresses().size(), 3, 20000);
        QTRY_VERIFY(model.siteOnline(QStringLiteral("north")));

        QVERIFY(publish(port, "kelvora/north/" + kHallHex + "/level", level(72.5, "Hall")));
        QVERIFY(publish(port, "kelvora/north/" + kGateHex + "/level", level(50.0, "Gate")));
        QVERIFY(publish(port, "kelvora/south/" + kHallHex + "/level", level(58.0, "Yard")));
        // This and the next message lack the closing brace. They differ in text but fail for the
        // same reason, so two are counted as ignored while one line goes to the log.
        QVERIFY(publish(port, "kelvora/south/" + kHallHex + "/level", "{\"laeq\": \"<b>loud</b>\""));
        QVERIFY(publish(port, "kelvora/south/" + kHallHex + "/level", "{\"laeq\": \"<b>louder</b>\""));
        // A level sent later from a backlog. At 90 dB it would turn Gate red with a count of 1, so
        // Gate staying green below shows that it went to the history.
        QVERIFY(publish(port, "kelvora/north/" + kGateHex + "/level",
                        R"({"time":"2026-11-04T06:00:00+01:00","laeq":90,"lcpeak":99,"origin":"backfill"})"));
        // The three counters together account for all six messages: three live, one backfilled and
        // two malformed. Once they are reached, nothing is still on its way and the checks below
        // need no waiting.
        QTRY_COMPARE_WITH_TIMEOUT(model.dataLines(), quint64(3), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(model.historyLines(), quint64(1), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(core.broker().messagesIgnored(), quint64(2), 20000);

        // Same address, two samplers: each with its own site, name, thresholds and level.
        const qint64 northHall = keyOf(model, "north", kHall);
        const qint64 northGate = keyOf(model, "north", kGate);
        const qint64 southHall = keyOf(model, "south", kHall);
        QVERIFY(northHall && northGate && southHall && northHall != southHall);
        QCOMPARE(model.addresses().size(), 3);
        QCOMPARE(model.sampler(northHall)->name, QStringLiteral("Hall"));
        QCOMPARE(model.sampler(southHall)->name, QStringLiteral("Yard"));
        // The sampler keeps the address it has at its site, and it is the key that tells the two
        // apart.
        QCOMPARE(model.sampler(southHall)->address, kHall);
        QCOMPARE(model.sampler(southHall)->site, QStringLiteral("south"));
        QCOMPARE(model.sampler(southHall)->laeq, 58.0);
        QCOMPARE(model.sampler(northHall)->laeq, 72.5);
        QVERIFY(model.sampler(southHall)->time.isValid());
        // Hall has 72.5 between 65 and 80. Yard has 58 between its own 55 and 70, and with Hall's
        // thresholds it would be green, so this also shows that the thresholds are not shared.
        QCOMPARE(model.displayColour(northHall), LevelColour::Yellow);
        QCOMPARE(model.displayColour(southHall), LevelColour::Yellow);
        QCOMPARE(model.displayColour(northGate), LevelColour::Green);
        QCOMPARE(model.sites(), (QStringList{QStringLiteral("north"), QStringLiteral("south")}));
        // The status comes from the site's own message and not from its traffic, so a level just
        // received does not make the site online.
        QVERIFY(!model.siteOnline(QStringLiteral("south")));

        // The side list: each site's header, then its samplers by name.
        w.refreshNow();
        SamplerList *list = w.samplerList();
        QStringList rows;
        // Marks the headers with "# " so that one comparison covers the grouping, the order and
        // the kind of each row.
        for (int i = 0; i < list->count(); ++i)
            rows << (list->item(i)->data(SamplerList::HeaderRole).toBool() ? QStringLiteral("# ") : QString())
                        + list->item(i)->text();
        // Gate stands before Hall although Hall was published first, so the order comes from the
        // names.
        QCOMPARE(rows, (QStringList{QStringLiteral("# north"), QStringLiteral("Gate"), QStringLiteral("Hall"),
                                    QStringLiteral("# south"), QStringLiteral("Yard")}));
        QCOMPARE(list->headerFor(QStringLiteral("north"))->data(SamplerList::StatusRole).toString(),
                 QStringLiteral("online · 2 samplers"));
        QCOMPARE(list->headerFor(QStringLiteral("south"))->data(SamplerList::StatusRole).toString(),
                 QStringLiteral("offline · 1 sampler"));
        // An address of 0 says that the row is no sampler. Together with the missing drag flag
        // this keeps a header from being dropped on the plan.
        QCOMPARE(list->addressOf(list->headerFor(QStringLiteral("north"))), 0);
        QVERIFY(!(list->headerFor(QStringLiteral("north"))->flags() & Qt::ItemIsDragEnabled));

        // Both sites on one plan; the malformed messages were logged once, as text.
        core.placeSampler(northHall, QPointF(0.25, 0.3));
        core.placeSampler(northGate, QPointF(0.55, 0.3));
        core.placeSampler(southHall, QPointF(0.4, 0.7));
        // Brings the window up to date at once, so that the markers can be checked without waiting
        // for its own refresh.
        w.refreshNow();
        QCOMPARE(w.planView()->markerAddresses().size(), 3);
        QCOMPARE(w.planView()->marker(southHall)->look().name, QStringLiteral("Yard"));
        const QString tip = w.planView()->marker(southHall)->toolTip();
        QVERIFY(tip.contains(QStringLiteral("Site: south")));
        QVERIFY(tip.contains(FormatLongAddress(kHall)));
        // Lets waiting layout and paint events run first, so that the saved picture shows the
        // markers.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        test::QWidgetShot::save(&w, QStringLiteral("map_two_sites"));
        const QString log = QString::fromUtf8(te.readFile(QStringLiteral("Kelvora_map.log")));
        QCOMPARE(log.count(QStringLiteral("not a JSON object")), 1);

        // The places are kept by site and address.
        const QString ini = QString::fromUtf8(te.readFile(QLatin1String(MapSettings::kFileName)));
        QVERIFY2(ini.contains(QStringLiteral("south.") + QString::fromLatin1(kHallHex)), qPrintable(ini));
        // Opened while the core is still running, so the places must have been saved when they
        // were set and not at the end.
        MapSettings settings(te.dataFolder());
        const QHash<QString, QPointF> places = settings.sitePositions();
        QCOMPARE(places.size(), 3);
        QCOMPARE(places.value(QStringLiteral("south.") + QString::fromLatin1(kHallHex)), QPointF(0.4, 0.7));
        // Places by address alone are kept apart from places by site, so none of the three shows
        // up here.
        QVERIFY(settings.positions().isEmpty());
        QVERIFY(settings.removeSitePosition(QStringLiteral("north"), kGate));
        QCOMPARE(settings.sitePositions().size(), 2);
    }

    // A broker that goes away and comes back: the map says so, tries again
    // and hears the sites once more.
    void reconnectsToBroker()
    {
        QTemporaryDir dir;
        test::MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY(broker.running());
        test::TestEnv te;
        useBroker(te, broker.port);
        MapOptions o;
        o.dataFolder = te.dataFolder();
        MapCore core(o);
        core.start();
        QTRY_COMPARE_WITH_TIMEOUT(core.broker().state(), MapMqttSource::State::Connected, 20000);
        QVERIFY(core.model().serverConnected());

        broker.stop();
        // Waiting is the state between two tries. The connection counts as lost in the model too,
        // so old values are not shown as current.
        QTRY_COMPARE_WITH_TIMEOUT(core.broker().state(), MapMqttSource::State::Waiting, 20000);
        QVERIFY(!core.model().serverConnected());
        QVERIFY(!core.broker().lastError().isEmpty());

        // The map's settings hold one port, so the broker has to come back on the same one for the
        // map to find it.
        QVERIFY(broker.start());
        QTRY_COMPARE_WITH_TIMEOUT(core.broker().state(), MapMqttSource::State::Connected, 30000);
        // Not retained, so the broker passes it on to present subscribers only. It arrives only if
        // the map has subscribed again after the break.
        QVERIFY(publish(broker.port, "kelvora/east/" + kGateHex + "/level", level(61.0, "Gate")));
        QTRY_COMPARE_WITH_TIMEOUT(core.model().dataLines(), quint64(1), 20000);
        // No device message was sent for this sampler, so its name comes from the level message.
        QCOMPARE(core.model().sampler(keyOf(core.model(), "east", kGate))->name, QStringLiteral("Gate"));
        // The loss is in the log once, however often the map tried.
        const QString log = QString::fromUtf8(te.readFile(QStringLiteral("Kelvora_map.log")));
        // One line for the first session and one for the session after the break.
        QVERIFY(log.count(QStringLiteral("Connected to the MQTT broker")) >= 2);
    }

    // TLS: a broker whose certificate the map does not trust gets no
    // session; with its CA the map connects.
    void tlsVerifiesTheBroker()
    {
        QTemporaryDir dir;
        const QString server = makeCert(dir.path(), QStringLiteral("trusted"));
        QVERIFY(!server.isEmpty());
        // Needed just for its CA, which has signed nothing that this broker shows. The map gets it
        // as the CA file in the first round.
        const QString other = makeCert(dir.path(), QStringLiteral("other"));
        QVERIFY(!other.isEmpty());
        // Gives the broker the certificate signed by the "trusted" CA, together with its key.
        test::MosquittoBroker broker(dir.filePath(QStringLiteral("broker")),
                                     "certfile " + QFile::encodeName(server) + ".pem\nkeyfile "
                                         + QFile::encodeName(server) + ".key\n");
        QVERIFY(broker.running());
        // Both rounds use the same broker and differ only in the CA file, so the result depends on
        // the certificate check alone. Each round has its own folder, and nothing is carried over.
        for (const bool trusted : {false, true}) {
            test::TestEnv te;
            const QString ca = dir.filePath(trusted ? QStringLiteral("trusted.pem") : QStringLiteral("other.pem"));
            te.writeFile(QLatin1String(MapSettings::kFileName),
                         "[Server]\nSource=mqtt\nMqttHost=127.0.0.1\nMqttTls=1\nMqttPort="
                             + QByteArray::number(broker.port) + "\nMqttCaFile=" + QFile::encodeName(ca) + "\n");
            MapOptions o;
            o.dataFolder = te.dataFolder();
            MapCore core(o);
            core.start();
            QVERIFY(core.broker().params().tls);
            if (trusted) {
                QTRY_COMPARE_WITH_TIMEOUT(core.broker().state(), MapMqttSource::State::Connected, 20000);
            } else {
                // Waits for an error, since the absence of a connection could also mean that the
                // first try is not over yet. Only then do the checks on the state say something.
                QTRY_VERIFY_WITH_TIMEOUT(!core.broker().lastError().isEmpty(), 20000);
                QVERIFY2(core.broker().lastError().contains(QStringLiteral("TLS")), qPrintable(core.broker().lastError()));
                QVERIFY(core.broker().state() != MapMqttSource::State::Connected);
                QVERIFY(!core.model().serverConnected());
            }
            core.stop();
        }
    }

    // A login: the password from the environment; a wrong one is refused
    // and said so.
    void loginWithThePasswordFromTheEnvironment()
    {
        QTemporaryDir dir;
        const QString pwfile = dir.filePath(QStringLiteral("passwd"));
        QProcess pw;
        // -c makes a new password file and -b takes the password from the command line, so the
        // tool does not stop to ask for it.
        pw.start(QStringLiteral("mosquitto_passwd"), {"-c", "-b", pwfile, "map", "right"});
        QVERIFY(pw.waitForFinished(20000) && pw.exitCode() == 0);
        // Without allow_anonymous false, a map that sent no login at all could pass the second
        // round.
        test::MosquittoBroker broker(dir.filePath(QStringLiteral("broker")),
                                     "allow_anonymous false\npassword_file " + QFile::encodeName(pwfile) + "\n");
        QVERIFY(broker.running());
        for (const char *password : {"wrong", "right"}) {
            // Set before the core is made, since the settings file holds the user name but no
            // password.
            qputenv(mapcfg::MqttPasswordVariable, password);
            test::TestEnv te;
            // No host is given here, so the second round also shows that the default host reaches
            // a broker on this machine.
            te.writeFile(QLatin1String(MapSettings::kFileName),
                         "[Server]\nSource=mqtt\nMqttUser=map\nMqttPort=" + QByteArray::number(broker.port) + "\n");
            QVERIFY(!te.readFile(QLatin1String(MapSettings::kFileName)).contains(password));
            MapOptions o;
            o.dataFolder = te.dataFolder();
            MapCore core(o);
            core.start();
            if (qstrcmp(password, "right") == 0) {
                QTRY_COMPARE_WITH_TIMEOUT(core.broker().state(), MapMqttSource::State::Connected, 20000);
            } else {
                // The broker was reached but turned the login down, and the error has to say so,
                // as a wrong password needs another remedy than a broker that is away.
                QTRY_VERIFY_WITH_TIMEOUT(core.broker().lastError().contains(QStringLiteral("refused")), 20000);
                QVERIFY(core.broker().state() != MapMqttSource::State::Connected);
            }
            core.stop();
        }
        // Leaves the environment as initTestCase() set it, so the next test starts without a
        // password.
        qunsetenv(mapcfg::MqttPasswordVariable);
    }

    // Places saved for the broker's sites come back before the sites speak.
    void placesComeBack()
    {
        test::TestEnv te;
        // No broker is started on this port, so what the model knows below can only come from the
        // settings.
        useBroker(te, test::freeLoopbackPort());
        {
            MapSettings s(te.dataFolder());
            QVERIFY(s.setSitePosition(QStringLiteral("north"), kHall, QPointF(0.2, 0.8)));
            // A slash separates the levels of a topic, so a site of this name could not be told
            // from two levels. It is refused and nothing is stored.
            QVERIFY(!s.setSitePosition(QStringLiteral("no/site"), kHall, QPointF(0.2, 0.8)));
        }
        MapOptions o;
        o.dataFolder = te.dataFolder();
        MapCore core(o);
        core.start();
        const qint64 key = keyOf(core.model(), "north", kHall);
        QVERIFY(key);
        // The position is there although no message has come in, so the sampler is back on the
        // plan while its site is still silent.
        QCOMPARE(*core.model().sampler(key)->position, QPointF(0.2, 0.8));
        core.removeFromPlan(key);
        // Read from disk while the core is running: removing a sampler deletes its saved place at
        // once, and it does not return at the next start.
        QVERIFY(MapSettings(te.dataFolder()).sitePositions().isEmpty());
        core.stop();
    }
};

// Makes a QApplication, which the map's window needs. A program without the GUI part could not
// create its widgets.
QTEST_MAIN(TestMapMqtt)
#include "tst_mapmqtt.moc"
