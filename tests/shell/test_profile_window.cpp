// The profile under the map and the power window, driven like a user drives them on a real
// track of the Andorra demo region: the profile follows the track, its cursor follows the
// map hover, titles and status texts carry length, ascent and the ride, key T prepares
// least-time routing.
#include "window_fixture.h"
#include "climbs/climb_profile.h"
#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "profile/least_time.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/power_inputs.h"
#include "profile/profile_texts.h"
#include "profile/riding_time.h"
#include "routing/route_search.h"
#include "shell/mainwindow.h"
#include "shell/modes.h"
#include "shell/profile_dialog.h"
#include "shell/setups_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class ProfileWindowTest : public DemoRegionTest {
protected:
    void SetUp() override {
        DemoRegionTest::SetUp();
        if (HasFatalFailure())
            return;
        map = window->map;
        plot = window->profilePlot;
    }

    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, map->mapTo(window.get(), p), map->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(map, &e);
    }
    void move(QPoint p, Qt::MouseButtons b = Qt::NoButton) { mouse(QEvent::MouseMove, p, Qt::NoButton, b); }
    void click(QPoint p) {
        move(p);
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    void key(Qt::Key k) { QTest::keyClick(window.get(), k); }
    // A mouse move over the profile, delivered whatever the cursor did before.
    void plotMove(QPoint p) {
        QMouseEvent e(QEvent::MouseMove, p, plot->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot, &e);
    }
    QPoint pixelAt(double lat, double lon) const {
        const MapView &v = map->view();
        return QPoint(int(std::floor(v.lonToX(lon))), int(std::floor(v.latToY(lat)))) -
               QPoint((v.width - map->width()) / 2, (v.height - map->height()) / 2);
    }
    // A routable crossroad near a fraction of the map whose own pixel finds it.
    KOO *crossroadNear(double fx, double fy, QPoint &px) const {
        double lat, lon;
        map->latLonAtPixel(int(fx * map->width()), int(fy * map->height()), lat, lon);
        return crossroadAt(lat, lon, px);
    }
    // The routable crossroad nearest to a position, when its own pixel finds it.
    KOO *crossroadAt(double lat, double lon, QPoint &px) const {
        float km = 1e10f;
        KOO *k = window->network->nearest_crossroad(lat, lon, 0, 4, km);
        px = pixelAt(k->lat, k->lon);
        double plat, plon;
        map->latLonAtPixel(px.x(), px.y(), plat, plon);
        km = 1e10f;
        return window->network->nearest_crossroad(plat, plon, 0, 4, km) == k ? k : nullptr;
    }
    // Routes a track between two crossroads well apart; returns false when none was found.
    bool routeTrack(Qt::Key modeKey = Qt::Key_K) {
        key(modeKey);
        const QPoint none;
        for (auto [fa, fb] : {std::pair{0.3, 0.7}, std::pair{0.35, 0.65}, std::pair{0.4, 0.6}}) {
            QPoint pa, pb;
            KOO *a = crossroadNear(fa, fa, pa), *b = crossroadNear(fb, fb - 0.1, pb);
            if (!a || !b || a == b)
                continue;
            key(Qt::Key_Delete);
            key(modeKey);
            click(pa);
            click(pb);
            if (window->track.committed.lastPoint() == b) {
                from = pa;
                to = pb;
                return true;
            }
        }
        return false;
    }
    const Track &committed() const { return window->track.committed; }
    QString left() const { return window->coordinates->text(); }
    QString right() const { return window->information->text(); }

    MAP *map = nullptr;
    plot2D *plot = nullptr;
    QPoint from, to;
};

} // namespace

