/*
 * Checks the level and allowed-time calculations against worked values, with no chart drawn. The
 * curve tests turn a level straight into hours. The others store synthetic days through a
 * TASDataManager and then ask shortTermLevel, exposureLine or exposurePoint for results over the
 * same manager. Managers within a test share one DayStore but have different numbers, which keeps
 * their days apart. The time zone is set once before any test, and the environment and store are
 * made anew by init.
 */
#include "charts/chartkeys.h"
#include "base/config.h"
#include "charts/metrics.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "support/testenv.h"
#include "charts/chartkeys.h"

#include <QDir>
#include <QtTest>

#include <cmath>

using namespace kelvora;

namespace {
// Fills seconds [from, to) of a day with a constant level.
void fill(TASDataManager &m, const QDate &day, int from, int to, float level)
{
    // What is stored through this pointer is what the metric functions later read through the same
    // manager, so a test must query the manager it filled.
    TASDataSet *s = m.daySet(day);
    for (int i = from; i < to; ++i)
        s->store(i, level, 0, 0, 0, 0, 0);
}
} // namespace

class TestMetrics : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestEnv> m_env;
    // Declared after m_env, so at destruction the store goes first, while the environment holding
    // its folder still exists.
    std::unique_ptr<DayStore> m_store;

private Q_SLOTS:
    void initTestCase()
    {
        // The QDateTime values below are local times. In UTC each day has 86400 seconds and no
        // clock change, so a time of day maps directly to its second; tzset makes the C library
        // take up the new variable.
        qputenv("TZ", "UTC");
        tzset();
    }
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        QDir().mkpath(m_env->dataFolder() + "AudioSamplerData");
        m_store = std::make_unique<DayStore>(m_env->dataFolder() + "AudioSamplerData");
    }

    void allowedHoursOfTheCurves_data()
    {
        QTest::addColumn<int>("curve");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("hours");
        // Each exchange step above the criterion halves the time and each step below doubles it.
        // Curves 0 and 1 step by 3 dB from 85 and 90 dB, curve 2 by 5 dB from 90 dB; so curve 0 at
        // 82 gives 8 * 2 = 16 h.
        QTest::newRow("curve 1 at 90") << 1 << 90.0 << 8.0;
        QTest::newRow("curve 1 at 93") << 1 << 93.0 << 4.0;
        QTest::newRow("curve 2 at 95") << 2 << 95.0 << 4.0;
        QTest::newRow("curve 0 at 85") << 0 << 85.0 << 8.0;
        QTest::newRow("curve 0 at 88") << 0 << 88.0 << 4.0;
        QTest::newRow("curve 0 at 82") << 0 << 82.0 << 16.0;
    }
    void allowedHoursOfTheCurves()
    {
        QFETCH(int, curve);
        QFETCH(double, level);
        QFETCH(double, hours);
        QCOMPARE(allowedHours(level, ExchangeCurve::select(curve, {})), float(hours));
    }

    // Published tables, each value within the table's own rounding.
    void publishedTables_data()
    {
        QTest::addColumn<int>("curve");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("hours");
        QTest::addColumn<double>("tolerance");
        const struct { int l; double h; double tol; } g16a[] = {
            {80, 32, 0.5}, {85, 16, 0.5}, {88, 10.6, 0.05}, {90, 8, 0.5}, {92, 6.1, 0.05}, {95, 4, 0.5},
            {97, 3.0, 0.05}, {100, 2, 0.5}, {102, 1.5, 0.05}, {105, 1, 0.5}, {110, 0.5, 0.05},
            {115, 0.25, 0.005}, {120, 0.125, 0.0005}, {130, 0.031, 0.0005}};
        // At 88 dB the formula gives 8 * 2^(2/5) = 10.56 h, which the table shows as 10.6; hence a
        // tolerance of 0.05 there.
        for (const auto &r : g16a)
            QTest::addRow("5 dB / 90 dB at %d", r.l) << 2 << double(r.l) << r.h << r.tol;
        const struct { int l; double secs; double tolSecs; } niosh[] = {
            {85, 8 * 3600, 1800}, {88, 4 * 3600, 1800}, {90, 2 * 3600 + 31 * 60, 30}, {91, 2 * 3600, 1800},
            {94, 3600, 1800}, {95, 47 * 60 + 37, 0.5}, {97, 30 * 60, 30}, {100, 15 * 60, 30},
            {103, 7 * 60 + 30, 0.5}, {106, 3 * 60 + 45, 0.5}, {109, 60 + 53, 0.5}, {112, 56, 0.5}, {115, 28, 0.5}};
        // Time and tolerance are both in seconds here and become hours together. At 95 dB, 28800 /
        // 2^(10/3) is about 2857 s, the 47 min 37 s of the table.
        for (const auto &r : niosh)
            QTest::addRow("3 dB / 85 dB at %d", r.l) << 0 << double(r.l) << r.secs / 3600 << r.tolSecs / 3600;
        const struct { int l; double h; } ninety[] = {{90, 8}, {93, 4}, {96, 2}, {99, 1}, {102, 0.5}};
        for (const auto &r : ninety)
            QTest::addRow("3 dB / 90 dB at %d", r.l) << 1 << double(r.l) << r.h << 0.01;
    }
    void publishedTables()
    {
        QFETCH(int, curve);
        QFETCH(double, level);
        QFETCH(double, hours);
        QFETCH(double, tolerance);
        const double h = allowedHours(level, ExchangeCurve::select(curve, {}));
        QVERIFY2(std::abs(h - hours) <= tolerance + 1e-9, qPrintable(QString("%1 h against %2 h").arg(h).arg(hours)));
    }

    void configuredCurve()
    {
        test::TestEnv te;
        te.writeFile("Kelvora.ini", "[ExchangeRate]\nSelectedExchangeCurve=3\n");
        Config cfgFile(te.env().configPath());
        // With no curve values in the file, selection 3 must behave as curve 1: 4 h at 93 dB.
        const ExchangeCurve c = ExchangeCurve::select(cfgFile.read(cfg::SelectedExchangeCurve),
                                                      ExchangeCurve::configured(cfgFile));
        QCOMPARE(allowedHours(93, c), allowedHours(93, ExchangeCurve::select(1, {})));
        te.writeFile("Kelvora.ini", "[ExchangeRate]\nSelectedExchangeCurve=7\nCriterionLevel=80\nCriterionTime=4\n"
                                    "ExchangeCurve=4\n");
        // The same Config object is used after the file is rewritten, so the new values must be
        // picked up. 84 dB is one 4 dB step above the 80 dB criterion, which halves 4 h to 2 h.
        const ExchangeCurve d = ExchangeCurve::select(7, ExchangeCurve::configured(cfgFile));
        QCOMPARE(allowedHours(84, d), 2.0f);
    }

    void shortTermLevels()
    {
        TASDataManager m(*m_store, 1);
        const QDate day(2026, 4, 2);
        const int b = 10 * 3600;
        // The window ends with the asked second included: b - 899 to b is exactly 900 seconds.
        fill(m, day, b - 899, b + 1, 60.0f);
        const QDateTime at(day, QTime(10, 0, 0));
        QVERIFY(qAbs(*shortTermLevel(m, 900, at) - 60.0) < 1e-6);
        // 90 empty seconds still give a value; 91 do not.
        TASDataSet *s = m.daySet(day);
        // A level of 0 counts as an empty second. 90 of 900 is exactly a tenth, the most that may
        // be missing.
        for (int i = b - 899; i < b - 899 + 90; ++i)
            s->store(i, 0, 0, 0, 0, 0, 0);
        QVERIFY(shortTermLevel(m, 900, at).has_value());
        s->store(b - 899 + 90, 0, 0, 0, 0, 0, 0);
        QVERIFY(!shortTermLevel(m, 900, at).has_value());
        // The 1800 s window reaches back past the filled range, so more than half of it is empty.
        QVERIFY(!shortTermLevel(m, 1800, at).has_value());
    }

    void shortTermAcrossMidnight()
    {
        TASDataManager m(*m_store, 2);
        const QDate day(2026, 4, 3);
        fill(m, day.addDays(-1), 86400 - 600, 86400, 70.0f);
        // Second 0 stays empty on purpose. The expected mean takes 600 seconds from the day before
        // and seconds 1 to 300 of this one, so midnight itself has no place in the 900. Energies
        // are averaged, not decibels: 7 * 10^6 is about 68.45 dB.
        fill(m, day, 1, 301, 60.0f);
        const auto v = shortTermLevel(m, 900, QDateTime(day, QTime(0, 5, 0)));
        QVERIFY(v.has_value());
        const double expected = 10 * std::log10((600 * 1e7 + 300 * 1e6) / 900);
        QVERIFY(qAbs(*v - expected) < 1e-6);
    }

    void exposureConstantLevel()
    {
        TASDataManager m(*m_store, 3);
        const QDate day(2026, 4, 4);
        // The day before is filled too, so the window is already full at second 0 and the line can
        // start there.
        fill(m, day.addDays(-1), 0, 86400, 90.0f);
        fill(m, day, 0, 86400, 90.0f);
        const QDateTime from(day, QTime(0, 0)), to(day, QTime(23, 59, 59));
        const auto line1 = exposureLine(m, day, from, to, ExchangeCurve::select(1, {}));
        // The end time is left out: seconds 0 to 86398 give 86399 points.
        QCOMPARE(line1.size(), 86399);
        QCOMPARE(line1.first().second, 0);
        for (const auto &p : line1)
            QVERIFY(p.white && p.hours == 8.0f);
        const auto line0 = exposureLine(m, day, from, to, ExchangeCurve::select(0, {}));
        QVERIFY(!line0.first().white);
        // 90 dB lies 5 dB over curve 0's criterion, or 5/3 halvings of 8 h, about 2.52 h. Such a
        // point is not white, while the 8 h points above are.
        QVERIFY(qAbs(line0[1000].hours - 8 / std::pow(2.0, 5.0 / 3.0)) < 1e-3);
        QVERIFY(qAbs(line0[1000].hours - 2.52) < 0.01);
    }

    void exposureStartRules()
    {
        TASDataManager m(*m_store, 4);
        const QDate day(2026, 4, 5);
        fill(m, day, 5 * 3600, 86400, 80.0f);
        const auto line = exposureLine(m, day, QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59)),
                                       ExchangeCurve::select(1, {}));
        QVERIFY(!line.isEmpty());
        // With nothing stored before 05:00, the first point comes eight hours later, at 13:00.
        QCOMPARE(line.first().second, 13 * 3600);

        TASDataManager late(*m_store, 5);
        // Eight hours after 16:00 is midnight, past the end of the day, so no point is left.
        fill(late, day, 16 * 3600, 86400, 80.0f);
        QVERIFY(exposureLine(late, day, QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59)),
                             ExchangeCurve::select(1, {}))
                    .isEmpty());
        TASDataManager none(*m_store, 6);
        QVERIFY(exposureLine(none, day, QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59)),
                             ExchangeCurve::select(1, {}))
                    .isEmpty());
    }

    void exposureUsesAFixedDivisor()
    {
        // Half of the window holds samples: the mean is half the energy.
        TASDataManager m(*m_store, 7);
        const QDate day(2026, 4, 6);
        fill(m, day, 100, 100 + 14400, 93.0f);
        const auto line = exposureLine(m, day, QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59, 59)),
                                       ExchangeCurve::select(1, {}));
        QVERIFY(!line.isEmpty());
        // At the end of the 4 samples hours: mean energy = 14400/28800 * 10^9.3 -> 90 dB -> 8 h.
        QCOMPARE(line.last().second, 100 + 14399);
        // Dividing by the 14400 seconds present would keep the mean at 93 dB and give 4 h instead.
        QVERIFY(qAbs(line.last().hours - 8.0f) < 0.01f);
    }

    void exposurePointNeedsSevenHours()
    {
        TASDataManager m(*m_store, 8);
        const QDate day(2026, 4, 7);
        fill(m, day, 0, 86400, 93.0f);
        const auto p = exposurePoint(m, QDateTime(day, QTime(12, 0)), ExchangeCurve::select(1, {}));
        QVERIFY(p.has_value());
        QVERIFY(qAbs(p->hours - 4.0f) < 1e-3);
        // The day before is empty, so at 06:00 there are only about six hours of samples to look
        // back on.
        QVERIFY(!exposurePoint(m, QDateTime(day, QTime(6, 0)), ExchangeCurve::select(1, {})).has_value());
        TASDataManager sparse(*m_store, 9);
        // Seconds 0 to 25199 are seven hours exactly, yet the point at 08:00 is still refused.
        fill(sparse, day, 0, 25200, 93.0f);
        QVERIFY(!exposurePoint(sparse, QDateTime(day, QTime(8, 0)), ExchangeCurve::select(1, {})).has_value());
    }
};

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
