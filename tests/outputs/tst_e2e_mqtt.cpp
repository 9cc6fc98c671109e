// The MQTT output against a real mosquitto broker on loopback, started here
// with a configuration written here: topics and payloads, backfill from the
// store, the retained status and the last will of a killed program, a
// broker that goes away and comes back (with a restart of the publisher in
// between), a refused login and TLS with a certificate not trusted.
#include "outputs/mqtt/mqttkeys.h"
#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "outputs/mqtt/mqttmessages.h"
#include "outputs/mqtt/mqttpassword.h"
#include "outputs/mqtt/mqttpublisher.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"
#include "mqttbroker.h"
#include "outputs/mqtt/mqttkeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <functional>
#include <ctime>

using namespace kelvora;
using namespace kelvora::test;

namespace {
// The two addresses differ only in the last byte, so a topic built from part of the address would
// mix the two devices up.
constexpr qint64 kHall = 0x0013a20040a1b2c3LL;
constexpr qint64 kGate = 0x0013a20040a1b2c4LL;

// A payload that is not a JSON object gives an empty object. Its values then read as empty strings
// or zeros, so a broken payload shows up as a failed comparison in the test.
QJsonObject json(const QByteArray &b)
{
    return QJsonDocument::fromJson(b).object();
}

// One Kelvora's MQTT side: configuration, registry, panel, store, publisher.
struct Site
{
    // Builds everything up to the publisher but does not start it. Tests that need more settings,
    // such as a user or TLS, write them through shell.config() between this constructor and
    // start().
    Site(TestEnv &env, int port, const QString &site, const QString &extraHost = {})
        : shell(env.env()), registry(shell, nullptr), panel(shell, registry, prompts),
          store(env.dataFolder() + QStringLiteral("AudioSamplerData"))
    {
        QDir().mkpath(store.folder());
        const Config &c = shell.config();
        c.write(cfg::MqttEnabled, true);
        c.write(cfg::MqttHost, extraHost.isEmpty() ? QStringLiteral("127.0.0.1") : extraHost);
        c.write(cfg::MqttPort, port);
        c.write(cfg::MqttSite, site);
        // Hall is added first and therefore sits at place 0 of the panel, the place the alarm test
        // updates. The 90 comes back as alarm_high in the device payload.
        registry.AddDevice(1, QStringLiteral("Hall"), kHall, 0x1001, QStringLiteral("North wall"), false, 0, 80, 90, 1,
                           {});
        // The quotes in the name are there to make the JSON escaping visible in the level payload.
        registry.AddDevice(1, QStringLiteral("Gate \"east\""), kGate, 0x1002, QStringLiteral("Gate"), false, 0, 80, 90,
                           1, {});
        panel.LoadDevicesToDevicePanel();
        makePublisher();
    }
    // Also used to play a restart of the program. Assigning over an existing publisher would build
    // the new one before the old one is destroyed, so a caller who restarts has to reset the
    // pointer first. Version and controller state are set here because the retained status carries
    // both.
    void makePublisher()
    {
        publisher = std::make_unique<MqttPublisher>(shell, store, panel, registry, password);
        publisher->setVersion(QStringLiteral("1.2.3"));
        publisher->setControllerState(QStringLiteral("connected"));
        publisher->watchAlarms(panel);
    }
    // Stores a second as the intake does and announces it to the publisher.
    void live(qint64 address, const QDateTime &t, float laeq, SampleOrigin origin = SampleOrigin::Live)
    {
        // The second goes into the store before it is announced, so one that cannot be sent at
        // once is still there for a later backfill. The peak is put 20 above the level: 71.25 is
        // announced with 91.25.
        TASDataManager(store, address).storeSample(t, laeq, 0, laeq + 20, 0, 0, 0);
        AcceptedSample a;
        a.longAddress = address;
        a.sample.time = t;
        a.sample.laeq = laeq;
        a.sample.lcpeak = laeq + 20;
        a.origin = origin;
        publisher->publishSample(a);
    }
    // The backfill's turns are the test's to drive.
    void tick() { publisher->backfillTimer().fire(); }
    // Handed to waitFor() so that the backfill goes on while a test waits for messages. The
    // function keeps a pointer to this Site, which has to outlive it.
    std::function<void()> ticker()
    {
        return [this] { tick(); };
    }
    // Waits for a condition while driving the backfill, which would otherwise stand still. The
    // condition is tested before the deadline, so one that comes true in the last turn still
    // counts.
    bool until(const std::function<bool()> &cond, int ms = 20000)
    {
        QDeadlineTimer by(ms);
        while (!cond()) {
            if (by.hasExpired())
                return false;
            tick();
            // Runs the event loop between two turns; without it no answer from the broker would be
            // handled.
            QTest::qWait(5);
        }
        return true;
    }
    QString logText() const
    {
        QFile f(shell.logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Counts occurrences of the text, not lines. A log that cannot be opened counts as 0.
    int logCount(const QString &needle) const
    {
        QFile f(shell.logPath());
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(QString::fromUtf8(f.readAll()).count(needle));
    }

    // The order of these members matters, since they are built from top to bottom: the panel takes
    // the shell, the registry and the prompts, and the publisher takes all but the prompts. Being
    // last, the publisher is destroyed before the objects it was given.
    FakePrompts prompts;
    AppShell shell;
    TDeviceManager registry;
    DevicePanel panel;
    DayStore store;
    MqttPassword password;
    std::unique_ptr<MqttPublisher> publisher;
};

// Returns the path without an extension, to which the caller adds .pem or .key, or an empty string
// when an openssl step fails. A CA that already exists under caName is used again; another name
// gives an independent CA.
QString makeCert(const QString &dir, const QString &name, const QString &caName)
{
    // A CA, and a server certificate for 127.0.0.1 signed by it.
    auto run = [](const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const QString ca = dir + '/' + caName;
    // The CA is only made when its file is not there yet. With -nodes the keys are left without a
    // passphrase, so nothing has to be typed when they are used.
    if (!QFile::exists(ca + ".pem")
        && !run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem", "-days",
                 "2", "-subj", "/CN=Test CA " + caName}))
        return {};
    const QString srv = dir + '/' + name;
    // The address has to be among the alternative names because the clients connect to 127.0.0.1.
    // That way a refused handshake comes from the CA and not from a name that does not match.
    QFile ext(dir + "/ext.cnf");
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // First a key and a signing request, then the signature of the CA over it, with the names from
    // ext.cnf.
    if (!run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", srv + ".key", "-out", srv + ".csr", "-subj",
              "/CN=127.0.0.1"})
        || !run({"x509", "-req", "-in", srv + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                 "-out", srv + ".pem", "-days", "2", "-extfile", dir + "/ext.cnf"}))
        return {};
    return srv;
}

} // namespace

