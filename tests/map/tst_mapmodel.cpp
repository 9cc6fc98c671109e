/*
 * Tests the data side of the noise map without a window or a running server. The helpers build
 * device rows and measurement lines, the tests feed these to a MapModel or a whole MapCore, and
 * then check the colours, names, positions and files that come out. Tests that need files work in
 * a TestEnv folder and read the results back from disk, through a new MapSettings or as raw bytes.
 * The clock is shared by the whole program, so a test that sets it relies on cleanup() to put the
 * system clock back.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "devices/devicefile.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"
#include "map/demolayout.h"
#include "map/devicefilereader.h"
#include "map/mapcore.h"
#include "map/mapmodel.h"
#include "map/mapsettings.h"
#include "map/maptext.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QFile>
#include <QSaveFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace kelvora;
using namespace kelvora::map;

namespace {

// The low 16 bits of these are 1 and 2, and row() takes them as the short addresses. Tests that
// need more samplers add small numbers to kB.
constexpr qint64 kA = 0x0013A20040000001LL;
constexpr qint64 kB = 0x0013A20040000002LL;

// Builds one row of the device file. The thresholds are stored as given, even a high below the low
// or two zeros, because the colour tests use such settings.
DeviceFile::Row row(int type, qint64 address, const QString &name, int low, int high, int count,
                    const QString &location = {})
{
    DeviceFile::Row r;
    r.type = type;
    r.longAddress = address;
    r.shortAddress = int(address & 0xFFFF);
    r.name = name;
    r.location = location;
    r.alarmLow = low;
    r.alarmHigh = high;
    r.alarmHighCount = count;
    return r;
}

// The time text is fixed and does not follow Clock, so a test about elapsed time has to move
// Clock; another text here would not change its result.
MapLine data(qint64 address, double laeq, double lcpeak = 90, bool history = false)
{
    MapLine l;
    l.kind = history ? MapLine::HistoryData : MapLine::Data;
    l.address = address;
    l.laeq = laeq;
    l.lcpeak = lcpeak;
    l.timeText = QStringLiteral("14/03/2026 09:26:53");
    return l;
}

MapLine noconn(qint64 address)
{
    MapLine l;
    l.kind = MapLine::NoConnSampler;
    l.address = address;
    l.timeText = QStringLiteral("14/03/2026 09:27:10");
    return l;
}

// Turns the map's colour into the ear's code so that both can be compared as numbers. Silent falls
// under the default and gives -1, so a model that wrongly counts as disconnected shows up in the
// comparison.
int earCode(LevelColour c)
{
    switch (c) {
    case LevelColour::Green:
        return earcolour::Green;
    case LevelColour::Yellow:
        return earcolour::Yellow;
    case LevelColour::Red:
        return earcolour::Red;
    case LevelColour::Unrated:
        return earcolour::Neutral;
    default:
        return -1;
    }
}

void writeDeviceFile(const test::TestEnv &te, const QList<DeviceFile::Row> &rows)
{
    te.writeFile(QStringLiteral("KVRDeviceData.xml"), DeviceFile::serialize(rows));
}

} // namespace

class TestMapModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after each test function and each data row, also after a failed check has
    // left the test early. Without it the time set in liveValuesSilenceAndHistory() would stay in
    // force for the tests that follow.
    void cleanup()
    {
        Clock::useSystemClock();
    }

    // The map's colour follows Kelvora's ear step by step, for levels as
    // they come over the wire (one decimal).
    void colourRuleEqualsEarRule_data()
    {
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<double>>("levels");
        // Two levels above 85, a dip to 84, then four loud ones in a row, which is enough for a
        // count of 3. The last two lie just under the low threshold and exactly on it.
        QTest::newRow("count 3") << 60 << 85 << 3 << QList<double>{86, 87, 84, 86, 86, 86, 90, 59.9, 60.0};
        QTest::newRow("count 1") << 60 << 85 << 1 << QList<double>{86, 90, 70, 85.0, 40, 84.9};
        // With low 80 and high 70, a level of 75 is above the high and below the low at once, so
        // the order in which the rule tests its thresholds decides the colour.
        QTest::newRow("high below low") << 80 << 70 << 2 << QList<double>{75, 75, 75, 81, 69.9, 80};
        QTest::newRow("equal thresholds") << 70 << 70 << 1 << QList<double>{69.9, 70.0, 45.0};
        QTest::newRow("new device, no thresholds") << 0 << 0 << 1 << QList<double>{45.0, 100.0};
        // Long random runs around the thresholds, on several settings.
        QRandomGenerator rng(20260314);
        // The generator has a fixed seed, so each run of the test sees the same levels and a
        // failure can be repeated. Changing the order of these settings changes the levels that
        // each of them gets.
        for (const auto &[low, high, count] : {std::tuple{65, 80, 3}, std::tuple{55, 70, 1},
                                               std::tuple{60, 90, 59}, std::tuple{85, 75, 4}}) {
            QList<double> levels;
            for (int i = 0; i < 3000; ++i) {
                // Runs of loud levels, so that the counters reach their counts.
                const double centre = (i / 40) % 2 ? high : low;
                // bounded(12.0) gives 0 up to but not including 12, so a level lies between 5
                // below and 7 above the centre. Around 80 that is 75.0 to 87.0 after rounding to
                // one decimal, on both sides of the threshold.
                levels << std::round((centre + rng.bounded(12.0) - 5.0) * 10) / 10;
            }
            QTest::addRow("random %d/%d/%d", low, high, count) << low << high << count << levels;
        }
    }
    // Gives the same thresholds to the ear on the panel, to the model and to a bare EarColourRule,
    // then feeds all three the same levels. They are compared after each level, so a difference
    // shows at the step where it starts and not at the end of the run.
    void colourRuleEqualsEarRule()
    {
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(int, count);
        QFETCH(QList<double>, levels);

        test::TestEnv te;
        AppShell shell(te.env());
        test::FakePrompts prompts;
        TDeviceManager reg(shell, nullptr);
        DevicePanel panel(shell, reg, prompts);
        // The device has to be in the manager before the panel loads, since the panel takes its
        // devices from there. The check for one device guards the calls on place 0 below.
        reg.AddDevice(1, QStringLiteral("Hall"), kA, 2, {}, false, 0, low, high, count, {});
        panel.LoadDevicesToDevicePanel();
        QCOMPARE(panel.NumOfDevOnPanel(), 1);

        MapModel model;
        // While the server counts as disconnected the model shows Silent, and earCode() would then
        // give -1 for each level.
        model.setServerConnected(true);
        model.setDevices({row(1, kA, QStringLiteral("Hall"), low, high, count)});
        EarColourRule rule;
        rule.setThresholds(low, high, count);
        for (int i = 0; i < levels.size(); ++i) {
            panel.UpdateEar(0, levels[i]);
            model.applyLine(data(kA, levels[i]));
            const int ear = panel.place(0)->colour;
            QCOMPARE(earCode(model.displayColour(kA)), ear);
            QCOMPARE(earCode(rule.step(levels[i])), ear);
            // Two rules can show the same colour with different counts and part ways some levels
            // later, so the counter is compared as well.
            QCOMPARE(rule.counter(), panel.place(0)->alarmCounter);
        }
    }

    void liveValuesSilenceAndHistory()
    {
        test::TestEnv te;
        // A set time makes the silence text further down exact, however slowly the test runs.
        Clock::setNow(QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53)));
        MapModel model;
        QSignalSpy added(&model, &MapModel::samplerAdded);
        QSignalSpy changed(&model, &MapModel::samplerChanged);
        model.setDevices({row(1, kA, QStringLiteral("Workshop"), 65, 80, 3, QStringLiteral("Hall A")),
                          row(2, kB, QStringLiteral("Display"), 65, 80, 3)});
        model.setServerConnected(true);

        // The level 70.0 lies between 65 and 80, so the sampler turns yellow. The spy was there
        // before setDevices(), so the count of 1 covers the device list as well as this line.
        model.applyLine(data(kA, 70.0, 92.5));
        QCOMPARE(added.size(), 1);
        // This pointer is read again after other samplers have joined the model, so the test also
        // relies on the model leaving existing samplers where they are in memory.
        const MapSampler *s = model.sampler(kA);
        QVERIFY(s && s->seen && s->hasValue);
        QCOMPARE(s->name, QStringLiteral("Workshop"));
        QCOMPARE(s->location, QStringLiteral("Hall A"));
        QCOMPARE(model.displayColour(kA), LevelColour::Yellow);
        QCOMPARE(maptext::status(*s, true, Clock::nowMSecs()), QStringLiteral("LAeq 70.0 dB · LCpeak 92.5 dB"));

        // History changes nothing live, even when it is loud.
        model.applyLine(data(kA, 120.0, 130.0, true));
        model.applyLine(data(kA, 120.0, 130.0, true));
        model.applyLine(data(kA, 120.0, 130.0, true));
        QCOMPARE(s->laeq, 70.0);
        // Three history lines at 120 dB would be enough for red with a count of 3. The counter
        // still at 0 shows that they did not reach the rule at all.
        QCOMPARE(s->rule.counter(), 0);
        QCOMPARE(model.displayColour(kA), LevelColour::Yellow);
        QCOMPARE(model.historyLines(), quint64(3));

        // A sampler only ever heard of in history appears, without values.
        model.applyLine(data(kB + 5, 50.0, 60.0, true));
        QVERIFY(model.sampler(kB + 5)->seen);
        // The address has been seen but has no live value, so there is nothing to rate. It is not
        // in the device list either, which leaves the formatted address as its name.
        QCOMPARE(model.displayColour(kB + 5), LevelColour::Silent);
        QCOMPARE(model.displayName(kB + 5), FormatLongAddress(kB + 5));

        // Quiet: grey, with the time since the last value.
        Clock::advanceMSecs(125000);
        model.applyLine(noconn(kA));
        QCOMPARE(model.displayColour(kA), LevelColour::Silent);
        // 125000 ms is 125 s, or 2 min 05 s. The silent line carries a time text only 17 s after
        // that of the value, so the duration comes from Clock and not from the texts.
        QCOMPARE(maptext::status(*s, true, Clock::nowMSecs()), QStringLiteral("no data for 2 min 05 s"));
        model.applyLine(data(kA, 50.0));
        QCOMPARE(model.displayColour(kA), LevelColour::Green);

        // An indicator is not a sampler: its name is not used, no thresholds.
        model.applyLine(data(kB, 90.0));
        QCOMPARE(model.displayName(kB), FormatLongAddress(kB));
        // The row for kB has type 2. Its thresholds of 65 and 80 would rate a level of 90, so
        // Unrated shows that they were left out.
        QCOMPARE(model.displayColour(kB), LevelColour::Unrated);

        // Losing Kelvora makes every value stale until the next one.
        model.setServerConnected(false);
        QCOMPARE(model.displayColour(kA), LevelColour::Silent);
        model.setServerConnected(true);
        // Being connected again is not enough. The old value may be out of date, so the colour
        // returns with the next live line.
        QCOMPARE(model.displayColour(kA), LevelColour::Silent);
        model.applyLine(data(kA, 50.0));
        QCOMPARE(model.displayColour(kA), LevelColour::Green);

        // The controller warning lasts a while after the last line.
        MapLine cc;
        cc.kind = MapLine::NoConnController;
        cc.timeText = QStringLiteral("now");
        QVERIFY(!model.controllerMissing());
        model.applyLine(cc);
        QVERIFY(model.controllerMissing());
        // One millisecond past the limit is enough to end the warning. The line's time text is the
        // word "now", so the age can only come from Clock.
        Clock::advanceMSecs(MapModel::kControllerWarningMSecs + 1);
        QVERIFY(!model.controllerMissing());
    }

    // Follows one sampler while its row appears, changes and goes. The name changes as soon as
    // setDevices() is called, while new thresholds show in the colour when the next level arrives.
    void thresholdsFollowTheDeviceFile()
    {
        MapModel model;
        model.setServerConnected(true);
        // Not in the device file yet (Kelvora saves newly found devices later).
        model.applyLine(data(kA, 90.0));
        model.applyLine(data(kA, 90.0));
        QCOMPARE(model.displayColour(kA), LevelColour::Unrated);
        model.setDevices({row(1, kA, QStringLiteral("Press"), 60, 85, 2)});
        QCOMPARE(model.displayName(kA), QStringLiteral("Press"));
        // Levels counted without thresholds do not count towards red.
        model.applyLine(data(kA, 90.0));
        // This is the first level counted with thresholds, 1 of 2, so the colour is yellow. Had
        // the two earlier ones counted, it would be red already.
        QCOMPARE(model.displayColour(kA), LevelColour::Yellow);
        model.applyLine(data(kA, 90.0));
        QCOMPARE(model.displayColour(kA), LevelColour::Red);
        // Renamed and re-thresholded in Kelvora: the next level uses the new ones.
        model.setDevices({row(1, kA, QStringLiteral("Press 2"), 95, 99, 1)});
        QCOMPARE(model.displayName(kA), QStringLiteral("Press 2"));
        model.applyLine(data(kA, 90.0));
        // The level 90 is now below the new low of 95, so a sampler that was red goes straight to
        // green.
        QCOMPARE(model.displayColour(kA), LevelColour::Green);
        // Gone from the file: its address again.
        model.setDevices({});
        QCOMPARE(model.displayName(kA), FormatLongAddress(kA));
    }

    // Each address sends one line, so exactly 100 of them find the model full. They are counted
    // and dropped, and the samplers already there are kept.
    void addressFloodIsBounded()
    {
        MapModel model;
        model.setServerConnected(true);
        for (int i = 0; i < MapModel::kMaxSamplers + 100; ++i)
            model.applyLine(data(1000 + i, 50));
        QCOMPARE(model.addresses().size(), MapModel::kMaxSamplers);
        QCOMPARE(model.ignoredAddresses(), 100);
    }

    // The first MapSettings goes out of scope before the second one opens, so the values checked
    // below have been through the file and not just through memory.
    void positionsRoundTrip()
    {
        test::TestEnv te;
        {
            MapSettings s(te.dataFolder());
            QVERIFY(s.setPosition(kA, QPointF(0.25, 0.75)));
            QVERIFY(s.setPosition(kB, QPointF(0.123456, 1.5))); // kept inside the plan
            QVERIFY(s.setPosition(-1, QPointF(0, 0)));
            QVERIFY(s.setPosition(kA, QPointF(0.5, 0.5))); // moved
            QVERIFY(s.setServer(QStringLiteral("kelvora.example"), 6123));
            QVERIFY(s.setPlanFile(QStringLiteral("/plans/site plan.svg")));
            // The length of 12 takes in the zero that ends the literal. The geometry is binary
            // data, and a zero or a byte above 127 has to survive being stored as text.
            QVERIFY(s.setWindowGeometry(QByteArray("\x01\x02geometry\xff", 12)));
        }
        MapSettings s(te.dataFolder());
        QHash<qint64, QPointF> p = s.positions();
        // Four calls stored three addresses, because the second position for kA replaced the
        // first.
        QCOMPARE(p.size(), 3);
        QCOMPARE(p.value(kA), QPointF(0.5, 0.5));
        // Positions are stored with five decimals, so 0.123456 comes back as 0.12346, and 1.5 is
        // cut to the edge of the plan at 1.0.
        QCOMPARE(p.value(kB), QPointF(0.12346, 1.0));
        QCOMPARE(p.value(-1), QPointF(0, 0));
        QCOMPARE(s.host(), QStringLiteral("kelvora.example"));
        QCOMPARE(s.port(), quint16(6123));
        QCOMPARE(s.planFile(), QStringLiteral("/plans/site plan.svg"));
        QCOMPARE(s.windowGeometry(), QByteArray("\x01\x02geometry\xff", 12));

        QVERIFY(s.removePosition(kB));
        // Removing a position that is already gone still succeeds, so a caller need not check
        // first.
        QVERIFY(s.removePosition(kB));
        p = MapSettings(te.dataFolder()).positions();
        QCOMPARE(p.size(), 2);
        QVERIFY(!p.contains(kB));

        // The file is readable and editable by hand.
        const QByteArray ini = te.readFile(QLatin1String(MapSettings::kFileName));
        QVERIFY(ini.contains("[Positions]"));
        QVERIFY(ini.contains("00:13:a2:00:40:00:00:01=0.50000;0.50000"));
    }

    void malformedSettingsGiveDefaults()
    {
        test::TestEnv te;
        te.writeFile(QLatin1String(MapSettings::kFileName),
                     "[server]\r\nhost=bad host name!\r\nPORT=99999\r\n"
                     "[Positions]\r\nPlaced=00:13:a2:00:40:00:00:01,junk,00:13:a2:00:40:00:00:02\r\n"
                     "00:13:a2:00:40:00:00:01=0.1;nan\r\n00:13:a2:00:40:00:00:02=0.2;0.3\r\n");
        // Each bad value falls back on its own: the host has spaces in it, the port is above
        // 65535, one entry of the list is no address and one position is not a number. The good
        // position for kB is still read.
        MapSettings s(te.dataFolder());
        QCOMPARE(s.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(s.port(), quint16(6001));
        const auto p = s.positions();
        QCOMPARE(p.size(), 1);
        QCOMPARE(p.value(kB), QPointF(0.2, 0.3));
    }

    // Settings that exist but could not be read must not be saved over, as that would replace the
    // user's positions with defaults. The test tries this with a folder in the file's place and
    // with a file that may be written but not read.
    void unreadableSettingsAreNeverOverwritten()
    {
        test::TestEnv te;
        {
            // Something that is not a file where the settings should be.
            QVERIFY(QDir().mkpath(te.dataFolder() + QLatin1String(MapSettings::kFileName)));
            MapSettings s(te.dataFolder());
            QVERIFY(!s.writable());
            QVERIFY(!s.setPlanFile(QStringLiteral("/x.png")));
            QCOMPARE(s.port(), quint16(6001));
            // rmdir() succeeds on an empty folder only, so this also checks that the refused save
            // left nothing inside.
            QVERIFY(QDir().rmdir(te.dataFolder() + QLatin1String(MapSettings::kFileName)));
        }
        // Root can read the file whatever its permissions say, so the second half would prove
        // nothing. The first half has already run by now.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        te.writeFile(QLatin1String(MapSettings::kFileName), "[Positions]\r\nPlaced=\r\n");
        const QString path = te.dataFolder() + QLatin1String(MapSettings::kFileName);
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        MapSettings s(te.dataFolder());
        QVERIFY(!s.writable());
        QVERIFY(!s.setPosition(kA, QPointF(0.5, 0.5)));
        QVERIFY(!s.lastError().isEmpty());
        // The test needs read permission again to compare the contents.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(te.readFile(QLatin1String(MapSettings::kFileName)), QByteArray("[Positions]\r\nPlaced=\r\n"));
    }

    // Hostile device files as the map reads them: one too large is not
    // read at all, one that does not parse keeps the names of the last good
    // read, and one of sixty thousand rows (within the size limit) is read
    // whole. The file is never touched.
    void hostileDeviceFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("growTo"); // sparse growth to this size (0: none)
        QTest::addColumn<QString>("logged"); // empty: read
        QTest::addColumn<int>("rows");

        const QByteArray head = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"
                                "<FIELDS><FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" "
                                "fieldtype=\"i8\"/><FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS>"
                                "</METADATA><ROWDATA>";
        // One row is expected because the good file read first has one, and a refused file must
        // leave that row in place. The same holds for the next two cases.
        QTest::newRow("200 MB") << head << qint64(200) * 1024 * 1024 << "larger than 4194304 bytes" << 1;
        // Each entity holds ten of the one before, so the single use of e stands for 10000 copies
        // of a.
        QTest::newRow("entity bomb")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE DATAPACKET [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                          "]><DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA><ROWDATA>"
                          "<ROW Name=\"&e;\" Type=\"1\"/></ROWDATA></DATAPACKET>")
            << qint64(0) << "not understood" << 1;
        // The size is passed on because a QByteArray made from the bare pointer would stop at the
        // zero inside the name.
        static const char zeroInName[] = "<ROW Name=\"A\0B\" Type=\"1\" LongAddress=\"1\"/></ROWDATA></DATAPACKET>";
        QTest::newRow("zero byte in a value")
            << head + QByteArray(zeroInName, sizeof zeroInName - 1) << qint64(0) << "not understood" << 1;
        QByteArray many = head;
        // A row takes at most 56 bytes, so 60000 of them come to about 3.4 million, below the
        // limit of 4194304. The addresses run from 1000 to 60999 and so leave out kA, which loses
        // its name when this file is read.
        for (int i = 0; i < 60000; ++i)
            many += "<ROW Type=\"1\" ShortAddress=\"" + QByteArray::number(i) + "\" LongAddress=\""
                    + QByteArray::number(1000 + i) + "\"/>";
        many += "</ROWDATA></DATAPACKET>";
        QVERIFY(many.size() < DeviceFileReader::kMaxFileBytes);
        QTest::newRow("60000 rows") << many << qint64(0) << QString() << 60000;
    }
    // Loads a good file first and then puts the case's bytes in its place, so that the test can
    // tell keeping the old names from having none.
    void hostileDeviceFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, growTo);
        QFETCH(QString, logged);
        QFETCH(int, rows);
        test::TestEnv te;
        te.writeFile(QStringLiteral("KVRDeviceData.xml"), DeviceFile::serialize({row(1, kA, "Workshop", 65, 80, 3)}));
        DeviceFileReader reader(te.dataFolder());
        MapModel model;
        connect(&reader, &DeviceFileReader::devicesChanged, &model, &MapModel::setDevices);
        model.applyLine(data(kA, 70));
        reader.load();
        QCOMPARE(model.displayName(kA), QStringLiteral("Workshop"));

        te.writeFile(QStringLiteral("KVRDeviceData.xml"), bytes);
        const QString path = reader.path();
        if (growTo > 0)
            QVERIFY(QFile(path).resize(growTo));
        const qint64 size = QFileInfo(path).size();
        // Attached after the good load, so the log lines counted are those of the second load.
        QSignalSpy log(&reader, &DeviceFileReader::logLine);
        reader.load();
        QCOMPARE(reader.rows().size(), rows);
        if (logged.isEmpty()) {
            QVERIFY(log.isEmpty());
            QCOMPARE(model.displayName(kA), FormatLongAddress(kA)); // no longer in the file
        } else {
            QCOMPARE(log.size(), 1);
            QVERIFY2(log[0][0].toString().contains(logged), qPrintable(log[0][0].toString()));
            QCOMPARE(model.displayName(kA), QStringLiteral("Workshop"));
        }
        QCOMPARE(QFileInfo(path).size(), size);
        // For the grown file the size check above has to do, which saves reading 200 MB back. The
        // other cases are compared byte by byte.
        if (growTo == 0)
            QCOMPARE(te.readFile(QStringLiteral("KVRDeviceData.xml")), bytes);
    }

    // Runs a whole core over a device file and checks the bytes and the modification time
    // afterwards. Positions and the plan belong in the map's own settings, so placing and removing
    // a sampler must leave the device file as it was.
    void coreReadsButNeverWritesTheDeviceFile()
    {
        test::TestEnv te;
        writeDeviceFile(te, {row(1, kA, QStringLiteral("Workshop"), 65, 80, 3),
                             row(1, kB, QStringLiteral("Canteen"), 65, 80, 3)});
        const QString path = te.dataFolder() + QStringLiteral("KVRDeviceData.xml");
        const QByteArray before = te.readFile(QStringLiteral("KVRDeviceData.xml"));
        const QDateTime modified = QFileInfo(path).lastModified();

        MapOptions o;
        o.dataFolder = te.dataFolder();
        o.port = 1; // nothing listens there
        MapCore core(o);
        core.start();
        QCOMPARE(core.devices().rows().size(), 2);
        core.placeSampler(kA, QPointF(0.3, 0.4));
        core.setPlanFile(QStringLiteral("/plans/a.png"));
        core.removeFromPlan(kA);
        core.stop();
        QCOMPARE(te.readFile(QStringLiteral("KVRDeviceData.xml")), before);
        QCOMPARE(QFileInfo(path).lastModified(), modified);

        // Kelvora replaces the file (a new file renamed over it): the map
        // notices and reads it again once the changes settle.
        {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(DeviceFile::serialize({row(1, kA, QStringLiteral("Renamed"), 65, 80, 3)}));
            QVERIFY(f.commit());
        }
        // The core was stopped above, yet its reader still watches the file. An enabled settle
        // timer is the sign that the change was noticed.
        QTRY_VERIFY(core.devices().settleTimer().enabled());
        // The old name stays until the timer has run out, so a file still being replaced is not
        // read halfway.
        QCOMPARE(core.model().displayName(kA), QStringLiteral("Workshop"));
        TTimer::advanceManual(DeviceFileReader::kSettleMSecs);
        QCOMPARE(core.model().displayName(kA), QStringLiteral("Renamed"));
        const QByteArray now = te.readFile(QStringLiteral("KVRDeviceData.xml"));
        QCOMPARE(now, DeviceFile::serialize({row(1, kA, QStringLiteral("Renamed"), 65, 80, 3)}));

        // A broken file keeps the last good names; it is neither renamed nor deleted.
        te.writeFile(QStringLiteral("KVRDeviceData.xml"), "<DATAPACKET><broken");
        // Calls load() directly, which reads the file at once without the settle time.
        core.devices().load();
        QCOMPARE(core.model().displayName(kA), QStringLiteral("Renamed"));
        QCOMPARE(te.readFile(QStringLiteral("KVRDeviceData.xml")), QByteArray("<DATAPACKET><broken"));
        QVERIFY(te.readFile(QStringLiteral("Kelvora_map.log")).contains("not understood"));
    }

    // On the first start in demo mode, samplers with known names get a place on the demo plan as
    // they are heard. A second core on the same folder then shows that a sampler taken off the
    // plan is not put back.
    void demoPlacesTheSamplersOnce()
    {
        test::TestEnv te;
        const qint64 c = kB + 1, d = kB + 2, e = kB + 3;
        writeDeviceFile(te, {row(1, kA, QStringLiteral("Loading bay"), 65, 80, 3),
                             row(1, kB, QStringLiteral("Workshop"), 65, 80, 3),
                             row(1, c, QStringLiteral("Office"), 65, 80, 3),
                             row(1, d, QStringLiteral("Canteen"), 65, 80, 3)});
        MapOptions o;
        o.dataFolder = te.dataFolder();
        o.demo = true;
        o.port = 1;
        {
            MapCore core(o);
            core.start();
            QCOMPARE(core.planFile(), DemoLayout::planPath());
            for (qint64 a : {kA, kB, c, d, e}) {
                MapLine l = data(a, 60);
                core.model().setServerConnected(true);
                // Sent through the connection's signal and not straight to the model, because the
                // placing is done by the core when it receives a line.
                Q_EMIT core.connection().lineReceived(l);
            }
            QPointF spot;
            QVERIFY(DemoLayout::spotFor(QStringLiteral("Workshop"), {}, &spot));
            QCOMPARE(*core.model().sampler(kB)->position, spot);
            // The name is matched without regard to case, so this finds the spot of "Loading bay".
            QVERIFY(DemoLayout::spotFor(QStringLiteral("loading BAY"), {}, &spot));
            QCOMPARE(*core.model().sampler(kA)->position, spot);
            // Four places for four samplers; a fifth stays in the list.
            QVERIFY(!core.model().sampler(e)->position);
            core.stop();
        }
        QCOMPARE(MapSettings(te.dataFolder()).positions().size(), 4);

        // Not the first start any more: what the user changed stays changed.
        MapSettings(te.dataFolder()).removePosition(kA);
        MapCore core(o);
        core.start();
        core.model().setServerConnected(true);
        Q_EMIT core.connection().lineReceived(data(kA, 60));
        QVERIFY(!core.model().sampler(kA)->position);
        // Three places are left on disk, so the second start did not save the removed one again.
        QCOMPARE(MapSettings(te.dataFolder()).positions().size(), 3);
    }

    // An empty name gives the default folder, with one of its own for the demo. A plain name is
    // put under the application data folder and wins over the demo flag, and an absolute path is
    // taken as it is. Each result ends in a slash, as file names are appended directly.
    void dataFolderFromTheCommandLine()
    {
        test::TestEnv te;
        const QString base = te.appData() + QStringLiteral("/");
        QCOMPARE(MapCore::resolveDataFolder({}, false), base + QStringLiteral("kelvora/"));
        QCOMPARE(MapCore::resolveDataFolder({}, true), base + QStringLiteral("kelvora-demo/"));
        QCOMPARE(MapCore::resolveDataFolder(QStringLiteral("Other"), true), base + QStringLiteral("Other/"));
        QCOMPARE(MapCore::resolveDataFolder(QStringLiteral("/srv/kelvora/"), false), QStringLiteral("/srv/kelvora/"));
        // A path of dots is taken from the current folder and not from the application data
        // folder, and comes out resolved: from /a/b it gives /a/.
        QCOMPARE(MapCore::resolveDataFolder(QStringLiteral(".."), false),
                 QDir::cleanPath(QDir::currentPath() + QStringLiteral("/..")) + QStringLiteral("/"));
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 s";
        QTest::newRow("negative") << qint64(-5000) << "0 s";
        // Part seconds are cut off and not rounded, so 59999 ms is still 59 s and the minute
        // starts at 60000.
        QTest::newRow("59 s") << qint64(59999) << "59 s";
        QTest::newRow("1 min") << qint64(60000) << "1 min 00 s";
        // From an hour on, just the two largest units are shown. Minutes are padded to two digits,
        // while the hours after days are not.
        QTest::newRow("1 h") << qint64(3600000 + 5 * 60000) << "1 h 05 min";
        QTest::newRow("2 d") << qint64(2 * 86400000LL + 3 * 3600000) << "2 d 3 h";
    }
    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(maptext::duration(ms), text);
    }
};

// Makes a QCoreApplication, which is enough for timers, signals and file watching and needs no
// display.
QTEST_GUILESS_MAIN(TestMapModel)
#include "tst_mapmodel.moc"
