/*
 * Checks the chart that lays several recorded days over each other, first through
 * TCompareDataChild and the compare functions, then through the main window's button. The tests
 * write small day files with TASDataManager, open the chart on the same folder and compare point
 * counts, times and messages. The drawn keys are seconds on the chart's base date, which is the
 * date of the test's clock, so Clock::setNow() has to come before the chart is created. Messages
 * are collected instead of shown, and their English texts are part of what is checked.
 */
#include "app/ui/mainform.h"
#include "app/maincore.h"
#include "base/clock.h"
#include "base/ttranslate.h"
#include "charts/comparelogic.h"
#include "charts/ui/comparechartwindow.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "devices/devicepanel.h"
#include "support/fakeprompts.h"
#include "support/mainwindowrig.h"
#include "support/testenv.h"

#include <QMdiArea>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <qcustomplot.h>

using namespace kelvora;

namespace {
const qint64 kSampler = 5570542224351249LL;

// Creates the folder for the DayStore and puts the language files in place; the messages compared
// in the tests depend on them.
QString useDayFolder(const test::TestEnv &te)
{
    const QString folder = te.dataFolder() + "AudioSamplerData";
    QDir().mkpath(folder);
    TTranslate::installShippedLanguages(te.env());
    return folder;
}

// Writes a day file with `level` from second `from` up to, not including, `to`.
void writeDay(DayStore &store, qint64 address, const QDate &day, int from, int to, float level)
{
    TASDataManager m(store, address);
    // With from equal to to nothing is stored, yet saveDay() still runs; emptyDayKeepsTimes()
    // calls it that way.
    for (int i = from; i < to; ++i)
        m.daySet(day)->store(i, level + (i % 7), 0, level + 20, 0, 0, 0);
    m.saveDay(QDateTime(day, QTime(12, 0)));
}

double keyAt(const QDate &d, const QTime &t)
{
    return static_cast<double>(QDateTime(d, t).toSecsSinceEpoch());
}

void writeSamplers(const test::TestEnv &te, int count)
{
    QByteArray rows;
    const char *names[] = {"Workshop", "Canteen"};
    // Device i gets the address kSampler + i, the one the day files are written under, so a chosen
    // place finds its recording. The names alternate: place 0 is Workshop, place 1 is Canteen.
    for (int i = 0; i < count; ++i)
        rows += QByteArray("<ROW Name=\"") + names[i % 2] + "\" ShortAddress=\"" + QByteArray::number(0x1001 + i)
                + "\" Type=\"1\" LongAddress=\"" + QByteArray::number(kSampler + i)
                + "\" AlarmLevelLow=\"65\" AlarmLevelHigh=\"80\" AlarmLevelHighCount=\"2\"/>";
    te.writeFile("KVRDeviceData.xml",
                 "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                 "<FIELD attrname=\"Type\" fieldtype=\"i4\"/><FIELD attrname=\"LongAddress\" fieldtype=\"i8\"/>"
                 "<FIELD attrname=\"ShortAddress\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
                 + rows + "</ROWDATA></DATAPACKET>");
}
} // namespace

