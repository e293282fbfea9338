// The main window driven like a user drives it: mouse and key events on the real window over
// the Andorra demo region.
#include "window_fixture.h"
#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "shell/mainwindow.h"
#include "shell/modes.h"
#include "shell/setups_dialog.h"
#include "shell/strong_dialog.h"
#include "formats/track_files.h"
#include "routing/strong_calc.h"
#include "routing/strong_layer.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QAction>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {


const QString kShort = "short; 'z' undo, 'y' redo, 'del' delete";
const QString kFlat = "flat; 'z' undo, 'y' redo, 'del' delete";

// A crossroad and the map pixel whose click finds it.
struct Spot {
    KOO *k = nullptr;
    QPoint px;
};

class MapInteractionTest : public DemoRegionTest {
protected:
    void SetUp() override {
        DemoRegionTest::SetUp();
        if (HasFatalFailure())
            return;
        map = window->map;
    }

    // --- events as the window system delivers them: to the map, which passes them on
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, p, map->mapTo(window.get(), p), map->mapToGlobal(p), button, buttons, mods);
        QApplication::sendEvent(map, &e);
    }
    void move(QPoint p, Qt::MouseButtons buttons = Qt::NoButton, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(QEvent::MouseMove, p, Qt::NoButton, buttons, mods);
    }
    void press(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, mods);
    }
    void release(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, mods);
    }
    void click(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        move(p, Qt::NoButton, mods);
        press(p, mods);
        release(p, mods);
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        move(from, Qt::NoButton, mods);
        press(from, mods);
        move((from + to) / 2, Qt::LeftButton, mods);
        move(to, Qt::LeftButton, mods);
        release(to, mods);
    }
    // Only spontaneous wheel events travel up from the map, so this one goes to the window.
    void wheel(QPoint p, int delta) {
        const QPoint w = map->mapTo(window.get(), p);
        QWheelEvent e(QPointF(w), QPointF(map->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.get(), &e);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(window.get(), k, mods); }

    // --- positions
    QPoint offset() const {
        const MapView &v = map->view();
        return {(v.width - map->width()) / 2, (v.height - map->height()) / 2};
    }
    QPoint pixelAt(double lat, double lon) const {
        const MapView &v = map->view();
        return QPoint(int(std::floor(v.lonToX(lon))), int(std::floor(v.latToY(lat)))) - offset();
    }
    void latLonAt(QPoint p, double &lat, double &lon) const { map->latLonAtPixel(p.x(), p.y(), lat, lon); }
    KOO *crossroadAt(QPoint p, float *km = nullptr) const {
        double lat, lon;
        latLonAt(p, lat, lon);
        float d = 1e10f;
        KOO *k = window->network->nearest_crossroad(lat, lon, window->settings.routeTypeMin(),
                                                    window->settings.routeTypeMax(), d);
        if (km)
            *km = d;
        return k;
    }
    // The routable crossroad nearest to a fraction of the map whose own pixel finds it, at
    // least 40 pixels from the spots given and 10 pixels from the nodes of a track to avoid.
    Spot spotNear(double fx, double fy, std::vector<Spot> others = {}, const Track *avoid = nullptr) const {
        const QPoint target(int(fx * map->width()), int(fy * map->height()));
        const int typMin = window->settings.routeTypeMin(), typMax = window->settings.routeTypeMax();
        std::vector<std::pair<int, KOO *>> ranked;
        window->network->forEachNode([&](KOO *k) {
            if (!k->neighbours || k->state() != 2)
                return;
            bool inWindow = false;
            for (const Neighbour *n = k->neighbours->head; n; n = n->next)
                inWindow |= n->way && n->way->typ >= typMin && n->way->typ <= typMax;
            const QPoint p = pixelAt(k->lat, k->lon);
            if (inWindow && map->rect().adjusted(10, 10, -10, -10).contains(p))
                ranked.emplace_back((p - target).manhattanLength(), k);
        });
        std::sort(ranked.begin(), ranked.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
        for (const auto &[d, k] : ranked) {
            const QPoint p = pixelAt(k->lat, k->lon);
            bool free = crossroadAt(p) == k;
            for (const Spot &o : others)
                free &= (p - o.px).manhattanLength() > 40;
            if (avoid)
                for (const TrackNode &n : avoid->nodes)
                    free &= (pixelAt(n.point->lat, n.point->lon) - p).manhattanLength() > 10;
            if (free)
                return Spot{k, p};
        }
        ADD_FAILURE() << "no crossroad near " << fx << ", " << fy;
        return {};
    }
    double shortestKm(KOO *a, KOO *b) const {
        const auto t = window->router->pairRoute(a, b, int8_t(window->settings.routeTypeMax()),
                                                 int8_t(window->settings.routeTypeMin()));
        return t ? t->length() : -1;
    }
    const Track &shown() const { return window->track.shown(); }
    const Track &committed() const { return window->track.committed; }
    QString right() const { return window->information->text(); }
    QString left() const { return window->coordinates->text(); }
    bool passes(const Track &t, const KOO *k) const {
        for (const TrackNode &n : t.nodes)
            if (n.point == k)
                return true;
        return false;
    }
    bool trackDrawn() const { return map->trackMap.toImage() != map->rawMap.toImage(); }

    // Three crossroads well apart, connected in the window, with A..B..C routed in short.
    void routeThree(Spot &a, Spot &b, Spot &c) {
        a = spotNear(0.35, 0.35);
        b = spotNear(0.55, 0.45, {a});
        ASSERT_GT(shortestKm(a.k, b.k), 0);
        key(Qt::Key_K);
        click(a.px);
        click(b.px);
        c = spotNear(0.45, 0.7, {a, b}, &committed());
        ASSERT_GT(shortestKm(b.k, c.k), 0);
        click(c.px);
        ASSERT_EQ(committed().lastPoint(), c.k) << right().toStdString();
    }

    MAP *map = nullptr;
};

} // namespace