TEST_F(ProfileWindowTest, ProfileShowsTheTrackWithItsTitleAndFollowsTheMapHover) {
    ASSERT_TRUE(routeTrack());
    const Track &t = committed();
    ASSERT_GT(t.length(), 1.0f);
    // the profile holds the track's profile, the title its length, ascent and bend value
    EXPECT_EQ(plot->mainSeries().size(), std::size_t(t.profileCount()));
    EXPECT_DOUBLE_EQ(plot->get_xmax(), t.profile.back().dist);
    const QString title = QString("%1 km  %2 Hm  %3 Hm/km %4 bend")
                              .arg(QString::number(t.length(), 'f', 2), QString::number(t.totalAscent(), 'f', 0),
                                   QString::number(t.totalAscent() / t.length(), 'f', 1), shortest_text(t.routingHm));
    // the hidden power window's rider adds the riding time
    EXPECT_EQ(plot->title(), title + "  riding time " + riding_time_text(window->powerAnalysis->ridingTime(t)));
    EXPECT_EQ(plot->overlay(0).size(), 0u);

    // hovering a track node moves the profile cursor to its distance
    const TrackNode &mid = t.nodes[t.nodes.size() / 2];
    const QPoint p = pixelAt(mid.point->lat, mid.point->lon);
    move(p);
    ASSERT_NE(window->hover, 2);
    double lat, lon;
    map->latLonAtPixel(p.x(), p.y(), lat, lon);
    EXPECT_NEAR(plot->cursor(), t.project(lat, lon), 1e-9);
    EXPECT_NEAR(plot->cursor(), mid.dist, 0.05);
    EXPECT_FALSE(left().contains("km/h")); // no power part while the power window is hidden

    // the profile's cursor marks its place on the map and writes the cursor line
    const QRect area = plot->plotArea();
    const QPoint inPlot(area.left() + area.width() / 3, area.center().y());
    plotMove(inPlot);
    const double x = plot->dataX(inPlot.x());
    EXPECT_DOUBLE_EQ(plot->cursor(), x);
    const QRegularExpression cursorLine(QString::fromUtf8("^ 42\\.\\d{6}°N   1\\.\\d{6}°E [ \\d]{4}\\d\\.\\d m "
                                                          "\\[[ \\d]{2}\\d\\.\\d{3} km [ \\d]{3}\\d\\.\\d m\\]$"));
    EXPECT_TRUE(cursorLine.match(left()).hasMatch()) << left().toStdString();
    EXPECT_TRUE(left().contains(QString("%1 km").arg(x, 7, 'f', 3)));
    double plat, plon;
    ASSERT_TRUE(t.positionAt(x, plat, plon));
    const QPoint marker = pixelAt(plat, plon);
    EXPECT_LE(std::abs(window->hoverX - marker.x()), 1);
    EXPECT_LE(std::abs(window->hoverY - marker.y()), 1);
    EXPECT_EQ(window->hover, 1);

    // a click on the profile centres the map on that track point
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, inPlot);
    const GeoBox box = map->view().box();
    EXPECT_NEAR((box.latMin + box.latMax) / 2, plat, (box.latMax - box.latMin) / 50);
    EXPECT_NEAR((box.lonMin + box.lonMax) / 2, plon, (box.lonMax - box.lonMin) / 50);

    // undo empties track and profile
    key(Qt::Key_Z);
    EXPECT_EQ(plot->mainSeries().size(), 0u);
}

TEST_F(ProfileWindowTest, PowerWindowAddsTheRideToTitlesHoverAndOverlays) {
    ASSERT_TRUE(routeTrack());
    window->action("Power Analysis", "on/off")->trigger();
    PowerAnalysis *power = window->powerAnalysis;
    ASSERT_TRUE(power->isVisible());
    ASSERT_TRUE(power->belongsTo(committed()));
    const PowerModel &m = power->model();
    const QRegularExpression form("^\\d+\\.\\d\\d km  \\d+ Hm  \\d+\\.\\d Hm/km \\d+\\.\\d km/h  \\d+ W  NP \\d+ W  "
                                  "\\d+ bpm   TRIMP \\d+  \\d\\d:\\d\\d:\\d\\d \\S+ bend$");
    EXPECT_TRUE(form.match(plot->title()).hasMatch()) << plot->title().toStdString();
    EXPECT_TRUE(plot->title().contains(clock_text(m.totalTime())));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(plot->overlay(i).size(), std::size_t(m.n())) << i;

    // the hover text gets the ride at the cursor
    const TrackNode &mid = committed().nodes[committed().nodes.size() / 2];
    move(pixelAt(mid.point->lat, mid.point->lon));
    const double d = plot->cursor();
    EXPECT_TRUE(left().endsWith(power_text(m, d))) << left().toStdString();
    const QPoint inPlot(plot->plotArea().left() + plot->plotArea().width() / 2, plot->plotArea().center().y());
    plotMove(inPlot);
    EXPECT_TRUE(left().endsWith(power_text(m, plot->dataX(inPlot.x())))) << left().toStdString();
    // a click on the profile also puts the ride at that point on the clipboard
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, inPlot);
    EXPECT_EQ(QApplication::clipboard()->text(), profile_click_line(m, plot->dataX(inPlot.x())));

    // a rubber band zooms the profile and titles the range
    const QPoint a(plot->plotArea().left() + 20, inPlot.y()), b(plot->plotArea().center().x(), inPlot.y());
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, a);
    plotMove(b);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, b);
    EXPECT_LT(plot->get_xmax(), committed().length() * 0.6);
    EXPECT_TRUE(plot->title().contains("km/h") && plot->title().contains("TRIMP")) << plot->title().toStdString();
    EXPECT_FALSE(plot->title().contains("bend"));
    QTest::keyClick(plot, Qt::Key_Escape); // full view again
    EXPECT_DOUBLE_EQ(plot->get_xmax(), committed().profile.back().dist);

    // toggles take the overlays away one by one
    window->action("Power Analysis", "show speed in plot")->trigger();
    EXPECT_FALSE(window->settings.showSpeed());
    EXPECT_EQ(plot->overlay(0).size(), 0u);
    EXPECT_EQ(plot->overlay(1).size(), std::size_t(m.n()));
    window->action("Power Analysis", "show speed in plot")->trigger();
    EXPECT_EQ(plot->overlay(0).size(), std::size_t(m.n()));

    // the model follows the track while the window is shown
    const int before = m.n();
    key(Qt::Key_Backspace);
    EXPECT_TRUE(power->belongsTo(committed()));
    EXPECT_LT(m.n(), before);

    // hidden: no power part anywhere
    window->action("Power Analysis", "on/off")->trigger();
    EXPECT_FALSE(power->isVisible());
    EXPECT_TRUE(plot->title().contains(" bend  riding time "));
    EXPECT_FALSE(plot->title().contains("km/h"));
    EXPECT_EQ(plot->overlay(1).size(), 0u);
}

