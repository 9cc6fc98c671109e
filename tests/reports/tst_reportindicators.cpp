// The report's indicators against values worked out by hand.
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "reports/reportdata.h"
#include "reports/reportindicators.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <ctime>

using namespace kelvora;

namespace {

// Local times of this test are those of Berlin, which has clock changes.
const bool kBerlin = [] {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();

using Records = std::vector<TASSample>;

Records emptyDay()
{
    return Records(kSecondsPerDay);
}

// Seconds [from, to) of a day at a level.
void fill(Records &r, int from, int to, float level, float peak = 0.0f)
{
    for (int i = from; i < to; ++i) {
        r[static_cast<size_t>(i)].LAeq = level;
        r[static_cast<size_t>(i)].LCpeak = peak > 0.0f ? peak : level + 10.0f;
    }
}

DaySeconds secondsOf(const QDate &day, const Records &r)
{
    DaySeconds out;
    ReportDaySource::toSeconds(day, r.data(), &out);
    return out;
}

std::optional<double> round1(const std::optional<double> &v)
{
    if (!v)
        return v;
    return std::round(*v * 10.0) / 10.0;
}

// A figure, one decimal, or -1 for none.
double fig(const std::optional<double> &v)
{
    return v ? *round1(v) : -1.0;
}

const QDate kDay(2026, 6, 10);

} // namespace

class TestReportIndicators : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(kBerlin); }

    // Each row: the day and the next day as level blocks, and the figures.
    void periods_data();
    void periods();
    void percentilesNearestRank();
    void maximaAndThresholds_data();
    void maximaAndThresholds();
    void dayWithoutSeconds();
    void clockChanges_data();
    void clockChanges();
    void configuredPeriods();
    void exposure_data();
    void exposure();
    void levelCurveBreaksAtGaps();
    void repeatedHourOfADaySet();
};

void TestReportIndicators::periods_data()
{
    QTest::addColumn<QList<QList<double>>>("today"); // {from second, to second, level}
    QTest::addColumn<QList<QList<double>>>("tomorrow");
    QTest::addColumn<double>("laeq24");
    QTest::addColumn<double>("lday");
    QTest::addColumn<double>("levening");
    QTest::addColumn<double>("lnight");
    QTest::addColumn<double>("lden");
    QTest::addColumn<double>("coverage");
    QTest::addColumn<bool>("nextMissing");

    // 60 dB throughout: Lden = 10·lg((12·10^6 + 4·10^6.5 + 8·10^7)/24) = 66.4.
    QTest::newRow("steady 60 dB") << QList<QList<double>>{{0, 86400, 60}} << QList<QList<double>>{{0, 86400, 60}}
                                  << 60.0 << 60.0 << 60.0 << 60.0 << 66.4 << 100.0 << false;
    // 50 dB until noon, 70 dB after: LAeq 24h = 10·lg((10^5 + 10^7)/2) = 67.0;
    // Lday = 10·lg((5·10^5 + 7·10^7)/12) = 67.7; evening 70; night: one hour
    // at 70 (23 h) and seven at 50 (next day 00–07) = 10·lg((10^7 + 7·10^5)/8) = 61.3;
    // Lden = 10·lg((12·10^6.77 + 4·10^7.5 + 8·10^7.13)/24) = 71.0.
    QTest::newRow("50 then 70") << QList<QList<double>>{{0, 43200, 50}, {43200, 86400, 70}}
                                << QList<QList<double>>{{0, 86400, 50}} << 67.0 << 67.7 << 70.0 << 61.3 << 71.0
                                << 100.0 << false;
    // No next day: the night is the hour 23–24 of the day alone (80 dB);
    // LAeq 24h = 10·lg((23·10^6 + 10^8)/24) = 67.1, Lden 85.2.
    QTest::newRow("next day missing") << QList<QList<double>>{{0, 82800, 60}, {82800, 86400, 80}}
                                      << QList<QList<double>>{} << 67.1 << 60.0 << 60.0 << 80.0 << 85.2 << 100.0
                                      << true;
    // 10:00–13:00 only: three hours of 60 dB, no evening and no night, so
    // no Lden; coverage 3/24 = 12.5 %.
    QTest::newRow("gap of hours") << QList<QList<double>>{{36000, 46800, 60}} << QList<QList<double>>{} << 60.0
                                  << 60.0 << -1.0 << -1.0 << -1.0 << 12.5 << true;
    // The night of the next day counts only until the day starts (07:00):
    // 90 dB from 07:00 on the next day changes nothing.
    QTest::newRow("next day after night") << QList<QList<double>>{{0, 86400, 60}}
                                          << QList<QList<double>>{{0, 25200, 60}, {25200, 86400, 90}} << 60.0 << 60.0
                                          << 60.0 << 60.0 << 66.4 << 100.0 << false;
    // Seconds without a valid level (0, 150 dB or more) are left out.
    QTest::newRow("invalid levels") << QList<QList<double>>{{0, 43200, 60}, {43200, 64800, 150}, {64800, 86400, 0}}
                                    << QList<QList<double>>{{0, 86400, 60}} << 60.0 << 60.0 << -1.0 << 60.0 << -1.0
                                    << 50.0 << false;
}