TEST_F(MapInteractionTest, ClicksRouteSegmentBySegmentAndKeysUndoRedoDelete) {
    const Spot a = spotNear(0.35, 0.35), b = spotNear(0.55, 0.45, {a});
    const double ab = shortestKm(a.k, b.k);
    ASSERT_GT(ab, 1.0);
    key(Qt::Key_K);
    EXPECT_EQ(right(), "[0 .. 4], " + kShort);

    // the first click only marks the start; the same crossroad again routes nothing
    click(a.px);
    click(a.px);
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(window->track.segmentEnd, a.k);

    click(b.px);
    ASSERT_EQ(committed().firstPoint(), a.k);
    ASSERT_EQ(committed().lastPoint(), b.k);
    EXPECT_NEAR(committed().length(), ab, 1e-3);
    EXPECT_EQ(window->track.segmentEnd, b.k);
    EXPECT_EQ(window->track.segmentStart, nullptr);
    EXPECT_EQ(right(), "[0 .. 4], " + kShort);
    EXPECT_TRUE(trackDrawn());

    const Spot c = spotNear(0.45, 0.7, {a, b}, &committed());
    const double bc = shortestKm(b.k, c.k);
    ASSERT_GT(bc, 1.0);
    click(c.px);
    EXPECT_EQ(committed().firstPoint(), a.k);
    EXPECT_EQ(committed().lastPoint(), c.k);
    EXPECT_NEAR(committed().length(), ab + bc, 2e-3);
    // clicking the end of the track again is a click on an anchor: nothing is routed
    const int nodes = committed().nodeCount();
    click(c.px);
    EXPECT_EQ(committed().nodeCount(), nodes);

    key(Qt::Key_Z);
    EXPECT_EQ(committed().lastPoint(), b.k);
    EXPECT_EQ(window->track.segmentEnd, b.k);
    key(Qt::Key_Z);
    EXPECT_TRUE(committed().empty());
    key(Qt::Key_Z);
    EXPECT_TRUE(committed().empty());
    key(Qt::Key_Y);
    EXPECT_EQ(committed().lastPoint(), b.k);
    key(Qt::Key_Y);
    EXPECT_EQ(committed().lastPoint(), c.k);

    // Backspace removes the last link and can be undone
    key(Qt::Key_Backspace);
    EXPECT_LT(committed().nodeCount(), nodes);
    EXPECT_EQ(window->track.segmentEnd, committed().lastPoint());
    key(Qt::Key_Z);
    EXPECT_EQ(committed().nodeCount(), nodes);

    key(Qt::Key_Delete);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(window->track.segmentEnd, nullptr);
    EXPECT_EQ(right(), "[0 .. 4], " + kShort);
    EXPECT_FALSE(trackDrawn());
    key(Qt::Key_Z); // delete is undoable
    EXPECT_EQ(committed().lastPoint(), c.k);
}

TEST_F(MapInteractionTest, FlatModeClimbsNoMoreThanShort) {
    const Spot a = spotNear(0.3, 0.3), b = spotNear(0.7, 0.65, {a});
    ASSERT_GT(shortestKm(a.k, b.k), 1.0);
    std::vector<Track> tracks;
    for (Qt::Key mode : {Qt::Key_K, Qt::Key_F}) {
        key(Qt::Key_Delete);
        key(mode);
        click(a.px);
        click(b.px);
        ASSERT_EQ(committed().lastPoint(), b.k);
        tracks.push_back(committed());
    }
    EXPECT_EQ(right(), "[0 .. 4], " + kFlat);
    EXPECT_LE(tracks[1].routingHm, tracks[0].routingHm + 1e-3f);
    EXPECT_GE(tracks[1].length(), tracks[0].length() - 1e-3f);
}

TEST_F(MapInteractionTest, StatusLineFollowsTheMouse) {
    Spot a, b, c;
    routeThree(a, b, c);
    const QRegularExpression position("^ 42\\.\\d{6}°N   1\\.\\d{6}°E [ \\d]{4}\\d\\.\\d m");
    // off the track: position and height only
    const QPoint off(2, 2);
    move(off);
    EXPECT_TRUE(position.match(left()).hasMatch()) << left().toStdString();
    EXPECT_FALSE(left().contains('['));
    EXPECT_EQ(window->hover, 2);
    // on an anchor of the track: distance along the track and the track height follow
    move(b.px);
    EXPECT_EQ(window->hover, 3);
    EXPECT_EQ(window->hoverPoint, b.k);
    const QRegularExpression onTrack(position.pattern() + " \\[[ \\d]{2}\\d\\.\\d{3} km [ \\d]{3}\\d\\.\\d m\\]$");
    const auto m = onTrack.match(left());
    ASSERT_TRUE(m.hasMatch()) << left().toStdString();
    const double along = left().section('[', 1).section(' ', 0, 0, QString::SectionSkipEmpty).toDouble();
    double lat, lon;
    latLonAt(b.px, lat, lon);
    EXPECT_NEAR(along, committed().project(lat, lon), 0.0005);
}

TEST_F(MapInteractionTest, CtrlClickMakesBeelinesAndAPlainClickRoutesOnFromTheirEnd) {
    // zoom in on a crossroad so that 50 m are several pixels
    const Spot a = spotNear(0.5, 0.5);
    for (int i = 0; i < 3; ++i)
        wheel(pixelAt(a.k->lat, a.k->lon), 120);
    ASSERT_LT(map->view().metresPerPixel, 10.0f);
    // points at a distance from a crossroad, in a direction with no other crossroad near
    auto pointFrom = [&](KOO *k, double km, float minOtherKm) {
        const double c = std::cos(k->lat * M_PI / 180);
        for (int dir = 0; dir < 16; ++dir) {
            const double ang = dir * M_PI / 8;
            const double lat = k->lat + km / 111.2 * std::cos(ang), lon = k->lon + km / 111.2 / c * std::sin(ang);
            const QPoint p = pixelAt(lat, lon);
            float d;
            KOO *n = crossroadAt(p, &d);
            if (km < 0.1 ? n == k : d > minOtherKm)
                return p;
        }
        ADD_FAILURE() << "no free direction";
        return QPoint();
    };
    // the first click of a track, with ctrl and far from crossroads: a free point, no line
    const QPoint far = pointFrom(a.k, 0.2, 0.12);
    click(far, Qt::ControlModifier);
    ASSERT_NE(window->track.segmentEnd, nullptr);
    EXPECT_EQ(window->track.segmentEnd->id(), -1);
    EXPECT_TRUE(committed().empty());
    // a plain click after a free point only marks its crossroad
    click(pixelAt(a.k->lat, a.k->lon));
    EXPECT_EQ(window->track.segmentEnd, a.k);
    EXPECT_TRUE(committed().empty());
    EXPECT_FALSE(window->edited);

    // ctrl-click 50 m from a crossroad: the beeline ends on that crossroad
    const Spot b = spotNear(0.75, 0.3, {a});
    const QPoint nearB = pointFrom(b.k, 0.05, 0);
    click(nearB, Qt::ControlModifier);
    ASSERT_EQ(committed().firstPoint(), a.k);
    EXPECT_EQ(committed().lastPoint(), b.k);
    EXPECT_NEAR(committed().length(),
                great_circle_km(a.k->lat, a.k->lon, b.k->lat, b.k->lon), 1e-3);
    EXPECT_TRUE(window->edited);
    EXPECT_EQ(right(), "[0 .. 4], " + kShort);

    // ctrl-click 200 m away: a new point that the beeline makes a crossroad of its way
    const QPoint farB = pointFrom(b.k, 0.2, 0.12);
    click(farB, Qt::ControlModifier);
    KOO *end = committed().lastPoint();
    ASSERT_NE(end, b.k);
    EXPECT_NE(end->neighbours, nullptr);
    EXPECT_LT(end->id(), -1);
    double lat, lon;
    latLonAt(farB, lat, lon);
    EXPECT_LT(great_circle_km(lat, lon, end->lat, end->lon), 0.001);
    EXPECT_EQ(window->track.segmentEnd, end);
    const float gap = committed().nodes.back().dist - committed().nodes[size_t(committed().nodeCount()) - 2].dist;
    EXPECT_GT(gap, 0.03f); // beeline points at most 50 m apart
    EXPECT_LE(gap, 0.0501f);

    // a plain click routes on from the beeline's end
    const float before = committed().length();
    const int nodes = committed().nodeCount();
    const Spot c = spotNear(0.3, 0.8, {a, b}, &committed());
    click(c.px);
    EXPECT_EQ(committed().lastPoint(), c.k);
    EXPECT_EQ(committed().point(nodes - 1), end);
    EXPECT_GT(committed().length(), before + 0.1f);
}