TEST_F(ProfileWindowTest, ProfileSavedAsPngAndSettingsDialog) {
    dialogs.replies.push_back(dir.filePath("nothing.png"));
    window->save_profile(); // no track: nothing written
    EXPECT_FALSE(QFile::exists(dir.filePath("nothing.png")));
    ASSERT_TRUE(routeTrack());
    const QString file = dir.filePath("profile.png");
    dialogs.replies.push_back(file);
    window->action("Profil", "save Profil as png")->trigger();
    EXPECT_EQ(dialogs.asked.back().title, "save Profil");
    EXPECT_EQ(dialogs.asked.back().text, "portable network graphic (*.png)");
    EXPECT_EQ(right(), QString("profil saved as %1").arg(file));
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(450, 300)); // the record's export size
    // an unwritable place is reported
    dialogs.replies.push_back(dir.filePath("no/such/folder/p.png"));
    window->save_profile();
    EXPECT_TRUE(right().contains("could not be written")) << right().toStdString();

    // the settings dialog: 24 rows in order; Default then OK writes the defaults
    std::unique_ptr<MVO3setups> d(build_profil_settings_dialog(&dialogs, window->plotSettings(), nullptr));
    EXPECT_EQ(d->windowTitle(), "Profil settings");
    QStringList captions;
    for (EditInputs *e : d->findChildren<EditInputs *>())
        captions << e->label()->text();
    EXPECT_EQ(captions, (QStringList{"width [px]", "height [px]", "font name", "titel font size", "normal font size",
                                     "font color", "background color", "lattice color", "draw title", "draw xlabel",
                                     "draw ylabel", "draw x grid", "draw y grid", "xmin", "xmax", "ymin", "ymax",
                                     "margin", "fill single color", "fill color", "draw line", "line color",
                                     "nr. of shown data points", "autoscale"}));
    window->plotSettings().width = 800;
    d.reset(build_profil_settings_dialog(&dialogs, window->plotSettings(), nullptr));
    d->findChildren<EditInputs *>()[1]->checkedit("200");
    d->OK();
    EXPECT_EQ(window->plotSettings().height, 200);
    EXPECT_EQ(window->plotSettings().width, 800);
    d.reset(build_profil_settings_dialog(&dialogs, window->plotSettings(), nullptr));
    d->init_buffer();
    d->OK();
    EXPECT_EQ(window->plotSettings().width, 450);
    EXPECT_EQ(window->plotSettings().height, 300);
    // through the menu: the dialog runs modally and the profile is redrawn
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dlg = qobject_cast<MVO3setups *>(w); dlg && dlg->isVisible())
                dlg->okButton()->click();
    });
    window->action("Profil", "settings")->trigger();
    EXPECT_EQ(plot->mainSeries().size(), std::size_t(committed().profileCount()));
    window->action("Profil", "Data to clipcoard")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), committed().profileCount() - 1);
}

