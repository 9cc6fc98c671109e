/*
 * Tests the day chart from its plain rules up to the running main window. Free functions for
 * spans, markers, axis and gaps are called directly. For the window itself a TDataDisplayChild is
 * bound to a DayRecorder, loads a span from the store and then gets samples through follow().
 * Other tests drive TMainForm with its TCP server and intake, or the settings dialog. The time is
 * held still with Clock::setNow() and timers are moved on by hand, so throttling, silence and
 * release are checked without waiting.
 */
#include "base/clock.h"
#include "base/datetimetext.h"
#include "base/inifile.h"
#include "app/maincore.h"
#include "base/timespan.h"
#include "base/ttranslate.h"
#include "app/ui/mainform.h"
#include "app/ui/settingsdialog.h"
#include "charts/daychartlogic.h"
#include "charts/metrics.h"
#include "charts/ui/daychartwindow.h"
#include "data/dayrecorder.h"
#include "data/daystore.h"
#include "devices/devicemanager.h"
#include "devices/longaddress.h"
#include "link/dsprecord.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <qcustomplot.h>

#include <cmath>
#include <limits>

using namespace kelvora;

namespace {
// A chart follows its device's seconds as the stream announces them.
void follow(const DayRecorder &rec, TDataDisplayChild *chart)
{
    // The slot runs inside storeAndShow(), so a test can check the chart right after feeding a
    // sample. The chart is the context object: when either side is destroyed the connection ends,
    // which lets a test destroy a window and keep feeding the recorder. The origin is Live even
    // for history samples; those carry their own flag in the sample.
    QObject::connect(&rec, &DayRecorder::sampleStored, chart, [&rec, chart](const Sample &s, bool interpolated) {
        chart->onSampleAccepted(AcceptedSample{rec.longAddress(), -1, rec.position(), s, SampleOrigin::Live,
                                               interpolated, s.laeq});
    });
}
// Chart keys are seconds since 1970; the milliseconds are kept as a fraction.
double keyOf(const QDateTime &t)
{
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

// A device file with `count` Audio Samplers (short addresses 0x1001 on).
void writeSamplers(const test::TestEnv &te, int count)
{
    QByteArray rows;
    const char *names[] = {"Workshop", "Canteen", "Office", "Loading bay"};
    // Places and addresses run together: place i has the short address 0x1001 + i and the i-th
    // long address. storedSampleOpensItsChart() relies on it when it feeds 0x1002 and expects the
    // chart at place 1.
    for (int i = 0; i < count; ++i)
        rows += QByteArray("<ROW Name=\"") + names[i % 4] + "\" ShortAddress=\"" + QByteArray::number(0x1001 + i)
                + "\" Type=\"1\" LongAddress=\"" + QByteArray::number(5570542224351249LL + i)
                + "\" AlarmLevelLow=\"65\" AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"2\"/>";
    te.writeFile("KVRDeviceData.xml",
                 "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                 "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                 "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                 + rows + "</ROWDATA></DATAPACKET>");
}

// A day of levels for one sampler, written to its day file.
void fillDay(DayRecorder &rec, const QDate &day, int from = 3600)
{
    // The level rises by 1 dB every ten minutes from 60 to 99 and then starts over, a round of 6 h
    // 40 min, so a whole day has a maximum of 99 dB. Every thousandth second carries a 2 as last
    // argument, the value that loadingSpans() finds again among the saturation keys. By default
    // the first hour is left empty.
    for (int i = from; i < 86400; ++i)
        rec.manager().daySet(day)->store(i, 60.0f + (i / 600) % 40, 0, 90.0f, 0, 0, i % 1000 == 0 ? 2 : 0);
    rec.manager().saveDay(QDateTime(day, QTime(12, 0)));
}

// The test's day-file folder, made, and the language files in place.
QString useDayFolder(const test::TestEnv &te)
{
    const QString folder = te.dataFolder() + "AudioSamplerData";
    QDir().mkpath(folder);
    TTranslate::installShippedLanguages(te.env());
    return folder;
}

// View 0 draws the levels as a line and view 1 as columns. LCpeak is switched on here, so the
// height of the level axis follows the peaks too unless a test turns it off.
DayChartOptions plainOptions()
{
    DayChartOptions o;
    o.chartView = 0;
    o.showLCpeak = true;
    o.fixedTimeOn = false;
    return o;
}

// history keeps its default, and the windows count these samples in their running statistics.
Sample liveSample(const QDateTime &t, float laeq, float lcpeak)
{
    Sample s;
    s.time = t;
    s.laeq = laeq;
    s.lcpeak = lcpeak;
    return s;
}

QByteArray readLine(QTcpSocket &s)
{
    // Server and client live in the same thread. Waiting on the socket alone would keep the server
    // from sending, so the loop runs the event queue between short waits. After five seconds it
    // returns what there is, possibly nothing, and the caller's comparison fails instead of
    // hanging.
    QDeadlineTimer d(5000);
    while (!s.canReadLine() && !d.hasExpired()) {
        QCoreApplication::processEvents();
        s.waitForReadyRead(10);
    }
    return s.readLine();
}
} // namespace

class TestDayChart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // UTC has no clock changes, so a local day has 86400 seconds here; the autumn test sets
        // its own zone.
        qputenv("TZ", "UTC");
        tzset();
    }
    void cleanup() { Clock::useSystemClock(); }