// Each test starts its own broker in its own subfolder, b1 to b5, of the shared temporary folder,
// so that no configuration or session state passes from one test to the next.
class TstE2eMqtt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void topicsPayloadsAndBackfill();
    void retainedStatusAndLastWill();
    void everySecondArrivesAcrossOutages();
    void refusedLogin();
    void untrustedCertificateSendsNothing();

private:
    QTemporaryDir m_dir;
};

void TstE2eMqtt::initTestCase()
{
    // Winter in Berlin: one hour east of UTC.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the TZ set just above. The offset of 3600 seconds in the
    // expected payload times rests on this zone.
    tzset();
    // A failure in initTestCase keeps the other tests from running, so a machine without the
    // broker reports one clear cause.
    QVERIFY(QFile::exists(QStringLiteral("/usr/sbin/mosquitto")));
    // A password from the surrounding environment would otherwise go into the logins of these
    // tests.
    qunsetenv(MqttPassword::kEnvironmentVariable);
}

// One publisher goes through backfill, live seconds, alarm, stop and a second start. The counts
// build on each other: eight Hall levels from the backfill, and a ninth after the second start.
void TstE2eMqtt::topicsPayloadsAndBackfill()
{
    MosquittoBroker broker(m_dir.filePath(QStringLiteral("b1")));
    QVERIFY(broker.running());
    TestEnv env;
    Site site(env, broker.port, QStringLiteral("siteA"));
    MqttSubscriber sub(broker.port, QStringLiteral("kelvora/siteA/#"));

    // Stored before the start: three seconds of yesterday, only in their
    // day file, and five of today, only in memory.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime yesterday = now.addDays(-1);
    for (int i = 0; i < 3; ++i)
        TASDataManager(site.store, kHall).storeSample(yesterday.addSecs(i), 50.5f + i, 0, 70, 0, 0, 0);
    // Saving has to come before clear(), or the three seconds would be lost from memory without
    // being in a file. Today's five are stored after it and so stay in memory.
    QVERIFY(site.store.saveAllDirty());
    site.store.clear();
    const QDateTime t0 = now.addSecs(-100);
    for (int i = 0; i < 5; ++i)
        TASDataManager(site.store, kHall).storeSample(t0.addSecs(i), 63.5f, 0, 85.1f, 0, 0, 0);

    // Set up before start() so that the first signal is not missed. The same spy counts on to 2
    // after the second start.
    QSignalSpy backfilled(site.publisher.get(), &MqttPublisher::backfillFinished);
    site.publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->state(), MqttPublisher::State::Connected, 20000);
    QVERIFY(site.publisher->statusText().contains(QStringLiteral("connected")));
    QVERIFY2(site.until([&] { return backfilled.size() == 1; }), qPrintable(site.publisher->statusText()));

    const QByteArray hall = "kelvora/siteA/" + mqttmsg::hexAddress(kHall);
    QCOMPARE(mqttmsg::hexAddress(kHall), QByteArray("0013a20040a1b2c3"));
    // Eight is three of yesterday plus five of today.
    QVERIFY(sub.waitFor(hall + "/level", 8, 20000, site.ticker()));
    const QList<QByteArray> levels = sub.payloadsOf(hall + "/level");
    // The exact number matters here: a second sent twice would make it nine.
    QCOMPARE(levels.size(), 8);
    // Oldest first, every one marked as backfill, time with its offset.
    QCOMPARE(json(levels[0]).value("time").toString(), yesterday.toOffsetFromUtc(3600).toString(Qt::ISODate));
    QCOMPARE(json(levels[0]).value("laeq").toDouble(), 50.5);
    // Index 3 is the first second of today, behind the three of yesterday. Comparing the whole
    // text pins the order of the keys and the way numbers are written: 85.1 is stored as a float,
    // about 85.0999985, and still has to appear as 85.1.
    QCOMPARE(levels[3], QByteArray("{\"time\":\"") + t0.toOffsetFromUtc(3600).toString(Qt::ISODate).toLatin1()
                            + "\",\"laeq\":63.5,\"lcpeak\":85.1,\"name\":\"Hall\",\"origin\":\"backfill\"}");
    QVERIFY(levels[3].contains("+01:00"));
    for (const QByteArray &l : levels)
        QCOMPARE(json(l).value("origin").toString(), QStringLiteral("backfill"));
    // The watermark is the newest confirmed second.
    QVERIFY(site.until([&] { return site.publisher->watermark(kHall) == t0.addSecs(4).toSecsSinceEpoch(); }));

    // Live seconds and those of other origins, names escaped.
    const QByteArray gate = "kelvora/siteA/" + mqttmsg::hexAddress(kGate);
    site.live(kGate, now, 71.25f);
    // An hour older than the live second sent just before it, yet it is published too and keeps
    // its own origin.
    site.live(kGate, now.addSecs(-3600), 60.0f, SampleOrigin::History);
    // This is the newest second of Gate and therefore the watermark expected in the file further
    // down.
    site.live(kGate, now.addSecs(1), 61.0f, SampleOrigin::Meter);
    QVERIFY(sub.waitFor(gate + "/level", 3));
    const QList<QByteArray> g = sub.payloadsOf(gate + "/level");
    QCOMPARE(g[0], QByteArray("{\"time\":\"") + now.toOffsetFromUtc(3600).toString(Qt::ISODate).toLatin1()
                       + "\",\"laeq\":71.25,\"lcpeak\":91.25,\"name\":\"Gate \\\"east\\\"\",\"origin\":\"live\"}");
    // Parsed back, the name has its plain quotes again.
    QCOMPARE(json(g[0]).value("name").toString(), QStringLiteral("Gate \"east\""));
    QCOMPARE(json(g[1]).value("origin").toString(), QStringLiteral("history"));
    QCOMPARE(json(g[2]).value("origin").toString(), QStringLiteral("meter"));

    // Retained status and devices.
    QVERIFY(sub.waitFor("kelvora/siteA/status", 1));
    const QJsonObject status = json(sub.payloadsOf("kelvora/siteA/status").constLast());
    QCOMPARE(status.value("state").toString(), QStringLiteral("online"));
    QCOMPARE(status.value("version").toString(), QStringLiteral("1.2.3"));
    QCOMPARE(status.value("controller").toString(), QStringLiteral("connected"));
    // The seconds so far went straight to the publisher and not through the panel, so no sampler
    // counts as live.
    QCOMPARE(status.value("samplers_live").toInt(), 0);
    QVERIFY(sub.waitFor(hall + "/device", 1));
    const QJsonObject dev = json(sub.payloadsOf(hall + "/device").constFirst());
    QCOMPARE(dev.value("name").toString(), QStringLiteral("Hall"));
    QCOMPARE(dev.value("location").toString(), QStringLiteral("North wall"));
    QCOMPARE(dev.value("type").toString(), QStringLiteral("Audio Sampler"));
    QCOMPARE(dev.value("alarm_high").toInt(), 90);
    QCOMPARE(dev.value("state").toString(), QStringLiteral("quiet"));
    {
        // A late subscriber gets the retained ones.
        MqttSubscriber late(broker.port, QStringLiteral("kelvora/siteA/+/device"));
        QVERIFY(late.waitFor(gate + "/device", 1));
    }

    // An alarm episode of the panel: its start and its end.
    site.panel.UpdateEar(0, 95.0);
    // 70 lies below the threshold of 90 and ends the episode that 95 opened.
    site.panel.UpdateEar(0, 70.0);
    QVERIFY(sub.waitFor(hall + "/alarm", 2));
    const QList<QByteArray> alarms = sub.payloadsOf(hall + "/alarm");
    QCOMPARE(json(alarms[0]).value("event").toString(), QStringLiteral("start"));
    QCOMPARE(json(alarms[0]).value("level").toDouble(), 95.0);
    QCOMPARE(json(alarms[1]).value("event").toString(), QStringLiteral("end"));

    // Stopped: the watermarks are in their file; started again, nothing of
    // what the broker confirmed is planned again.
    QVERIFY(site.until([&] { return site.publisher->inFlight() == 0; }));
    // Stopping waits until nothing is in flight, because the file is expected to hold the last
    // confirmed second of both devices.
    site.publisher->stop();
    QFile marks(env.dataFolder() + QLatin1String(MqttWatermarks::kFileName));
    QVERIFY(marks.open(QIODevice::ReadOnly));
    const QJsonObject m = json(marks.readAll()).value("watermarks").toObject();
    // JSON numbers are read as doubles. Seconds since the epoch are far below 2^53, so the
    // conversion back is exact.
    QCOMPARE(qint64(m.value(QString::fromLatin1(mqttmsg::hexAddress(kHall))).toDouble()),
             t0.addSecs(4).toSecsSinceEpoch());
    // The mark is the newest second, not the one sent last or the history second from an hour
    // before.
    QCOMPARE(qint64(m.value(QString::fromLatin1(mqttmsg::hexAddress(kGate))).toDouble()),
             now.addSecs(1).toSecsSinceEpoch());
    // The second status is the one sent by stop(); the first was the online one.
    QVERIFY(sub.waitFor("kelvora/siteA/status", 2));
    QCOMPARE(json(sub.payloadsOf("kelvora/siteA/status").constLast()).value("state").toString(),
             QStringLiteral("offline"));
    site.publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->state(), MqttPublisher::State::Connected, 20000);
    // Today is read again from the watermark on, and nothing in it is new.
    QVERIFY(site.until([&] { return backfilled.size() == 2; }));
    site.live(kHall, now.addSecs(2), 64.0f);
    QVERIFY(sub.waitFor(hall + "/level", 9, 20000, site.ticker()));
    QCOMPARE(json(sub.payloadsOf(hall + "/level").constLast()).value("origin").toString(), QStringLiteral("live"));
    // Eight from before and the live one: a second planned again after the restart would make it
    // more.
    QCOMPARE(sub.payloadsOf(hall + "/level").size(), 9);
    // One line for each of the two starts.
    QCOMPARE(site.logCount(QStringLiteral("MQTT: connected to the broker")), 2);
}