void TestReportIndicators::periods()
{
    QFETCH(QList<QList<double>>, today);
    QFETCH(QList<QList<double>>, tomorrow);
    Records a = emptyDay();
    Records b = emptyDay();
    for (const auto &blk : today)
        fill(a, int(blk[0]), int(blk[1]), float(blk[2]));
    for (const auto &blk : tomorrow)
        fill(b, int(blk[0]), int(blk[1]), float(blk[2]));
    const DayIndicators d = reports::computeDay(kDay, secondsOf(kDay, a), secondsOf(kDay.addDays(1), b),
                                                ReportPeriods(), {}, 0);
    QFETCH(double, laeq24);
    QFETCH(double, lday);
    QFETCH(double, levening);
    QFETCH(double, lnight);
    QFETCH(double, lden);
    QFETCH(double, coverage);
    QFETCH(bool, nextMissing);
    QCOMPARE(fig(d.laeq24), laeq24);
    QCOMPARE(fig(d.lday), lday);
    QCOMPARE(fig(d.levening), levening);
    QCOMPARE(fig(d.lnight), lnight);
    QCOMPARE(fig(d.lden), lden);
    QCOMPARE(std::round(d.coveragePercent * 10) / 10, coverage);
    QCOMPARE(d.nextDayMissing, nextMissing);
    QCOMPARE(d.secondsOfDay, 86400);
}

void TestReportIndicators::percentilesNearestRank()
{
    // Ten seconds of 41 … 50 dB: LA10 is the highest, LA50 the fifth
    // highest, LA90 the ninth highest.
    Records r = emptyDay();
    for (int i = 0; i < 10; ++i)
        fill(r, 3600 + i, 3601 + i, float(41 + i));
    const DayIndicators d = reports::computeDay(kDay, secondsOf(kDay, r), {}, ReportPeriods(), {}, 0);
    QCOMPARE(fig(d.la10), 50.0);
    QCOMPARE(fig(d.la50), 46.0);
    QCOMPARE(fig(d.la90), 42.0);
    QCOMPARE(d.validSeconds, 10);
    // Hour 01: 10·lg(mean of 10^4.1 … 10^5) = 46.4.
    QCOMPARE(fig(d.hourly[1]), 46.4);
    QVERIFY(!d.hourly[0]);
    QVERIFY(!d.hourly[2]);

    // Half the day 50, half 70: LA50 is at rank 43,200 (the last 70).
    Records h = emptyDay();
    fill(h, 0, 43200, 50);
    fill(h, 43200, 86400, 70);
    const DayIndicators e = reports::computeDay(kDay, secondsOf(kDay, h), {}, ReportPeriods(), {}, 0);
    QCOMPARE(fig(e.la10), 70.0);
    QCOMPARE(fig(e.la50), 70.0);
    QCOMPARE(fig(e.la90), 50.0);
}

void TestReportIndicators::maximaAndThresholds_data()
{
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("aboveLow"); // -1: empty
    QTest::addColumn<int>("aboveHigh");

    // An hour at 60, ten minutes at 70, one second at 95.3 dB.
    QTest::newRow("both thresholds") << 60 << 70 << 3600 + 600 + 1 << 600 + 1;
    QTest::newRow("threshold at a level is reached") << 70 << 95 << 601 << 1;
    QTest::newRow("thresholds of 0") << 0 << 0 << -1 << -1;
    QTest::newRow("low only") << 65 << 0 << 601 << -1;
}

void TestReportIndicators::maximaAndThresholds()
{
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(int, aboveLow);
    QFETCH(int, aboveHigh);
    Records r = emptyDay();
    fill(r, 0, 3600, 60, 80);
    fill(r, 7200, 7800, 70, 90);
    fill(r, 10000, 10001, 95.3f, 120.4f);
    r[20000].LCpeak = 130.0f; // a peak without a level counts for LCpeak max
    const DayIndicators d = reports::computeDay(kDay, secondsOf(kDay, r), {}, ReportPeriods(), {low, high}, 3);
    QCOMPARE(fig(d.lamax), 95.3);
    QCOMPARE(fig(d.lcpeakMax), 130.0);
    QCOMPARE(d.aboveLow ? *d.aboveLow : -1, aboveLow);
    QCOMPARE(d.aboveHigh ? *d.aboveHigh : -1, aboveHigh);
    QCOMPARE(d.alarmEpisodes, 3);
}