TEST_F(MapInteractionTest, DraggingAnAnchorReroutesBetweenItsNeighboursAndReleaseAccepts) {
    Spot a, b, c;
    routeThree(a, b, c);
    const Track before = committed();
    int bIndex = -1;
    for (int i = 0; i < before.nodeCount(); ++i)
        if (before.point(i) == b.k)
            bIndex = i;
    ASSERT_GT(bIndex, 0);
    const Spot d = spotNear(0.8, 0.3, {a, b, c}, &committed());
    ASSERT_FALSE(passes(before, d.k));

    move(b.px);
    press(b.px);
    EXPECT_EQ(window->following, 1);
    EXPECT_EQ(window->drag.prevAnchor, 0);
    EXPECT_EQ(window->drag.nextAnchor, before.nodeCount() - 1);
    move(d.px, Qt::LeftButton);
    EXPECT_TRUE(QRegularExpression("^tDijkstra \\d+\\|tSelect \\d+\\|tTraceback \\d+\\|tEnd \\d+$")
                    .match(right())
                    .hasMatch())
        << right().toStdString();
    // the preview runs A .. D .. C; the committed track stays until the release
    ASSERT_NE(&shown(), &committed());
    EXPECT_EQ(shown().firstPoint(), a.k);
    EXPECT_EQ(shown().lastPoint(), c.k);
    EXPECT_TRUE(passes(shown(), d.k));
    EXPECT_EQ(committed().nodeCount(), before.nodeCount());
    // page keys and Esc leave a drag alone in short mode
    QSignalSpy stop(window.get(), &MainWindow::stop_STRONG);
    key(Qt::Key_PageUp);
    key(Qt::Key_PageDown, Qt::ControlModifier);
    key(Qt::Key_Escape);
    EXPECT_EQ(stop.count(), 0);
    EXPECT_EQ(window->following, 1);

    release(d.px);
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(&shown(), &committed());
    EXPECT_TRUE(passes(committed(), d.k));
    EXPECT_EQ(committed().lastPoint(), c.k);
    EXPECT_EQ(window->track.segmentEnd, c.k);
    EXPECT_EQ(right(), "[0 .. 4], " + kShort);
    key(Qt::Key_Z);
    EXPECT_EQ(committed().nodeCount(), before.nodeCount());
    EXPECT_TRUE(passes(committed(), b.k));

    // dragging the last anchor keeps everything up to the anchor before it
    move(c.px);
    press(c.px);
    move(d.px, Qt::LeftButton);
    release(d.px);
    EXPECT_EQ(committed().lastPoint(), d.k);
    for (int i = 0; i <= bIndex; ++i)
        ASSERT_EQ(committed().point(i), before.point(i)) << i;

    // pressing an anchor and letting go on the spot toggles it off: no re-routing
    const int nodes = committed().nodeCount();
    move(b.px);
    press(b.px);
    release(b.px);
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(committed().nodeCount(), nodes);
    EXPECT_EQ(committed().nodes[size_t(bIndex)].anchor, 0);

    // Esc in a STRONG mode asks a running calculation to stop
    key(Qt::Key_B);
    key(Qt::Key_Escape);
    EXPECT_EQ(stop.count(), 1);
}

TEST_F(MapInteractionTest, EnterRoutesAnOpenEndThatFollowsTheMouse) {
    const Spot a = spotNear(0.4, 0.4), d = spotNear(0.7, 0.6, {a});
    ASSERT_GT(shortestKm(a.k, d.k), 0);
    key(Qt::Key_K);
    click(a.px);
    key(Qt::Key_Return);
    EXPECT_EQ(right(), "Shortest track is ready ...");
    EXPECT_EQ(window->following, 1);
    move(d.px);
    EXPECT_EQ(shown().firstPoint(), a.k);
    EXPECT_EQ(shown().lastPoint(), d.k);
    EXPECT_TRUE(committed().empty());
    // N switches the preview off and on
    key(Qt::Key_N);
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(&shown(), &committed());
    key(Qt::Key_N);
    move(d.px);
    // the next click is no press (ignored while following); its release accepts
    press(d.px);
    release(d.px);
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(committed().lastPoint(), d.k);
    EXPECT_NEAR(committed().length(), shortestKm(a.k, d.k), 1e-3);
    // flat mode's texts
    key(Qt::Key_F);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(right(), "Flattest tracks ready ...");
    key(Qt::Key_Return); // accepts with nothing previewed
    EXPECT_EQ(window->following, 0);
    EXPECT_EQ(committed().lastPoint(), d.k);
}