// Runs the real program as a process of its own, because only a killed process shows the last
// will: it has no chance to say goodbye, and the broker has to speak for it.
void TstE2eMqtt::retainedStatusAndLastWill()
{
    MosquittoBroker broker(m_dir.filePath(QStringLiteral("b2")));
    QVERIFY(broker.running());
    TestEnv te;
    const AppEnvironment env = AppEnvironment::forProgram(QStringLiteral("kelvora"));
    QDir().mkpath(env.dataFolder);
    {
        // The inner block closes the file, and so writes it out, before the program is started.
        QFile ini(env.configPath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Communication]\r\nServerPort=" + QByteArray::number(freeLoopbackPort())
                  + "\r\n[Mqtt]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(broker.port)
                  + "\r\nSite=siteK\r\n");
    }
    QProcess kelvora;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    // The program gets the same data folder as this test, which is how it finds the configuration
    // written above.
    penv.insert("APPDATA", te.appData());
    penv.insert("KELVORA_PORT_PREFIX", te.appData() + QStringLiteral("/none"));
    // With no display in its environment the program has to come up headless without a window
    // system.
    penv.remove("DISPLAY");
    penv.remove("WAYLAND_DISPLAY");
    penv.remove("QT_QPA_PLATFORM");
    kelvora.setProcessEnvironment(penv);
    kelvora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kelvora.start(QStringLiteral(KELVORA_EXECUTABLE), {"--headless"});
    QVERIFY(kelvora.waitForStarted(10000));

    // Subscribing after the start does no harm, since the status is retained.
    MqttSubscriber sub(broker.port, QStringLiteral("kelvora/siteK/status"));
    QVERIFY(sub.waitFor("kelvora/siteK/status", 1, 30000));
    const QJsonObject online = json(sub.payloadsOf("kelvora/siteK/status").constLast());
    QCOMPARE(online.value("state").toString(), QStringLiteral("online"));
    // The program reports its built-in version here, unlike the Site tests, which set 1.2.3
    // themselves.
    QCOMPARE(online.value("version").toString(), QStringLiteral(KELVORA_VERSION));

    ::kill(static_cast<pid_t>(kelvora.processId()), SIGKILL);
    kelvora.waitForFinished(10000);
    // After SIGKILL the connection breaks without an MQTT disconnect, and this is what makes the
    // broker publish the will.
    QVERIFY(sub.waitFor("kelvora/siteK/status", 2, 30000));
    // The will holds the state alone, without the version and controller of the online status.
    QCOMPARE(sub.payloadsOf("kelvora/siteK/status").constLast(), QByteArray("{\"state\":\"offline\"}"));
    // Retained: whoever subscribes later learns it too.
    MqttSubscriber late(broker.port, QStringLiteral("kelvora/siteK/status"));
    QVERIFY(late.waitFor("kelvora/siteK/status", 1));
    QCOMPARE(late.payloadsOf("kelvora/siteK/status").constFirst(), QByteArray("{\"state\":\"offline\"}"));
}

