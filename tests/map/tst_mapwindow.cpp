/*
 * Drives the site-plan window through whole scenarios and checks what it shows and stores. The
 * demo test runs a real data server beside the map: lines sent by the server reach the map core's
 * model over a local socket, refreshNow() brings the window up to date, and markers, list and
 * tooltips are then compared. The other two tests work without a server and go through plan
 * loading, drag and drop, and zoom. Device files and settings are written to the test folder
 * before the core is built, and stored results are read back through a new MapSettings on that
 * folder.
 */
#include "base/appshell.h"
#include "base/clock.h"
#include "devices/devicefile.h"
#include "devices/longaddress.h"
#include "map/demolayout.h"
#include "map/mapcore.h"
#include "map/ui/mapwindow.h"
#include "map/ui/planview.h"
#include "map/ui/samplerlist.h"
#include "map/ui/samplermarker.h"
#include "outputs/tcpdataserver.h"
#include "support/fakedevicestatus.h"
#include "support/testenv.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QtTest>

using namespace kelvora;
using namespace kelvora::map;

namespace {

// Lets posted layout requests run (list rows, status bar), as the event loop
// would before the window is painted.
void settle()
{
    // sendPostedEvents() delivers what is already queued; processEvents() then handles what that
    // queued in turn, plus pending window events. Neither waits, so results that arrive later,
    // such as socket data, need the QTRY_ macros instead.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

constexpr qint64 kWorkshop = 0x0013A20040B10001LL;
constexpr qint64 kCanteen = 0x0013A20040B10002LL;
constexpr qint64 kOffice = 0x0013A20040B10003LL;
constexpr qint64 kLoadingBay = 0x0013A20040B10004LL;

// The device file of Kelvora's demo: four named samplers, thresholds 65 and 80 dB, three in a row.
void writeDemoDevices(const test::TestEnv &te)
{
    QList<DeviceFile::Row> rows;
    const QList<std::tuple<qint64, const char *, const char *>> samplers{
        {kWorkshop, "Workshop", "Hall A"},
        {kCanteen, "Canteen", "Ground floor"},
        {kOffice, "Office", "First floor"},
        {kLoadingBay, "Loading bay", "North gate"}};
    for (const auto &[address, name, place] : samplers) {
        DeviceFile::Row r;
        r.type = 1;
        r.longAddress = address;
        // The low byte is unique here: 0x0013A20040B10001 & 0xFF gives 1, and the four samplers
        // get 1 to 4.
        r.shortAddress = int(address & 0xFF);
        r.name = QString::fromLatin1(name);
        r.location = QString::fromLatin1(place);
        // The colour checks rest on these two limits: 52.3 dB lies below 65 and is expected Green,
        // 71 dB lies between them and Yellow, 84 dB lies above 80 and Red.
        r.alarmLow = 65;
        r.alarmHigh = 80;
        r.alarmHighCount = 3;
        rows << r;
    }
    te.writeFile(QStringLiteral("KVRDeviceData.xml"), DeviceFile::serialize(rows));
}

} // namespace

class TestMapWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function, also when a QVERIFY made it return early.
    // Without it the time fixed by the demo test would carry over into the next one.
    void cleanup() { Clock::useSystemClock(); }

