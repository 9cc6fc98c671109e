/*
 * Samples seeded sound profiles second by second and holds them against the levels expected of
 * each place. The helpers boil a stretch of a day down to one number: its energy mean, the share
 * of seconds within a band, or the count of loud minutes. The tests then compare that number with
 * limits for a working day and a Sunday. Times of day are turned into epoch seconds in local time,
 * which is why the zone is fixed before the first test runs.
 */
#include "sim/simcontroller.h"
#include "sim/soundprofile.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace kelvora;

namespace {
using Place = SoundProfile::Place;

// Energy average of a profile's LAeq over [from, to) of a day.
double energyMean(const SoundProfile &p, const QDate &day, QTime from, QTime to)
{
    // The range is half open, so neighbouring ranges share no second; `from` must lie before `to`,
    // or there is nothing to divide by.
    const qint64 a = QDateTime(day, from).toSecsSinceEpoch();
    const qint64 b = QDateTime(day, to).toSecsSinceEpoch();
    double sum = 0;
    for (qint64 t = a; t < b; ++t)
        sum += std::pow(10.0, p.at(t).laeq / 10.0);
    // Powers are averaged, not decibels: equal time at 60 and 70 dB gives 67.4 dB and not 65.
    return 10.0 * std::log10(sum / static_cast<double>(b - a));
}

// Share of the seconds in [from, to) whose LAeq lies in [low, high].
double shareWithin(const SoundProfile &p, const QDate &day, QTime from, QTime to, double low, double high)
{
    const qint64 a = QDateTime(day, from).toSecsSinceEpoch();
    const qint64 b = QDateTime(day, to).toSecsSinceEpoch();
    int in = 0;
    for (qint64 t = a; t < b; ++t) {
        // Both limits count as inside, and each hit adds 1 to the count.
        const double l = p.at(t).laeq;
        in += l >= low && l <= high;
    }
    return in / static_cast<double>(b - a);
}

// Minutes of [from, to) whose energy mean is at or above `level`.
int loudMinutes(const SoundProfile &p, const QDate &day, QTime from, QTime to, double level)
{
    int n = 0;
    // QTime wraps at midnight, so `to` must not be later than 23:59: past that the minute after
    // 23:59 is 00:00 and the loop would start over.
    for (QTime m = from; m < to; m = m.addSecs(60))
        n += energyMean(p, day, m, m.addSecs(60)) >= level;
    return n;
}

// A Wednesday and the Sunday of the same week, standing for a working day and a day off.
const QDate kWednesday(2026, 12, 9);
const QDate kSunday(2026, 12, 13);
} // namespace

class TestSoundProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any QDateTime is converted. UTC has no clock change, so a day has the 86400
        // seconds that levelsStayPlausible() walks through.
        qputenv("TZ", "UTC");
        tzset();
    }
    void profilesAreSeededAndRepeatable()
    {
        const qint64 start = QDateTime(kWednesday, QTime(5, 0)).toSecsSinceEpoch();
        for (int place = 0; place < SoundProfile::kPlaces; ++place) {
            const SoundProfile a(static_cast<Place>(place), 42), b(static_cast<Place>(place), 42);
            const SoundProfile other(static_cast<Place>(place), 43);
            int differ = 0;
            for (qint64 t = start; t < start + 4 * 3600; ++t) {
                const SoundProfile::Levels x = a.at(t), y = b.at(t);
                QCOMPARE(x.laeq, y.laeq);
                QCOMPARE(x.lcpeak, y.lcpeak);
                QCOMPARE(x.range, y.range);
                // Counts the seconds in which seed 43 gives a level more than 0.05 dB away from
                // that of seed 42.
                differ += std::abs(other.at(t).laeq - x.laeq) > 0.05;
            }
            // More than 10800 of the 14400 seconds must differ, so a seed that only moved a few
            // events would not pass.
            QVERIFY2(differ > 3 * 3600, qPrintable(SoundProfile::name(static_cast<Place>(place))));
        }

        // The simulator's samplers measure their profile, live and as history.
        SimController::Options opt;
        // Two places for three samplers, so the third has to start the list again.
        opt.places = {Place::Office, Place::Workshop};
        opt.samplers = 3;
        opt.seed = 7;
        // The controllers get no line (-1) and are never started; only their device list and
        // levels are asked for.
        SimController one(-1, opt), two(-1, opt);
        QCOMPARE(one.devices()[0].place, Place::Office);
        QCOMPARE(one.devices()[1].place, Place::Workshop);
        QCOMPARE(one.devices()[2].place, Place::Office); // beyond the list: in turn
        for (qint64 t = start; t < start + 600; ++t)
            QCOMPARE(one.levelsOf(1, t).laeq, two.levelsOf(1, t).laeq);
    }

    // Levels within what such places measure, by time of day and weekday.
    void levelsByPlace_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("from");
        QTest::addColumn<QTime>("to");
        QTest::addColumn<double>("low");  // energy mean within [low, high]
        QTest::addColumn<double>("high");
        // The values must follow the order of the columns above. The place goes in as an int, as
        // its column declares, and the test casts it back.
        auto row = [](const char *name, Place p, QDate d, QTime a, QTime b, double low, double high) {
            QTest::newRow(name) << int(p) << d << a << b << low << high;
        };
        row("workshop early shift", Place::Workshop, kWednesday, QTime(7, 0), QTime(9, 30), 83, 93);
        row("workshop late shift", Place::Workshop, kWednesday, QTime(15, 0), QTime(17, 30), 83, 93);
        row("workshop lunch", Place::Workshop, kWednesday, QTime(10, 5), QTime(10, 25), 55, 70);
        row("workshop night", Place::Workshop, kWednesday, QTime(1, 0), QTime(4, 0), 44, 53);
        row("workshop Sunday", Place::Workshop, kSunday, QTime(9, 0), QTime(17, 0), 42, 55);
        row("canteen lunch", Place::Canteen, kWednesday, QTime(12, 0), QTime(12, 30), 72, 80);
        row("canteen breakfast", Place::Canteen, kWednesday, QTime(7, 30), QTime(8, 0), 66, 75);
        row("canteen afternoon", Place::Canteen, kWednesday, QTime(15, 0), QTime(16, 30), 57, 67);
        row("canteen night", Place::Canteen, kWednesday, QTime(1, 0), QTime(4, 0), 43, 50);
        row("canteen Sunday", Place::Canteen, kSunday, QTime(11, 0), QTime(14, 0), 43, 52);
        row("office morning", Place::Office, kWednesday, QTime(9, 0), QTime(11, 30), 50, 60);
        row("office lunch", Place::Office, kWednesday, QTime(12, 15), QTime(12, 45), 44, 52);
        row("office night", Place::Office, kWednesday, QTime(1, 0), QTime(5, 0), 40, 47);
        row("loading bay day", Place::LoadingBay, kWednesday, QTime(8, 0), QTime(18, 0), 64, 80);
        row("loading bay night", Place::LoadingBay, kWednesday, QTime(0, 0), QTime(4, 0), 46, 62);
        row("loading bay Sunday", Place::LoadingBay, kSunday, QTime(10, 0), QTime(16, 0), 48, 62);
    }
    void levelsByPlace()
    {
        QFETCH(int, place);
        QFETCH(QDate, day);
        QFETCH(QTime, from);
        QFETCH(QTime, to);
        QFETCH(double, low);
        QFETCH(double, high);
        // Two unrelated seeds, so that a range is not met by the luck of one random course.
        for (uint64_t seed : {1ULL, 20261215ULL}) {
            const SoundProfile p(static_cast<Place>(place), seed);
            const double mean = energyMean(p, day, from, to);
            // On failure the message gives the mean itself, which shows how far it missed the
            // range.
            QVERIFY2(mean >= low && mean <= high, qPrintable(QString::number(mean, 'f', 1)));
        }
    }

    void levelsStayPlausible()
    {
        for (int place = 0; place < SoundProfile::kPlaces; ++place) {
            const SoundProfile p(static_cast<Place>(place), 5);
            const qint64 start = QDateTime(kWednesday, QTime(0, 0)).toSecsSinceEpoch();
            // Both start beyond the limits checked below, so the day's levels have to replace them
            // for the check to pass.
            double lowest = 200, highest = 0;
            for (qint64 t = start; t < start + 86400; ++t) {
                const SoundProfile::Levels l = p.at(t);
                lowest = std::min(lowest, l.laeq);
                highest = std::max(highest, l.laeq);
                // The peak may never fall below the average of the same second, nor rise above 140
                // dB.
                QVERIFY(l.lcpeak >= l.laeq && l.lcpeak <= 140.0);
                QCOMPARE(l.range, 0);
            }
            QVERIFY2(lowest >= 35.0 && highest <= 110.0,
                     qPrintable(QString("%1: %2 .. %3").arg(place).arg(lowest).arg(highest)));
        }
        // The office stays between 40 and 60 dB but for a few short peaks.
        const SoundProfile office(Place::Office, 5);
        // The window has 30600 seconds, so fewer than 612 of them may lie outside the band.
        QVERIFY(shareWithin(office, kWednesday, QTime(8, 30), QTime(17, 0), 40, 60) > 0.98);
        // The peaks must also exist: at least one second has to reach 61 to 80 dB, so a flat
        // course fails.
        QVERIFY(shareWithin(office, kWednesday, QTime(8, 30), QTime(17, 0), 61, 80) > 0.0);
        // Trucks come to the loading bay on working days, rarely on Sunday.
        const SoundProfile bay(Place::LoadingBay, 5);
        // At least 30 of the 840 minutes on Wednesday, but at most 15 of the same window on
        // Sunday. Whole minutes are judged by their energy mean, so a single loud second counts
        // only if it lifts its minute to 75 dB.
        QVERIFY(loudMinutes(bay, kWednesday, QTime(6, 0), QTime(20, 0), 75) >= 30);
        QVERIFY(loudMinutes(bay, kSunday, QTime(6, 0), QTime(20, 0), 75) <= 15);
        // The workshop's machines make short loud events during the shifts.
        const SoundProfile shop(Place::Workshop, 5);
        // Three hours are 10800 seconds, so at least 22 of them must reach 95 dB.
        QVERIFY(shareWithin(shop, kWednesday, QTime(6, 30), QTime(9, 30), 95, 110) > 0.002);
    }

};

QTEST_GUILESS_MAIN(TestSoundProfile)
#include "tst_soundprofile.moc"