// Thirty seconds in three groups of ten: 0 to 9 live with the broker up, 10 to 19 announced while
// it is away, 20 to 29 only stored after the publisher's restart. In the end all thirty times have
// to be in the archive.
void TstE2eMqtt::everySecondArrivesAcrossOutages()
{
    const QString folder = m_dir.filePath(QStringLiteral("b3"));
    auto broker = std::make_unique<MosquittoBroker>(folder);
    QVERIFY(broker->running());
    // Folder and port are kept so that the second broker can take the place of the first for both
    // publisher and archive.
    const int port = broker->port;
    TestEnv env;
    auto site = std::make_unique<Site>(env, port, QStringLiteral("siteR"));
    // The archive: a persistent session that keeps what arrives while it is away.
    MqttSubscriber archive(port, QStringLiteral("kelvora/siteR/+/level"), QStringLiteral("archive"));
    const QByteArray topic = "kelvora/siteR/" + mqttmsg::hexAddress(kHall) + "/level";

    site->publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site->publisher->state(), MqttPublisher::State::Connected, 20000);
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-120);
    for (int i = 0; i < 10; ++i)
        site->live(kHall, t0.addSecs(i), 60.0f + i * 0.5f);
    QVERIFY(archive.waitFor(topic, 10));

    // The broker goes away: what is measured meanwhile stays in the store.
    broker->stop();
    for (int i = 10; i < 20; ++i)
        site->live(kHall, t0.addSecs(i), 60.0f + i * 0.5f);
    QTRY_COMPARE_WITH_TIMEOUT(site->publisher->state(), MqttPublisher::State::Failed, 20000);
    QVERIFY(site->publisher->statusText().contains(QStringLiteral("unreachable")));

    // Kelvora restarts while the broker is away.
    QVERIFY(site->store.saveAllDirty());
    // The old publisher goes first, so that two of them do not exist at once. With the store
    // emptied after saving, the new one can find seconds 10 to 19 only in the day files and the
    // watermarks.
    site->publisher.reset();
    site->store.clear();
    site->makePublisher();
    site->publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site->publisher->state(), MqttPublisher::State::Failed, 20000);
    // Stored without being announced, so only the backfill can bring these ten to the broker.
    for (int i = 20; i < 30; ++i)
        TASDataManager(site->store, kHall).storeSample(t0.addSecs(i), 60.0f + i * 0.5f, 0, 80, 0, 0, 0);
    // Retries do not log the same cause again.
    QCOMPARE(site->logCount(QStringLiteral("cannot be reached")), 1);
    site->publisher->retryTimer().fire();
    // The raised backoff tells that the forced attempt is over. Only then does counting the log
    // lines say anything about it.
    QTRY_COMPARE_WITH_TIMEOUT(site->publisher->backoffSeconds(), 2, 20000);
    QCOMPARE(site->logCount(QStringLiteral("cannot be reached")), 1);

    // Back: every second reaches the archive, at least once.
    broker = std::make_unique<MosquittoBroker>(folder, QByteArray(), port);
    QVERIFY(broker->running());
    site->publisher->retryTimer().fire();
    QTRY_COMPARE_WITH_TIMEOUT(site->publisher->state(), MqttPublisher::State::Connected, 20000);
    // Delivery is at least once, so a second may arrive twice. Distinct times are counted here,
    // not messages.
    QSet<QString> times;
    QDeadlineTimer by(30000);
    while (times.size() < 30 && !by.hasExpired()) {
        // The set is built anew in each turn from all the payloads received so far.
        times.clear();
        for (const QByteArray &p : archive.payloadsOf(topic))
            times.insert(json(p).value("time").toString());
        site->tick();
        QTest::qWait(5);
    }
    // If the loop above ran out of time, the check names the first second that is missing.
    for (int i = 0; i < 30; ++i)
        QVERIFY2(times.contains(t0.addSecs(i).toOffsetFromUtc(3600).toString(Qt::ISODate)), qPrintable(QString::number(i)));
    QVERIFY(site->until([&] { return site->publisher->watermark(kHall) == t0.addSecs(29).toSecsSinceEpoch(); }));
}