void TestReportIndicators::dayWithoutSeconds()
{
    const DayIndicators d = reports::computeDay(kDay, {}, {}, ReportPeriods(), {60, 70}, 0);
    QCOMPARE(d.coveragePercent, 0.0);
    QCOMPARE(d.validSeconds, 0);
    for (const auto &h : d.hourly)
        QVERIFY(!h);
    QVERIFY(!d.laeq24 && !d.lday && !d.levening && !d.lnight && !d.lden);
    QVERIFY(!d.lamax && !d.lcpeakMax && !d.la10 && !d.la50 && !d.la90);
    QCOMPARE(*d.aboveLow, 0);
    QCOMPARE(*d.aboveHigh, 0);
    QVERIFY(d.nextDayMissing);
}

void TestReportIndicators::clockChanges_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("secondsOfDay");
    QTest::addColumn<double>("coverage");
    QTest::addColumn<bool>("hour2");

    // Spring: 02:00–03:00 does not exist; a full file holds 23 hours of
    // seconds, which is the whole day.
    QTest::newRow("spring, 23 hours") << QDate(2026, 3, 29) << 82800 << 100.0 << false;
    // Autumn: 02:00–03:00 happens twice; a day file holds it once, so the
    // day is covered 86,400 of 90,000 seconds.
    QTest::newRow("autumn, 25 hours") << QDate(2026, 10, 25) << 90000 << 96.0 << true;
    QTest::newRow("ordinary day") << QDate(2026, 6, 10) << 86400 << 100.0 << true;
}

void TestReportIndicators::clockChanges()
{
    QFETCH(QDate, day);
    QFETCH(int, secondsOfDay);
    QFETCH(double, coverage);
    QFETCH(bool, hour2);
    Records r = emptyDay();
    fill(r, 0, 86400, 60);
    const DaySeconds s = secondsOf(day, r);
    // In true time order.
    for (size_t i = 1; i < s.size(); ++i)
        QVERIFY(s[i - 1].time.toMSecsSinceEpoch() < s[i].time.toMSecsSinceEpoch());
    const DayIndicators d = reports::computeDay(day, s, secondsOf(day.addDays(1), r), ReportPeriods(), {}, 0);
    QCOMPARE(d.secondsOfDay, secondsOfDay);
    QCOMPARE(std::round(d.coveragePercent * 10) / 10, coverage);
    QCOMPARE(bool(d.hourly[2]), hour2);
    QCOMPARE(fig(d.laeq24), 60.0);
    QCOMPARE(fig(d.lden), 66.4);

    // The autumn hour twice, as a companion of the day file would give it:
    // both count in hour 02, and the day is covered completely.
    if (day.month() == 10) {
        DaySeconds both = s;
        const QDateTime first(day, QTime(2, 0));
        const qint64 firstMs = first.toMSecsSinceEpoch();
        DaySeconds repeated;
        for (int i = 0; i < 3600; ++i)
            repeated.push_back({QDateTime::fromMSecsSinceEpoch(firstMs + 3600000LL + i * 1000LL), 70.0f, 80.0f});
        const auto at = std::find_if(both.begin(), both.end(), [](const ReportSecond &x) { return x.time.time().hour() == 3; });
        both.insert(at, repeated.begin(), repeated.end());
        QCOMPARE(repeated.front().time.time().hour(), 2);
        const DayIndicators e = reports::computeDay(day, both, {}, ReportPeriods(), {}, 0);
        QCOMPARE(std::round(e.coveragePercent * 10) / 10, 100.0);
        // Hour 02: one hour of 60 and one of 70 dB = 10·lg((10^6 + 10^7)/2) = 67.4.
        QCOMPARE(fig(e.hourly[2]), 67.4);
    }
}