TEST_F(MapInteractionTest, KeyTableSetsModesWindowsAndTexts) {
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;
        int mode;
    };
    const QString strongM = "[HM: 1500, step: 40, maxhmperkm: 35] routing STRONG, ESC to cancel, z undo, r redo, "
                            "entf to delete";
    const QString strongS = "[HM: 10000, step: 15, maxhmperkm: 35] routing STRONG, ESC to cancel, z undo, r redo, "
                            "entf to delete";
    const QString strongC = "[points: 200, step: 2, maxhmperkm: 15, dhmin: 200, minP: 5, downtoupmax: 0.1] routing "
                            "STRONG with restrictions, ESC to cancel, z undo, r redo, entf to delete";
    const QString editing = "select a way by mouse click, editing options: del .. delete, numbers 0-9 to change type";
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
                                alt = Qt::AltModifier, pad = Qt::KeypadModifier;
    const std::vector<Row> rows = {
        {Qt::Key_F, none, "[0 .. 4], " + kFlat, 1},
        {Qt::Key_R, none, "[0 .. 4], traffic hints, " + kFlat, 1},
        {Qt::Key_K, none, "[0 .. 4], traffic hints, short; 'z' undo, 'y' redo, 'del' delete", 0},
        {Qt::Key_M, none, "[0 .. 4], traffic hints, marked ways, " + kShort, 0},
        {Qt::Key_R, none, "[0 .. 4], marked ways, " + kShort, 0},
        {Qt::Key_M, none, "[0 .. 4], " + kShort, 0},
        {Qt::Key_7, none, "[0 .. 7], " + kShort, 0},
        {Qt::Key_2, ctrl, "[2 .. 7], " + kShort, 0},
        {Qt::Key_0, none, "[2 .. 10], " + kShort, 0},
        {Qt::Key_5, shift, "[5 .. 10], " + kShort, 0},
        {Qt::Key_3, alt, "[5 .. 3], " + kShort, 0},        // 1..4: anything but ctrl alone sets the maximum
        {Qt::Key_4, ctrl | shift, "[5 .. 4], " + kShort, 0},
        {Qt::Key_0, ctrl, "[10 .. 4], " + kShort, 0},
        {Qt::Key_AsciiCircum, none, "[0 .. 0], " + kShort, 0},
        {Qt::Key_6, pad, "[0 .. 6], " + kShort, 0}, // keypad digits count as plain
        {Qt::Key_4, none, "[0 .. 4], " + kShort, 0},
        {Qt::Key_A, none, "[0 .. 4], saleman; 'z' undo, 'y' redo, 'del' delete", 4},
        {Qt::Key_A, ctrl, "[0 .. 4], saleman; 'z' undo, 'y' redo, 'del' delete", 4}, // open dialog cancelled
        {Qt::Key_B, none, "[0 .. 4], " + strongM, 2},
        {Qt::Key_S, none, "[0 .. 4], " + strongS, 5},
        {Qt::Key_S, ctrl, "[0 .. 4], " + strongS, 5}, // save dialog cancelled
        {Qt::Key_C, none, "[0 .. 4], " + strongC, 3},
        {Qt::Key_E, none, "[0 .. 4], " + editing, 6},
        {Qt::Key_L, none, "[0 .. 4], No STRONGlayer loaded", 7},
        {Qt::Key_T, none, "[0 .. 4], min. time; 'z' undo, 'y' redo, 'del' delete", 9},
        {Qt::Key_L, none, "[0 .. 4], No STRONGlayer loaded", 7},
        {Qt::Key_P, none, "[0 .. 4], No STRONGlayer loaded, click anchor to declare Course point", 7},
        {Qt::Key_K, none, "[0 .. 4], " + kShort + ", click anchor to declare Course point", 0},
        {Qt::Key_P, none, "[0 .. 4], " + kShort + ", click anchor to declare Course point", 0},
    };
    for (const Row &r : rows) {
        key(r.key, r.mods);
        EXPECT_EQ(right(), r.text) << QTest::toString(r.key) << " " << int(r.mods);
        EXPECT_EQ(window->settings.routingMode(), r.mode) << r.text.toStdString();
    }
    EXPECT_TRUE(window->coursePointClick);
}

TEST(ModeTexts, StrongTextsFollowTheRestrictionSwitch) {
    Settings s;
    set_defaults(s);
    ModeTextState state;
    auto flip = [&](std::size_t record) { s.bytes[record + 44] ^= 1; };
    flip(settings_layout::kStrongM);
    flip(settings_layout::kStrongC);
    EXPECT_EQ(mode_text(RoutingMode::StrongM, s, state),
              "[0 .. 4], [HM: 1500, step: 40, maxhmperkm: 35, dhmin: 200, minP: 5, downtoupmax: 0.1] routing STRONG "
              "with restrictions, ESC to cancel, z undo, r redo, entf to delete");
    EXPECT_EQ(mode_text(RoutingMode::StrongC, s, state),
              "[0 .. 4], [points: 200, step: 2, maxhmperkm: 15] routing STRONG, 'ESC' to cancel, 'z' undo, 'y' redo, "
              "'del' to delete");
    state.strongLayer = std::make_pair(3, 12);
    EXPECT_EQ(mode_text(RoutingMode::StrongLayerView, s, state),
              "[0 .. 4], STRONGlayer 3 of 12 is shown; page up/down to select");
    EXPECT_EQ(routing_mode_from(8), RoutingMode::Short);
    EXPECT_EQ(routing_mode_from(9), RoutingMode::MinTime);
}

namespace {
// Lets the window handle events until no STRONG calculation runs.
bool wait_for_strong(MainWindow &w) {
    return wait_until([&] { return w.STRONGstate != 1; });
}

// Holds the next STRONG calculation of the window in its thread after its first step with a
// result, until released: a test that needs the calculation running (and results present)
// when it presses a key gets exactly that. Released when it goes out of scope, so a failed
// assertion never leaves the thread waiting; the thread's side shares the state, so it may
// outlive the gate.
class StrongGate {
public:
    explicit StrongGate(MainWindow &w) : window_(w) {
        auto watch = [state = state_, &w](STRONGcalc *calc) {
            QObject::connect(
                calc, &STRONGcalc::refresh_progress, calc,
                [state, results = w.STRONGresults.get()](int step) { state->arrive(results, step); },
                Qt::DirectConnection);
        };
        connection_ = QObject::connect(&w, &MainWindow::STRONG_starting, watch);
    }
    ~StrongGate() {
        QObject::disconnect(connection_);
        release();
    }
    // True once the thread waits at the gate; false when the calculation ended without.
    bool waitUntilHeld() {
        return wait_until([&] { return state_->held || window_.STRONGstate != 1; }) && state_->held;
    }
    int heldStep() const { return state_->heldStep; }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->opened.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        std::atomic<bool> held{false};
        std::atomic<int> heldStep{-1};
        bool released = false;
        // In the calculation's thread, which wrote the step's result just before.
        void arrive(const StrongResults *results, int step) {
            std::unique_lock<std::mutex> lock(mutex);
            if (released || held || !results || !results->results[size_t(step)])
                return;
            heldStep = step;
            held = true;
            opened.wait(lock, [&] { return released; });
        }
    };
    MainWindow &window_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    QMetaObject::Connection connection_;
};
} // namespace

