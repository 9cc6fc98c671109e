#include "base/clock.h"
#include "base/inifile.h"
#include "app/maincore.h"
#include "base/timespan.h"
#include "base/ttranslate.h"
#include "app/ui/mainform.h"
#include "app/ui/settingsdialog.h"
#include "charts/daychartlogic.h"
#include "charts/metrics.h"
#include "charts/ui/daychartwindow.h"
#include "data/daysetcache.h"
#include "data/dayrecorder.h"
#include "devices/devicemanager.h"
#include "support/testenv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

using namespace kelvora;

class TestDayChart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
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
        QTest::newRow("bad end") << true << "0930" << "12:0" << "";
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
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(12, 0, 0, 600))), QDateTime(d, QTime(12, 0, 1)));
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(12, 0, 0, 501))), QDateTime(d, QTime(12, 0, 1)));
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(12, 0, 0, 500))), QDateTime(d, QTime(12, 0, 0)));
        QCOMPARE(daychart::roundToSecond(QDateTime(d, QTime(23, 59, 59, 900))), QDateTime(d, QTime(23, 59, 59)));
        QCOMPARE(daychart::timeFormatFor(239), QString("hh:mm:ss"));
        QCOMPARE(daychart::timeFormatFor(240), QString("hh:mm"));
        QCOMPARE(daychart::timeFormatFor(0), QString("hh:mm"));

        QDateTime m1(d, QTime(12, 0, 5)), m2(d, QTime(12, 0, 3));
        daychart::pushApart(true, &m1, &m2);
        QCOMPARE(m2, QDateTime(d, QTime(12, 0, 6)));
        m1 = QDateTime(d, QTime(12, 0, 5));
        m2 = QDateTime(d, QTime(12, 0, 5));
        daychart::pushApart(false, &m1, &m2);
        QCOMPARE(m1, QDateTime(d, QTime(12, 0, 4)));
        m1 = QDateTime(d, QTime(0, 0, 5));
        m2 = QDateTime(d, QTime(0, 0, 0));
        daychart::pushApart(false, &m1, &m2);
        QCOMPARE(m1, QDateTime(d, QTime(0, 0, 0)));
        QCOMPARE(m2, QDateTime(d, QTime(0, 0, 1)));
    }

    void navigation()
    {
        const double now = 100000;
        const daychart::Window w{now - 300 - 600, now - 300, false};
        const auto fwd = daychart::navigate(daychart::Nav::Forward, w, 0, 0, now);
        QCOMPARE(fwd.min, now - 300);
        QCOMPARE(fwd.max, now + 300);
        QVERIFY(fwd.followingLive);
        const auto back = daychart::navigate(daychart::Nav::Backward, fwd, 0, 0, now);
        QCOMPARE(back.max, now - 300);
        QVERIFY(!back.followingLive);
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
        DaySetCache::clear();
        DaySetCache::setFolder(te.dataFolder() + "AudioSamplerData");
        TASDataManager::clearSamplerTable();
        const QDate day(2026, 5, 3);
        TASDataManager m(42);
        QVERIFY(!daychart::loadSpan(m, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))).hasFile);

        m.storeSample(QDateTime(day, QTime(0, 0, 30)), 99.0f, 0, 110.0f, 0, 0, 0);
        m.storeSample(QDateTime(day, QTime(12, 0, 0)), 60.0f, 0, 80.0f, 0, 0, 2);
        m.storeSample(QDateTime(day, QTime(23, 59, 50)), 62.0f, 0, 81.0f, 0, 0, 0); // writes the file
        const auto d = daychart::loadSpan(m, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)));
        QVERIFY(d.hasFile);
        QCOMPARE(d.keys.size(), 1); // 00:00:30 and 23:59:50 lie outside the span
        QCOMPARE(d.saturationKeys.size(), 1);
        QCOMPARE(d.summary.max, 60.0f);
        QCOMPARE(d.summary.maxLCpeak, 80.0f);
        QCOMPARE(d.firstSample, double(QDateTime(day, QTime(0, 0, 30)).toSecsSinceEpoch()));

        // Silence is drawn as a gap, not bridged by the line.
        m.storeSample(QDateTime(day, QTime(12, 0, 1)), 61.0f, 0, 80.0f, 0, 0, 0);
        m.storeSample(QDateTime(day, QTime(12, 5, 0)), 70.0f, 0, 80.0f, 0, 0, 0);
        const auto g = daychart::loadSpan(m, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)));
        QCOMPARE(g.keys.size(), 4);
        QVERIFY(!std::isnan(g.laeq[1]));
        QVERIFY(std::isnan(g.laeq[2]));
        QCOMPARE(g.keys[2], double(QDateTime(day, QTime(12, 4, 59)).toSecsSinceEpoch()));
        QCOMPARE(g.laeq[3], 70.0);
    }

    void windowDrawsAndComputes()
    {
        test::TestEnv te;
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        DaySetCache::clear();
        DaySetCache::setFolder(te.dataFolder() + "AudioSamplerData");
        TASDataManager::clearSamplerTable();
        TTranslate::installShippedLanguages(te.env());
        const QDate day(2026, 5, 4);
        Clock::setNow(QDateTime(day, QTime(23, 59, 58)));
        DayRecorder rec(0, 77);
        for (int i = 3600; i < 86400; ++i)
            rec.manager().daySet(day)->store(i, 60.0f + (i / 600) % 40, 0, 90.0f, 0, 0, i % 1000 == 0 ? 2 : 0);
        rec.manager().saveDay(QDateTime(day, QTime(12, 0)));

        int view = 0;
        TDataDisplayChild::Settings s;
        s.chartView = [&] { return view; };
        s.showLCpeak = [] { return true; };
        s.fixedTimeOn = [] { return false; };
        TDataDisplayChild w(te.env(), s);
        w.bind(0, 77, &rec);
        w.resize(1200, 700);
        w.show();
        QVERIFY(!w.loadSpan(QDateTime(day.addDays(-1), QTime(0, 1)), QDateTime(day.addDays(-1), QTime(23, 59))));
        QVERIFY(!w.ShowMarkersAction->isEnabled());
        QVERIFY(!w.ShowExposureAction->isEnabled());
        QCOMPARE(w.figure("max"), QString("-"));

        QVERIFY(w.loadSpan(QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59))));
        QVERIFY(w.ShowMarkersAction->isEnabled());
        QCOMPARE(w.figure("max"), QLocale::system().toString(99.0, 'f', 1));
        w.setExposureShown(true);
        const auto line = exposureLine(rec.manager(), day, QDateTime(day, QTime(0, 1)), QDateTime(day, QTime(23, 59)),
                                       ExchangeCurve::select(0, {}));
        QVERIFY(!line.isEmpty());
        QCOMPARE(w.exposurePoints(), line.size());
        QVERIFY(w.ExchangeRateComboBox->isVisible());

        w.setMarkersShown(true);
        QVERIFY(w.markersShown());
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
        w.navigate(daychart::Nav::Forward);
        QVERIFY(!w.followingLive());

        // A live sample is appended and counted.
        Sample live;
        live.time = QDateTime(day, QTime(23, 59, 57));
        live.laeq = 71.5f;
        live.lcpeak = 95.0f;
        rec.storeAndShow(live);
        QCOMPARE(w.figure("LAeq"), QLocale::system().toString(71.5, 'f', 1));

        view = 1;
        w.reload();
        w.close();
        QCOMPARE(IniFile(te.env().configPath()).readInteger("ExchangeRate", "SelectedExchangeCurve", -1), 0);
    }

    void simulatedWalk()
    {
        daychart::SimulatedLevels walk(7);
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 30; ++i) {
                const double l = walk.next();
                QVERIFY(l >= 90 && l <= 92);
            }
            double l = walk.next();
            QVERIFY(l >= 30 && l <= 129);
            int guard = 0;
            while (l != 90 && guard++ < 200) {
                const double n = walk.next();
                QVERIFY(std::abs(n - l) >= 1 && std::abs(n - l) <= 4);
                QVERIFY(std::abs(n - 90) < std::abs(l - 90)); // never overshoots
                l = n;
            }
            QCOMPARE(l, 90.0);
        }
    }

    void simulatedSamplesAreStored()
    {
        test::TestEnv te;
        QDir().mkpath(te.dataFolder() + "AudioSamplerData");
        DaySetCache::clear();
        DaySetCache::setFolder(te.dataFolder() + "AudioSamplerData");
        const QDateTime now(QDate(2026, 5, 5), QTime(10, 0, 0));
        Clock::setNow(now);
        DayRecorder rec(0, 88);
        bool on = false;
        QList<double> ears;
        TDataDisplayChild::Settings s;
        s.chartView = [] { return 0; };
        s.showLCpeak = [] { return false; };
        s.fixedTimeOn = [] { return false; };
        s.simulateIncoming = [&] { return on; };
        s.updateEar = [&](int, double l) { ears << l; };
        TDataDisplayChild w(te.env(), s);
        w.bind(0, 88, &rec);
        w.loadSpan(QDateTime(now.date(), QTime(0, 1)), QDateTime(now.date(), QTime(23, 59)));
        w.secondTick();
        QVERIFY(ears.isEmpty());
        on = true;
        w.secondTick();
        QCOMPARE(ears.size(), 1);
        QCOMPARE(rec.manager().levelAt(now), float(ears[0]));
        QCOMPARE(rec.manager().recordAt(now).Level2, 120.0f);
    }

    void settingsDialogWritesItsKeys()
    {
        test::TestEnv te;
        bool decimal = true, icon = false;
        int redraws = 0;
        TSettings::Calls calls;
        calls.SetShowDecimal = [&](bool on) { decimal = on; };
        calls.SetEarView = [&](bool on) { icon = on; };
        calls.ChartViewChanged = [&] { ++redraws; };
        TSettings dlg(te.env(), calls);
        QVERIFY(!decimal);
        QVERIFY(icon);
        QCOMPARE(dlg.ChartView(), 0);
        QVERIFY(!dlg.ShowLCpeak());
        dlg.show();
        test::QWidgetShot::save(&dlg, "settings");
        dlg.ShowdBDecimal->click();
        QCOMPARE(IniFile(te.env().configPath()).readInteger("Settings", "ShowDecimal", -1), 1); // at once
        dlg.ShowChartAsColumnRadioButton->click();
        QCOMPARE(redraws, 1);
        dlg.ShowEarAsTextRadioButton->click();
        QVERIFY(!icon);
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
        TDeviceManager().ClearDevices();
        TMainForm form(te.env());
        QStringList prompts;
        form.setPromptRecorder([&](const QString &t) { prompts << t; });
        form.show();
        form.FixedTimeCheckBox->click();
        QVERIFY(form.GraphStartTimeEdit->isEnabled());
        form.GraphStartTimeEdit->setText("2400");
        form.GraphEndTimeEdit->setText("1200");
        form.UpdateGraph();
        QCOMPARE(prompts.last(), form.text("|F5|"));
        QVERIFY(form.GraphStartTimeEdit->text().isEmpty());
        form.GraphStartTimeEdit->setText("0930");
        form.GraphEndTimeEdit->setText("930");
        form.UpdateGraph();
        QCOMPARE(prompts.last(), form.text("|F6|"));

        // A letter brings the message and the previous text back.
        form.GraphStartTimeEdit->setFocus();
        form.GraphStartTimeEdit->clear();
        QTest::keyClicks(form.GraphStartTimeEdit, "09");
        QTest::keyClick(form.GraphStartTimeEdit, Qt::Key_X);
        QCOMPARE(prompts.last(), form.text("|F7|"));
        QCOMPARE(form.GraphStartTimeEdit->text(), QString("0"));
        form.close();
    }
};

QTEST_MAIN(TestDayChart)
#include "tst_daychart.moc"