    // Kelvora's demo with the map: the demo plan, four samplers placed on it,
    // coloured by their levels, one of them quiet.
    void demoPlanWithLiveSamplers()
    {
        test::TestEnv te;
        writeDemoDevices(te);
        const QDateTime start(QDate(2026, 3, 14), QTime(9, 26, 0));
        Clock::setNow(start);

        AppShell shell(te.env());
        const QList<qint64> panel{kWorkshop, kCanteen, kOffice, kLoadingBay};
        test::FakeDeviceStatus devices;
        devices.addresses = panel;
        qint64 loadingBayLast = 0;
        // p is the position in addresses, so 3 is the loading bay. loadingBayLast is captured by
        // reference, so the answers follow the loop below as it moves the value on.
        devices.lastData = [&](int p) { return p == 3 ? loadingBayLast : Clock::nowMSecs(); };
        auto server = std::make_unique<TcpDataServer>(shell, QStringLiteral("1.0.0.0"), devices);
        // kelvora refers to the object owned by server and dangles after server.reset() further
        // down; use it only before that.
        TcpDataServer &kelvora = *server;
        // Port 0 lets the system choose a free port, which is why the map gets the number read
        // back with serverPort().
        QVERIFY(kelvora.Start(0, QHostAddress::LocalHost));

        MapOptions o;
        o.dataFolder = te.dataFolder();
        o.demo = true;
        o.port = kelvora.serverPort();
        MapCore core(o);
        core.start();
        MapWindow w(core);
        w.resize(1280, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // QTRY_COMPARE keeps the event loop running while it polls, which the socket needs to
        // finish connecting. Both ends are checked, since the client can be connected before the
        // server has counted it.
        QTRY_COMPARE(core.connection().state(), MapConnection::State::Connected);
        QTRY_COMPARE(kelvora.clientCount(), 1);
        QVERIFY(w.planView()->hasPlan());
        QVERIFY(w.windowTitle().startsWith(QStringLiteral("Demo site")));

        // One minute of the demo, a line a second per sampler; the loading bay
        // falls silent after 10 seconds.
        for (int s = 0; s < 75; ++s) {
            Clock::setNow(start.addSecs(s));
            const QDateTime t = Clock::now();
            // The level steps through 84.0, 84.4 and 84.8 dB, the canteen's from 71.0 to 72.2 dB.
            // Neither crosses a limit, so the expected colours do not depend on which line came
            // last.
            kelvora.SendDataLine(false, 84.0f + (s % 3) * 0.4f, 101.2f, kWorkshop, t);
            kelvora.SendDataLine(false, 71.0f + (s % 5) * 0.3f, 88.4f, kCanteen, t);
            kelvora.SendDataLine(false, 52.3f, 70.1f, kOffice, t);
            if (s < 10) {
                kelvora.SendDataLine(false, 66.6f, 90.0f, kLoadingBay, t);
                // Keeps the faked device status in agreement with the data lines about when the
                // loading bay was last heard; its final value belongs to s = 9.
                loadingBayLast = Clock::nowMSecs();
            }
            // Simulated seconds pass much faster than real ones, so the timer handler is called by
            // hand, at s = 0, 5, 10 and so on up to 70.
            if (s % 5 == 0)
                kelvora.TcpServerTimerTimer();
        }
        // Sent lines may still be on their way through the socket, so the test waits until all 3 *
        // 75 + 10 = 235 are counted before it reads any look.
        QTRY_COMPARE(core.model().dataLines(), quint64(3 * 75 + 10));
        QTRY_VERIFY(core.model().sampler(kLoadingBay)->silent);
        w.refreshNow();

        // All four are on the plan, in their rooms.
        QCOMPARE(w.planView()->markerAddresses().size(), 4);
        for (qint64 a : panel)
            QVERIFY(core.model().sampler(a)->position);
        QPointF spot;
        QVERIFY(DemoLayout::spotFor(QStringLiteral("Office"), {}, &spot));
        QCOMPARE(w.planView()->marker(kOffice)->pos(), w.planView()->toScene(spot));

        QCOMPARE(w.planView()->marker(kWorkshop)->look().colour, LevelColour::Red);
        QCOMPARE(w.planView()->marker(kCanteen)->look().colour, LevelColour::Yellow);
        QCOMPARE(w.planView()->marker(kOffice)->look().colour, LevelColour::Green);
        QCOMPARE(w.planView()->marker(kLoadingBay)->look().colour, LevelColour::Silent);
        QCOMPARE(w.planView()->marker(kOffice)->look().level, QStringLiteral("52.3"));
        // The last line came at s = 9 and the clock stands at s = 74, so 74 - 9 = 65 seconds, or 1
        // min 05 s. Changing the loop's length or the cut-off at 10 changes this text.
        QCOMPARE(w.planView()->marker(kLoadingBay)->look().detail, QStringLiteral("no data for 1 min 05 s"));

        // Hovering tells everything about a sampler.
        const QString tip = w.toolTipFor(kCanteen);
        QVERIFY(tip.contains(QStringLiteral("Canteen")));
        QVERIFY(tip.contains(QStringLiteral("Ground floor")));
        QVERIFY(tip.contains(FormatLongAddress(kCanteen)));
        QVERIFY(tip.contains(QStringLiteral("LCpeak 88.4 dB")));
        QVERIFY(tip.contains(core.model().sampler(kCanteen)->timeText));
        QVERIFY(w.toolTipFor(kLoadingBay).contains(QStringLiteral("no data for")));

        QCOMPARE(w.samplerList()->count(), 4);
        QVERIFY(w.connectionText().startsWith(QStringLiteral("Connected to Kelvora 1.0.0.0")));
        settle();
        test::QWidgetShot::save(&w, QStringLiteral("map_demo"));

        // Zoomed in on the workshop.
        w.planView()->centreOn(kWorkshop);
        w.planView()->zoomBy(2.2, false);
        // Centred a second time so that the workshop is in the middle whatever the zoom did to the
        // scroll position.
        w.planView()->centreOn(kWorkshop);
        settle();
        test::QWidgetShot::save(&w, QStringLiteral("map_demo_zoomed"));

        // Kelvora closes: every marker turns grey, and the map waits to reconnect.
        server.reset();
        // Destroying the server closes the connection, but the map learns of it only when the
        // event loop runs, hence the waiting compare.
        QTRY_COMPARE(core.connection().state(), MapConnection::State::Waiting);
        w.refreshNow();
        for (qint64 a : panel)
            QCOMPARE(w.planView()->marker(a)->look().colour, LevelColour::Silent);
        QVERIFY(w.connectionText().contains(QStringLiteral("not reachable")));
        settle();
        test::QWidgetShot::save(&w, QStringLiteral("map_disconnected"));

        w.close();
        // Checked while the window and core still exist, so the geometry has to be stored by
        // close() and not by a destructor.
        QVERIFY(!MapSettings(te.dataFolder()).windowGeometry().isEmpty());
        QCOMPARE(MapSettings(te.dataFolder()).positions().size(), 4);
    }

    void dropMoveAndRemove()
    {
        test::TestEnv te;
        writeDemoDevices(te);
        MapOptions o;
        o.dataFolder = te.dataFolder();
        // The test counts on nothing listening on this port, so that the connection ends up in
        // Waiting.
        o.port = 1;
        MapCore core(o);
        core.start();
        MapWindow w(core);
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Without a plan: a hint, and nothing can be dropped.
        QVERIFY(!w.planView()->hasPlan());
        QTRY_COMPARE(core.connection().state(), MapConnection::State::Waiting);
        settle();
        test::QWidgetShot::save(&w, QStringLiteral("map_empty"));

        QString error;
        QVERIFY(w.openPlan(DemoLayout::planPath(), &error));
        QCOMPARE(MapSettings(te.dataFolder()).planFile(), DemoLayout::planPath());

        // With no server, the connected state is set by hand and the line is fed in by emitting
        // the connection's own signal; from there on it takes the usual path into the model.
        core.model().setServerConnected(true);
        MapLine l;
        l.kind = MapLine::Data;
        l.address = kOffice;
        l.laeq = 58.1;
        l.lcpeak = 77.0;
        l.timeText = QStringLiteral("now");
        Q_EMIT core.connection().lineReceived(l);
        w.refreshNow();
        QCOMPARE(w.samplerList()->count(), 1);
        // A sampler that is heard but not placed has a list row and no marker, which is the
        // starting point the drop needs.
        QVERIFY(!w.planView()->marker(kOffice));

        // Drag from the list, drop in the middle of the plan.
        PlanView *view = w.planView();
        const QPoint at = view->mapFromScene(view->planRect().center());
        QMimeData mime;
        // The payload is the address as decimal text, under the view's own MIME type.
        mime.setData(QLatin1String(PlanView::kSamplerMimeType), QByteArray::number(kOffice));
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // A scrolling view receives its drag events on the viewport. sendEvent() returns after
        // delivery, so the accepted flag can be read at once.
        QApplication::sendEvent(view->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        w.refreshNow();
        SamplerMarker *m = view->marker(kOffice);
        QVERIFY(m);
        const QPointF rel = *core.model().sampler(kOffice)->position;
        // Positions are fractions of the plan, (0.5, 0.5) being its centre. The tolerance is there
        // because mapFromScene() rounds the drop point to whole pixels.
        QVERIFY(qAbs(rel.x() - 0.5) < 0.01 && qAbs(rel.y() - 0.5) < 0.01);
        QVERIFY(MapSettings(te.dataFolder()).positions().contains(kOffice));
        QCOMPARE(m->look().colour, LevelColour::Green);

        // Outside the plan nothing is dropped.
        const QPoint outside = view->mapFromScene(view->sceneRect().topLeft() + QPointF(1, 1));
        QDragMoveEvent moveOut(outside, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &moveOut);
        QVERIFY(!moveOut.isAccepted());

        // Dragging the marker moves it; it cannot leave the plan.
        Q_EMIT m->moved(kOffice, view->toScene(QPointF(0.9, 0.1)));
        // The signal carries scene coordinates, while the settings hold fractions, so this also
        // checks the conversion back.
        QCOMPARE(MapSettings(te.dataFolder()).positions().value(kOffice), QPointF(0.9, 0.1));
        m->setPos(view->planRect().bottomRight() + QPointF(500, 500));
        QCOMPARE(m->pos(), view->planRect().bottomRight());

        // Taken off the plan again.
        Q_EMIT view->markerRemoveRequested(kOffice);
        QVERIFY(!view->marker(kOffice));
        QVERIFY(!MapSettings(te.dataFolder()).positions().contains(kOffice));
        // Removal takes away the marker and the stored position, but the sampler stays in the
        // list. Do not use m from here on.
        QCOMPARE(w.samplerList()->count(), 1);

        // Zoom keeps within bounds and fits back.
        const double fit = view->zoom();
        view->zoomBy(2.0, false);
        QVERIFY(qAbs(view->zoom() - 2 * fit) < 1e-6);
        for (int i = 0; i < 50; ++i)
            view->zoomBy(2.0, false);
        // Fifty doublings would multiply the zoom by about 10^15, so the cap must take hold. It is
        // the larger of 20 times the fit and 8: a fit of 0.3 gives 8, a fit of 0.5 gives 10.
        QVERIFY(view->zoom() <= qMax(fit * 20, 8.0) + 1e-9);
        view->fitPlan();
        QVERIFY(qAbs(view->zoom() - fit) < 1e-6);
    }

    void plansThatCannotBeShown()
    {
        test::TestEnv te;
        // A plan set earlier that has gone missing: shown as a problem, the setting kept.
        MapSettings(te.dataFolder()).setPlanFile(te.dataFolder() + QStringLiteral("gone.png"));
        MapOptions o;
        o.dataFolder = te.dataFolder();
        o.port = 1;
        MapCore core(o);
        core.start();
        MapWindow w(core);
        QVERIFY(!w.planView()->hasPlan());
        QCOMPARE(MapSettings(te.dataFolder()).planFile(), te.dataFolder() + QStringLiteral("gone.png"));
        QVERIFY(te.readFile(QStringLiteral("Kelvora_map.log")).contains("Plan not shown"));

        // A PNG works; a broken picture and a broken SVG are refused and
        // leave the shown plan as it was.
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(QColor(0xf0, 0xf0, 0xe0));
        const QString png = te.dataFolder() + QStringLiteral("site.png");
        QVERIFY(img.save(png));
        QString error;
        QVERIFY(w.openPlan(png, &error));
        QCOMPARE(w.planView()->planRect(), QRectF(0, 0, 400, 300));
        // The signature is right but no valid chunk follows, so the file looks like a PNG until it
        // is read.
        te.writeFile(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\nnot really");
        QVERIFY(!w.openPlan(te.dataFolder() + QStringLiteral("broken.png"), &error));
        QVERIFY(!error.isEmpty());
        te.writeFile(QStringLiteral("broken.svg"), "<svg xmlns='http://www.w3.org/2000/svg'><rect");
        QVERIFY(!w.openPlan(te.dataFolder() + QStringLiteral("broken.svg"), &error));
        QCOMPARE(w.planView()->planRect(), QRectF(0, 0, 400, 300));
        // A refused plan must not replace the stored path either, or the next start would try to
        // open the broken file.
        QCOMPARE(MapSettings(te.dataFolder()).planFile(), png);
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMapWindow)
#include "tst_mapwindow.moc"
