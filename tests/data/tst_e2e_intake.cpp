#include "base/clock.h"
#include "app/maincore.h"
#include "sim/ptypair.h"
#include "sim/simcontroller.h"
#include "support/fakeprompts.h"
#include "support/testenv.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using namespace kelvora;

namespace {
float floatAt(const QByteArray &b, qint64 offset)
{
    const quint32 v = qFromLittleEndian<quint32>(b.constData() + offset);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
} // namespace

class TestEndToEndIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }

    void aDayThroughThePseudoTerminal()
    {
        test::TestEnv te;
        QTemporaryDir links;
        qputenv("KELVORA_PORT_PREFIX", (links.path() + "/tty").toUtf8());
        te.writeFile("Kelvora.ini", "[Communication]\r\nComPort=4\r\n");
        const qint64 sampler = 0x0013A20040B00011LL; // the simulator's first sampler
        te.writeFile("KVRDeviceData.xml",
                     "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                     "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                     "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>"
                     "<ROW Name=\"Hall\" Type=\"1\" ShortAddress=\"4097\" LongAddress=\""
                     + QByteArray::number(sampler) + "\" AlarmLevelLow=\"60\" AlarmLevelHigh=\"80\" "
                     "AlarmLevelHighCount=\"1\"/></ROWDATA></DATAPACKET>");

        const QDate day(2026, 6, 9);
        Clock::setNow(QDateTime(day.addDays(1), QTime(0, 30)));
        PtyPair pty;
        QVERIFY(pty.linkAs(links.path() + "/tty", 4));
        SimController::Options opt;
        opt.realTimers = false;
        opt.announceOnStart = false;
        opt.samplers = 1;
        opt.indicators = 0;
        SimController sim(pty.masterFd(), opt);
        sim.start();

        test::FakePrompts prompts;
        MainCore core(te.env(), prompts);
        core.setClosePauseMs(0);
        core.startUp();
        core.onShow();
        QVERIFY(core.link().port());
        QCOMPARE(core.panel().NumOfDevOnPanel(), 1);

        // A whole day, second 43,200 missing (filled with the mean), second
        // 50,000 and 50,001 missing (left empty), and quiet seconds at 30 dB.
        const qint64 start = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
        auto level = [](int i) { return 40.0 + (i % 50); };
        const int chunk = 300;
        int sent = 0;
        for (int i0 = 0; i0 < 86400; i0 += chunk) {
            for (int i = i0; i < std::min(i0 + chunk, 86400); ++i) {
                if (i == 43200 || i == 50000 || i == 50001)
                    continue;
                sim.sendRecord(0x1001, static_cast<uint32_t>(start + i), level(i), 35.0, level(i) + 20.0);
                ++sent;
            }
            // Pump until the pseudo-terminal has handed everything over.
            QDeadlineTimer deadline(10000);
            while (core.intake().sampleCounter() < sent && !deadline.hasExpired()) {
                core.link().Timer1Timer();
                if (core.intake().sampleCounter() < sent)
                    QTest::qWait(1);
            }
            QCOMPARE(core.intake().sampleCounter(), sent);
        }
        QCOMPARE(core.intake().sampleCounter(), 86400 - 3);
        core.shutDown();

        QFile f(te.dataFolder() + "AudioSamplerData/KVR" + QByteArray::number(sampler) + "-09-06-2026.dat");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.size(), 1382400);
        for (int i : {0, 1, 4, 5, 86399, 43199, 43201}) {
            const float expected = std::max(45.0f, static_cast<float>(level(i)));
            QCOMPARE(floatAt(bytes, 16LL * i), expected);
            QCOMPARE(floatAt(bytes, 16LL * i + 4), 35.0f);
            QCOMPARE(floatAt(bytes, 16LL * i + 8), static_cast<float>(level(i) + 20.0));
        }
        // The single missing second holds the mean of its neighbours (after the clamp).
        QCOMPARE(floatAt(bytes, 16LL * 43200),
                 (std::max(45.0f, float(level(43199))) + std::max(45.0f, float(level(43201)))) / 2.0f);
        QCOMPARE(bytes.mid(16 * 50000, 32), QByteArray(32, 0));
        Clock::useSystemClock();
    }
};

QTEST_GUILESS_MAIN(TestEndToEndIntake)
#include "tst_e2e_intake.moc"