// The same publisher is first refused and then let in, with nothing but the password in the
// environment changed between the two starts.
void TstE2eMqtt::refusedLogin()
{
    const QString folder = m_dir.filePath(QStringLiteral("b4"));
    QDir().mkpath(folder);
    const QString pwfile = folder + QStringLiteral("/passwords");
    QProcess pw;
    // The password file has to exist before the broker starts with a configuration that names it.
    // Here -c creates the file and -b takes the password from the command line.
    pw.start(QStringLiteral("mosquitto_passwd"), {"-c", "-b", pwfile, "kelvora", "right"});
    QVERIFY(pw.waitForFinished(20000) && pw.exitCode() == 0);
    MosquittoBroker broker(folder, "allow_anonymous false\npassword_file " + QFile::encodeName(pwfile) + "\n");
    QVERIFY(broker.running());
    // The broker admits no anonymous client, so the observer logs in with the right password.
    MqttSubscriber sub(broker.port, QStringLiteral("#"), {}, {"-u", "kelvora", "-P", "right"});

    qputenv(MqttPassword::kEnvironmentVariable, "wrong");
    TestEnv env;
    Site site(env, broker.port, QStringLiteral("siteL"));
    site.shell.config().write(cfg::MqttUser, QStringLiteral("kelvora"));
    site.publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->state(), MqttPublisher::State::Failed, 20000);
    QVERIFY2(site.publisher->statusText().contains(QStringLiteral("login refused")),
             qPrintable(site.publisher->statusText()));
    // Forces a second refusal without waiting for the timer. The cause must still stand in the log
    // once.
    site.publisher->retryTimer().fire();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->backoffSeconds(), 2, 20000);
    QCOMPARE(site.logCount(QStringLiteral("refused the login")), 1);
    // The password is in no log.
    QCOMPARE(site.logCount(QStringLiteral("wrong")), 0);

    // With the right one the status arrives.
    qputenv(MqttPassword::kEnvironmentVariable, "right");
    // No new publisher is needed: the changed variable is taken up by the next start().
    site.publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->state(), MqttPublisher::State::Connected, 20000);
    QVERIFY(sub.waitFor("kelvora/siteL/status", 1));
    // The tests share one process, so the variable is removed for those that follow.
    qunsetenv(MqttPassword::kEnvironmentVariable);
}