// The calculation runs in its thread: the window handles events meanwhile, refuses routing,
// Enter and saves, and Esc stops it after the current step with the results so far.
TEST_F(MapInteractionTest, StrongRunsInItsThreadAndEscStopsIt) {
    Spot a, b, c;
    routeThree(a, b, c);
    const Spot d = spotNear(0.8, 0.3, {a, b, c}, &committed());
    const int nodes = committed().nodeCount();
    key(Qt::Key_S);
    window->settings.setRouteTypeMax(10); // every routable way
    StrongGate gate(*window);
    click(d.px);
    ASSERT_EQ(window->STRONGstate, 1);
    EXPECT_GT(window->STRONGcount, 400); // 200 km and more of radius, 35 Hm per km, 15 Hm steps
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(wait_until([&] { return timerFired; }));
    ASSERT_TRUE(gate.waitUntilHeld()) << right().toStdString();
    ASSERT_EQ(window->STRONGstate, 1);
    // refused while it runs
    const QString running = "STRONG calculation still running. ESC to quit.";
    click(b.px);
    EXPECT_EQ(right(), running);
    key(Qt::Key_Return);
    EXPECT_EQ(right(), running);
    const size_t asked = dialogs.asked.size();
    window->action("Data", "save mvo")->trigger();
    EXPECT_EQ(right(), running);
    EXPECT_EQ(dialogs.asked.size(), asked); // not even the file dialog
    EXPECT_EQ(committed().nodeCount(), nodes);

    key(Qt::Key_Escape);
    gate.release();
    ASSERT_TRUE(wait_for_strong(*window));
    ASSERT_NE(window->STRONGresults, nullptr);
    const auto &results = window->STRONGresults->results;
    int last = -1;
    for (int i = 0; i < int(results.size()); ++i)
        if (results[size_t(i)])
            last = i;
    EXPECT_EQ(last, gate.heldStep()); // stopped right after the step it was at
    // s-mode: the results wait for the page keys; Enter takes the shown one
    ASSERT_EQ(window->STRONGstate, 2) << right().toStdString();
    EXPECT_EQ(window->treesReady, 1);
    const int32_t before = window->selectedIndex;
    key(Qt::Key_PageDown);
    EXPECT_LE(window->selectedIndex, before);
    EXPECT_TRUE(right().startsWith(QString("STRONG %1/%2, select with page up/down")
                                       .arg(window->selectedIndex + 1)
                                       .arg(window->STRONGcount)))
        << right().toStdString();
    const Track shownNow = shown();
    key(Qt::Key_Return);
    EXPECT_EQ(window->STRONGstate, 0);
    EXPECT_EQ(committed().nodeCount(), shownNow.nodeCount());
    EXPECT_EQ(committed().lastPoint(), d.k);
    EXPECT_EQ(window->track.segmentEnd, d.k);
}