class TestCompareChart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }
    void cleanup() { Clock::useSystemClock(); }

    // Days of other dates are drawn at their time of day on the base date;
    // first and last times follow the widest span of all lines.
    void overlaysDaysOnBaseDate()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        const QDate base(2026, 12, 15);
        Clock::setNow(QDateTime(base, QTime(14, 0)));
        writeDay(store, kSampler, QDate(2026, 12, 14), 6 * 3600, 18 * 3600, 60);
        writeDay(store, kSampler, QDate(2026, 12, 9), 5 * 3600 + 30, 12 * 3600, 70);
        // The extra second makes 20:00:00 itself the last stored time, since the end is not
        // included.
        writeDay(store, kSampler + 1, QDate(2026, 12, 9), 7 * 3600, 20 * 3600 + 1, 50);
        test::FakePrompts prompts;
        TCompareDataChild chart(te.env(), store, prompts);
        QCOMPARE(chart.baseDate(), base);

        QVERIFY(chart.addDay("Workshop: 14/12/2026", QDate(2026, 12, 14), kSampler));
        QCOMPARE(chart.firstTime(), keyAt(base, QTime(6, 0)));
        QCOMPARE(chart.lastTime(), keyAt(base, QTime(17, 59, 59)));
        QVERIFY(chart.addDay("Workshop: 09/12/2026", QDate(2026, 12, 9), kSampler));
        // The new line begins earlier but also ends earlier, at 11:59:59. Only the first time
        // moves; the last stays with the first line's 17:59:59. With the third line it is the
        // other way round.
        QCOMPARE(chart.firstTime(), keyAt(base, QTime(5, 0, 30)));
        QCOMPARE(chart.lastTime(), keyAt(base, QTime(17, 59, 59)));
        QVERIFY(chart.addDay("Canteen: 09/12/2026", QDate(2026, 12, 9), kSampler + 1));
        QCOMPARE(chart.firstTime(), keyAt(base, QTime(5, 0, 30)));
        QCOMPARE(chart.lastTime(), keyAt(base, QTime(20, 0)));
        QCOMPARE(chart.seriesUsed(), 3);
        QVERIFY(prompts.infos.isEmpty());

        QCPGraph *second = chart.series(1);
        // Seconds 18030 to 43199 make 25170 points. The first level is 70 + 18030 % 7 = 75.
        QCOMPARE(second->dataCount(), 12 * 3600 - (5 * 3600 + 30));
        QCOMPARE(second->data()->constBegin()->key, keyAt(base, QTime(5, 0, 30)));
        QCOMPARE(second->data()->constBegin()->value, 70.0 + (5 * 3600 + 30) % 7);
        QCOMPARE(second->name(), QString("Workshop: 09/12/2026"));
        QCOMPARE(second->pen().color(), QColor(0xFF, 0x80, 0xFF));
        QCOMPARE(chart.chart()->legend->itemCount(), 3);

        // FastBackward goes to the first time with the visible width.
        chart.chart()->xAxis->setRange(keyAt(base, QTime(10, 0)), keyAt(base, QTime(11, 0)));
        QVERIFY(chart.navigationShown());
        // Seconds are shown at a width of one hour, where the day chart's timeFormatFor() has
        // already gone over to hh:mm at 240 seconds.
        QCOMPARE(chart.timeFormat(), QString("hh:mm:ss"));
        chart.navigate(daychart::Nav::FastBackward);
        QCOMPARE(chart.chart()->xAxis->range().lower, keyAt(base, QTime(5, 0, 30)));
        QCOMPARE(chart.chart()->xAxis->range().size(), 3600.0);
        chart.navigate(daychart::Nav::FastForward);
        QCOMPARE(chart.chart()->xAxis->range().upper, keyAt(base, QTime(20, 0)));
        // Moves by the visible width: with one hour in view the right edge goes from 20:00 to
        // 19:00.
        chart.navigate(daychart::Nav::Backward);
        QCOMPARE(chart.chart()->xAxis->range().upper, keyAt(base, QTime(19, 0)));

        chart.clear();
        QCOMPARE(chart.seriesUsed(), 0);
        QCOMPARE(chart.firstTime(), 0.0);
        QCOMPARE(chart.lastTime(), 0.0);
        QCOMPARE(chart.chart()->legend->itemCount(), 0);
        // The graph object outlives clear() and only its points go, so series(0) may still be
        // used. Both times at 0 stand for a chart without lines.
        QCOMPARE(chart.series(0)->dataCount(), 0);
    }

    // A day without a file and an eleventh day are refused with their
    // messages, and the lines already drawn stay.
    void refusals()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(14, 0)));
        // Day d starts at d o'clock and lasts 600 seconds, so each line has its own span: day 10
        // ends at 10:09:59, the last time expected once ten lines are drawn, and day 11 starts at
        // 11:00.
        for (int d = 1; d <= 11; ++d)
            writeDay(store, kSampler, QDate(2026, 12, d), 3600 * d, 3600 * d + 600, 60);
        test::FakePrompts prompts;
        TCompareDataChild chart(te.env(), store, prompts);

        QVERIFY(!chart.addDay("x", QDate(2026, 11, 30), kSampler));
        QCOMPARE(prompts.infos, QStringList{"There is no data for the chosen day."});
        QCOMPARE(chart.seriesUsed(), 0);
        QCOMPARE(chart.firstTime(), 0.0);

        for (int d = 1; d <= 10; ++d)
            QVERIFY(chart.addDay(QString::number(d), QDate(2026, 12, d), kSampler));
        // Still the one message from the missing day, so none of the ten calls said anything.
        QCOMPARE(prompts.infos.size(), 1);
        QVERIFY(!chart.addDay("11", QDate(2026, 12, 11), kSampler));
        QCOMPARE(prompts.infos.last(), QString("Ten days are already shown. Clear the chart to compare other days."));
        QCOMPARE(chart.seriesUsed(), 10);
        QCOMPARE(chart.chart()->legend->itemCount(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(chart.series(i)->dataCount(), 600);
        QCOMPARE(chart.lastTime(), keyAt(QDate(2026, 12, 15), QTime(10, 9, 59)));
        // After a clear the next day takes Series1 again.
        chart.clear();
        QVERIFY(chart.addDay("11", QDate(2026, 12, 11), kSampler));
        QCOMPARE(chart.series(0)->name(), QString("11"));
        // 11:00 rather than 01:00 shows that clear() dropped the span of the earlier days as well
        // as their lines.
        QCOMPARE(chart.firstTime(), keyAt(QDate(2026, 12, 15), QTime(11, 0)));
    }

    // A day file whose levels are all 0 is a day with a file but no line.
    void emptyDayKeepsTimes()
    {
        test::TestEnv te;
        DayStore store(useDayFolder(te));
        writeDay(store, kSampler, QDate(2026, 12, 3), 0, 0, 60);
        {
            TASDataManager m(store, kSampler);
            m.daySet(QDate(2026, 12, 3))->store(100, 0.0f, 0, 0, 0, 0, 0);
            m.saveDay(QDateTime(QDate(2026, 12, 3), QTime(12, 0)));
        }
        const TASDataManager m(store, kSampler);
        const compare::DayLine line = compare::loadDay(m, QDate(2026, 12, 3), QDate(2026, 12, 15));
        double first = 0, last = 0;
        // first and last start at 0, which means no span yet. An empty line has no ends to offer,
        // so widen() has to leave both alone.
        compare::widen(&first, &last, line);
        QCOMPARE(line.keys.size(), 0);
        QCOMPARE(first, 0.0);
        QCOMPARE(last, 0.0);
    }

    // "Add To Compare" in the main window: the first press makes the chart,
    // each press adds the selected device's calendar day; closing it lets the
    // next press make a new one.
    void addToCompareButton()
    {
        test::TestEnv te;
        writeSamplers(te, 2);
        const QDate today(2026, 12, 15);
        Clock::setNow(QDateTime(today, QTime(14, 0)));
        {
            // The block ends this store's life before the main window is created, so the two never
            // work on the folder at the same time.
            DayStore store(useDayFolder(te));
            writeDay(store, kSampler, today.addDays(-1), 8 * 3600, 9 * 3600, 60);
            writeDay(store, kSampler + 1, today.addDays(-1), 8 * 3600, 10 * 3600, 65);
        }
        QStringList said;
        test::MainWindowRig formWindow(te.env());
        TMainForm &form = formWindow.form;
        form.setPromptRecorder([&](const QString &t) { said << t; });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *button = form.findChild<QPushButton *>("AddToCompareButton");
        QVERIFY(button);
        // No place is chosen yet, so there is no device whose day could be added.
        QVERIFY(!button->isEnabled());
        form.PanelPlaceChosen(0);
        QVERIFY(button->isEnabled());
        form.workspace().CalendarDayChosen(today.addDays(-1));
        button->click();
        QVERIFY(form.compareChart());
        QCOMPARE(form.compareChart()->seriesUsed(), 1);
        QVERIFY(form.compareChart()->series(0)->name().startsWith("Workshop: "));
        QCOMPARE(form.MdiArea->activeSubWindow()->widget(), form.compareChart());

        form.PanelPlaceChosen(1);
        form.workspace().CalendarDayChosen(today.addDays(-1));
        button->click();
        QCOMPARE(form.compareChart()->seriesUsed(), 2);
        QVERIFY(form.compareChart()->series(1)->name().startsWith("Canteen: "));
        // A day without data: the message, no line.
        form.workspace().CalendarDayChosen(today.addDays(-3));
        button->click();
        QCOMPARE(form.compareChart()->seriesUsed(), 2);
        QCOMPARE(said.last(), QString("There is no data for the chosen day."));
        test::QWidgetShot::save(form.compareChart(), "comparechart");

        // A QPointer turns null when the window is destroyed. Closing leads to that only through
        // the event loop, hence the retrying check; after it compareChart() must be null too, so
        // that the next press builds a new window.
        QPointer<TCompareDataChild> old = form.compareChart();
        old->parentWidget()->close();
        QTRY_VERIFY(!old);
        QVERIFY(!form.compareChart());
        // The calendar still stands on the day without data, three days back, and a press there
        // would be refused.
        form.workspace().CalendarDayChosen(today.addDays(-1));
        button->click();
        QVERIFY(form.compareChart());
        QCOMPARE(form.compareChart()->seriesUsed(), 1);
    }
};

QTEST_MAIN(TestCompareChart)
#include "tst_comparechart.moc"
