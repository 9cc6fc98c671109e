/*
 * Tests the fast chart from the selection logic alone up to the whole window on a captured wire.
 * The first two tests are tables: step strings drive a bare selector and time pairs drive the axis
 * format. The last one builds the main form on a test environment, taps the link's output bytes
 * and decodes them back into words to compare. Time never passes by itself for the timers: they
 * run in manual mode, so each delay is an explicit advance and the order of selections and
 * advances decides the result.
 */
#include "app/maincore.h"
#include "app/ui/mainform.h"
#include "base/clock.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "charts/fastmode.h"
#include "charts/ui/fastchartwindow.h"
#include "data/intake.h"
#include "link/comlink.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QMdiArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <qcustomplot.h>

using namespace kelvora;

namespace {
// A fast level as the intake announces it.
void fastLevel(TMainForm &form, int level, const QDateTime &time)
{
    // Emits the intake's signal directly, so no record is decoded or checked on the way. Only the
    // origin, time and the two level fields are set; the rest keep their defaults.
    AcceptedSample a;
    a.origin = SampleOrigin::Fast;
    a.sample.time = time;
    a.sample.laeq = a.receivedLaeq = static_cast<float>(level);
    Q_EMIT form.core().intake().sampleAccepted(a);
}
// Writes the device file, so it has to run before the main form is built on the same environment.
// Names repeat every three rows and the third is empty, to exercise the unnamed case. Short
// addresses are written in decimal: 0x1001 + 1 becomes 4098, which reads "1002" on the wire.
void writeSamplers(const test::TestEnv &te, int count)
{
    QByteArray rows;
    const char *names[] = {"Workshop", "Canteen", ""};
    for (int i = 0; i < count; ++i)
        rows += QByteArray("<ROW Name=\"") + names[i % 3] + "\" ShortAddress=\"" + QByteArray::number(0x1001 + i)
                + "\" Type=\"1\" LongAddress=\"" + QByteArray::number(5570542224351249LL + i)
                + "\" AlarmLevelLow=\"65\" AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"2\"/>";
    te.writeFile("KVRDeviceData.xml",
                 "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                 "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                 "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                 + rows + "</ROWDATA></DATAPACKET>");
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The fast-mode frames on the wire, as words: "off" for each broadcast
// off, "on XXXX" for a switch-on to a short address.
QStringList commands(const QByteArray &wire)
{
    QStringList out;
    const QByteArray off = hex("C0 09 03 FF FF C3 C4 CA C0");
    int i = 0;
    while (i < wire.size()) {
        // The broadcast is compared as a whole before the general split, so that it gets its own
        // word and does not end up as an unknown "frame".
        if (wire.mid(i, off.size()) == off) {
            out << "off";
            i += off.size();
            continue;
        }
        // The search starts one byte on, as the byte at i is the frame's own opening C0. A frame
        // without its closing C0 is left out of the result.
        const int end = wire.indexOf(char(0xC0), i + 1);
        if (end < 0)
            break;
        const QByteArray f = wire.mid(i, end - i + 1);
        // The casts matter because char may be signed, and 0xC1 would then compare as a negative
        // number. Address bytes 10 02 give "on 1002".
        if (f.size() == 8 && quint8(f[5]) == 0xC1)
            out << QString("on %1").arg(quint8(f[3]) << 8 | quint8(f[4]), 4, 16, QChar('0'));
        else
            out << "frame " + f.toHex(' ');
        i = end + 1;
    }
    return out;
}
} // namespace

class TestFastChart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The zone is fixed before any date is made, so local times do not depend on the machine.
        qputenv("TZ", "UTC");
        tzset();
        TTimer::setManualMode(true);
    }
    // Runs after each test, also a failed one, so a clock set by one test does not leak into the
    // next.
    void cleanup() { Clock::useSystemClock(); }

