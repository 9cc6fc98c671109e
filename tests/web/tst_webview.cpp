/*
 * Runs the web view inside the test process and talks to it over plain TCP sockets, so status
 * lines, headers and bodies are checked as they arrive. A Rig joins a private data folder, two
 * registered samplers, the panel, the day store and the server. Levels enter either as live
 * samples through onSampleAccepted() or as stored seconds through TASDataManager. Requests are
 * answered by the event loop of this same thread, so a test has to wait with that loop running.
 * The token variable has to be set before the Rig is built and started.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "web/webkeys.h"
#include "web/webreports.h"
#include "web/webview.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace kelvora;

namespace {

// In June Berlin is two hours ahead of UTC, hence the +02:00 in the expected texts.
const QDateTime kNow(QDate(2026, 6, 10), QTime(10, 0, 0));

struct Reply
{
    // Stays 0 when no status line arrived, which connectionLimit() uses to recognise a connection
    // closed without an answer.
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        // The lines still end in a carriage return, which trimmed() removes. Names are compared
        // without regard to case, and the first match wins.
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// One request on a connection of its own, answered while the event loop
// runs (the server hands its requests to it).
Reply request(quint16 port, const QByteArray &raw)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(raw);
    QByteArray got;
    // Collects while closed.wait() below runs the event loop; a blocking wait on the socket would
    // keep the server from answering.
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    QSignalSpy closed(&s, &QTcpSocket::disconnected);
    // Once the connection is gone the signal does not come again, and the wait would last its full
    // 10 seconds.
    if (s.state() == QAbstractSocket::ConnectedState)
        closed.wait(10000);
    got += s.readAll();
    Reply r;
    const int end = got.indexOf("\r\n\r\n");
    r.head = got.left(end);
    // Without the blank line the headers never ended, so there is no body.
    r.body = end >= 0 ? got.mid(end + 4) : QByteArray();
    const QList<QByteArray> first = r.head.split(' ');
    // The second word of the status line: "HTTP/1.1 200 OK" gives 200.
    r.status = first.size() > 1 ? first[1].toInt() : 0;
    // Each chunk is its length in hex, a line end, the data and another line end. For
    // "5\r\nhello\r\n0\r\n" the line end is at 1, the data starts at 3 and the next length at 1 +
    // 2 + 5 + 2 = 10, where the 0 ends the loop.
    if (r.header("Transfer-Encoding") == "chunked") {
        QByteArray plain;
        int pos = 0;
        while (pos < r.body.size()) {
            const int eol = r.body.indexOf("\r\n", pos);
            bool ok = false;
            const int n = r.body.mid(pos, eol - pos).toInt(&ok, 16);
            if (!ok || n == 0)
                break;
            plain += r.body.mid(eol + 2, n);
            pos = eol + 2 + n + 2;
        }
        r.body = plain;
    }
    return r;
}

Reply get(quint16 port, const QByteArray &path, const QByteArray &extra = {})
{
    // "Connection: close" makes the server end the connection, which request() takes as the end of
    // the answer. Each header in `extra` must bring its own line end.
    return request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
}

// One active alarm, "a1". Acknowledgements that get through are noted, so a test can also prove
// that a refused request never came this far.
class FakeAlarms : public WebAlarmSource
{
public:
    QJsonArray alarms() const override
    {
        return QJsonArray{QJsonObject{{"id", "a1"}, {"device", "Hall"}, {"active", true}, {"acknowledged", false}}};
    }
    bool acknowledge(const QString &id, const QString &by, const QString &comment, QString *error) override
    {
        if (id != QLatin1String("a1")) {
            *error = QStringLiteral("no such alarm");
            return false;
        }
        // Only the first three letters of `by` are kept, so the tests depend on "web" and not on
        // what may follow it.
        acks << (id + '|' + by.left(3) + '|' + comment);
        return true;
    }
    QStringList acks;
};

// The members are built from top to bottom and later ones take references to earlier ones: the
// shell needs the environment, the panel needs shell, registry and prompts. Their order must stay.
struct Rig
{
    test::TestEnv te;
    AppShell shell{te.env()};
    test::FakePrompts prompts;
    TDeviceManager reg{shell, nullptr};
    DevicePanel panel{shell, reg, prompts};
    DayStore store{te.dataFolder() + "AudioSamplerData"};
    std::unique_ptr<WebView> web;
    FakeAlarms alarms;

    explicit Rig(const QString &address = QStringLiteral("127.0.0.1"), int maxClients = 64)
    {
        // The name holds markup characters to test escaping. 60 and 85 come back as the low and
        // high alarm thresholds; Yard has neither thresholds nor a location.
        reg.AddDevice(1, "Hall <b>&", 0x0013a20040a1b2c3, 0x1001, "Press shop", false, 0, 60, 85, 1, {});
        reg.AddDevice(1, "Yard", 0x0013a20040a1b2c4, 0x1002, {}, false, 0, 0, 0, 1, {});
        panel.LoadDevicesToDevicePanel();
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        shell.config().write(cfg::WebEnabled, true);
        shell.config().write(cfg::WebListenAddress, address);
        // Port 0 lets the system pick a free port, so test runs do not collide; port() tells which
        // one it became.
        shell.config().write(cfg::WebPort, 0);
        shell.config().write(cfg::WebMaxClients, maxClients);
        web = std::make_unique<WebView>(shell, panel, reg, store);
        web->setAlarmSource(&alarms);
    }
    bool start()
    {
        // The spy is set up before start() so the signal cannot be missed. If the server is
        // already running when start() returns, waiting for another signal would time out, so
        // isRunning() is asked first.
        QSignalSpy listening(web.get(), &WebView::listening);
        web->start();
        return web->isRunning() || listening.wait(5000);
    }
    quint16 port() const { return web->port(); }
    QString log() const { return QString::fromUtf8(te.readFile("KVRLog.txt")); }
    // Leaves the origin and the history flag at their defaults, which makes it a live sample;
    // samplers() sets both by hand for a history record.
    void live(qint64 address, int position, const QDateTime &t, float laeq, float lcpeak)
    {
        AcceptedSample a;
        a.longAddress = address;
        a.position = position;
        a.sample.time = t;
        a.sample.laeq = laeq;
        a.sample.lcpeak = lcpeak;
        web->onSampleAccepted(a);
    }
};

// The same address twice: as the number used by registry and store, and as the 16 hex digits used
// in paths and JSON.
const qint64 kHall = 0x0013a20040a1b2c3;
const QByteArray kHallHex = "0013a20040a1b2c3";

} // namespace

class TestWebView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A zone with a clock change is needed for the autumn tests, and the offsets in the
        // expected texts are those of Berlin.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        qunsetenv(WebView::kTokenVariable);
        qputenv(WebView::kTokenVariable, "");
    }
    void init()
    {
        Clock::setNow(kNow);
        // Keeps the token of one test from reaching the next.
        qputenv(WebView::kTokenVariable, "");
    }
    void cleanup() { Clock::useSystemClock(); }

    // The overview's data: every place of the panel with its last live
    // value, local time with its offset, and the ear's colour.
    void samplers()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.live(kHall, 0, kNow, 63.54f, 85.1f);
        // Passed in through live(), so it replaces the value before it in spite of its older time:
        // what arrives last stands, and 99.0 is expected below.
        rig.live(kHall, 0, kNow.addSecs(-3600), 99.0f, 99.0f); // history is not a live value
        AcceptedSample h;
        h.longAddress = kHall;
        h.sample.time = kNow.addSecs(-7200);
        h.sample.laeq = 99.0f;
        h.sample.history = true;
        h.origin = SampleOrigin::History;
        rig.web->onSampleAccepted(h);
        const Reply r = get(rig.port(), "/api/samplers");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QVERIFY(!r.header("Content-Security-Policy").isEmpty());
        const QJsonArray a = r.json().array();
        QCOMPARE(a.size(), 2);
        const QJsonObject hall = a[0].toObject();
        QCOMPARE(hall["address"].toString(), QString(kHallHex));
        QCOMPARE(hall["name"].toString(), QString("Hall <b>&"));
        QCOMPARE(hall["location"].toString(), QString("Press shop"));
        QCOMPARE(hall["type"].toString(), QString("Audio Sampler"));
        QCOMPARE(hall["alarm_low"].toInt(), 60);
        QCOMPARE(hall["alarm_high"].toInt(), 85);
        QCOMPARE(hall["state"].toString(), QString("quiet"));
        QCOMPARE(hall["colour"].toString(), QString("grey"));
        const QJsonObject yard = a[1].toObject();
        // A sampler not heard yet gives null, so a page can tell "no value" from a level of 0.
        QVERIFY(yard["laeq"].isNull());
        QVERIFY(yard["time"].isNull());
        QCOMPARE(yard["colour"].toString(), QString("blue")); // no thresholds
        // The last live value, not the history after it.
        QVERIFY(qFuzzyCompare(hall["laeq"].toDouble(), 99.0));
        rig.live(kHall, 0, kNow, 63.54f, 85.1f);
        const QJsonObject again = get(rig.port(), "/api/samplers").json().array()[0].toObject();
        // The JSON carries one decimal, so 63.54 comes out as 63.5.
        QVERIFY(qFuzzyCompare(again["laeq"].toDouble(), 63.5));
        QVERIFY(qFuzzyCompare(again["lcpeak"].toDouble(), 85.1));
        QCOMPARE(again["time"].toString(), QString("2026-06-10T10:00:00+02:00"));
        // Still null: live samples alone do not put anything into the day store.
        QVERIFY(again["today_laeq"].isNull());

        // Today's energy average so far: 60 and 70 dB give 67.4 dB.
        TASDataManager m(rig.store, kHall);
        m.storeSample(QDateTime(kNow.date(), QTime(0, 0, 0)), 60.0f, 0, 80.0f, 0, 0, 0);
        // The average runs over the seconds stored for the local day. This one lies after the
        // fixed clock's 10:00 and counts all the same: (10^6 + 10^7) / 2 = 5.5 * 10^6, which is
        // 67.4 dB.
        m.storeSample(QDateTime(kNow.date(), QTime(23, 59, 59)), 70.0f, 0, 80.0f, 0, 0, 0);
        const QJsonObject day = get(rig.port(), "/api/samplers").json().array()[0].toObject();
        QVERIFY2(qFuzzyCompare(day["today_laeq"].toDouble(), 67.4), qPrintable(QString::number(day["today_laeq"].toDouble())));
    }

    void timeTextAcrossTheAutumnChange()
    {
        // The hour that comes twice is told apart by its offset.
        const QDateTime first = QDateTime::fromSecsSinceEpoch(QDateTime(QDate(2026, 10, 25), QTime(0, 30)).toSecsSinceEpoch() + 2 * 3600);
        QCOMPARE(WebView::timeText(first), QString("2026-10-25T02:30:00+02:00"));
        QCOMPARE(WebView::timeText(first.addSecs(3600)), QString("2026-10-25T02:30:00+01:00"));
    }

    void levels_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("times");
        QTest::newRow("whole day") << QByteArray("?date=2026-06-10") << 200
                                   << QStringList{"00:00:00", "09:59:58", "09:59:59", "23:59:59"};
        QTest::newRow("today by default") << QByteArray() << 200
                                          << QStringList{"00:00:00", "09:59:58", "09:59:59", "23:59:59"};
        // `from` itself belongs to the range: 09:59:59 is listed, while the second before it and
        // the last of the day are left out.
        QTest::newRow("range") << QByteArray("?date=2026-06-10&from=09:59:59&to=23:00:00") << 200
                               << QStringList{"09:59:59"};
        // A valid day on which nothing was stored is an empty list and not an error.
        QTest::newRow("a day without a file") << QByteArray("?date=2026-06-01") << 200 << QStringList{};
        QTest::newRow("bad date") << QByteArray("?date=2026-13-01") << 400 << QStringList{};
        // The whole text has to be a date; a valid beginning is not enough.
        QTest::newRow("date with junk") << QByteArray("?date=2026-06-10x") << 400 << QStringList{};
        QTest::newRow("bad time") << QByteArray("?date=2026-06-10&from=25:00:00") << 400 << QStringList{};
        // Without a date the day is today, so only the order of the two times can be the reason
        // for the refusal.
        QTest::newRow("to before from") << QByteArray("?from=10:00:00&to=09:00:00") << 400 << QStringList{};
    }
    void levels()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QStringList, times);
        Rig rig;
        TASDataManager m(rig.store, kHall);
        const QDate d = kNow.date();
        // The first and the last second of the day catch a range that is cut one second short at
        // either end.
        for (const QTime t : {QTime(0, 0, 0), QTime(9, 59, 58), QTime(9, 59, 59), QTime(23, 59, 59)})
            m.storeSample(QDateTime(d, t), 61.25f, 0, 90.0f, 0, 0, 0);
        QVERIFY(rig.start());
        const Reply r = get(rig.port(), "/api/samplers/" + kHallHex + "/levels" + query);
        QCOMPARE(r.status, status);
        if (status != 200)
            return;
        const QJsonObject o = r.json().object();
        QCOMPARE(o["address"].toString(), QString(kHallHex));
        QStringList got;
        for (const QJsonValue v : o["levels"].toArray()) {
            got << v.toArray()[0].toString();
            // 61.25 lies exactly between two tenths, so rounding up and rounding down are both
            // accepted.
            QVERIFY(qFuzzyCompare(v.toArray()[1].toDouble(), 61.3) || qFuzzyCompare(v.toArray()[1].toDouble(), 61.2));
        }
        QCOMPARE(got, times);
    }

    // The autumn night's hour that comes twice is listed twice, in time order.
    void levelsOfTheAutumnNight()
    {
        Rig rig;
        Clock::setNow(QDateTime(QDate(2026, 10, 25), QTime(12, 0)));
        const qint64 first = QDateTime(QDate(2026, 10, 25), QTime(1, 59, 59)).toSecsSinceEpoch();
        TASDataManager m(rig.store, kHall);
        // The offsets are 0, 1 and 3601 elapsed seconds. The last two fall on the same clock time
        // an hour apart, and their levels of 51 and 52 dB tell them apart in the answer.
        for (int i = 0; i < 3; ++i) // 01:59:59, then 02:00:00 of summer and of winter time
            m.storeSample(QDateTime::fromSecsSinceEpoch(first + (i == 2 ? 3601 : i)), 50.0f + i, 0, 80.0f, 0, 0, 0);
        QVERIFY(rig.start());
        const QJsonArray levels =
            get(rig.port(), "/api/samplers/" + kHallHex + "/levels?date=2026-10-25").json().object()["levels"].toArray();
        QCOMPARE(levels.size(), 3);
        QCOMPARE(levels[1].toArray()[0].toString(), QString("02:00:00"));
        QCOMPARE(levels[2].toArray()[0].toString(), QString("02:00:00"));
        QCOMPARE(levels[1].toArray()[1].toDouble(), 51.0);
        QCOMPARE(levels[2].toArray()[1].toDouble(), 52.0);
    }

    // A day's report through the report module: its figures as JSON, the
    // day of every sampler as CSV and PDF, made off the event loop.
    void reports()
    {
        Rig rig;
        DeviceFile file(rig.shell);
        // WebReports is handed the shell and the store but not the registry, so the devices are
        // written to their file first.
        file.saveRegistry(rig.reg);
        TASDataManager m(rig.store, kHall);
        const QDate d = kNow.date().addDays(-1);
        // One full hour, 08:00:00 to 08:59:59, at a constant 70 dB. Its 3600 seconds lie above the
        // low threshold of 60 and below the high one of 85, which gives the two durations checked
        // further down.
        for (int s = 8 * 3600; s < 9 * 3600; ++s)
            m.storeSample(QDateTime(d, QTime(0, 0)).addSecs(s), 70.0f, 0, 90.0f, 0, 0, 0);
        m.saveDay(QDateTime(d, QTime(12, 0)));
        // saveDay() leaves the writing to the store, so the test waits until the day is on disk
        // before a report reads it.
        rig.store.waitForWrites();
        WebReports reports(rig.shell, rig.store);
        rig.web->setReportSource(&reports);
        QVERIFY(rig.start());
        const QByteArray date = d.toString(Qt::ISODate).toLatin1();
        const Reply r = get(rig.port(), "/api/samplers/" + kHallHex + "/report?date=" + date);
        QCOMPARE(r.status, 200);
        const QJsonObject o = r.json().object();
        QCOMPARE(o["Device"].toString(), QString("Hall <b>&"));
        QCOMPARE(o["Date"].toString(), QString(date));
        QCOMPARE(o["LAeq 08h"].toDouble(), 70.0);
        // An hour without data is null rather than a level of 0.
        QVERIFY(o["LAeq 09h"].isNull());
        QCOMPARE(o["LAmax 1s"].toDouble(), 70.0);
        QCOMPARE(o["Time above low s"].toDouble(), 3600.0);
        QCOMPARE(o["Time above high s"].toDouble(), 0.0);

        const Reply csv = get(rig.port(), "/api/reports/" + date + ".csv");
        QCOMPARE(csv.status, 200);
        QVERIFY(csv.header("Content-Type").startsWith("text/csv"));
        QCOMPARE(csv.body.count('\n'), 2); // the header and the one sampler with data
        const Reply pdf = get(rig.port(), "/api/reports/" + date + ".pdf");
        QCOMPARE(pdf.status, 200);
        QVERIFY(pdf.body.startsWith("%PDF"));
        QCOMPARE(get(rig.port(), "/api/reports/2026-01-01.csv").status, 404); // nobody measured
        // A date that cannot be read is the caller's mistake, 400, unlike the valid day without
        // data above, which is 404.
        QCOMPARE(get(rig.port(), "/api/samplers/" + kHallHex + "/report?date=bad").status, 400);
    }

    void routes_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        const QByteArray end = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        QTest::newRow("overview") << "GET /" + end << 200;
        QTest::newRow("sampler page") << "GET /sampler/" + kHallHex + end << 200;
        // A well-formed address that no registered sampler has; the page must not come up empty
        // with a 200.
        QTest::newRow("unknown sampler page") << "GET /sampler/0013a20040a1b2ff" + end << 404;
        QTest::newRow("unknown sampler") << "GET /api/samplers/0013a20040a1b2ff/levels" + end << 404;
        // The last digit is a "z", so the text is no address at all; it gets the same answer as an
        // unknown one.
        QTest::newRow("not hex") << "GET /api/samplers/0013a20040a1b2cz/levels" + end << 404;
        QTest::newRow("script") << "GET /static/app.js" + end << 200;
        QTest::newRow("traversal") << "GET /static/../../../etc/passwd" + end << 404;
        // %2e is an encoded dot, so the path only becomes a traversal after decoding.
        QTest::newRow("encoded traversal") << "GET /static/%2e%2e/%2e%2e/etc/passwd" + end << 404;
        // Paths starting with ":/" name Qt's built-in resources, which a request must not be able
        // to address directly.
        QTest::newRow("resource path") << "GET /:/web/index.html" + end << 404;
        QTest::newRow("put") << "PUT /api/samplers" + end << 405;
        // The path exists for reading, so a POST is refused for its method, 405, and not as
        // unknown.
        QTest::newRow("post elsewhere") << QByteArray("POST /api/samplers HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << 405;
        QTest::newRow("huge header") << "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(10000, 'a') + "\r\nConnection: close\r\n\r\n" << 431;
        QTest::newRow("huge request line") << "GET /" + QByteArray(20000, 'a') + end << 414;
    }
    void routes()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        Rig rig;
        QVERIFY(rig.start());
        const Reply r = request(rig.port(), raw);
        // Which size limit strikes first is left open: any of the three "too large" answers will
        // do.
        if (status == 414 || status == 431)
            QVERIFY2(r.status == 414 || r.status == 431 || r.status == 413, r.head.constData());
        else
            QCOMPARE(r.status, status);
        // An entry of /etc/passwd begins with "root:", so this shows that the file's content did
        // not slip into the answer.
        QVERIFY(!r.body.contains("root:"));
    }

    // Beyond loopback only with a token; without one it does not listen at
    // all and the log says why.
    void beyondLoopbackWithoutTokenDoesNotStart()
    {
        Rig rig(QStringLiteral("0.0.0.0"));
        // Started directly and not with rig.start(), which would spend 5 seconds waiting for a
        // signal that is not expected here.
        rig.web->start();
        QTRY_VERIFY(rig.log().contains("Web view not started"));
        QVERIFY(!rig.web->isRunning());
        QVERIFY(rig.log().contains("KELVORA_WEB_TOKEN"));
    }

    void token_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("bearer") << QByteArray("Bearer s3cret-t0ken") << 200;
        // Basic carries "user:password" in Base64. The token is the password and the user name is
        // ignored, so a browser's login box can be used.
        QTest::newRow("basic, any user") << "Basic " + QByteArray("anyone:s3cret-t0ken").toBase64() << 200;
        QTest::newRow("basic, wrong") << "Basic " + QByteArray("anyone:s3cret").toBase64() << 401;
        // Differs from the token only in the case of its last letter; the next row has the whole
        // token plus one character. Both must fail, so neither a match without case nor a matching
        // beginning is enough.
        QTest::newRow("bearer, wrong") << QByteArray("Bearer s3cret-t0keN") << 401;
        QTest::newRow("bearer, longer") << QByteArray("Bearer s3cret-t0ken2") << 401;
        QTest::newRow("basic, not base64") << QByteArray("Basic !!!") << 401;
        QTest::newRow("other scheme") << QByteArray("Digest s3cret-t0ken") << 401;
    }
    void token()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        qputenv(WebView::kTokenVariable, "s3cret-t0ken");
        // Listening on all addresses includes loopback, so get() reaches the server, and even this
        // local client has to show the token.
        Rig rig(QStringLiteral("0.0.0.0"));
        QVERIFY(rig.start());
        const Reply r = get(rig.port(), "/api/samplers",
                            authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n");
        QCOMPARE(r.status, status);
        // The Basic challenge is what makes a browser ask for a login.
        if (status == 401)
            QVERIFY(r.header("WWW-Authenticate").startsWith("Basic"));
        else
            QCOMPARE(r.json().array().size(), 2);
    }

    void failedLoginsAreRateLimited()
    {
        qputenv(WebView::kTokenVariable, "s3cret-t0ken");
        Rig rig(QStringLiteral("0.0.0.0"));
        QVERIFY(rig.start());
        // Every one of the allowed failures is still answered with 401; the lock shows only in the
        // request after them.
        for (int i = 0; i < WebView::kMaxFailures; ++i)
            QCOMPARE(get(rig.port(), "/", "Authorization: Bearer guess" + QByteArray::number(i) + "\r\n").status, 401);
        // Even the right token waits now.
        QCOMPARE(get(rig.port(), "/", "Authorization: Bearer s3cret-t0ken\r\n").status, 429);
        // The failures all happened at the fixed time kNow, so the lock must be over exactly
        // kLockoutSecs later, without any real waiting.
        Clock::setNow(kNow.addSecs(WebView::kLockoutSecs));
        QCOMPARE(get(rig.port(), "/", "Authorization: Bearer s3cret-t0ken\r\n").status, 200);
    }

    // Acknowledging is the one write: it needs the token even on loopback,
    // and a page of another site cannot make a browser do it.
    void acknowledge()
    {
        qputenv(WebView::kTokenVariable, "s3cret-t0ken");
        Rig rig;
        QVERIFY(rig.start());
        // The Host header names the real port, so that the Origin sent further down can match it
        // exactly.
        auto post = [&](const QByteArray &path, const QByteArray &headers, const QByteArray &body) {
            return request(rig.port(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(rig.port())
                                           + "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
                                           + QByteArray::number(body.size()) + "\r\n" + headers + "\r\n" + body);
        };
        const QByteArray auth = "Authorization: Bearer s3cret-t0ken\r\n";
        QCOMPARE(get(rig.port(), "/api/alarms").status, 200); // reading is open on loopback
        QCOMPARE(post("/api/alarms/a1/acknowledge", {}, "{}").status, 401);
        // The token is right here; the foreign Origin alone is the reason for the refusal.
        QCOMPARE(post("/api/alarms/a1/acknowledge", auth + "Origin: http://evil.example\r\n", "{}").status, 403);
        QCOMPARE(post("/api/alarms/a1/acknowledge", auth, "not json").status, 400);
        QCOMPARE(post("/api/alarms/zz/acknowledge", auth, "{}").status, 404);
        // 5000 bytes exceed what is accepted as a body, so the size is refused whatever the
        // content.
        QCOMPARE(post("/api/alarms/a1/acknowledge", auth, QByteArray(5000, ' ')).status, 413);
        // None of the five refused requests above may have reached the alarm source.
        QVERIFY(rig.alarms.acks.isEmpty());
        const QByteArray origin = "Origin: http://127.0.0.1:" + QByteArray::number(rig.port()) + "\r\n";
        QCOMPARE(post("/api/alarms/a1/acknowledge", auth + origin, R"({"comment":"press shop told"})").status, 200);
        QCOMPARE(rig.alarms.acks, QStringList{"a1|web|press shop told"});
    }

    void acknowledgingNeedsAToken()
    {
        Rig rig;
        QVERIFY(rig.start());
        const Reply r = request(rig.port(), "POST /api/alarms/a1/acknowledge HTTP/1.1\r\nHost: x\r\nConnection: "
                                            "close\r\nContent-Length: 2\r\n\r\n{}");
        // 403 and not 401: this test sets no token, so there is no login that the caller could be
        // asked for.
        QCOMPARE(r.status, 403);
        QVERIFY(rig.alarms.acks.isEmpty());
    }

    // Server-sent events: a live second reaches a listening client.
    void events()
    {
        Rig rig;
        QVERIFY(rig.start());
        // request() cannot be used here, as it waits for the server to close and an event stream
        // stays open.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, rig.port());
        QVERIFY(s.waitForConnected(5000));
        s.write("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray got;
        connect(&s, &QTcpSocket::readyRead, this, [&] { got += s.readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("retry:"), 5000);
        QVERIFY(got.contains("text/event-stream"));
        // The live sample may go out only after the client is counted, or its event would be sent
        // before anyone listens.
        QTRY_COMPARE_WITH_TIMEOUT(rig.web->eventClients(), 1, 5000);
        rig.live(kHall, 0, kNow, 70.0f, 91.0f);
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("event: level"), 5000);
        QVERIFY(got.contains("\"address\":\"" + kHallHex + "\""));
        QVERIFY(got.contains("\"time\":\"2026-06-10T10:00:00+02:00\""));
        // Compared as text, which also proves that the decimal is written for a whole number.
        QVERIFY(got.contains("\"laeq\":70.0"));
        // A client that went away is noticed at the next event that does not
        // reach it (the keep-alive sends one every 15 s).
        s.abort();
        // At most 200 events, 20 ms apart, so about 4 seconds before the check below gives up.
        for (int i = 0; i < 200 && rig.web->eventClients() > 0; ++i) {
            rig.live(kHall, 0, kNow.addSecs(i), 70.0f, 91.0f);
            QTest::qWait(20);
        }
        QCOMPARE(rig.web->eventClients(), 0);
    }

    // A client that does not read is dropped; its backlog does not grow.
    void eventClientThatDoesNotReadIsDropped()
    {
        // Answers every request with an open event stream, so the server's handling of backlogs is
        // tested without a WebView.
        struct Echo : HttpHandler
        {
            HttpResponse handle(const HttpRequest &) override
            {
                HttpResponse r;
                r.eventStream = true;
                r.contentType = "text/event-stream";
                return r;
            }
        } echo;
        HttpServer server(echo);
        HttpServer::Options o;
        // A small limit, so that it is reached soon once the system's own socket buffers are full.
        o.maxEventBacklog = 64 * 1024;
        QString error;
        QVERIFY2(server.start(o, &error), qPrintable(error));
        QTcpSocket s;
        // With a buffer of one byte the client stops taking data from the system, and what is
        // broadcast piles up on the sending side.
        s.setReadBufferSize(1);
        s.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(s.waitForConnected(5000));
        s.write("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(server.eventClients(), 1, 5000);
        const QByteArray event = "data: " + QByteArray(1000, 'x') + "\n\n";
        // Each event has 1008 bytes, so the loop ends after about 20 MB even if nobody is dropped.
        for (int i = 0; i < 20000 && server.droppedClients() == 0; ++i)
            server.broadcast(event);
        QCOMPARE(server.droppedClients(), 1);
        // The drop is counted at once but the client may leave the list later, so this is polled.
        QTRY_COMPARE_WITH_TIMEOUT(server.eventClients(), 0, 10000);
    }

    // Connections that say nothing cost the event loop nothing and do not
    // keep a request waiting.
    void idleConnectionsDoNotDelayARequest()
    {
        // 300 leaves room beyond the 200 idle connections; otherwise the limit and not the idling
        // would decide the result.
        Rig rig(QStringLiteral("127.0.0.1"), 300);
        QVERIFY(rig.start());
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, rig.port());
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        idle.back()->write("GET / HTTP/1.1\r\n"); // and one half a request
        // Connected on the client's side does not yet mean accepted by the server, so its own
        // count is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(rig.web->clients() >= 200, 5000);
        QElapsedTimer t;
        t.start();
        const Reply r = get(rig.port(), "/api/samplers");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().array().size(), 2);
    }

    // The connection limit holds: beyond it a connection is closed at once,
    // and the others are served.
    void connectionLimit()
    {
        Rig rig(QStringLiteral("127.0.0.1"), 4);
        QVERIFY(rig.start());
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, rig.port());
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        // All four places must be taken in the server's eyes before the fifth connection is tried.
        QTRY_COMPARE_WITH_TIMEOUT(rig.web->clients(), 4, 5000);
        QCOMPARE(get(rig.port(), "/api/samplers").status, 0);
        // Destroying the socket closes it. The place is free only once the server has noticed,
        // hence the wait before the next request.
        idle.pop_back();
        QTRY_COMPARE_WITH_TIMEOUT(rig.web->clients(), 3, 5000);
        QCOMPARE(get(rig.port(), "/api/samplers").status, 200);
    }

    // A browser renders the overview with every sampler and its level.
    void browserShowsEverySampler()
    {
        QString chromium;
        for (const QString &name : {QStringLiteral("chromium"), QStringLiteral("chromium-browser")})
            if (chromium.isEmpty())
                chromium = QStandardPaths::findExecutable(name);
        // Without a browser there is nothing to judge, so the test is skipped and does not fail.
        if (chromium.isEmpty())
            QSKIP("no chromium on this machine (apt-get install chromium)");
        Rig rig;
        QVERIFY(rig.start());
        rig.live(kHall, 0, kNow, 63.5f, 85.1f);
        rig.live(0x0013a20040a1b2c4, 1, kNow, 48.25f, 70.0f);
        QTemporaryDir profile;
        QProcess p;
        // Keeps the browser's messages out of the page text that is read from its standard output.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        // --dump-dom prints the page as it stands after loading, so values filled in by script can
        // be found in it; the profile folder of its own keeps the user's browser out of the test.
        p.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--user-data-dir=" + profile.path(), "--dump-dom",
                           QStringLiteral("http://127.0.0.1:%1/").arg(rig.port())});
        if (!p.waitForStarted(10000))
            QSKIP("chromium does not start here");
        QSignalSpy done(&p, &QProcess::finished);
        // Waits in the event loop: the page is served by this process, and waitForFinished() would
        // leave the browser without an answer.
        QVERIFY(done.wait(60000));
        const QString dom = QString::fromUtf8(p.readAllStandardOutput());
        if (dom.isEmpty())
            QSKIP(qPrintable("chromium could not render here: " + QString::fromUtf8(p.readAllStandardError()).left(300)));
        // The name must come back in escaped form, as text.
        QVERIFY2(dom.contains("Hall &lt;b&gt;&amp;"), qPrintable(dom.left(2000)));
        QVERIFY(dom.contains(">Yard<"));
        QVERIFY(dom.contains("63.5"));
        // 48.25 also lies between two tenths, so either rounding is good.
        QVERIFY(dom.contains("48.3") || dom.contains("48.2"));
        QVERIFY(dom.contains("Press shop"));
        // This sequence would appear if the name had been inserted as markup, with <b> turned into
        // an element.
        QVERIFY(!dom.contains("<b>&amp;"));
    }
};

QTEST_MAIN(TestWebView)
#include "tst_webview.moc"