TEST_F(ProfileWindowTest, KeyTPreparesLeastTimeRouting) {
    // before T: a min. time click says what is missing and routes nothing
    window->setMode(RoutingMode::MinTime);
    QPoint pa, pb;
    KOO *a = crossroadNear(0.3, 0.3, pa), *b = crossroadNear(0.7, 0.6, pb);
    ASSERT_TRUE(a && b);
    click(pa);
    click(pb);
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(right(), "min. time needs travel times: press T to prepare least time routing");
    window->information->clear();
    key(Qt::Key_Return); // nor an open end
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(right(), "min. time needs travel times: press T to prepare least time routing");

    key(Qt::Key_T);
    EXPECT_TRUE(window->leastTimeReady);
    EXPECT_EQ(window->settings.routingMode(), 9);
    EXPECT_EQ(right(), "[0 .. 4], min. time; 'z' undo, 'y' redo, 'del' delete");
    const PowerModel rider(&window->powerParameters());
    const PowerPhysics ph = rider.physics();
    window->network->forEachLink([&](KOO *, Neighbour *n) { ASSERT_FLOAT_EQ(n->weight, link_travel_time(*n, ph)); });

    // a routed min. time segment takes no longer than the shortest one
    click(pb);
    ASSERT_EQ(committed().lastPoint(), b);
    const Track fast = committed();
    key(Qt::Key_Delete);
    key(Qt::Key_K);
    click(pa);
    click(pb);
    ASSERT_EQ(committed().lastPoint(), b);
    EXPECT_LE(route_travel_time(fast.links(), ph), route_travel_time(committed().links(), ph) + 1e-3);
    // Enter in min. time: an open end by travel time that follows the mouse
    key(Qt::Key_T);
    key(Qt::Key_Return);
    EXPECT_EQ(window->following, 1);
    EXPECT_EQ(right(), "Fastest track is ready ...");
    move(pa);
    EXPECT_EQ(window->track.shown().lastPoint(), a);
    EXPECT_NE(&window->track.shown(), &committed());
    key(Qt::Key_Return);
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(committed().lastPoint(), a);
    key(Qt::Key_Z);

    // a ctrl-click beeline's new links weigh travel times too
    key(Qt::Key_T);
    QPoint pc;
    KOO *c = crossroadNear(0.5, 0.2, pc);
    ASSERT_TRUE(c);
    move(pc + QPoint(40, 0));
    mouse(QEvent::MouseButtonPress, pc + QPoint(40, 0), Qt::LeftButton, Qt::LeftButton);
    QMouseEvent release(QEvent::MouseButtonRelease, pc + QPoint(40, 0), map->mapTo(window.get(), pc + QPoint(40, 0)),
                        map->mapToGlobal(pc + QPoint(40, 0)), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    QApplication::sendEvent(map, &release);
    KOO *end = committed().lastPoint();
    ASSERT_TRUE(end && end->neighbours);
    ASSERT_NE(end, b) << "no beeline was drawn";
    for (Neighbour *n = end->neighbours->head; n; n = n->next)
        EXPECT_FLOAT_EQ(n->weight, link_travel_time(*n, ph));

    // a new database weighs lengths again
    ASSERT_TRUE(window->load_mvo_into_window(QString(MONTAVIO_DATA) + "/demo/andorra.mvo"));
    EXPECT_FALSE(window->leastTimeReady);

}

// The window's search copied the link costs for a short route before T; it must route by the
// travel times T set: a fresh search on the same weights agrees, and between these two crossroads
// the fastest route is not the shortest.
TEST_F(ProfileWindowTest, KeyTReachesTheWindowsSearch) {
    QPoint pc, pd;
    KOO *c = crossroadAt(42.5063, 1.5218, pc), *d = crossroadAt(42.567, 1.598, pd);
    ASSERT_TRUE(c && d);
    key(Qt::Key_Delete);
    key(Qt::Key_K);
    click(pc);
    click(pd);
    ASSERT_EQ(committed().lastPoint(), d);
    std::vector<Neighbour *> byLength = committed().links();
    key(Qt::Key_Delete);
    key(Qt::Key_T);
    click(pc);
    click(pd);
    ASSERT_EQ(committed().lastPoint(), d);
    std::vector<Neighbour *> byTime = committed().links();
    RouteSearch fresh(window->network.get());
    fresh.ensureSlots(false);
    fresh.resetLabels();
    ASSERT_TRUE(fresh.runSearch(c, d, 4, 0, 0, CostSelector::Weight, false, nullptr, false));
    std::vector<Neighbour *> freshLinks = fresh.traceback(RouteSearch::label(c, 0), RouteSearch::label(d, 0));
    for (auto *v : {&byLength, &byTime, &freshLinks})
        std::erase(*v, nullptr);
    EXPECT_EQ(byTime, freshLinks);
    EXPECT_NE(byTime, byLength) << "min. time routed like short";
}

TEST_F(ProfileWindowTest, TimeTableGoesToTheClipboard) {
    ASSERT_TRUE(routeTrack());
    dialogs.replies.push_back(QString("08:00 1 10"));
    window->action("Track", "RovAdodaz time table to clipboard")->trigger();
    EXPECT_EQ(dialogs.asked.back().title, "Enter stop information");
    EXPECT_EQ(dialogs.asked.back().text,
              "Start time and location/suration of stops: 'hh:mm km1 minutes1 km2 minutes2 ...'");
    const QString html = QApplication::clipboard()->text();
    EXPECT_TRUE(html.startsWith("<table>\n")) << html.toStdString();
    EXPECT_TRUE(html.contains("<td>08:00</td>"));
    EXPECT_TRUE(html.contains("<tr><td>Pause1</td><td>@ 1.0 km</td>"));
    EXPECT_TRUE(html.endsWith("</table>"));
    // one row per climb of the visible range
    const Track segment = current_segment(committed(), plot->get_xmin(), plot->get_xmax());
    const Track::Series profile = segment.profileXY();
    const auto climbs = climbsAlongProfile(profile.first, profile.second);
    EXPECT_EQ(html.count("<tr><td>BW"), int(climbs.size()));
    for (std::size_t i = 0; i < climbs.size(); ++i)
        EXPECT_TRUE(html.contains(QString("<tr><td>BW%1</td><td>@ %2 km</td><td>%3 km</td><td>%4 HM</td>")
                                      .arg(i + 1)
                                      .arg(climbs[i].startKm, 0, 'f', 1)
                                      .arg(climbs[i].lengthKm, 0, 'f', 1)
                                      .arg(climbs[i].Hm, 0, 'f', 0)))
            << i;
}

TEST(ProfileSettingsRecord, PowerAndPlotRecordsLiveAtTheirOffsets) {
    using namespace settings_layout;
    Settings s;
    set_defaults(s, 0xff102030);
    const std::uint8_t *p = s.bytes.data() + kPowerParameters;
    // field by field, little-endian
    const double power[] = {3, 15, 85, 0.006, 20, 1013.25, 30, 320, 1.94, 23 / 3.6, 0.45, 0.25, 10};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(le_get<double>(p + 8 * i), power[i]) << i;
    EXPECT_EQ(le_get<std::int32_t>(p + 104), 0);
    const double rest[] = {2, 5, 93, 24, 1.8, 320};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(le_get<double>(p + 112 + 8 * i), rest[i]) << i;
    const std::uint8_t *q = s.bytes.data() + kPlotSettings;
    EXPECT_EQ(le_get<std::uint32_t>(q), 0xff102030u);
    EXPECT_EQ(le_get<std::uint32_t>(q + 8), 0x64000000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(q + 28)), "Arial");
    EXPECT_EQ(le_get<double>(q + 136), -1.0);
    EXPECT_EQ(le_get<std::int32_t>(q + 164), 450);
    EXPECT_EQ(q[172], 1);
    EXPECT_EQ(le_get<std::uint32_t>(q + 176), 0x9600ff00u);
    EXPECT_EQ(le_get<double>(q + 192), 100.0);
    // the typed views read and write the same bytes
    PowerParameters &view = power_parameters_of(s.powerParameters());
    view.mass = 70;
    EXPECT_EQ(le_get<double>(p + 16), 70.0);
    EXPECT_EQ(plot_settings_of(s.plotSettings()).height, 300);
}

TEST_F(ProfileWindowTest, PowerRowsEditTheStoredRecordWhichPersists) {
    PowerAnalysis *power = window->powerAnalysis;
    Inputs *mass = power->row("mass [kg]");
    ASSERT_TRUE(mass);
    mass->edit()->setText("7");
    mass->checkedit("72");
    EXPECT_EQ(le_get<double>(window->settings.bytes.data() + settings_layout::kPowerParameters + 16), 72.0);
    const QString path = dir.filePath("settings.stg");
    window.reset(); // teardown writes the settings
    Settings again;
    ASSERT_TRUE(load_settings(again, path));
    EXPECT_EQ(power_parameters_of(again.powerParameters()).mass, 72.0);
}