    // The selector's requests for the cases of selection and timing.
    void selectorSequences_data()
    {
        QTest::addColumn<QString>("steps"); // "sN" select N, "wN" N ms pass, "c" close
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("off only") << "s0 w5000" << QStringList{"off"};
        QTest::newRow("one sampler") << "s2 w2999 w1" << QStringList{"off", "on 1"};
        // The wait counts from the first selection: s1 at 0 ms, s3 at 2000 ms, and "on 2" at 3000
        // ms. The last 3000 ms show that no second switch-on follows. Entry N stands for sampler N
        // - 1, since entry 0 is off.
        QTest::newRow("two within 3 s") << "s1 w2000 s3 w1000 w3000"
                                        << QStringList{"off", "off", "on 2"};
        QTest::newRow("sampler then off") << "s1 w1000 s0 w5000" << QStringList{"off", "off"};
        QTest::newRow("again after on") << "s1 w3000 s2 w3000" << QStringList{"off", "on 0", "off", "on 1"};
        // Closing gives the second "off" and drops the pending switch-on, so the 5 s after it stay
        // silent.
        QTest::newRow("close before on") << "s1 w1000 c w5000" << QStringList{"off", "off"};
    }
    void selectorSequences()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, expected);
        FastModeSelector sel;
        QStringList got;
        connect(&sel, &FastModeSelector::allFastModeOffRequested, &sel, [&] { got << "off"; });
        connect(&sel, &FastModeSelector::fastModeOnRequested, &sel, [&](int i) { got << QString("on %1").arg(i); });
        for (const QString &step : steps.split(' ')) {
            const int n = step.mid(1).toInt();
            if (step[0] == 's')
                sel.select(n);
            else if (step[0] == 'w')
                TTimer::advanceManual(n);
            else
                sel.close();
        }
        QCOMPARE(got, expected);
        // Whatever the steps were, no wait may be left running at the end.
        QVERIFY(!sel.ASSelectionShiftTimer.enabled());
    }

    void axisFormat_data()
    {
        QTest::addColumn<QTime>("min");
        QTest::addColumn<QTime>("max");
        QTest::addColumn<QString>("format");
        QTest::newRow("same minute") << QTime(10, 5, 1) << QTime(10, 5, 59, 975) << "hh:mm:ss";
        // Only 15 s apart, but the minute field differs, so the seconds are dropped; the next row
        // spans over an hour with equal minute fields and keeps them.
        QTest::newRow("next minute") << QTime(10, 5, 50) << QTime(10, 6, 5) << "hh:mm";
        QTest::newRow("same minute field, other hour") << QTime(10, 5) << QTime(11, 5, 30) << "hh:mm:ss";
    }
    void axisFormat()
    {
        QFETCH(QTime, min);
        QFETCH(QTime, max);
        QFETCH(QString, format);
        const QDate d(2026, 12, 15);
        QCOMPARE(fastchart::timeFormatFor(QDateTime(d, min), QDateTime(d, max)), format);
    }

    // The fast chart in the main window: the menu item opens the one window,
    // the commands reach the wire in the order of the cases, levels are drawn
    // only while it is open, and closing switches every sampler off.
    void fastWindowOnTheWire()
    {
        test::TestEnv te;
        writeSamplers(te, 3);
        TTranslate::installShippedLanguages(te.env());
        Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(10, 0)));
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([](const QString &) {});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QByteArray wire;
        ComControllerLink &link = form.core().link();
        // From here on the bytes the link sends are collected in wire, which is cleared before
        // each phase so that counts start from zero.
        link.frameLink().FrameLinkSetByteIO(link.channel(), [&](uint8_t b) { wire.append(char(b)); }, {});

        // Closed: fast levels are dropped.
        fastLevel(form, 70, Clock::now());
        QVERIFY(!form.fastChart());

        QVERIFY(form.FastMenu2->isEnabled());
        form.FastMenu2->trigger();
        TFastDataChild *fast = form.fastChart();
        QVERIFY(fast);
        // One request to switch everything off shows up as three "off" frames; the counts below
        // build on this.
        QCOMPARE(commands(wire), (QStringList{"off", "off", "off"}));
        QCOMPARE(fast->ASComboBox->count(), 4);
        QCOMPARE(fast->ASComboBox->itemText(0), QString("Fastmode OFF"));
        QCOMPARE(fast->ASComboBox->itemText(1), QString("Workshop"));
        QVERIFY(fast->ASComboBox->itemText(3).contains(':')); // no name: the long address
        // A second trigger must return the same window and send nothing more.
        form.FastMenu2->trigger();
        QCOMPARE(form.fastChart(), fast);
        QCOMPARE(commands(wire).size(), 3);

        // Two selections within 3 s: only the second sampler goes on, 3 s
        // after the first selection.
        wire.clear();
        // Setting the index from code does not emit activated, which Qt keeps for the user's
        // choice, so the signal is sent by hand.
        fast->ASComboBox->setCurrentIndex(1);
        Q_EMIT fast->ASComboBox->activated(1);
        TTimer::advanceManual(2000);
        fast->ASComboBox->setCurrentIndex(2);
        Q_EMIT fast->ASComboBox->activated(2);
        // 2000 + 999 ms is one short of the 3 s: only the two selections' 2 x 3 "off" frames may
        // be there.
        TTimer::advanceManual(999);
        QCOMPARE(commands(wire), (QStringList{"off", "off", "off", "off", "off", "off"}));
        TTimer::advanceManual(1);
        QCOMPARE(commands(wire).last(), QString("on 1002"));
        TTimer::advanceManual(10000);
        QCOMPARE(commands(wire).size(), 7);

        // Levels from the intake are drawn, in time order.
        const QDateTime t(QDate(2026, 12, 15), QTime(10, 0, 5));
        for (int i = 0; i < 40; ++i)
            fastLevel(form, 60 + i % 5, t.addMSecs(25 * i));
        QCOMPARE(fast->pointCount(), 40);
        // Point 3 has the level 60 + 3 % 5 = 63. Keys are seconds since the epoch, hence the
        // division by 1000 below.
        QCOMPARE(fast->series()->data()->at(3)->value, 63.0);
        QCOMPARE(fast->firstTime(), t.toMSecsSinceEpoch() / 1000.0);
        QCOMPARE(fast->lastTime(), t.addMSecs(975).toMSecsSinceEpoch() / 1000.0);
        QCoreApplication::processEvents();
        QCOMPARE(fast->timeFormat(), QString("hh:mm:ss.zzz")); // under 5 s shown
        QVERIFY(!fast->zoomed());
        // Continues to point 799, 19.975 s after the first. That is past 5 s but still within
        // 10:00, so whole seconds are expected.
        for (int i = 40; i < 40 * 20; ++i)
            fastLevel(form, 60 + (i / 40) % 7 + i % 5, t.addMSecs(25 * i));
        QCoreApplication::processEvents();
        QCOMPARE(fast->timeFormat(), QString("hh:mm:ss"));
        fast->resize(900, 500);
        fast->chart()->replot();
        test::QWidgetShot::save(fast, "fastchart");

        // A zoom shows the buttons; FastBackward goes to the first point.
        fast->chart()->xAxis->setRange(fast->firstTime() + 0.5, fast->firstTime() + 0.7);
        QVERIFY(fast->zoomed());
        // isVisibleTo asks whether the button would show along with the chart, whatever the state
        // of the windows around it.
        QVERIFY(fast->findChild<QToolButton *>("Forward")->isVisibleTo(fast));
        fast->navigate(daychart::Nav::FastBackward);
        QCOMPARE(fast->chart()->xAxis->range().lower, fast->firstTime());
        fast->undoZoom();
        QVERIFY(!fast->zoomed());
        QVERIFY(!fast->findChild<QToolButton *>("Forward")->isVisibleTo(fast));

        fast->clear();
        QCOMPARE(fast->pointCount(), 0);
        QCOMPARE(fast->firstTime(), 0.0);

        // A selection then "Fastmode OFF" within 3 s: nothing goes on.
        wire.clear();
        Q_EMIT fast->ASComboBox->activated(3);
        TTimer::advanceManual(1000);
        Q_EMIT fast->ASComboBox->activated(0);
        TTimer::advanceManual(5000);
        // Three frames for the selection and three for the off entry; a switch-on in the 5 s would
        // add a seventh.
        QCOMPARE(commands(wire), QStringList(6, "off"));

        // Closing: every sampler off, levels dropped again.
        wire.clear();
        fast->parentWidget()->close();
        QCOMPARE(commands(wire), QStringList(3, "off"));
        // Polled with events running, since the window may go away only after close() has
        // returned.
        QTRY_VERIFY(!form.fastChart());
        fastLevel(form, 70, Clock::now());
    }
};

// The tests need widgets, so this main creates a QApplication.
QTEST_MAIN(TestFastChart)
#include "tst_fastchart.moc"