void TestReportIndicators::configuredPeriods()
{
    // Day 06–20 at 50, evening 20–22 at 60, night 22–06 at 40: Lden with
    // 14, 2 and 8 hours = 10·lg((14·10^5 + 2·10^6.5 + 8·10^5)/24) = 55.5.
    ReportPeriods p;
    p.dayStart = 6;
    p.eveningStart = 20;
    p.nightStart = 22;
    QVERIFY(p.isValid());
    QCOMPARE(p.dayHours(), 14);
    QCOMPARE(p.eveningHours(), 2);
    QCOMPARE(p.nightHours(), 8);
    Records r = emptyDay();
    fill(r, 0, 6 * 3600, 40);
    fill(r, 6 * 3600, 20 * 3600, 50);
    fill(r, 20 * 3600, 22 * 3600, 60);
    fill(r, 22 * 3600, 86400, 40);
    const DayIndicators d = reports::computeDay(kDay, secondsOf(kDay, r), secondsOf(kDay.addDays(1), r), p, {}, 0);
    QCOMPARE(fig(d.lday), 50.0);
    QCOMPARE(fig(d.levening), 60.0);
    QCOMPARE(fig(d.lnight), 40.0);
    QCOMPARE(fig(d.lden), 55.5);

    ReportPeriods bad;
    bad.dayStart = 19;
    bad.eveningStart = 7;
    QVERIFY(!bad.isValid());
}

void TestReportIndicators::exposure_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<double>("lex");
    QTest::addColumn<double>("dose");

    // 85 dB over an 8-hour shift with the curve 8 h / 85 dB / 3 dB: LEX,8h
    // 85.0, dose 100 %.
    QTest::newRow("8 h shift") << QTime(8, 0) << QTime(16, 0) << 85.0 << 100.0;
    // A 4-hour shift: 85 + 10·lg(4/8) = 82.0, dose 50 %.
    QTest::newRow("4 h shift") << QTime(8, 0) << QTime(12, 0) << 82.0 << 50.0;
    // A night shift 22–06 reads the next day: eight hours of 85 dB.
    QTest::newRow("night shift") << QTime(22, 0) << QTime(6, 0) << 85.0 << 100.0;
}

void TestReportIndicators::exposure()
{
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(double, lex);
    QFETCH(double, dose);
    Records r = emptyDay();
    fill(r, 0, 86400, 85);
    ExposureSettings x;
    x.enabled = true;
    x.shiftStart = start;
    x.shiftEnd = end;
    x.curve = {8, 85, 3};
    const DayIndicators d =
        reports::computeDay(kDay, secondsOf(kDay, r), secondsOf(kDay.addDays(1), r), ReportPeriods(), {}, 0, x);
    QCOMPARE(fig(d.lex8h), lex);
    QCOMPARE(std::round(*d.dosePercent * 10) / 10, dose);

    x.enabled = false;
    const DayIndicators off = reports::computeDay(kDay, secondsOf(kDay, r), {}, ReportPeriods(), {}, 0, x);
    QVERIFY(!off.lex8h && !off.dosePercent);
}

void TestReportIndicators::levelCurveBreaksAtGaps()
{
    Records r = emptyDay();
    fill(r, 0, 120, 60);     // minutes 0 and 1
    fill(r, 600, 660, 70);   // minute 10
    const auto lines = reports::levelCurve(kDay, secondsOf(kDay, r));
    QCOMPARE(lines.size(), size_t(2));
    QCOMPARE(lines[0].size(), size_t(2));
    QCOMPARE(lines[1].size(), size_t(1));
    QCOMPARE(std::round(lines[1][0].level * 10) / 10, 70.0);
}


// A day set of the autumn night read as the data layer keeps it: the hour
// that comes twice counts both times, in time order.
void TestReportIndicators::repeatedHourOfADaySet()
{
    QTemporaryDir dir;
    DayStore store(dir.path());
    TASDataManager m(store, 42);
    const QDate day(2026, 10, 25);
    const qint64 summer = QDateTime(day, QTime(2, 30)).toSecsSinceEpoch(); // the first 02:30
    m.storeSample(QDateTime::fromSecsSinceEpoch(summer), 70.0f, 0, 80.0f, 0, 0, 0);
    m.storeSample(QDateTime::fromSecsSinceEpoch(summer + 3600), 80.0f, 0, 90.0f, 0, 0, 0);
    DaySeconds seconds;
    ReportDaySource::toSeconds(day, *m.daySet(day), &seconds);
    QCOMPARE(seconds.size(), size_t(2));
    QCOMPARE(seconds[0].time.offsetFromUtc(), 7200);
    QCOMPARE(seconds[1].time.offsetFromUtc(), 3600);
    const DayIndicators d = reports::computeDay(day, seconds, {}, ReportPeriods{}, DayThresholds{}, 0);
    QCOMPARE(d.secondsOfDay, 90000);
    QCOMPARE(d.validSeconds, 2);
    QCOMPARE(fig(d.hourly[2]), 77.4); // 10 lg((10^7 + 10^8) / 2)
    QCOMPARE(fig(d.lamax), 80.0);
}

QTEST_GUILESS_MAIN(TestReportIndicators)
#include "tst_reportindicators.moc"