void TstE2eMqtt::untrustedCertificateSendsNothing()
{
    const QString folder = m_dir.filePath(QStringLiteral("b5"));
    QDir().mkpath(folder);
    const QString server = makeCert(folder, QStringLiteral("server"), QStringLiteral("ca1"));
    QVERIFY(!server.isEmpty());
    // This certificate is not used itself. It is made for the sake of ca2, a valid CA that did not
    // sign the broker's certificate.
    QVERIFY(!makeCert(folder, QStringLiteral("other"), QStringLiteral("ca2")).isEmpty());
    const QString ca1 = folder + QStringLiteral("/ca1.pem");
    const QString ca2 = folder + QStringLiteral("/ca2.pem");
    MosquittoBroker broker(folder, "cafile " + QFile::encodeName(ca1) + "\ncertfile " + QFile::encodeName(server)
                                       + ".pem\nkeyfile " + QFile::encodeName(server) + ".key\n");
    QVERIFY(broker.running());
    // The observer knows the right CA and listens to all topics, so a message from the publisher
    // would reach it whatever its topic.
    MqttSubscriber sub(broker.port, QStringLiteral("#"), {}, {"--cafile", ca1});

    TestEnv env;
    Site site(env, broker.port, QStringLiteral("siteT"));
    site.shell.config().write(cfg::MqttTls, true);
    // With ca2 the publisher has a readable CA file, but not the one behind the broker's
    // certificate.
    site.shell.config().write(cfg::MqttCaFile, ca2);
    site.publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->state(), MqttPublisher::State::Failed, 20000);
    QVERIFY2(site.publisher->statusText().contains(QStringLiteral("TLS")),
             qPrintable(site.publisher->statusText() + QLatin1Char('\n') + site.logText()));
    QCOMPARE(site.logCount(QStringLiteral("TLS with the broker")), 1);
    // Announced while the connection is refused. Had it been sent all the same, it would stand
    // before the status among the observer's messages, which the last check rules out.
    site.live(kHall, QDateTime::currentDateTime(), 66.0f);

    // Trusted, the same broker takes the status; nothing came before it.
    site.shell.config().write(cfg::MqttCaFile, ca1);
    site.publisher->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.publisher->state(), MqttPublisher::State::Connected, 20000);
    QVERIFY(sub.waitFor("kelvora/siteT/status", 1));
    QCOMPARE(sub.messages().constFirst().first, QByteArray("kelvora/siteT/status"));
}

// The tests need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(TstE2eMqtt)
#include "tst_e2e_mqtt.moc"