// m-mode takes the steepest result at once; the c-mode with an open end waits for the page
// keys; a saved calculation loads again into s-mode; a STRONGlayer is made, browsed, saved,
// loaded and drawn.
TEST_F(MapInteractionTest, StrongModesFilesAndLayer) {
    Spot a, b, c;
    routeThree(a, b, c);
    const Spot d = spotNear(0.8, 0.3, {a, b, c}, &committed());
    const int nodes = committed().nodeCount();
    key(Qt::Key_B);
    click(d.px);
    ASSERT_TRUE(wait_for_strong(*window));
    if (committed().nodeCount() > nodes) {
        EXPECT_EQ(window->STRONGstate, 0);
        EXPECT_EQ(committed().lastPoint(), d.k);
        EXPECT_EQ(window->track.segmentEnd, d.k);
        key(Qt::Key_Z); // one undo step
        EXPECT_EQ(committed().nodeCount(), nodes);
        key(Qt::Key_Y);
    } else {
        EXPECT_EQ(right(), "Found no way.");
    }
    EXPECT_EQ(window->STRONGstate, 0);

    // c-mode, open end from the end of the track
    key(Qt::Key_C);
    const KOO *end = window->track.segmentEnd;
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_strong(*window));
    ASSERT_EQ(window->STRONGstate, 2) << right().toStdString();
    const int32_t n = window->STRONGcount;
    EXPECT_GT(n, 1);
    EXPECT_TRUE(window->STRONGresults->results[size_t(window->selectedIndex)]);
    EXPECT_EQ(shown().lastPoint(), window->STRONGresults->results[size_t(window->selectedIndex)]->lastPoint());
    key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_TRUE(right().contains("select with page up/down")) << right().toStdString();

    // the layer of the selected step
    window->action("Data Processing", "create STRONGlayer")->trigger();
    ASSERT_NE(window->strongLayer, nullptr);
    EXPECT_TRUE(window->settings.showStrongLayer());
    float top = 0;
    for (const auto &e : window->strongLayer->entries)
        top = std::max(top, e.heat);
    EXPECT_EQ(top, 1.0f);
    key(Qt::Key_L); // results present: switching modes takes them, so do it after saving
    EXPECT_EQ(window->STRONGstate, 0);
    EXPECT_TRUE(right().contains(QString("STRONGlayer 0 of %1 is shown").arg(n))) << right().toStdString();
    key(Qt::Key_PageUp);
    EXPECT_EQ(right(), "There is no finished STRONG calculation to operate upon.");
    const QString layerPath = dir.filePath("layer.mvs");
    dialogs.replies.push_back(layerPath);
    window->action("Data Processing", "save STRONGlayer")->trigger();
    EXPECT_EQ(right(), "saved STRONGlayer as " + layerPath);
    const QImage withLayer = map->rawMap.toImage();
    window->action("Map", "toggle STRONGlayer")->trigger();
    const QImage withoutLayer = map->rawMap.toImage();
    EXPECT_NE(withoutLayer, withLayer);
    window->strongLayer.reset();
    dialogs.replies.push_back(layerPath);
    window->action("Data Processing", "load STRONGlayer")->trigger();
    ASSERT_NE(window->strongLayer, nullptr);
    EXPECT_TRUE(window->settings.showStrongLayer());
    EXPECT_NE(map->rawMap.toImage(), withoutLayer);

    // s-mode run, saved, then loaded again: the same results, browsable in s-mode
    key(Qt::Key_S);
    window->track.segmentEnd = const_cast<KOO *>(end);
    {
        STRONGsettings quick = STRONGsettings::defaults(STRONGsettings::S);
        quick.maxTotal = 600;
        quick.toBytes(window->settings.bytes.data() + settings_layout::kStrongS);
    }
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_strong(*window));
    ASSERT_EQ(window->STRONGstate, 2);
    std::vector<std::vector<const KOO *>> saved;
    for (const auto &r : window->STRONGresults->results) {
        saved.emplace_back();
        if (r)
            for (const TrackNode &t : r->nodes)
                saved.back().push_back(t.point);
    }
    const QString scaPath = dir.filePath("calc.sca");
    dialogs.replies.push_back(scaPath);
    window->action("Data Processing", "save STRONG calculation")->trigger();
    ASSERT_TRUE(wait_for_strong(*window));
    EXPECT_EQ(window->STRONGstate, 2);
    EXPECT_TRUE(QFileInfo(scaPath).size() > 8);
    // page up and layer pages work on present results
    key(Qt::Key_PageUp);
    EXPECT_TRUE(right().contains("select with page up/down"));
    key(Qt::Key_Return); // accepted: the results are gone
    EXPECT_EQ(window->STRONGstate, 0);
    const size_t asked = dialogs.asked.size();
    window->action("Data Processing", "save STRONG calculation")->trigger();
    EXPECT_EQ(right(), "There is no finished STRONG calculation to operate upon.");
    EXPECT_EQ(dialogs.asked.size(), asked);

    key(Qt::Key_K);
    dialogs.replies.push_back(scaPath);
    window->action("Data Processing", "load STRONG calculation")->trigger();
    EXPECT_EQ(window->mode, RoutingMode::StrongS);
    ASSERT_TRUE(wait_for_strong(*window));
    ASSERT_EQ(window->STRONGstate, 2) << right().toStdString();
    ASSERT_EQ(window->STRONGresults->count(), int(saved.size()));
    for (size_t i = 0; i < saved.size(); ++i) {
        std::vector<const KOO *> got;
        if (const auto &r = window->STRONGresults->results[i])
            for (const TrackNode &t : r->nodes)
                got.push_back(t.point);
        EXPECT_EQ(got, saved[i]) << i;
    }
    key(Qt::Key_L);
    EXPECT_EQ(window->STRONGstate, 0);

    // a damaged file is reported and leaves no results
    QFile bad(dir.filePath("bad.sca"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("\x02\x00\x00\x00", 4);
    bad.close();
    dialogs.replies.push_back(bad.fileName());
    window->action("Data Processing", "load STRONG calculation")->trigger();
    ASSERT_TRUE(wait_for_strong(*window));
    EXPECT_EQ(window->STRONGstate, 0);
    EXPECT_TRUE(right().startsWith("Found no way.")) << right().toStdString();

    // L while an s-mode run goes on, stopped early: the results wait at the last present step
    // and the page keys of the L view step through the layer
    ASSERT_NE(window->strongLayer, nullptr);
    {
        STRONGsettings full = STRONGsettings::defaults(STRONGsettings::S);
        full.toBytes(window->settings.bytes.data() + settings_layout::kStrongS);
    }
    window->settings.setRouteTypeMax(10);
    key(Qt::Key_S);
    window->track.segmentEnd = const_cast<KOO *>(end);
    StrongGate gate(*window);
    key(Qt::Key_Return);
    ASSERT_EQ(window->STRONGstate, 1);
    key(Qt::Key_L);
    EXPECT_EQ(window->mode, RoutingMode::StrongLayerView);
    ASSERT_TRUE(gate.waitUntilHeld()) << right().toStdString();
    key(Qt::Key_Escape);
    gate.release();
    ASSERT_TRUE(wait_for_strong(*window));
    ASSERT_EQ(window->STRONGstate, 2) << right().toStdString();
    ASSERT_GE(window->selectedIndex, 0);
    EXPECT_TRUE(window->STRONGresults->results[size_t(window->selectedIndex)]);
    EXPECT_TRUE(right().startsWith(
        QString("STRONG %1/%2, select").arg(window->selectedIndex + 1).arg(window->STRONGcount)))
        << right().toStdString();
    window->layerIndex = 0;
    key(Qt::Key_PageUp);
    EXPECT_EQ(window->layerIndex, 1);
    EXPECT_EQ(
        right(),
        QString("STRONGlayer 1 von %1 is shown. Select layer with page up/down").arg(window->STRONGcount));
    key(Qt::Key_K); // the mode change takes the shown route
    EXPECT_EQ(window->STRONGstate, 0);
}

// Mode A: customers from track files, a closed tour from nowhere, a tour from the end of the
// track to a click, and the failures that name their files.
TEST_F(MapInteractionTest, SalesmanToursThroughCustomerFiles) {
    // three customers: a link leaving each of three spread crossroads
    std::vector<Spot> spots;
    QStringList files;
    std::vector<Track> pieces;
    for (const auto &[fx, fy] : std::vector<std::pair<double, double>>{{0.3, 0.3}, {0.6, 0.4}, {0.45, 0.7}}) {
        spots.push_back(spotNear(fx, fy, spots));
        Neighbour *l = spots.back().k->neighbours->head;
        while (l && !(l->way && l->way->typ <= 4 && l->to->neighbours))
            l = l->next;
        ASSERT_TRUE(l);
        pieces.push_back(Track::fromLinks({l}));
        files << dir.filePath(QString("customer%1.mvt").arg(files.size()));
        ASSERT_TRUE(write_mvt(pieces.back(), files.back()));
    }
    key(Qt::Key_A);
    EXPECT_EQ(right(), "[0 .. 4], saleman; 'z' undo, 'y' redo, 'del' delete");
    // cancelled file dialog: nothing happens
    key(Qt::Key_Return);
    EXPECT_TRUE(committed().empty());
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.back().title, "Salesman customers");
    EXPECT_EQ(dialogs.asked.back().text, "MVO track (*.mvt)");

    // no start: a closed tour (Yes) back to the first customer's first point (Return asks for
    // training-diary files first: none)
    dialogs.replies = {QStringList(), files, true};
    key(Qt::Key_Return);
    ASSERT_FALSE(committed().empty()) << right().toStdString();
    EXPECT_EQ(dialogs.asked.back().kind, "question");
    EXPECT_EQ(dialogs.asked.back().title, "Sales man goal");
    EXPECT_EQ(dialogs.asked.back().text, "Calculated closed trip to reach start again?");
    EXPECT_EQ(committed().firstPoint(), pieces[0].firstPoint());
    EXPECT_EQ(committed().lastPoint(), pieces[0].firstPoint());
    for (const Track &piece : pieces)
        EXPECT_TRUE(passes(committed(), piece.lastPoint()));
    EXPECT_EQ(window->track.segmentEnd, committed().lastPoint());
    key(Qt::Key_Z);
    EXPECT_TRUE(committed().empty());

    // from the end of the track to a click
    key(Qt::Key_K);
    const Spot a = spotNear(0.8, 0.2, spots), d = spotNear(0.2, 0.8, spots);
    click(a.px);
    key(Qt::Key_A);
    dialogs.replies = {files};
    const size_t asked = dialogs.asked.size();
    click(d.px);
    ASSERT_FALSE(committed().empty()) << right().toStdString();
    EXPECT_EQ(committed().firstPoint(), a.k);
    EXPECT_EQ(committed().lastPoint(), d.k);
    for (size_t k = asked; k < dialogs.asked.size(); ++k)
        EXPECT_NE(dialogs.asked[k].kind, "question"); // a start: no question
    const int nodes = committed().nodeCount();

    // a file that is no track of this network, then a single customer: errors naming them
    QFile junk(dir.filePath("junk.mvt"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a track");
    junk.close();
    dialogs.replies = {QStringList(), QStringList{files[0], junk.fileName()}};
    key(Qt::Key_Return);
    EXPECT_EQ(dialogs.asked.back().title, "Error");
    EXPECT_EQ(dialogs.asked.back().text, junk.fileName() + " could not be loaded into current data set.\n");
    EXPECT_EQ(committed().nodeCount(), nodes);
    dialogs.replies = {QStringList(), QStringList{files[1]}};
    key(Qt::Key_Return);
    EXPECT_EQ(dialogs.asked.back().title, "Error");
    EXPECT_EQ(dialogs.asked.back().text,
              "Salesman could not be solved, because followings customers could not be reached:\n" + files[1] + "\n");
    EXPECT_EQ(committed().nodeCount(), nodes);
}

// The "STRONG options" dialog: three columns of nine rows on the three records.
TEST_F(MapInteractionTest, StrongOptionsDialog) {
    std::unique_ptr<MVO3setups> d(
        build_strong_settings_dialog(&dialogs, window->settings.strongSettings().data(), window.get()));
    EXPECT_EQ(d->windowTitle(), "STRONG options");
    QStringList captions;
    for (EditInputs *e : d->findChildren<EditInputs *>())
        captions << e->label()->text();
    EXPECT_EQ(captions.size(), 27);
    EXPECT_EQ(captions.count("hm steps"), 2);
    EXPECT_EQ(captions.count("Points steps"), 1);
    EXPECT_EQ(captions.count("Points/km max"), 1);
    QStringList heads;
    for (QLabel *l : d->findChildren<QLabel *>())
        if (l->text().endsWith("settings"))
            heads << l->text();
    EXPECT_TRUE(heads.contains("STRONG (s-mode) settings"));
    EXPECT_TRUE(heads.contains("route hm/km (m-mode) settings"));
    EXPECT_TRUE(heads.contains("maximum climbs (c-mode) settings"));
    // the s-mode column's step edited and accepted reaches the s record only
    for (EditInputs *e : d->findChildren<EditInputs *>())
        if (e->label()->text() == "hm steps" && e->lineEdit()->text() == "15") {
            e->lineEdit()->setText("25");
            e->checkedit("25");
        }
    d->OK();
    EXPECT_EQ(window->strongSettings(RoutingMode::StrongS).step, 25u);
    EXPECT_EQ(window->strongSettings(RoutingMode::StrongM).step, 40u);
    EXPECT_EQ(window->strongSettings(RoutingMode::StrongC).step, 2u);
    EXPECT_TRUE(window->action("Settings", "STRONG settings")->isEnabled());
}

TEST_F(MapInteractionTest, WayEditingSelectsRetypesAndDeletesWays) {
    Spot a, b, c;
    routeThree(a, b, c);
    const int nodes = committed().nodeCount();
    // a link of the track: its way is the one under a mid point of the track
    const TrackNode &mid = committed().nodes[size_t(nodes) / 2];
    const QPoint p = pixelAt(mid.point->lat, mid.point->lon);
    double lat, lon;
    latLonAt(p, lat, lon);
    Way *way = window->network->nearest_way(lat, lon);
    ASSERT_NE(way, nullptr);

    key(Qt::Key_E);
    move(p);
    EXPECT_EQ(right(), QString("way id: %1").arg(way->id));
    click(p);
    EXPECT_EQ(right(), QString("Way %1 selected, typ: %2").arg(way->id).arg(int(way->typ)));
    EXPECT_EQ(window->selectedWay, way);
    EXPECT_EQ(window->track.segmentEnd, nullptr);
    EXPECT_FALSE(window->edited);
    key(Qt::Key_8);
    EXPECT_EQ(int(way->typ), 8);
    EXPECT_EQ(right(), QString("way %1 changed, \n new typ: 8 ").arg(way->id));
    EXPECT_TRUE(window->edited);
    EXPECT_EQ(window->selectedWay, nullptr);
    // without a selection digits set the window as in every mode
    key(Qt::Key_6);
    EXPECT_EQ(window->settings.routeTypeMax(), 6);
    EXPECT_EQ(int(way->typ), 8);

    click(p);
    ASSERT_EQ(window->selectedWay, way);
    key(Qt::Key_Delete);
    EXPECT_EQ(right(), QString("Way %1 was deleted!").arg(way->id));
    EXPECT_EQ(committed().nodeCount(), nodes); // Delete keeps the track in way editing
    move(p);
    EXPECT_NE(window->network->nearest_way(lat, lon), way);
}

TEST_F(MapInteractionTest, DoubleClickMakesAWayPointACrossroad) {
    // a way point of a routable way that is no crossroad yet
    const MapView &v = map->view();
    KOO *point = nullptr;
    window->network->forEachWay([&](Way *w) {
        if (point || w->typ < 0 || w->typ > 4 || w->points.size() < 5)
            return;
        KOO *k = w->points[w->points.size() / 2];
        if (!k->neighbours && v.pointInView(k->lat, k->lon) &&
            window->network->nearest_way(k->lat, k->lon) == w)
            point = k;
    });
    ASSERT_NE(point, nullptr);
    for (int i = 0; i < 4; ++i)
        wheel(pixelAt(point->lat, point->lon), 120);
    const QPoint p = pixelAt(point->lat, point->lon);
    const int crossroads = window->network->count_crossroads();
    QTest::mouseDClick(map, Qt::LeftButton, Qt::NoModifier, p);
    EXPECT_TRUE(window->edited);
    EXPECT_EQ(window->network->count_crossroads(), crossroads + 1);
    // the new crossroad is routable at once
    float km = 1e10f;
    KOO *k = window->network->nearest_crossroad(point->lat, point->lon, 0, 4, km);
    ASSERT_NE(k, nullptr);
    EXPECT_LT(km, 0.05f);
    const Spot far = spotNear(0.1, 0.1);
    EXPECT_GT(shortestKm(k, far.k), 0);
}

TEST_F(MapInteractionTest, WheelDragsAndKeysMoveTheMap) {
    auto box = [&] { return map->view().box(); };
    auto span = [](const GeoBox &b) { return b.latMax - b.latMin; };
    auto centre = [](const GeoBox &b, double &lat, double &lon) {
        lat = (b.latMin + b.latMax) / 2;
        lon = (b.lonMin + b.lonMax) / 2;
    };
    const QPoint p(map->width() / 3, map->height() / 3);
    double lat, lon, cLat, cLon;
    latLonAt(p, lat, lon);
    const double s0 = span(box());
    wheel(p, 120); // forward: zoom in about the cursor
    EXPECT_NEAR(span(box()) / s0, 0.5, 0.02);
    centre(box(), cLat, cLon);
    EXPECT_NEAR(cLat, lat, 0.002 * s0);
    EXPECT_NEAR(cLon, lon, 0.002 * s0 / std::cos(lat * M_PI / 180) * 2);
    wheel(p, -120);
    EXPECT_NEAR(span(box()) / s0, 1.0, 0.02);

    // a plain drag pans: the place under the press ends under the release
    const QPoint from(map->width() / 2, map->height() / 2), to = from + QPoint(60, 40);
    latLonAt(from, lat, lon);
    drag(from, to);
    const QPoint now = pixelAt(lat, lon);
    EXPECT_LE(std::abs(now.x() - to.x()), 1);
    EXPECT_LE(std::abs(now.y() - to.y()), 1);
    // a drag that keeps the row is a click, not a pan
    const GeoBox same = box();
    drag(from, from + QPoint(50, 0));
    EXPECT_EQ(box().latMin, same.latMin);
    EXPECT_EQ(box().lonMin, same.lonMin);
    // ctrl-drag zooms into the rectangle
    const double before = span(box());
    drag(QPoint(100, 100), QPoint(100 + map->width() / 4, 100 + map->height() / 4), Qt::ControlModifier);
    EXPECT_NEAR(span(box()) / before, 0.25, 0.02);

    const double s1 = span(box());
    key(Qt::Key_Plus);
    EXPECT_NEAR(span(box()) / s1, 0.5, 0.02);
    key(Qt::Key_Minus);
    EXPECT_NEAR(span(box()) / s1, 1.0, 0.02);
    GeoBox b0 = box();
    key(Qt::Key_Right);
    EXPECT_NEAR(box().lonMin - b0.lonMin, (b0.lonMax - b0.lonMin) / 2, 1e-6);
    b0 = box();
    key(Qt::Key_Up);
    EXPECT_NEAR((box().latMin + box().latMax) - (b0.latMin + b0.latMax), b0.latMax - b0.latMin, 5e-3 * s1);

    // G goes to a typed position; decimal commas are ignored
    dialogs.replies.push_back(QString("42.5 1.55"));
    key(Qt::Key_G);
    centre(box(), cLat, cLon);
    EXPECT_NEAR(cLat, 42.5, 5e-3 * s1);
    EXPECT_NEAR(cLon, 1.55, 1e-6);
    EXPECT_EQ(dialogs.asked.back().title, "got to KOO");
    EXPECT_EQ(dialogs.asked.back().text, "Enter lat lon string like: '47.34 -135.5'");
    dialogs.replies.push_back(QString("42,6 1,6"));
    const GeoBox kept = box();
    key(Qt::Key_G);
    EXPECT_EQ(box().latMin, kept.latMin);
    dialogs.replies.push_back(QString("42.45\t1.5\n"));
    key(Qt::Key_G);
    centre(box(), cLat, cLon);
    EXPECT_NEAR(cLon, 1.5, 1e-6);

    // ctrl+c copies the cursor position
    move(p);
    latLonAt(p, lat, lon);
    key(Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split('\t');
    ASSERT_EQ(copied.size(), 2);
    EXPECT_EQ(copied[0].toDouble(), lat);
    EXPECT_EQ(copied[1].toDouble(), lon);
}

namespace {
int red_pixels(const QImage &img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == qRgb(255, 0, 0);
    return n;
}
} // namespace

TEST_F(MapInteractionTest, SelectedWayStaysHighlightedAfterZoomAndPan) {
    Spot a = spotNear(0.5, 0.5);
    ASSERT_NE(a.k, nullptr);
    key(Qt::Key_E);
    click(a.px);
    ASSERT_NE(window->selectedWay, nullptr);
    EXPECT_GT(red_pixels(map->shownMap.toImage()), 20);
    wheel(a.px, 120); // a full re-render
    ASSERT_NE(window->selectedWay, nullptr);
    EXPECT_GT(red_pixels(map->shownMap.toImage()), 20);
    key(Qt::Key_Minus);
    EXPECT_GT(red_pixels(map->shownMap.toImage()), 20);
}

TEST_F(MapInteractionTest, ResizeRendersAtTheNewSizeOnceSettled) {
    for (const QSize size : {QSize(900, 600), QSize(1300, 900)}) {
        const QSize before = map->size();
        window->resize(size);
        EXPECT_TRUE(wait_until(
            [&] { return map->size() != before && map->renderer.image().size() == map->size(); }))
            << size.width() << " map " << map->width() << "x" << map->height() << ", image "
            << map->renderer.image().width() << "x" << map->renderer.image().height();
    }
}

TEST_F(MapInteractionTest, AClickThatCannotRouteSaysWhy) {
    // ways of type 15 are drawn only, so no crossroad has links of that type
    const Spot a = spotNear(0.5, 0.5);
    window->settings.setRouteTypeMin(15);
    window->settings.setRouteTypeMax(15);
    click(a.px);
    EXPECT_TRUE(right().startsWith("No crossroad of way types 15..15 in reach")) << right().toStdString();
    EXPECT_EQ(window->track.segmentEnd, nullptr);

    MainWindow empty(nullptr, dir.filePath("empty.stg"));
    empty.setDialogs(&dialogs);
    empty.resize(800, 600);
    QApplication::processEvents();
    QTest::mouseClick(empty.map, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_TRUE(empty.information->text().startsWith("No road network to route on"))
        << empty.information->text().toStdString();
}
