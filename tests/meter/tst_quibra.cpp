/*
 * Qt Test cases for the readout of a USB sound level meter, run against a fake meter in place of a
 * device. The early cases check the packet layer alone: level conversion, blocks, identity and
 * names. The later ones build a Bench, run a search tick and let the event loop carry the readout
 * on; its signals fill lists that the test then compares. A search returning true only tells that
 * the meter was found, so the tests go on to wait for the finished list to grow before they look
 * at samples.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "base/promptqueue.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"
#include "meter/fakeusbmeter.h"
#include "meter/quibra.h"
#include "meter/quibrareader.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using namespace kelvora;

namespace {

// The reader gets a pointer to this object, so a test can change the fields between two readouts
// and the next one uses the new values, as the replug test does with the end time.
struct Settings : MeterReadoutSettings
{
    int wheel = 60;
    QDateTime end;
    int WheelLevel() const override { return wheel; }
    QDateTime RecordingEnd() const override { return end; }
};

// A reader with a fake meter, and a registry and panel that take the meter
// when it is announced, as discovery does.
struct Bench
{
    // Declaration order matters: each object is built from references to the ones above it, and
    // members are destroyed in reverse. The settings stand before the reader because it keeps
    // using them through a pointer.
    test::TestEnv te;
    AppShell shell{te.env()};
    test::FakePrompts fakePrompts;
    PromptQueue prompts{shell, fakePrompts};
    TDeviceManager registry{shell, nullptr};
    DevicePanel panel{shell, registry, prompts};
    FakeUsbMeter usb;
    Settings settings;
    QuibraReader reader{shell, usb, prompts, panel};
    QList<Sample> samples;
    QList<qint64> sampleAddresses;
    QList<std::pair<uint16_t, QByteArray>> announced; // short address, long address bytes
    QStringList names;
    QList<std::pair<bool, int>> finished;
    bool placeOnPanel = true;

    Bench()
    {
        // The 45 seconds are there on purpose: sample times are expected on the whole minute,
        // 9:30:00.
        settings.end = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 45));
        reader.setReadoutSettings(&settings);
        QObject::connect(&reader, &QuibraReader::deviceAnnounced, &reader,
                         [this](uint16_t a, qint64 la, int type, const QString &name) {
                             // QCOMPARE returns from the lambda only, so a wrong type fails the
                             // test and also leaves the announcement unrecorded.
                             QCOMPARE(type, 5);
                             uint8_t bytes[8];
                             longAddressToBytes(la, bytes);
                             announced << std::make_pair(a, QByteArray(reinterpret_cast<const char *>(bytes), 8));
                             names << name;
                             // The announcement is recorded before this check, so a test that
                             // refuses the panel place still goes through the same signal.
                             if (!placeOnPanel)
                                 return;
                             // A meter plugged in again is announced a second time with the same
                             // long address. Without this search it would be added to the registry
                             // and the panel twice.
                             for (int p = 0; p < panel.NumOfDevOnPanel(); ++p)
                                 if (panel.place(p)->longAddress == la)
                                     return;
                             const int i = registry.AddDevice(5, QString(), la, a, QString(), false, 0, 0, 0, 1,
                                                              QString());
                             panel.AddDeviceToPanel(i);
                         });
        QObject::connect(&reader, &QuibraReader::sampleRead, &reader, [this](qint64 la, const Sample &s) {
            sampleAddresses << la;
            samples << s;
        });
        QObject::connect(&reader, &QuibraReader::readoutFinished, &reader,
                         [this](bool complete, int n) { finished << std::make_pair(complete, n); });
    }

    // One search tick, waited for.
    bool search()
    {
        // The wait counts only signals that arrive after it starts, so this relies on searchTick()
        // returning before searchFinished is emitted. The signal's first argument tells whether a
        // meter is present, and it is true even for one whose transfers fail.
        QSignalSpy spy(&reader, &QuibraReader::searchFinished);
        reader.searchTick();
        return spy.wait(5000) && spy.last().at(0).toBool();
    }
};

} // namespace

class TestQuibra : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The clock is set for each test to 10:00, after the recording end at 9:30, and given back
    // afterwards so that no set time outlasts its test.
    void init() { Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(10, 0))); }
    void cleanup() { Clock::useSystemClock(); }

    void level_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("wheel");
        QTest::addColumn<float>("expected");
        // The level is 10 * log10(raw) + wheel - 17.5. For raw 100 at wheel 60 that is 20 + 60 -
        // 17.5 = 62.5; for raw 1 the logarithm is 0, which leaves 42.5.
        QTest::newRow("100 at 60") << 100 << 60 << 62.5f;
        QTest::newRow("1 at 60") << 1 << 60 << 42.5f;
        QTest::newRow("1 at 115") << 1 << 115 << 97.5f;
        QTest::newRow("1 at 40") << 1 << 40 << 22.5f;
        QTest::newRow("10 at 90") << 10 << 90 << 82.5f;
        QTest::newRow("65535 at 60")
            << 65535 << 60 << static_cast<float>(10.0f * std::log10(65535.0f) + 60.0f - 17.5f);
    }
    void level()
    {
        QFETCH(int, raw);
        QFETCH(int, wheel);
        QFETCH(float, expected);
        QCOMPARE(TQuibra::level(static_cast<uint16_t>(raw), wheel), expected);
    }

    // Five values take two blocks, since a block is 8 bytes holding four 16-bit values. The second
    // block therefore holds the fifth value followed by zeros.
    void packetsAndIdentity()
    {
        FakeUsbMeter usb;
        usb.setRecording({0x0102, 0x0304, 0x0506, 0x0708, 0x090A});
        {
            // The constructor opens the meter and the destructor closes it, so the inner scope is
            // what lets the test see the closing.
            TQuibra q(usb, 0);
            QVERIFY(q.isOpen());
            QVERIFY(usb.isOpen());
            QVERIFY(q.SetPointer(0));
            uint8_t b[8];
            QVERIFY(q.ReadBlock(b));
            const auto v = TQuibra::valuesOf(b);
            QCOMPARE(v[0], uint16_t(0x0102));
            QCOMPARE(v[3], uint16_t(0x0708));
            // The pointer moved on by 8.
            QVERIFY(q.ReadBlock(b));
            QCOMPARE(TQuibra::valuesOf(b)[0], uint16_t(0x090A));
            QCOMPARE(TQuibra::valuesOf(b)[1], uint16_t(0));

            uint8_t id[8];
            QVERIFY(q.ReadIdentity(id));
            QVERIFY(!TQuibra::hasTag(id));
            // The number follows the four tag letters with its lowest byte first: 0x01020304 is
            // stored as 04 03 02 01.
            const auto fresh = TQuibra::newIdentity(0x01020304u);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(fresh.data()), 8), QByteArray("Qbra\x04\x03\x02\x01", 8));
            QVERIFY(q.WriteIdentity(fresh.data()));
            QVERIFY(q.ReadIdentity(id));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(id), 8),
                     QByteArray(reinterpret_cast<const char *>(fresh.data()), 8));
        }
        QVERIFY(!usb.isOpen()); // closed with the object

        // A meter that does not answer: the block stays zeros.
        usb.setFailing(true);
        TQuibra q(usb, 0);
        // Filled with ones so that the zeros found afterwards prove the failed read cleared the
        // block.
        uint8_t b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        QVERIFY(!q.ReadBlock(b));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(b), 8), QByteArray(8, 0));
    }

    // The name a new meter is registered under.
    void names_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QString>("name");
        // The bytes 39 30 00 00, lowest first, are 0x3039, which is 12345 in decimal. The length 8
        // has to be given because the text holds zero bytes.
        QTest::newRow("identity the program gave") << QByteArray("Qbra\x39\x30\0\0", 8) << "Quibra 12345";
        // Here the name shows the digits of the word 0x5000 as they stand in hexadecimal; in
        // decimal it would be 20480.
        QTest::newRow("without the tag") << QByteArray("\0\x50\0\0\0\0\0\0", 8) << "Quibra 5000";
    }
    void names()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QString, name);
        QCOMPARE(TQuibra::nameOf(longAddressFromBytes(reinterpret_cast<const uint8_t *>(identity.constData()))), name);
    }

    // The short address is 0xFF50 plus the index of the meter.
    void shortAddress()
    {
        QCOMPARE(int(QuibraReader::shortAddressOf(0)), 0xFF50);
        QCOMPARE(int(QuibraReader::shortAddressOf(3)), 0xFF53);
    }

    void recordingWhoseThirdValueIsZero()
    {
        Bench b;
        // A zero ends the recording, even in the middle of a block: 500 and 600 behind it must not
        // be delivered, which leaves two values.
        b.usb.setRecording({100, 1, 0, 500, 600});
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        QCOMPARE(b.finished[0], std::make_pair(true, 2));
        QCOMPARE(b.samples.size(), 2);
        // The last value at the end time entered (seconds 0), the first one
        // minute before it.
        QCOMPARE(b.samples[0].time, QDateTime(QDate(2026, 12, 15), QTime(9, 30)));
        // Samples come newest first. The first one is the raw value 1, giving 42.5 at the default
        // wheel 60, and the second is the older raw value 100, giving 62.5.
        QCOMPARE(b.samples[0].laeq, 42.5f);
        QCOMPARE(b.samples[1].time, QDateTime(QDate(2026, 12, 15), QTime(9, 29)));
        QCOMPARE(b.samples[1].laeq, 62.5f);
        for (const Sample &s : b.samples) {
            QVERIFY(s.history);
            QCOMPARE(s.level2, 0.0f);
            QCOMPARE(s.lcpeak, 0.0f);
            QCOMPARE(int(s.mode) + s.aux + s.range, 0);
        }
        QCOMPARE(b.sampleAddresses[0], b.reader.longAddress());
        QVERIFY(!b.usb.isOpen());
    }

    // A wheel level the meter does not have is taken as its default.
    void wheelOutsideTheMeter()
    {
        Bench b;
        b.settings.wheel = QuibraReader::kHighestWheel + 1;
        b.usb.setRecording({100});
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        QCOMPARE(b.samples.size(), 1);
        QCOMPARE(b.samples[0].laeq, TQuibra::level(100, QuibraReader::kDefaultWheel));
    }

    void newMeterGetsAnIdentity()
    {
        Bench b;
        b.usb.setRecording({200});
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        const auto id = b.usb.identity();
        const QByteArray written(reinterpret_cast<const char *>(id.data()), 8);
        QCOMPARE(written.left(4), QByteArray("Qbra"));
        // Puts the number together lowest byte first. The top byte is cast before the shift
        // because a byte promoted to int could be shifted into the sign bit.
        const uint32_t t = id[4] | (id[5] << 8) | (id[6] << 16) | (uint32_t(id[7]) << 24);
        QCOMPARE(qint64(t), Clock::nowSecs());
        // The announcement carries what was read back.
        QCOMPARE(b.announced.size(), 1);
        QCOMPARE(int(b.announced[0].first), 0xFF50);
        QCOMPARE(b.announced[0].second, written);
        QCOMPARE(b.reader.longAddress(), longAddressFromBytes(id.data()));
    }

    void knownMeterKeepsItsIdentity()
    {
        Bench b;
        const std::array<uint8_t, 8> id{'Q', 'b', 'r', 'a', 1, 2, 3, 4};
        b.usb.setIdentity(id);
        b.usb.setRecording({200});
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        QVERIFY(b.usb.identity() == id);
        QCOMPARE(b.announced[0].second, QByteArray("Qbra\x01\x02\x03\x04", 8));
        // The bytes 1, 2, 3, 4 read lowest first are 0x04030201, which is 67305985.
        QCOMPARE(b.names, QStringList{QStringLiteral("Quibra 67305985")});
    }

    // A failed identity read must not be taken for a missing tag, or a known meter would get a new
    // identity and appear as another device. The readout ends incomplete without an announcement.
    void unreadableIdentityIsNotOverwritten()
    {
        Bench b;
        const std::array<uint8_t, 8> id{'Q', 'b', 'r', 'a', 1, 2, 3, 4};
        b.usb.setIdentity(id);
        b.usb.setFailing(true);
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].first);
        QVERIFY(b.announced.isEmpty());
        b.usb.setFailing(false);
        QVERIFY(b.usb.identity() == id);
        // Tried again at the next tick, and read then.
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 2);
        QVERIFY(b.finished[1].first);
    }

    void replugDeliversAgain()
    {
        Bench b;
        b.usb.setRecording({100, 200, 300});
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        QCOMPARE(b.samples.size(), 3);
        // Still plugged in: not read again.
        QVERIFY(b.search());
        QVERIFY(b.search());
        QCOMPARE(b.finished.size(), 1);
        QCOMPARE(b.usb.openCount(), 1);
        // Unplugged for one tick, then back with a new end time.
        b.usb.setPlugged(false);
        // This tick has to see the meter gone; it clears present(), and the next tick that finds
        // the meter then starts a new readout.
        QVERIFY(!b.search());
        QVERIFY(!b.reader.present());
        b.usb.setPlugged(true);
        b.settings.end = QDateTime(QDate(2026, 12, 15), QTime(9, 45));
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 2);
        QCOMPARE(b.samples.size(), 6);
        // Entries 3 to 5 belong to the second readout, newest first again: 9:45, 9:44 and 9:43,
        // with the same levels as before.
        QCOMPARE(b.samples[3].time, QDateTime(QDate(2026, 12, 15), QTime(9, 45)));
        QCOMPARE(b.samples[3].laeq, b.samples[0].laeq);
        QCOMPARE(b.samples[5].time, QDateTime(QDate(2026, 12, 15), QTime(9, 43)));
        QCOMPARE(b.announced.size(), 2);
    }

    void fullMemory()
    {
        Bench b;
        b.usb.setRecording(QList<uint16_t>(32500, 1000));
        QSignalSpy progress(&b.reader, &QuibraReader::readoutProgress);
        QVERIFY(b.search());
        // The memory is read in 8125 blocks of four values, so the wait is longer than the usual
        // five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(b.finished.size(), 1, 30000);
        QCOMPARE(b.finished[0], std::make_pair(true, 32500));
        QCOMPARE(b.samples.size(), 32500);
        // The oldest of 32500 values lies 32499 minutes before the end, as the newest is at the
        // end itself.
        QCOMPARE(b.samples.last().time, QDateTime(QDate(2026, 12, 15), QTime(9, 30)).addSecs(-60LL * 32499));
        // Progress went up to the full memory and ended with a maximum of 0.
        bool sawFull = false;
        // The first argument is the progress and the second its maximum.
        for (const QList<QVariant> &p : progress)
            sawFull = sawFull || (p[0].toInt() == TQuibra::kMaxBlocks && p[1].toInt() == TQuibra::kMaxBlocks);
        QVERIFY(sawFull);
        QCOMPARE(progress.last()[1].toInt(), 0);
    }

    void cancel()
    {
        Bench b;
        b.usb.setRecording(QList<uint16_t>(32500, 1000));
        // The delay stretches the readout so that the test can catch it in the Reading phase.
        b.usb.setTransactionDelayMs(1);
        QSignalSpy progress(&b.reader, &QuibraReader::readoutProgress);
        QVERIFY(b.search());
        QTRY_VERIFY(b.reader.phase() == QuibraReader::Phase::Reading && progress.size() > 2);
        const QList<QVariant> p = progress.last();
        QVERIFY(p[0].toInt() > 0);
        QVERIFY(p[2].toInt() > 0); // the remaining time
        // The status line: while reading, the time of a full memory.
        QCOMPARE(b.reader.readoutText(-1), QStringLiteral("Reading Quibra meter"));
        QCOMPARE(b.reader.readoutText(125), QStringLiteral("Reading Quibra meter: up to 2 min 5 s left"));
        b.reader.cancelReadout();
        QTRY_COMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].first);
        QVERIFY(b.samples.isEmpty());
        QVERIFY(!b.usb.isOpen());
        // 32500 values fill 8125 blocks, so the limit is two transactions for each block of the
        // recording.
        QVERIFY(b.usb.transactions() < 2 * 8125);
    }

    void unpluggedWhileReading()
    {
        // The values read before the meter went away would take the times
        // of the last ones: nothing is stored, and it is read again once it
        // has been plugged in again.
        Bench b;
        b.usb.setRecording(QList<uint16_t>(4000, 1000));
        b.usb.setTransactionDelayMs(1);
        QSignalSpy progress(&b.reader, &QuibraReader::readoutProgress);
        QVERIFY(b.search());
        QTRY_VERIFY(b.reader.phase() == QuibraReader::Phase::Reading && progress.size() > 2);
        b.usb.setPlugged(false);
        QTRY_COMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].first);
        QVERIFY(b.samples.isEmpty());
        QVERIFY(!b.search());
        QVERIFY(!b.reader.present());
        b.usb.setPlugged(true);
        // Without the delay the second readout of 4000 values ends well within the wait below.
        b.usb.setTransactionDelayMs(0);
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 2);
        QCOMPARE(b.finished[1], std::make_pair(true, 4000));
    }

    // The reader delivers samples only for a meter that has a place on the panel. Here the
    // announcement is left without one, and the readout ends incomplete.
    void meterWithoutPanelPlace()
    {
        Bench b;
        b.placeOnPanel = false;
        b.usb.setRecording({100});
        QVERIFY(b.search());
        QTRY_COMPARE(b.finished.size(), 1);
        QVERIFY(!b.finished[0].first);
        QVERIFY(b.samples.isEmpty());
    }

    void stopWhileReading()
    {
        auto b = std::make_unique<Bench>();
        b->usb.setRecording(QList<uint16_t>(32500, 1000));
        b->usb.setTransactionDelayMs(1);
        QVERIFY(b->search());
        QTRY_VERIFY(b->reader.phase() == QuibraReader::Phase::Reading);
        b->reader.stop();
        // Checked without waiting, unlike after cancelReadout(): the meter must be closed by the
        // time stop() returns.
        QVERIFY(!b->usb.isOpen());
        QVERIFY(b->samples.isEmpty());
        // Destroys the whole bench inside the test, so that taking it down after a stopped readout
        // is covered too.
        b.reset();
    }
};

// Gives the tests an event loop without needing a display. The moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestQuibra)
#include "tst_quibra.moc"