    void parseTimeAndSpan_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("expected"); // "" invalid
        QTest::newRow("fixed span") << true << "0930" << "1200" << "09:30-12:00";
        QTest::newRow("hour 24") << true << "2400" << "1200" << "";
        QTest::newRow("minute 60") << true << "0960" << "1200" << "";
        QTest::newRow("three characters") << true << "930" << "1200" << "";
        QTest::newRow("letters") << true << "09a0" << "1200" << "";
        QTest::newRow("blank") << true << "09 0" << "1200" << "";
        // Four characters are not enough, they all have to be digits. The end is checked as
        // strictly as the start.
        QTest::newRow("bad end") << true << "0930" << "12:0" << "";
        // Neither text is looked at with the fixed time off: xxxx would be refused if it were.
        QTest::newRow("fixed time off") << false << "xxxx" << "" << "00:01-23:59";
    }
    void parseTimeAndSpan()
    {
        QFETCH(bool, fixed);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, expected);
        QDateTime s, e;
        const QDate day(2026, 5, 1);
        const bool ok = TimeSpan(day, fixed, start, end, &s, &e);
        QCOMPARE(ok, !expected.isEmpty());
        if (ok) {
            QCOMPARE(s.toString("hh:mm") + "-" + e.toString("hh:mm"), expected);
            QCOMPARE(s.date(), day);
        }
    }

    void yearOfNeighbourMonths_data()
    {
        // In the rows a distance of ten or eleven months between the asked and the current month
        // means that the turn of a year lies between them: 12 asked in February is the year
        // before, 2 asked in December the year after. A distance of one month stays in the current
        // year.
        QTest::addColumn<int>("asked");
        QTest::addColumn<QDate>("current");
        QTest::addColumn<int>("year");
        QTest::newRow("Dec seen from Jan") << 12 << QDate(2026, 1, 10) << 2025;
        QTest::newRow("Nov seen from Jan") << 11 << QDate(2026, 1, 10) << 2025;
        QTest::newRow("Dec seen from Feb") << 12 << QDate(2026, 2, 10) << 2025;
        QTest::newRow("Jan seen from Dec") << 1 << QDate(2026, 12, 10) << 2027;
        QTest::newRow("Jan seen from Nov") << 1 << QDate(2026, 11, 10) << 2027;
        QTest::newRow("Feb seen from Dec") << 2 << QDate(2026, 12, 10) << 2027;
        QTest::newRow("same year") << 6 << QDate(2026, 7, 10) << 2026;
        QTest::newRow("Jan seen from Feb") << 1 << QDate(2026, 2, 10) << 2026;
    }
    void yearOfNeighbourMonths()
    {
        QFETCH(int, asked);
        QFETCH(QDate, current);
        QFETCH(int, year);
        QCOMPARE(yearOfAskedMonth(asked, current), year);
    }

    void markerRoundingAndFormats()
    {
        const QDate d(2026, 5, 2);
        // More than half a second rounds up and exactly half rounds down. 23:59:59.900 stays in
        // its second, because rounding up would put the marker on the next day.
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(12, 0, 0, 600))), QDateTime(d, QTime(12, 0, 1)));
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(12, 0, 0, 501))), QDateTime(d, QTime(12, 0, 1)));
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(12, 0, 0, 500))), QDateTime(d, QTime(12, 0, 0)));
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(23, 59, 59, 900))), QDateTime(d, QTime(23, 59, 59)));
        // Below 240 seconds the axis shows seconds. A width of 0 is the exception and gets hh:mm.
        QCOMPARE(daychart::timeFormatFor(239), QString("hh:mm:ss"));
        QCOMPARE(daychart::timeFormatFor(240), QString("hh:mm"));
        QCOMPARE(daychart::timeFormatFor(0), QString("hh:mm"));

        QDateTime m1(d, QTime(12, 0, 5)), m2(d, QTime(12, 0, 3));
        // The first argument tells whether marker 1 is the one that stays; the other is pushed to
        // one second on its proper side, marker 1 before marker 2. With marker 1 at 12:00:05,
        // marker 2 goes from 12:00:03 to 12:00:06.
        daychart::pushApart(true, &m1, &m2);
        QCOMPARE(m2, QDateTime(d, QTime(12, 0, 6)));
        m1 = QDateTime(d, QTime(12, 0, 5));
        m2 = QDateTime(d, QTime(12, 0, 5));
        daychart::pushApart(false, &m1, &m2);
        QCOMPARE(m1, QDateTime(d, QTime(12, 0, 4)));
        m1 = QDateTime(d, QTime(0, 0, 5));
        m2 = QDateTime(d, QTime(0, 0, 0));
        // Marker 2 stands on midnight, and marker 1 cannot go before the start of the day. So
        // marker 1 takes 00:00:00 and marker 2 gives way by one second.
        daychart::pushApart(false, &m1, &m2);
        QCOMPARE(m1, QDateTime(d, QTime(0, 0, 0)));
        QCOMPARE(m2, QDateTime(d, QTime(0, 0, 1)));
    }

    void navigation()
    {
        const double now = 100000;
        // The window is 600 seconds wide, from 99100 to 99700. Forward and Backward move by one
        // width: forward gives 99700 to 100300, which takes in now at 100000 and follows live
        // data; back again ends at 99700, before now, and stops following.
        const daychart::Window w{now - 300 - 600, now - 300, false};
        const auto fwd = daychart::navigate(daychart::Nav::Forward, w, 0, 0, now);
        QCOMPARE(fwd.min, now - 300);
        QCOMPARE(fwd.max, now + 300);
        QVERIFY(fwd.followingLive);
        const auto back = daychart::navigate(daychart::Nav::Backward, fwd, 0, 0, now);
        QCOMPARE(back.max, now - 300);
        QVERIFY(!back.followingLive);
        // The third and fourth arguments are the first and last time with data. FastBackward puts
        // the left edge on the first, FastForward the right edge on the last, and the width stays
        // 600 seconds. FastForward follows live even though its edge at 99900 lies before now.
        const auto first = daychart::navigate(daychart::Nav::FastBackward, w, 5000, 90000, now);
        QCOMPARE(first.min, 5000.0);
        QCOMPARE(first.max, 5600.0);
        const auto last = daychart::navigate(daychart::Nav::FastForward, w, 5000, 99900, now);
        QCOMPARE(last.max, 99900.0);
        QVERIFY(last.followingLive);
    }

    void loadingSpans()
    {
        test::TestEnv te;
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        DayStore store(te.dataFolder() + "AudioSamplerData");
        const QDate day(2026, 5, 3);
        TASDataManager m(store, 42);
        QVERIFY(!daychart::loadSpan(m, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))).hasFile);

        m.storeSample(QDateTime(day, QTime(0, 0, 30)), 99.0f, 0, 110.0f, 0, 0, 0);
        m.storeSample(QDateTime(day, QTime(12, 0, 0)), 60.0f, 0, 80.0f, 0, 0, 2);
        m.storeSample(QDateTime(day, QTime(23, 59, 50)), 62.0f, 0, 81.0f, 0, 0, 0); // writes the file
        const auto d = daychart::loadSpan(m, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)));
        QVERIFY(d.hasFile);
        QCOMPARE(d.keys.size(), 1); // 00:00:30 and 23:59:50 lie outside the span
        QCOMPARE(d.saturationKeys.size(), 1);
        // The figures cover the span alone: neither the 99 dB at 00:00:30 nor the 62 dB at
        // 23:59:50 may appear. firstSample is different and gives the first second of the whole
        // day, even outside the span.
        QCOMPARE(d.summary.max, 60.0f);
        QCOMPARE(d.summary.maxLCpeak, 80.0f);
        QCOMPARE(d.firstSample, double(QDateTime(day, QTime(0, 0, 30)).toSecsSinceEpoch()));

        // Silence is drawn as a gap, not bridged by the line.
        m.storeSample(QDateTime(day, QTime(12, 0, 1)), 61.0f, 0, 80.0f, 0, 0, 0);
        m.storeSample(QDateTime(day, QTime(12, 5, 0)), 70.0f, 0, 80.0f, 0, 0, 0);
        const auto g = daychart::loadSpan(m, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)));
        // Two joined points, one break and the point after the silence. The break is a point
        // without a number one second before the line goes on, at 12:04:59; the plot interrupts
        // its line at NaN.
        QCOMPARE(g.keys.size(), 4);
        QVERIFY(!std::isnan(g.laeq[1]));
        QVERIFY(std::isnan(g.laeq[2]));
        QCOMPARE(g.keys[2], double(QDateTime(day, QTime(12, 4, 59)).toSecsSinceEpoch()));
        QCOMPARE(g.laeq[3], 70.0);
    }

    // The night summer time ends: 02:00-02:59 comes twice and the chart
    // draws 25 hours, each second at its true moment, with its exposure line.
    void anAutumnNightIsDrawnInTimeOrder()
    {
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        {
            // The block destroys window, recorder and store before the zone is put back, so all
            // their work happens in the Berlin zone.
            test::TestEnv te;
            DayStore store(useDayFolder(te));
            const QDate day(2026, 10, 25);
            // Everything is counted in elapsed seconds from midnight. The clocks go back after
            // three hours, so start + 6 h is 05:00 on the wall; k from 7200 is the first 02:00 and
            // k from 10800 the second.
            const qint64 start = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
            Clock::setNow(QDateTime::fromSecsSinceEpoch(start + 6 * 3600));
            DayRecorder rec(store, 0, 77);
            // Loud in the first 02:00-02:59, quiet in the second.
            for (int k = 0; k < 6 * 3600; ++k) {
                Sample s;
                s.time = QDateTime::fromSecsSinceEpoch(start + k);
                s.laeq = k >= 7200 && k < 10800 ? 90.0f : (k >= 10800 && k < 14400 ? 50.0f : 70.0f);
                s.lcpeak = s.laeq + 20.0f;
                s.history = true;
                rec.storeAndShow(s);
            }
            TDataDisplayChild w(te.env(), plainOptions());
            w.bind(0, 77, &rec);
            follow(rec, &w);
            w.resize(1200, 700);
            w.show();
            QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(6, 0))));
            w.setExposureShown(true);
            const auto line = exposureLine(rec.manager(), day, QDateTime(day, QTime(0, 0)),
                                           QDateTime(day, QTime(6, 0)), ExchangeCurve::select(0, {}));
            QCOMPARE(line.size(), 6 * 3600); // every second stored: six true hours, to 05:00 on the wall clock
            QCOMPARE(w.exposurePoints(), line.size());
            // 90.0 is only found if the quiet second hour did not replace the loud first one,
            // although both bear the same wall-clock times.
            QCOMPARE(w.figure("max"), QLocale::system().toString(90.0, 'f', 1));
            w.replotNow();
            test::QWidgetShot::save(&w, "daychart_autumn_night");
        }
        qputenv("TZ", oldTz);
        tzset();
    }

    void levelAxisTop_data()
    {
        // The top is the next multiple of ten above the highest value, but at least 110. A value
        // already on a ten gets the one above, 130 to 140, which leaves room over the line. NaN
        // and infinity give 110, as if nothing were drawn.
        QTest::addColumn<double>("highest");
        QTest::addColumn<double>("top");
        QTest::newRow("nothing drawn") << 0.0 << 110.0;
        QTest::newRow("quiet") << 72.4 << 110.0;
        QTest::newRow("just under 100") << 99.9 << 110.0;
        QTest::newRow("100 gets room above") << 100.0 << 110.0;
        QTest::newRow("loud LAeq") << 112.3 << 120.0;
        QTest::newRow("peak on a tenth") << 130.0 << 140.0;
        QTest::newRow("peak") << 137.8 << 140.0;
        QTest::newRow("no number") << std::numeric_limits<double>::quiet_NaN() << 110.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 110.0;
    }
    void levelAxisTop()
    {
        QFETCH(double, highest);
        QFETCH(double, top);
        QCOMPARE(daychart::levelAxisTop(highest), top);
    }

    void lineJoining_data()
    {
        const double none = std::numeric_limits<double>::quiet_NaN();
        // The gap that still joins depends on the step before it. After a one-second step two
        // seconds join and ten do not; after a one-minute step 180 seconds join and 281 - 100 =
        // 181 do not. With no earlier point, a minute still joins and an hour breaks.
        QTest::addColumn<double>("beforePrevious");
        QTest::addColumn<double>("previous");
        QTest::addColumn<double>("key");
        QTest::addColumn<bool>("joins");
        QTest::newRow("next second") << 99.0 << 100.0 << 101.0 << true;
        QTest::newRow("one missing second") << 99.0 << 100.0 << 102.0 << true;
        QTest::newRow("silence in seconds") << 99.0 << 100.0 << 110.0 << false;
        QTest::newRow("minute after a lone point") << 40.0 << 100.0 << 160.0 << true;
        QTest::newRow("minute after the first point") << none << 100.0 << 160.0 << true;
        QTest::newRow("three minutes apart") << 40.0 << 100.0 << 280.0 << true;
        QTest::newRow("longer gap in minutes") << 40.0 << 100.0 << 281.0 << false;
        QTest::newRow("an hour apart") << none << 100.0 << 3700.0 << false;
    }
    void lineJoining()
    {
        QFETCH(double, beforePrevious);
        QFETCH(double, previous);
        QFETCH(double, key);
        QFETCH(bool, joins);
        QCOMPARE(daychart::joinsLine(beforePrevious, previous, key), joins);
    }

    // The level axis keeps 35 dB at the bottom and follows what is drawn at
    // the top, peaks included while they are shown; a meter's one-minute
    // levels are drawn as one line.
    void axisFollowsTheLevelsAndMinutesJoin()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 6);
        Clock::setNow(QDateTime(day.addDays(1), QTime(12, 0)));
        DayRecorder rec(store, 0, 78);
        // A Quibra-like recording: one level a minute from 08:00 to 09:00,
        // one minute missing, then a gap of an hour; a peak of 130 dB.
        for (int m = 0; m <= 60; ++m)
            if (m != 30)
                rec.manager().daySet(day)->store(8 * 3600 + 60 * m, 60.0f + m % 7, 0, m == 20 ? 130.0f : 85.0f,
                                                 0, 0, 0);
        // Nine to ten o'clock is the one silence that breaks the line. The missing minute 08:30
        // leaves a gap of 120 seconds, within the 180 that still join after one-minute steps.
        rec.manager().daySet(day)->store(10 * 3600, 70.0f, 0, 88.0f, 0, 0, 0);
        rec.manager().daySet(day)->store(10 * 3600 + 60, 71.0f, 0, 88.0f, 0, 0, 0);
        rec.manager().saveDay(QDateTime(day, QTime(12, 0)));

        const daychart::SpanData d = daychart::loadSpan(rec.manager(), QDateTime(day, QTime(0, 0)),
                                                         QDateTime(day, QTime(23, 59, 59)));
        int breaks = 0;
        for (double v : d.laeq)
            breaks += std::isnan(v);
        QCOMPARE(d.keys.size(), 60 + 2 + 1); // 62 levels, one break before 10:00
        QCOMPARE(breaks, 1);

        TDataDisplayChild w(te.env(), plainOptions());
        w.bind(0, 78, &rec);
        follow(rec, &w);
        w.resize(1200, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59))));
        w.replotNow();
        QCOMPARE(w.chart()->yAxis->range().lower, 35.0);
        // The peak of 130 dB at 08:20 is in view and lies on a ten, so the axis goes to 140.
        QCOMPARE(w.levelAxisTop(), 140.0);
        test::QWidgetShot::save(&w, "daychart_peak130");
        // Zoomed away from the peak: the top follows what is in view.
        w.setVisibleRange(keyOf(QDateTime(day, QTime(9, 30))), keyOf(QDateTime(day, QTime(10, 30))));
        w.replotNow();
        // From 09:30 to 10:30 the highest value is the peak of 88 dB.
        QCOMPARE(w.levelAxisTop(), 110.0);

        // Without LCpeak the levels alone decide.
        DayChartOptions noPeak = plainOptions();
        noPeak.showLCpeak = false;
        TDataDisplayChild quiet(te.env(), noPeak);
        quiet.bind(0, 78, &rec);
        follow(rec, &quiet);
        quiet.resize(1200, 700);
        quiet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&quiet));
        QVERIFY(quiet.loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59))));
        quiet.replotNow();
        // Without the peaks the highest value is 71 dB, so the 130 dB in the same data has no
        // effect.
        QCOMPARE(quiet.levelAxisTop(), 110.0);
    }

    void windowDrawsAndComputes()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 4);
        Clock::setNow(QDateTime(day, QTime(23, 59, 58)));
        DayRecorder rec(store, 0, 77);
        for (int i = 3600; i < 86400; ++i)
            rec.manager().daySet(day)->store(i, 60.0f + (i / 600) % 40, 0, 90.0f, 0, 0, i % 1000 == 0 ? 2 : 0);
        rec.manager().saveDay(QDateTime(day, QTime(12, 0)));

        TDataDisplayChild w(te.env(), plainOptions());
        w.bind(0, 77, &rec);
        follow(rec, &w);
        w.resize(1200, 700);
        w.show();
        // There is no file for the day before, so loading fails; markers and exposure stay
        // switched off and the figure is a dash.
        QVERIFY(!w.loadSpan(QDateTime(day.addDays(-1), QTime(0, 1)), QDateTime(day.addDays(-1), QTime(23, 59))));
        QVERIFY(!w.ShowMarkersAction->isEnabled());
        QVERIFY(!w.ShowExposureAction->isEnabled());
        QCOMPARE(w.figure("max"), QString("-"));

        QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))));
        QVERIFY(w.ShowMarkersAction->isEnabled());
        QCOMPARE(w.figure("max"), QLocale::system().toString(99.0, 'f', 1));
        w.setExposureShown(true);
        // The line is computed a second time here from the same day, span and curve, as the
        // measure for the window's own.
        const auto line = exposureLine(rec.manager(), day, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)),
                                       ExchangeCurve::select(0, {}));
        QVERIFY(!line.isEmpty());
        QCOMPARE(w.exposurePoints(), line.size());
        QVERIFY(w.ExchangeRateComboBox->isVisible());

        w.setMarkersShown(true);
        QVERIFY(w.markersShown());
        // From 00:01 to 23:59 are 86280 seconds; a third of it is 28760 s or 7:59:20, and added to
        // 00:01 this gives 08:00:20.
        QCOMPARE(w.markerTime(true), QDateTime(day, QTime(8, 0, 20))); // a third into 00:01-23:59
        w.setMarker(true, QDateTime(day, QTime(12, 0, 0, 600)), false);
        QCOMPARE(w.markerTime(true), QDateTime(day, QTime(12, 0, 1)));
        QCOMPARE(w.figure("m1time"), QString("12:00:01"));
        QVERIFY(w.figure("l15") != "-");
        QVERIFY(w.figure("amax") != "-");
        w.replotNow();
        test::QWidgetShot::save(&w, "daychart");

        // Zoom to 239 seconds: seconds on the axis, and the buttons.
        w.setVisibleRange(QDateTime(day, QTime(12, 0)).toSecsSinceEpoch(),
                          QDateTime(day, QTime(12, 0)).toSecsSinceEpoch() + 239);
        QCOMPARE(w.timeFormat(), QString("hh:mm:ss"));
        w.setVisibleRange(QDateTime(day, QTime(12, 0)).toSecsSinceEpoch(),
                          QDateTime(day, QTime(12, 0)).toSecsSinceEpoch() + 240);
        QCOMPARE(w.timeFormat(), QString("hh:mm"));
        // Four minutes at noon moved on by four minutes are still far from the clock's 23:59:58,
        // so the chart does not follow live data.
        w.navigate(daychart::Nav::Forward);
        QVERIFY(!w.followingLive());

        // A live sample is appended and counted.
        Sample live;
        live.time = QDateTime(day, QTime(23, 59, 57));
        live.laeq = 71.5f;
        live.lcpeak = 95.0f;
        rec.storeAndShow(live);
        QCOMPARE(w.figure("LAeq"), QLocale::system().toString(71.5, 'f', 1));

        DayChartOptions columns = plainOptions();
        columns.chartView = 1;
        w.setOptions(columns);
        w.reload();
        QVERIFY(w.chart()->graph(1)->visible());  // Series2, the columns
        QVERIFY(!w.chart()->graph(0)->visible());
        QVERIFY(!w.chart()->graph(1)->data()->isEmpty());
        w.close();
        // Closing writes the curve in use. The default of -1 tells a missing key from the stored
        // 0.
        QCOMPARE(IniFile(te.env().configPath()).readInteger("ExchangeRate", "SelectedExchangeCurve", -1), 0);
    }

    // Nothing in the row above the chart is cut off, whatever the window
    // width from 1024 pixels on, with the chart maximized or tiled.
    void headerKeepsEverythingVisible_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("exposure");
        QTest::addColumn<bool>("tiled");
        for (int w : {1024, 1280, 1920})
            for (bool exposure : {false, true})
                for (bool tiled : {false, true})
                    QTest::addRow("%d %s %s", w, exposure ? "exposure" : "plain", tiled ? "tiled" : "maximized")
                        << w << exposure << tiled;
    }
    void headerKeepsEverythingVisible()
    {
        QFETCH(int, width);
        QFETCH(bool, exposure);
        QFETCH(bool, tiled);
        test::TestEnv te;
        writeSamplers(te, 4);
        // The main window takes its width from the ini file, so the file has to be written before
        // the rig is built.
        te.writeFile("Kelvora.ini", QString("[MainDialogPosition]\r\nWidth=%1\r\nHeight=780\r\n").arg(width).toLatin1());
        Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(12, 0))); // a long date: "Tue 15 Dec 2026"
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([](const QString &) {});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.width(), width);
        for (int p = 0; p < 4; ++p)
            form.PanelPlaceChosen(p);
        for (int p = 0; p < 4; ++p)
            form.dayChart(p)->setExposureShown(exposure);
        if (tiled)
            form.MdiArea->tileSubWindows();
        // The layouts of the new sub-windows are settled by posted events; the positions measured
        // below are only right once these have been handled.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();

        int checked = 0;
        for (int p = 0; p < 4; ++p) {
            TDataDisplayChild *chart = form.dayChart(p);
            // Maximized, the window in front is the one seen; tiled, all are.
            if (!tiled && form.MdiArea->activeSubWindow()->widget() != chart)
                continue;
            auto *header = chart->findChild<QWidget *>("DataDisplayTop");
            QVERIFY(header);
            QCOMPARE(header->width(), chart->width());
            const QList<QWidget *> parts = header->findChildren<QWidget *>();
            for (QWidget *w : parts) {
                // Containers are passed over: labels, combo boxes and tool buttons are the parts
                // whose content could be cut off.
                if (!w->isVisibleTo(header) || !(qobject_cast<QLabel *>(w) || qobject_cast<QComboBox *>(w)
                                                 || qobject_cast<QToolButton *>(w)))
                    continue;
                // A part may sit inside another container, so its position is translated to the
                // header before it is compared with the header's edges.
                const QRect r(w->mapTo(header, QPoint(0, 0)), w->size());
                const QString what = QString("%1 \"%2\" at %3,%4 %5x%6 in %7x%8")
                                         .arg(w->metaObject()->className(),
                                              qobject_cast<QLabel *>(w) ? qobject_cast<QLabel *>(w)->text()
                                                                        : w->objectName())
                                         .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                         .arg(header->width()).arg(header->height());
                QVERIFY2(header->rect().contains(r), qPrintable("cut by the edge: " + what));
                // A part can lie fully inside the header and still be too narrow for its text,
                // hence the check against its size hint.
                QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable("squeezed: " + what));
                ++checked;
            }
            // Nothing overlaps either.
            QList<QRect> rects;
            // Direct children only, because nested widgets lie within their parents and would be
            // taken for overlaps. Each one is compared with those that came before it, which
            // covers every pair once.
            for (QWidget *w : header->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (w->isVisibleTo(header)) {
                    for (const QRect &other : std::as_const(rects))
                        QVERIFY2(!other.intersects(w->geometry()),
                                 qPrintable(QString("%1 at %2,%3 %4x%5 meets %6,%7 %8x%9")
                                                .arg(w->objectName())
                                                .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                                                .arg(other.x()).arg(other.y()).arg(other.width()).arg(other.height())));
                    rects << w->geometry();
                }
        }
        // Guards against a pass with nothing measured, for instance if none of the four charts
        // were the active window.
        QVERIFY(checked >= 11);
        test::QWidgetShot::save(&form, QString("header_%1_%2_%3").arg(width).arg(exposure).arg(tiled));
        form.close();
    }

    // The selector names the curve the line is drawn with, the configured one
    // included.
    void selectorNamesTheCurveInUse_data()
    {
        QTest::addColumn<QByteArray>("ini");
        // A fixed curve leaves the selector with 3 entries. When the file names index 3 or an
        // unknown one such as 9, the configured curve is in use and is there as a fourth, its text
        // built from ExchangeCurve, CriterionLevel and CriterionTime. Missing keys stand for 3 dB,
        // 90 dB and 8 hours.
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("criterionTime");
        QTest::addColumn<int>("criterionLevel");
        QTest::addColumn<int>("exchangeRate");
        QTest::newRow("fixed curve") << QByteArray("SelectedExchangeCurve=1\r\n") << 3 << "3dB / 90dB" << 8 << 90 << 3;
        QTest::newRow("configured, defaults")
            << QByteArray("SelectedExchangeCurve=3\r\n") << 4 << "3dB / 90dB, 8 h" << 8 << 90 << 3;
        QTest::newRow("configured values")
            << QByteArray("SelectedExchangeCurve=3\r\nCriterionTime=4\r\nCriterionLevel=87\r\nExchangeCurve=5\r\n")
            << 4 << "5dB / 87dB, 4 h" << 4 << 87 << 5;
        QTest::newRow("any other index")
            << QByteArray("SelectedExchangeCurve=9\r\nCriterionLevel=85\r\n") << 4 << "3dB / 85dB, 8 h" << 8 << 85 << 3;
    }
    void selectorNamesTheCurveInUse()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, items);
        QFETCH(QString, shown);
        QFETCH(int, criterionTime);
        QFETCH(int, criterionLevel);
        QFETCH(int, exchangeRate);
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        te.writeFile("Kelvora.ini", "[ExchangeRate]\r\n" + ini);
        const QDate day(2026, 5, 6);
        Clock::setNow(QDateTime(day, QTime(23, 59, 58)));
        DayRecorder rec(store, 0, 91);
        // Both days are filled from second 0, so there are levels without a gap before the start
        // of the span too.
        fillDay(rec, day.addDays(-1), 0);
        fillDay(rec, day, 0);

        TDataDisplayChild w(te.env(), plainOptions());
        w.bind(0, 91, &rec);
        follow(rec, &w);
        w.resize(1200, 700);
        w.show();
        QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))));
        w.setExposureShown(true);
        QCOMPARE(w.ExchangeRateComboBox->count(), items);
        QCOMPARE(w.ExchangeRateComboBox->currentText(), shown);
        const ExchangeCurve configured{criterionTime, criterionLevel, exchangeRate};
        // Read before the selector is touched. In the last row this is 9, a number for which the
        // selector has no position, and the same 9 has to be in the file after closing.
        const int selected = IniFile(te.env().configPath()).readInteger("ExchangeRate", "SelectedExchangeCurve", 0);
        const auto line = exposureLine(rec.manager(), day, QDateTime(day, QTime(0, 1)),
                                       QDateTime(day, QTime(23, 59)), ExchangeCurve::select(selected, configured));
        QCOMPARE(w.exposurePoints(), line.size());
        test::QWidgetShot::save(&w, QString("selector_%1").arg(QTest::currentDataTag()).replace(' ', '_'));

        // Away to another curve and back: the curve in use is kept.
        const int index = w.ExchangeRateComboBox->currentIndex();
        w.ExchangeRateComboBox->setCurrentIndex(0);
        // setCurrentIndex() changes the selection, but Qt emits activated only for a choice by the
        // user, so the signal is sent by hand.
        Q_EMIT w.ExchangeRateComboBox->activated(0);
        w.ExchangeRateComboBox->setCurrentIndex(index);
        Q_EMIT w.ExchangeRateComboBox->activated(index);
        QCOMPARE(w.ExchangeRateComboBox->currentText(), shown);
        w.close();
        QCOMPARE(IniFile(te.env().configPath()).readInteger("ExchangeRate", "SelectedExchangeCurve", -1), selected);
    }

    // Every navigation button clears every marker figure.
    void navigationClearsEveryMarkerFigure_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("FastBackward") << int(daychart::Nav::FastBackward);
        QTest::newRow("Backward") << int(daychart::Nav::Backward);
        QTest::newRow("Forward") << int(daychart::Nav::Forward);
        QTest::newRow("FastForward") << int(daychart::Nav::FastForward);
    }
    void navigationClearsEveryMarkerFigure()
    {
        QFETCH(int, button);
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 7);
        Clock::setNow(QDateTime(day, QTime(23, 59, 58)));
        DayRecorder rec(store, 0, 92);
        fillDay(rec, day);
        TDataDisplayChild w(te.env(), plainOptions());
        w.bind(0, 92, &rec);
        follow(rec, &w);
        w.resize(1200, 700);
        w.show();
        QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))));
        w.setMarkersShown(true);
        w.setMarker(true, QDateTime(day, QTime(12, 0)), false);
        w.setMarker(false, QDateTime(day, QTime(14, 0)), false);
        const QStringList figures{"m1time", "m1level", "l15", "l30", "m2time", "m2level",
                                  "amin",   "amax",    "aavg", "apeak"};
        // All figures must have been set first; otherwise the dashes after navigating would prove
        // nothing.
        for (const QString &f : figures)
            QVERIFY2(w.figure(f) != "-", qPrintable(f));
        const qint64 noon = QDateTime(day, QTime(12, 0)).toSecsSinceEpoch();
        // Two hours around noon leave room on both sides within the data, which runs from 01:00 to
        // the end of the day, so each of the four buttons has somewhere to go.
        w.setVisibleRange(noon - 3600, noon + 3600);
        w.navigate(static_cast<daychart::Nav>(button));
        for (const QString &f : figures)
            QVERIFY2(w.figure(f) == "-", qPrintable(f + " is " + w.figure(f)));
    }

    // History of the shown day is merged in batches between what is drawn
    // already; silences break the line, batches that carry on do not.
    // Live seconds redraw a chart someone can see at most once per second;
    // a chart covered by a maximised one, or minimised, is not redrawn at
    // all, and shows everything once it is on screen again.
    void onlyChartsOnScreenRedraw()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 4);
        Clock::setNow(QDateTime(day, QTime(12, 0)));
        DayRecorder front(store, 0, 81), back(store, 1, 82);
        for (DayRecorder *r : {&front, &back}) { // a day file to show
            r->manager().daySet(day)->store(3600, 55.0f, 0, 80.0f, 0, 0, 0);
            r->manager().saveDay(QDateTime(day, QTime(12, 0)));
        }
        QMdiArea area;
        area.resize(1000, 700);
        auto *backChart = new TDataDisplayChild(te.env(), plainOptions());
        auto *frontChart = new TDataDisplayChild(te.env(), plainOptions());
        backChart->bind(1, 82, &back);
        follow(back, backChart);
        frontChart->bind(0, 81, &front);
        follow(front, frontChart);
        QMdiSubWindow *backWindow = area.addSubWindow(backChart);
        QMdiSubWindow *frontWindow = area.addSubWindow(frontChart);
        area.show();
        backWindow->showMaximized();
        frontWindow->showMaximized();
        // Both windows are maximised, so the active one hides the other completely although
        // neither has been closed or minimised.
        area.setActiveSubWindow(frontWindow);
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        for (auto *c : {backChart, frontChart})
            QVERIFY(c->loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59))));
        // Pending first draws are worked off before the counters are attached, so the counts start
        // with the live seconds.
        QCoreApplication::processEvents();
        int frontDraws = 0, backDraws = 0;
        connect(frontChart->chart(), &QCustomPlot::afterReplot, this, [&] { ++frontDraws; });
        connect(backChart->chart(), &QCustomPlot::afterReplot, this, [&] { ++backDraws; });

        // Each second goes to both recorders, so a difference in the counts comes from visibility
        // alone.
        auto second = [&](int i) {
            Sample s;
            s.time = QDateTime(day, QTime(12, 0)).addSecs(i);
            s.laeq = 60.0f + i;
            s.lcpeak = 90.0f;
            front.storeAndShow(s);
            back.storeAndShow(s);
        };
        for (int i = 0; i < 5; ++i) { // five seconds within one second of the clock
            second(i);
            QCoreApplication::processEvents();
        }
        // The first second is drawn at once; the four others are held back because the clock has
        // not moved on.
        QCOMPARE(frontDraws, 1);
        QCOMPARE(backDraws, 0);
        TTimer::advanceManual(1000); // the throttle's tick draws what came since
        QCoreApplication::processEvents();
        QCOMPARE(frontDraws, 2);
        TTimer::advanceManual(1000); // nothing new: no redraw
        QCoreApplication::processEvents();
        QCOMPARE(frontDraws, 2);
        QCOMPARE(backDraws, 0);

        // The covered chart comes to the front: it draws before it is seen.
        area.setActiveSubWindow(backWindow);
        backWindow->raise();
        QCoreApplication::processEvents();
        QTRY_VERIFY(backDraws >= 1);
        // Changing places may itself redraw the front chart, so the count is taken afresh before
        // the next second.
        const int drawsBefore = frontDraws;
        second(5);
        QCoreApplication::processEvents();
        QCOMPARE(frontDraws, drawsBefore); // now the covered one
    }

    // A chart out of sight for two ticks lets go of its drawn points and
    // keeps its figures; shown again, it draws the whole day from the store.
    void chartsOutOfSightLetGoOfTheirPoints()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 5);
        Clock::setNow(QDateTime(day, QTime(12, 0)));
        DayRecorder front(store, 0, 83), back(store, 1, 84);
        for (DayRecorder *r : {&front, &back})
            r->manager().daySet(day)->store(3600, 55.0f, 0, 80.0f, 0, 0, 0);
        QMdiArea area;
        area.resize(1000, 700);
        auto *backChart = new TDataDisplayChild(te.env(), plainOptions());
        auto *frontChart = new TDataDisplayChild(te.env(), plainOptions());
        backChart->bind(1, 84, &back);
        follow(back, backChart);
        frontChart->bind(0, 83, &front);
        follow(front, frontChart);
        QMdiSubWindow *backWindow = area.addSubWindow(backChart);
        QMdiSubWindow *frontWindow = area.addSubWindow(frontChart);
        area.show();
        backWindow->showMaximized();
        frontWindow->showMaximized();
        area.setActiveSubWindow(frontWindow);
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        for (auto *c : {backChart, frontChart})
            QVERIFY(c->loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59))));
        QCoreApplication::processEvents();
        auto points = [](TDataDisplayChild *c) {
            int n = 0;
            for (int i = 0; i < c->chart()->graphCount(); ++i)
                n += c->chart()->graph(i)->dataCount();
            return n;
        };
        auto second = [&](int i, float laeq) {
            Sample s;
            s.time = QDateTime(day, QTime(12, 0)).addSecs(i);
            s.laeq = laeq;
            s.lcpeak = 90.0f;
            front.storeAndShow(s);
            back.storeAndShow(s);
        };
        for (int i = 0; i < 10; ++i)
            second(i, 60.0f);
        // The live seconds are in the covered chart too: its points are kept up to date until it
        // lets go of them.
        QVERIFY(points(backChart) > 10);
        // kReleaseTickMs is the chart's own tick, so the test keeps pace if that constant changes.
        TTimer::advanceManual(TDataDisplayChild::kReleaseTickMs);
        QCoreApplication::processEvents();
        QVERIFY(points(backChart) > 10); // one tick out of sight is not enough
        TTimer::advanceManual(TDataDisplayChild::kReleaseTickMs);
        QCoreApplication::processEvents();
        QCOMPARE(points(backChart), 0);
        QVERIFY(points(frontChart) > 10); // the one in front keeps its points
        // A sample for a released chart updates the figures and is not added to the plot. The same
        // sample went to the store, from where the chart gets it when it returns.
        second(10, 75.0f);
        QCOMPARE(points(backChart), 0);
        QCOMPARE(backChart->figure("LAeq"), daychart::levelText(75.0));
        QCOMPARE(backChart->figure("max"), daychart::levelText(75.0));

        // In front again: the day comes back from the store, new second included.
        area.setActiveSubWindow(backWindow);
        backWindow->raise();
        QTRY_VERIFY(points(backChart) > 10);
        // Both recorders got the same samples, so the reloaded chart must hold as many points as
        // the one that kept its own.
        QCOMPARE(points(backChart), points(frontChart));
        // It let go of its paint buffers too: drawn again, its picture is
        // the one of a new chart of the same day and size.
        const QImage backPicture = backChart->chart()->grab().toImage();
        TDataDisplayChild fresh(te.env(), plainOptions());
        fresh.bind(1, 84, &back);
        follow(back, &fresh);
        // The two pictures are compared as images further down, which needs the same size for both
        // windows.
        fresh.resize(backChart->size());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QVERIFY(fresh.loadSpan(QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59))));
        // Keeps two empty or tiny pictures from passing as equal.
        QVERIFY(backPicture.width() > 500);
        QCOMPARE(backPicture, fresh.chart()->grab().toImage());
    }

    void historyMergesIntoTheShownDay()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 9);
        Clock::setNow(QDateTime(day, QTime(12, 0, 10)));
        DayRecorder rec(store, 0, 93);
        TDataDisplayChild w(te.env(), plainOptions());
        w.bind(0, 93, &rec);
        follow(rec, &w);
        w.resize(1200, 700);
        w.show();
        // Nothing is stored yet, so the result of loading is not checked; the window still takes
        // on the day, as the ten live points drawn below show.
        w.loadSpan(QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)));
        // Stores one sample per second from the given time on. The history flag decides whether
        // the chart holds them back for a batch or draws them at once.
        auto feed = [&](QTime from, int seconds, bool history, float level) {
            for (int i = 0; i < seconds; ++i) {
                Sample s;
                s.time = QDateTime(day, from).addSecs(i);
                s.laeq = level;
                s.lcpeak = level + 20.0f;
                s.history = history;
                rec.storeAndShow(s);
            }
        };
        feed(QTime(12, 0, 0), 10, false, 60.0f); // live
        feed(QTime(10, 0, 0), 30, true, 70.0f);  // history, two batches in a row
        // Only the live points are in the plot; the 30 history samples wait for flushHistory() or
        // the event loop.
        QCOMPARE(w.chart()->graph(0)->dataCount(), 10); // not drawn yet
        w.flushHistory();
        // Carries on at 10:00:30, right after the batch that ended at 10:00:29, so the seam
        // between the two may not become a break.
        feed(QTime(10, 0, 30), 30, true, 71.0f);
        QCoreApplication::processEvents(); // the batch is merged by the event loop
        feed(QTime(10, 30, 0), 5, true, 90.0f); // after a silence, with one inside
        feed(QTime(10, 30, 10), 5, true, 72.0f);
        w.flushHistory();

        QList<double> breaks;
        int points = 0;
        double previous = 0;
        const QCPGraphDataContainer &data = *w.chart()->graph(0)->data();
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            // The history was fed after the live seconds but lies before them in time; the keys
            // have to be in order all the same.
            QVERIFY(it->key >= previous);
            previous = it->key;
            if (std::isnan(it->value))
                breaks << it->key - QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
            else
                ++points;
        }
        QCOMPARE(points, 80);
        // Breaks are counted in seconds from midnight and lie half a second after the last point
        // before each silence: 10:00:59, 10:30:04 and 10:30:14. There is none at the seam at
        // 10:00:30.
        QCOMPARE(breaks, (QList<double>{10 * 3600 + 59.5, 10 * 3600 + 30 * 60 + 4.5, 10 * 3600 + 30 * 60 + 14.5}));
        QCOMPARE(w.figure("max"), QLocale::system().toString(90.0, 'f', 1));
        QCOMPARE(w.figure("LAeq"), QLocale::system().toString(60.0, 'f', 1)); // the last live level
    }

    // A window's last-data time starts when it opens: a sampler whose chart
    // has just opened counts as silent only after 10 seconds.
    void firstNoConnectionLineAfterTenSeconds()
    {
        test::TestEnv te;
        writeSamplers(te, 2);
        // Port 0 lets the system pick a free port; the client asks the server which one it got.
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        const QDateTime t0(QDate(2026, 5, 8), QTime(9, 0, 0));
        Clock::setNow(t0);
        // With manual timers the server's report runs when the test calls TcpServerTimerTimer(),
        // not by itself.
        TTimer::setManualMode(true);
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([](const QString &) {});
        form.show();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, form.core().tcpServer().serverPort());
        QVERIFY(client.waitForConnected(5000));
        // The greeting has to be taken off the socket first, or the lines counted below would be
        // shifted by one.
        QVERIFY(readLine(client).startsWith("Kelvora "));

        form.PanelPlaceChosen(0); // the first sampler's chart opens; no data yet
        QVERIFY(form.dayChart(0));
        const QString first = FormatLongAddress(5570542224351249LL);
        const QString second = FormatLongAddress(5570542224351250LL);
        QStringList lines;
        // The second sampler has no chart and is reported in each round. The first counts from its
        // chart's opening at 0 s: ten seconds are not yet silence, eleven are. So two lines are
        // read at 0 and at 10 s, and three at 11 s.
        for (int s : {0, 10, 11}) {
            Clock::setNow(t0.addSecs(s));
            form.core().tcpServer().TcpServerTimerTimer();
            const QString now = dateTimeText(t0.addSecs(s));
            // The controller line, then a line per silent sampler.
            const int expected = 1 + (s > 10 ? 2 : 1);
            for (int i = 0; i < expected; ++i)
                lines << QString::fromLatin1(readLine(client)).trimmed();
            // The second sampler comes last in each round, so finding it there shows that no line
            // is missing or left over.
            QVERIFY2(lines.last().contains(";AS;" + second), qPrintable(lines.join('\n')));
        }
        const QString at11 = dateTimeText(t0.addSecs(11));
        QCOMPARE(lines.filter(";AS;" + first), QStringList{"NOCONN;" + at11 + ";AS;" + first + ";"});
        form.close();
        // The mode is shared by all timers and would otherwise stay on for later tests.
        TTimer::setManualMode(false);
    }

    // The running statistics are the window's own: they start when it is
    // created, so a second window, or the chart opened again, counts afresh.
    void runningStatisticsBelongToTheWindow()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 10);
        Clock::setNow(QDateTime(day, QTime(12, 0, 10)));
        DayRecorder rec(store, 0, 94);
        fillDay(rec, day);
        const QDateTime from(day, QTime(0, 1)), to(day, QTime(23, 59));
        // On the heap, so that the window can be destroyed in the middle of the test while the
        // recorder goes on.
        auto first = std::make_unique<TDataDisplayChild>(te.env(), plainOptions());
        first->bind(0, 94, &rec);
        follow(rec, first.get());
        QVERIFY(first->loadSpan(from, to));
        QCOMPARE(first->stats().count, 0); // a load sets the figures, not the live count
        QCOMPARE(first->figure("max"), daychart::levelText(99.0));
        rec.storeAndShow(liveSample(QDateTime(day, QTime(12, 0, 11)), 70.0f, 90.0f));
        rec.storeAndShow(liveSample(QDateTime(day, QTime(12, 0, 12)), 80.0f, 99.0f));
        QCOMPARE(first->stats().count, 2);
        // The average is one of energy, not of decibels: 70 dB is 1e7 and 80 dB is 1e8, and their
        // mean of 5.5e7 gives 77.4 dB, not 75.
        QCOMPARE(first->figure("average"), daychart::levelText(10.0 * std::log10((1e7 + 1e8) / 2.0)));

        TDataDisplayChild second(te.env(), plainOptions());
        second.bind(0, 94, &rec);
        follow(rec, &second);
        QVERIFY(second.loadSpan(from, to));
        rec.storeAndShow(liveSample(QDateTime(day, QTime(12, 0, 13)), 60.0f, 80.0f));
        // Both windows get the third sample, but the second was not there for the first two.
        QCOMPARE(first->stats().count, 3);
        QCOMPARE(second.stats().count, 1);
        QCOMPARE(second.figure("average"), daychart::levelText(60.0));

        // Closed and opened again: nothing of the closed window's count remains.
        first->close();
        first.reset();
        TDataDisplayChild again(te.env(), plainOptions());
        again.bind(0, 94, &rec);
        follow(rec, &again);
        QVERIFY(again.loadSpan(from, to));
        rec.storeAndShow(liveSample(QDateTime(day, QTime(12, 0, 14)), 65.0f, 80.0f));
        QCOMPARE(again.stats().count, 1);
        QCOMPARE(again.figure("average"), daychart::levelText(65.0));
        // The second window, open all along, has meanwhile counted the samples at 12:00:13 and
        // 12:00:14.
        QCOMPARE(second.stats().count, 2);
        // Another day's sample is stored but not counted by a chart of this day.
        rec.storeAndShow(liveSample(QDateTime(day.addDays(-1), QTime(12, 0, 0)), 90.0f, 95.0f));
        QCOMPARE(again.stats().count, 1);
    }

    // A chart reads the store and writes nothing to it: a saved day stays
    // saved, byte for byte, whatever the window shows or computes.
    void chartNeverWritesTheStore()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate day(2026, 5, 11);
        Clock::setNow(QDateTime(day, QTime(23, 59, 58)));
        {
            DayRecorder writer(store, 0, 95);
            fillDay(writer, day);
        }
        store.waitForWrites();
        QVERIFY(store.allSaved());
        const QString file = "AudioSamplerData/KVR" + dayKey(95, day) + ".dat";
        const QByteArray before = te.readFile(file);
        // The file covers the full day although fillDay() left the first hour empty: 86400 seconds
        // of 16 bytes make 1382400.
        QCOMPARE(before.size(), 1382400);
        const DayRecorder reader(store, 0, 95); // all a chart is given is const
        TDataDisplayChild w(te.env(), plainOptions());
        w.bind(0, 95, &reader);
        follow(reader, &w);
        w.resize(1200, 700);
        w.show();
        QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))));
        // Markers, exposure line and navigation are all used once, so that each has the chance to
        // change the store.
        w.setMarkersShown(true);
        w.setMarker(true, QDateTime(day, QTime(12, 0)), false);
        w.setExposureShown(true);
        w.navigate(daychart::Nav::Backward);
        w.close();
        QVERIFY(store.allSaved());
        QCOMPARE(te.readFile(file), before);
    }

    // The intake announces a stored sample and the main window opens that
    // device's chart once the intake has returned (one chart per turn of the
    // event loop); the chart reads the sample from the store. A closed chart
    // opens again with the next sample and counts afresh.
    void storedSampleOpensItsChart()
    {
        test::TestEnv te;
        writeSamplers(te, 2);
        te.writeFile("Kelvora.ini", "[Communication]\r\nServerPort=0\r\n");
        const QDateTime now(QDate(2026, 5, 12), QTime(10, 0, 0));
        Clock::setNow(now);
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([](const QString &) {});
        form.show();
        auto feed = [&](qint64 t, double laeq) {
            const QByteArray r = encodeDspRecord(static_cast<uint32_t>(t), laeq, 0.0, 90.0);
            // 0x1002 is the second device of the file and belongs to place 1.
            form.core().intake().handleRecord(0x1002, reinterpret_cast<const uint8_t *>(r.constData()), 13);
        };
        QVERIFY(!form.dayChart(1));
        feed(now.toSecsSinceEpoch() - 2, 66.5);
        QVERIFY(!form.dayChart(1)); // not inside the intake
        QCoreApplication::processEvents();
        QVERIFY(form.dayChart(1));
        QVERIFY(!form.dayChart(0));
        // Its points and figures come from the store once it has been shown.
        for (int turn = 0; turn < 10 && form.dayChart(1)->figure("max") == "-"; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(form.dayChart(1)->figure("max"), daychart::levelText(66.5));
        feed(now.toSecsSinceEpoch() - 1, 67.5);
        QCOMPARE(form.dayChart(1)->figure("LAeq"), daychart::levelText(67.5));
        // The first sample came in through the load and is not counted; only the one received
        // while the chart was open is.
        QCOMPARE(form.dayChart(1)->stats().count, 1);

        form.dayChart(1)->parentWidget()->close();
        // Deferred deletes are sent by hand because processEvents() leaves them for the return to
        // an outer event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form.dayChart(1));
        feed(now.toSecsSinceEpoch(), 68.5);
        QCoreApplication::processEvents();
        QVERIFY(form.dayChart(1));
        // The chart may need a few turns after opening until it has loaded. The limit of ten makes
        // a chart that does not load fail at the checks below instead of hanging.
        for (int turn = 0; turn < 10 && form.dayChart(1)->figure("max") == "-"; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(form.dayChart(1)->stats().count, 0);
        QCOMPARE(form.dayChart(1)->figure("max"), daychart::levelText(68.5));
        form.close();
    }

    void settingsDialogWritesItsKeys()
    {
        test::TestEnv te;
        TSettings dlg(te.env());
        // The start values come from the getters and later ones from the signals alone, so a
        // signal that is not sent leaves the old value and fails the check.
        bool decimal = dlg.ShowDecimal(), icon = dlg.EarViewIcon(), peak = dlg.ShowLCpeak();
        QList<int> views;
        connect(&dlg, &TSettings::showDecimalChanged, this, [&](bool on) { decimal = on; });
        connect(&dlg, &TSettings::earViewChanged, this, [&](bool on) { icon = on; });
        connect(&dlg, &TSettings::chartViewChanged, this, [&](int view) { views << view; });
        connect(&dlg, &TSettings::showLCpeakChanged, this, [&](bool on) { peak = on; });
        QVERIFY(!decimal);
        QVERIFY(icon);
        QCOMPARE(dlg.ChartView(), 0);
        QVERIFY(!peak);
        dlg.show();
        test::QWidgetShot::save(&dlg, "settings");
        dlg.ShowdBDecimal->click();
        QVERIFY(decimal);
        QCOMPARE(IniFile(te.env().configPath()).readInteger("Settings", "ShowDecimal", -1), 1); // at once
        dlg.ShowChartAsColumnRadioButton->click();
        // One entry only: the radio button that loses its check may not announce a second change.
        QCOMPARE(views, QList<int>{1});
        QCOMPARE(dlg.ChartView(), 1);
        dlg.ShowEarAsTextRadioButton->click();
        QVERIFY(!icon);
        dlg.LCPeakCheckBox->click();
        QVERIFY(peak);
        dlg.LCPeakCheckBox->click();
        QVERIFY(!peak);
        dlg.accept();
        IniFile ini(te.env().configPath());
        QCOMPARE(ini.readInteger("Settings", "ChartView", -1), 1);
        QCOMPARE(ini.readInteger("Settings", "EarViewIcon", -1), 0);
        QCOMPARE(ini.readInteger("Settings", "ShowLCpeak", -1), 0);
        QCOMPARE(ini.readInteger("Settings", "ShowDecimal", -1), 1);
    }

    void updateGraphMessages()
    {
        test::TestEnv te;
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        QStringList prompts;
        form.setPromptRecorder([&](const QString &t) { prompts << t; });
        form.show();
        ChartWorkspace &charts = form.workspace();
        charts.FixedTimeCheckBox->click();
        QVERIFY(charts.GraphStartTimeEdit->isEnabled());
        charts.GraphStartTimeEdit->setText("2400");
        charts.GraphEndTimeEdit->setText("1200");
        charts.UpdateGraph();
        // 2400 is refused as start time and the field is emptied. The message is compared through
        // its text key, so the test does not depend on the wording.
        QCOMPARE(prompts.last(), charts.text("|F5|"));
        QVERIFY(charts.GraphStartTimeEdit->text().isEmpty());
        // The start is valid now, so the check goes on to the end time, where three characters are
        // refused with a message of their own.
        charts.GraphStartTimeEdit->setText("0930");
        charts.GraphEndTimeEdit->setText("930");
        charts.UpdateGraph();
        QCOMPARE(prompts.last(), charts.text("|F6|"));

        // A letter brings the message and the previous text back.
        charts.GraphStartTimeEdit->setFocus();
        charts.GraphStartTimeEdit->clear();
        QTest::keyClicks(charts.GraphStartTimeEdit, "09");
        QTest::keyClick(charts.GraphStartTimeEdit, Qt::Key_X);
        QCOMPARE(prompts.last(), charts.text("|F7|"));
        // After 0, 9 and X the field holds the text from before the last accepted key, which is 0
        // and not 09.
        QCOMPARE(charts.GraphStartTimeEdit->text(), QString("0"));
        form.close();
    }
};

QTEST_MAIN(TestDayChart)
#include "tst_daychart.moc"
