#include "charts/arealevels.h"
#include "data/asdatamanager.h"
#include "data/daystore.h"
#include "support/testenv.h"

#include <QtTest>

using namespace kelvora;

namespace {
ExchangeCurve curve(int x, int lc)
{
    ExchangeCurve c;
    c.criterionTime = 8;
    c.criterionLevel = lc;
    c.exchangeRate = x;
    return c;
}
QVector<float> constant(float level, int seconds)
{
    return QVector<float>(seconds, level);
}
} // namespace

class TestAreaLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Dose and TWA worked by hand: T(L) = 8 h / 2^((L − Lc)/X), D = 100 % · t / T(L).
    void doseAndTwa_data()
    {
        QTest::addColumn<QVector<float>>("levels");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("lc");
        QTest::addColumn<double>("dose");
        QTest::addColumn<double>("twa");
        QTest::newRow("90 dB 8 h, 5/90") << constant(90, 28800) << 5 << 90 << 100.0 << 90.0;
        QTest::newRow("85 dB 8 h, 3/85") << constant(85, 28800) << 3 << 85 << 100.0 << 85.0;
        // T(93) = 4 h: 8 h are twice the allowed dose.
        QTest::newRow("93 dB 8 h, 3/90") << constant(93, 28800) << 3 << 90 << 200.0 << 93.0;
        // 4 h of 90 dB: half the dose; TWA = 90 + 5·log2(0.5) = 85.
        QTest::newRow("90 dB 4 h, 5/90") << constant(90, 14400) << 5 << 90 << 50.0 << 85.0;
        // 1 h at 100 dB under 5/90: T = 2 h, D = 50 %, TWA 85.
        QTest::newRow("100 dB 1 h, 5/90") << constant(100, 3600) << 5 << 90 << 50.0 << 85.0;
        // 2 h at 88 dB under 3/85: T = 4 h, D = 50 %; TWA = 85 + 3·log2(0.5) = 82.
        QTest::newRow("88 dB 2 h, 3/85") << constant(88, 7200) << 3 << 85 << 50.0 << 82.0;
        // Seconds without a level add nothing.
        QVector<float> gaps = constant(90, 28800);
        gaps += constant(0, 3600);
        QTest::newRow("gaps") << gaps << 5 << 90 << 100.0 << 90.0;
    }
    void doseAndTwa()
    {
        QFETCH(QVector<float>, levels);
        QFETCH(int, x);
        QFETCH(int, lc);
        QFETCH(double, dose);
        QFETCH(double, twa);
        const AreaLevels a = arealevels::fromLevels(levels, curve(x, lc));
        QVERIFY2(std::abs(a.dosePercent - dose) < 1e-6, qPrintable(QString::number(a.dosePercent, 'f', 6)));
        QVERIFY(a.hasTwa);
        QVERIFY2(std::abs(a.twa - twa) < 1e-6, qPrintable(QString::number(a.twa, 'f', 6)));
    }

    // Percentiles worked by hand (nearest rank, from the highest level).
    void percentiles_data()
    {
        QTest::addColumn<QVector<float>>("levels");
        QTest::addColumn<double>("l10");
        QTest::addColumn<double>("l50");
        QTest::addColumn<double>("l90");
        QVector<float> ten;
        for (int i = 1; i <= 10; ++i)
            ten << 50.0f + i; // 51 … 60
        // 10 %: rank 1 → 60; 50 %: rank 5 → 56; 90 %: rank 9 → 52.
        QTest::newRow("ten levels") << ten << 60.0 << 56.0 << 52.0;
        QVector<float> hundred;
        for (int i = 0; i < 100; ++i)
            hundred << 40.0f + static_cast<float>((i * 37) % 100) * 0.5f; // 40.0 … 89.5, shuffled
        // Ranks 10, 50, 90 from the top of 89.5, 89.0, …
        QTest::newRow("hundred shuffled") << hundred << 85.0 << 65.0 << 45.0;
        QTest::newRow("constant") << constant(72.5f, 600) << 72.5 << 72.5 << 72.5;
        QTest::newRow("one second") << constant(61.0f, 1) << 61.0 << 61.0 << 61.0;
        QVector<float> mixed = {0, 0, 70, 80, 0, 160};
        // Only 70 and 80 are valid: L10 rank 1 → 80, L50 rank 1 → 80, L90 rank 2 → 70.
        QTest::newRow("invalid levels skipped") << mixed << 80.0 << 80.0 << 70.0;
    }
    void percentiles()
    {
        QFETCH(QVector<float>, levels);
        QFETCH(double, l10);
        QFETCH(double, l50);
        QFETCH(double, l90);
        const AreaLevels a = arealevels::fromLevels(levels, curve(3, 85));
        QCOMPARE(a.l10, l10);
        QCOMPARE(a.l50, l50);
        QCOMPARE(a.l90, l90);
    }

    void nothingBetweenMarkers()
    {
        const AreaLevels a = arealevels::fromLevels(constant(0, 100), curve(3, 85));
        QCOMPARE(a.seconds, 0);
        QVERIFY(!a.hasTwa);
    }

    // From the store: the seconds from the earlier marker up to the later one.
    void fromDayFile()
    {
        qputenv("TZ", "UTC");
        tzset();
        test::TestEnv te;
        const QString folder = te.dataFolder() + "AudioSamplerData";
        QDir().mkpath(folder);
        DayStore store(folder);
        TASDataManager m(store, 42);
        const QDate day(2026, 12, 14);
        for (int s = 8 * 3600; s < 16 * 3600; ++s)
            m.daySet(day)->store(s, 90.0f, 0, 100.0f, 0, 0, 0);
        const AreaLevels all = areaLevels(m, QDateTime(day, QTime(6, 0)), QDateTime(day, QTime(18, 0)), curve(5, 90));
        QCOMPARE(all.seconds, 28800);
        QVERIFY(std::abs(all.dosePercent - 100.0) < 1e-6);
        const AreaLevels half = areaLevels(m, QDateTime(day, QTime(8, 0)), QDateTime(day, QTime(12, 0)), curve(5, 90));
        QCOMPARE(half.seconds, 14400);
        QVERIFY(std::abs(half.twa - 85.0) < 1e-6);
    }
};

QTEST_MAIN(TestAreaLevels)
#include "tst_arealevels.moc"
