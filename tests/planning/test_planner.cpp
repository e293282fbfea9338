// The planning session without a window, on the Andorra demo region: clicks, undo and redo,
// least time, an anchor drag, a beeline off the network, a STRONG acceptance and salesman
// tours, each with the status texts the user reads.
#include "../core_app.h"
#include "../town_streets.h"
#include "common/settings.h"
#include "formats/track_files.h"
#include "planning/planning_session.h"
#include "profile/least_time.h"
#include "profile/power_parameters.h"
#include "routing/strong_calc.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

// Failures show the texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct Pos {
    double lat, lon;
};
// Crossroads of Andorra la Vella, a few hundred metres apart.
constexpr Pos kA{42.5078, 1.5211}, kB{42.5058, 1.5250}, kC{42.5100, 1.5285}, kD{42.5045, 1.5200};

class PlannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_core_app();
        Settings s;
        set_defaults(s);
        session = std::make_unique<PlanningSession>(s, QString(MONTAVIO_DATA) + "/hgt");
        ASSERT_TRUE(session->load(QString(MONTAVIO_DATA) + "/demo/andorra.mvo").complete);
        QObject::connect(&p(), &Planner::status, [this](const QString &t) { texts << t; });
        p().setQuestions(&answers);
    }

    Planner &p() { return session->planner; }
    const Track &committed() { return p().track.committed; }
    KOO *crossroadAt(Pos x) {
        float km = 1e10f;
        return session->network.nearest_crossroad(x.lat, x.lon, session->settings.routeTypeMin(),
                                                   session->settings.routeTypeMax(), km);
    }
    void clickAll(std::initializer_list<Pos> at) {
        for (const Pos &x : at)
            p().click(x.lat, x.lon);
    }
    bool passes(const Track &t, const KOO *k) {
        for (int i = 0; i < t.nodeCount(); ++i)
            if (t.point(i) == k)
                return true;
        return false;
    }
    double shortestKm(KOO *a, KOO *b) {
        const auto t = session->router.pairRoute(a, b, 4, 0);
        return t ? double(t->length()) : -1;
    }

    std::unique_ptr<PlanningSession> session;
    FixedAnswers answers;
    QStringList texts;
};

TEST_F(PlannerTest, ClicksRouteShortestAndUndoRedoWalkTheHistory) {
    clickAll({kA, kB, kC});
    ASSERT_EQ(committed().point(0), crossroadAt(kA));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC));
    EXPECT_TRUE(passes(committed(), crossroadAt(kB)));
    // the first click only sets the start; each further click routes the shortest way on
    EXPECT_NEAR(double(committed().length()),
                shortestKm(crossroadAt(kA), crossroadAt(kB)) + shortestKm(crossroadAt(kB), crossroadAt(kC)), 1e-3);
    EXPECT_EQ(texts.back(), "[0 .. 4], short; 'z' undo, 'y' redo, 'del' delete");

    const std::uint64_t full = track_key(committed());
    p().undo();
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kB));
    p().undo();
    EXPECT_TRUE(committed().empty());
    p().redo();
    p().redo();
    EXPECT_EQ(track_key(committed()), full);
    // the next click goes on from the end the redo brought back
    p().click(kD.lat, kD.lon);
    EXPECT_EQ(committed().point(0), crossroadAt(kA));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kD));
    const std::uint64_t toD = track_key(committed());
    const int nodes = committed().nodeCount();
    p().backspace();
    EXPECT_LT(committed().nodeCount(), nodes);
    EXPECT_NE(committed().lastPoint(), crossroadAt(kD));
    p().deleteKey();
    EXPECT_TRUE(committed().empty());
    p().undo();
    p().undo();
    EXPECT_EQ(track_key(committed()), toD);
}

// A load only reads the file: the route search copies the network (and points the
// crossroads at its labels) when it first runs. A load drops the trees of a drag begun
// before it, and routes stay as they were on the merged network.
TEST_F(PlannerTest, LoadLeavesTheSearchCopyToTheNextRoute) {
    const QString demo = QString(MONTAVIO_DATA) + "/demo/andorra.mvo";
    KOO *a = crossroadAt(kA);
    ASSERT_TRUE(a && a->neighbours);
    EXPECT_EQ(a->neighbours->search, nullptr);
    clickAll({kA, kB, kC});
    EXPECT_NE(a->neighbours->search, nullptr);
    const std::uint64_t routed = track_key(committed());

    KOO *b = crossroadAt(kB);
    ASSERT_TRUE(p().beginDrag(b->lat, b->lon, 0.02));
    p().previewAt(kD.lat, kD.lon);
    ASSERT_TRUE(p().track.preview);
    p().track.dropPreview();
    ASSERT_TRUE(session->load(demo).complete);
    p().previewAt(kD.lat, kD.lon);
    EXPECT_FALSE(p().track.preview);
    EXPECT_EQ(track_key(committed()), routed);

    p().undo();
    clickAll({kC});
    EXPECT_EQ(track_key(committed()), routed);
}

TEST_F(PlannerTest, MinTimeRoutesOnlyAfterTAndThenByRidingTime) {
    p().setMode(RoutingMode::MinTime);
    clickAll({kA, kC});
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(texts.back(), "min. time needs travel times: press T to prepare least time routing");

    texts.clear();
    p().prepareLeastTime();
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.front(), "preapring least time routing ...");
    EXPECT_EQ(texts.back(), "[0 .. 4], min. time; 'z' undo, 'y' redo, 'del' delete");
    EXPECT_EQ(p().mode, RoutingMode::MinTime);
    // the kept click is still the start
    p().click(kC.lat, kC.lon);
    ASSERT_EQ(committed().point(0), crossroadAt(kA));
    ASSERT_EQ(committed().lastPoint(), crossroadAt(kC));

    const PowerPhysics physics = PowerModel(p().powerModel.params()).physics();
    const auto shortest = session->router.pairRoute(crossroadAt(kA), crossroadAt(kC), 4, 0);
    ASSERT_TRUE(shortest);
    EXPECT_LE(route_travel_time(committed().links(), physics), route_travel_time(shortest->links(), physics) + 1e-3);
    EXPECT_GE(committed().length(), shortest->length() - 1e-4f);

    // a new database weighs lengths again: min. time asks for T once more
    ASSERT_TRUE(session->load(QString(MONTAVIO_DATA) + "/demo/andorra.mvo").opened);
    EXPECT_FALSE(p().leastTimeReady);
}

TEST_F(PlannerTest, AnchorDragReroutesThroughTheCrossroadNearestThePosition) {
    clickAll({kA, kB, kC});
    const std::uint64_t before = track_key(committed());
    KOO *b = crossroadAt(kB);
    ASSERT_EQ(p().anchors(), (std::vector<KOO *>{crossroadAt(kA), b, crossroadAt(kC)}));
    ASSERT_TRUE(p().beginDrag(b->lat, b->lon, 0.02));
    EXPECT_TRUE(p().following);
    p().previewAt(kD.lat, kD.lon);
    ASSERT_TRUE(p().track.preview);
    EXPECT_EQ(track_key(committed()), before); // a preview only
    p().acceptPreview();
    EXPECT_FALSE(p().following);
    EXPECT_EQ(committed().point(0), crossroadAt(kA));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC));
    EXPECT_TRUE(passes(committed(), crossroadAt(kD)));
    EXPECT_FALSE(passes(committed(), b));
    EXPECT_EQ(p().anchors(), (std::vector<KOO *>{crossroadAt(kA), crossroadAt(kD), crossroadAt(kC)}));
    p().undo();
    EXPECT_EQ(track_key(committed()), before);
}

TEST_F(PlannerTest, AnchorTogglesAndCoursePointsAreUndoSteps) {
    clickAll({kA, kB, kC});
    KOO *a = crossroadAt(kA), *b = crossroadAt(kB), *c = crossroadAt(kC);
    const auto mark = [&](const KOO *k) {
        for (const TrackNode &n : committed().nodes)
            if (n.point == k)
                return int(n.anchor);
        return -1;
    };
    const auto clickJunction = [&](KOO *k) { p().click(k->lat, k->lon, false, p().junctionAt(k->lat, k->lon, 0.01, 0.015)); };
    clickJunction(b);
    ASSERT_EQ(p().anchors(), (std::vector<KOO *>{a, c}));
    p().undo();
    EXPECT_EQ(p().anchors(), (std::vector<KOO *>{a, b, c}));
    p().redo();
    EXPECT_EQ(p().anchors(), (std::vector<KOO *>{a, c}));

    // P, then clicks on the junction: an anchor again, then a course point, which a drag's
    // press alone keeps
    p().armCoursePoint();
    std::vector<std::pair<int, double>> chosen;
    QObject::connect(&p(), &Planner::coursePointChosen, [&](int n, double km) { chosen.emplace_back(n, km); });
    clickJunction(b);
    EXPECT_EQ(mark(b), 1);
    clickJunction(b);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_GT(chosen[0].first, 10);
    EXPECT_EQ(mark(b), chosen[0].first);
    ASSERT_TRUE(p().beginDrag(b->lat, b->lon, 0.02));
    p().endFollowing();
    EXPECT_EQ(mark(b), chosen[0].first);
    // a drag taken moves the point; undo brings the course point back
    ASSERT_TRUE(p().beginDrag(b->lat, b->lon, 0.02));
    p().previewAt(kD.lat, kD.lon);
    p().acceptPreview();
    ASSERT_EQ(mark(b), -1);
    p().undo();
    EXPECT_EQ(mark(b), chosen[0].first);
}

TEST_F(PlannerTest, StrongClickLeavesTheTrackWholeUntilAResultIsTaken) {
    // a tour whose last part runs on streets of type 4, then the window narrowed to 0..3
    const Pos p1{42.52508, 1.52854}, p2{42.51108, 1.52128}, p4{42.52812, 1.54054};
    clickAll({p1, p2});
    p().setTypeOrMax(3);
    Track trimmed = committed();
    ASSERT_TRUE(trimmed.trimTail(0, 3));
    ASSERT_LT(trimmed.nodeCount(), committed().nodeCount()) << "the fixture needs a tail outside the window";
    const std::uint64_t whole = track_key(committed());

    p().setMode(RoutingMode::StrongS);
    p().click(p4.lat, p4.lon);
    ASSERT_TRUE(p().waitStrong(600000));
    EXPECT_EQ(track_key(committed()), whole);
    if (p().STRONGstate == 2) {
        // the shown result goes on from the trimmed track
        ASSERT_TRUE(p().track.preview);
        EXPECT_EQ(p().track.preview->point(trimmed.nodeCount() - 1), trimmed.lastPoint());
        p().enter();
        EXPECT_NE(track_key(committed()), whole);
        p().undo();
        EXPECT_EQ(track_key(committed()), whole);
    } else {
        EXPECT_EQ(p().track.origin(), committed().lastPoint());
    }
}

TEST_F(PlannerTest, BeelineJoinsTheNetworkWhileARecordingEndsOffIt) {
    clickAll({kA, kB});
    const Pos field{42.5200, 1.5600};
    p().click(field.lat, field.lon, true);
    KOO *end = committed().lastPoint();
    ASSERT_NE(end, crossroadAt(kB));
    EXPECT_DOUBLE_EQ(end->lat, field.lat);
    EXPECT_DOUBLE_EQ(end->lon, field.lon);
    EXPECT_TRUE(p().edited);
    // the straight line is a way now: the next click routes on from its end
    p().click(kC.lat, kC.lon);
    EXPECT_TRUE(passes(committed(), end));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC));

    // a recorded ride's end is no crossroad: a click says so and changes nothing
    const std::vector<double> lat{42.52, 42.53}, lon{1.56, 1.57};
    const std::vector<float> h{1500, 1550}, d{0, 1.4f};
    p().replaceTrack(Track::fromCoordinates(lat, lon, h, d), true);
    const std::uint64_t recording = track_key(committed());
    p().click(kC.lat, kC.lon);
    EXPECT_EQ(track_key(committed()), recording);
    EXPECT_EQ(texts.back(), "The track ends off the road network: ctrl+click draws a straight line from its end.");
    p().click(kC.lat, kC.lon, true);
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC));
    p().undo();
    p().undo();
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC)); // the planned track before the recording
}

TEST_F(PlannerTest, StrongResultIsPagedAndAccepted) {
    p().setMode(RoutingMode::StrongS);
    clickAll({kA, kC});
    EXPECT_EQ(p().STRONGstate, 1);
    p().undo(); // waits for the calculation
    EXPECT_EQ(texts.back(), "STRONG calculation still running. ESC to quit.");
    ASSERT_TRUE(p().waitStrong(600000));
    ASSERT_EQ(p().STRONGstate, 2) << texts.back().toStdString();
    const int n = p().STRONGcount;
    ASSERT_GT(n, 1);
    const auto selectText = [&] {
        return QString("STRONG %1/%2, select with page up/down, ENTER to accept, 'm' to select any crossroad as "
                       "end point")
            .arg(p().selectedIndex + 1)
            .arg(n);
    };
    EXPECT_EQ(texts.back(), selectText());
    const int32_t shownFirst = p().selectedIndex;
    p().pageStrongResult(-1);
    ASSERT_TRUE(p().track.preview);
    ASSERT_TRUE(p().STRONGresults->results[size_t(p().selectedIndex)]);
    const Track chosen = *p().STRONGresults->results[size_t(p().selectedIndex)];
    EXPECT_LT(p().selectedIndex, shownFirst);
    EXPECT_EQ(texts.back(), selectText());

    p().enter();
    EXPECT_EQ(p().STRONGstate, 0);
    EXPECT_FALSE(p().track.preview);
    EXPECT_EQ(track_key(committed()), track_key(chosen));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC));
    p().undo();
    EXPECT_TRUE(committed().empty());
}

TEST_F(PlannerTest, StrongMTakesTheSteepestResultEvenAfterAModeChange) {
    p().setMode(RoutingMode::StrongM);
    clickAll({kA, kC});
    ASSERT_EQ(p().STRONGstate, 1);
    p().setMode(RoutingMode::Short); // the mode the run was started in decides
    std::optional<Track> steepest;
    // the results as the ended run shows them, before they are taken and released
    QObject::connect(&p(), &Planner::previewChanged, [&] {
        if (!steepest && !p().strongCalc && p().STRONGresults && p().STRONGresults->any())
            steepest = p().STRONGresults->results[size_t(strong_steepest_result(*p().STRONGresults))];
    });
    ASSERT_TRUE(p().waitStrong(600000));
    EXPECT_EQ(p().STRONGstate, 0);
    ASSERT_TRUE(steepest);
    EXPECT_EQ(track_key(committed()), track_key(*steepest));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kC));
    EXPECT_EQ(p().mode, RoutingMode::Short);
    // the next click routes on in the mode now chosen
    p().click(kD.lat, kD.lon);
    EXPECT_EQ(committed().lastPoint(), crossroadAt(kD));
}

TEST_F(PlannerTest, SalesmanRidesEveryCustomerBetweenTheClickedEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<town::Street> streets = town::streets(session->network, town::kSpots);
    std::set<std::pair<const KOO *, const KOO *>> pieces;
    for (const town::Street &s : streets) {
        ASSERT_TRUE(s.link);
        answers.files << dir.filePath(QString("street%1.mvt").arg(answers.files.size()));
        ASSERT_TRUE(write_mvt(Track::fromLinks({s.link}), answers.files.back()));
        pieces.insert({s.from, s.link->to});
    }
    const Pos start{42.5120, 1.5180}, end{42.5030, 1.5300};
    p().setMode(RoutingMode::Saleman);
    p().click(start.lat, start.lon);

    // a cancelled chooser leaves the track and its end as they were
    const QStringList files = answers.files;
    answers.files.clear();
    p().click(end.lat, end.lon);
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(p().track.origin(), crossroadAt(start));

    answers.files = files;
    p().click(end.lat, end.lon);
    ASSERT_FALSE(committed().empty()) << texts.back().toStdString();
    EXPECT_EQ(committed().point(0), crossroadAt(start));
    EXPECT_EQ(committed().lastPoint(), crossroadAt(end));
    for (const Neighbour *l : committed().links())
        if (l)
            pieces.erase({l->reverse->to, l->to});
    EXPECT_TRUE(pieces.empty()) << pieces.size() << " customers not ridden in their direction";
    EXPECT_TRUE(answers.messages.empty());

    // a customer file of another network is named in the error, and the track stays
    const std::uint64_t before = track_key(committed());
    answers.files = QStringList{dir.filePath("missing.mvt")};
    p().enter();
    EXPECT_EQ(track_key(committed()), before);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].second, dir.filePath("missing.mvt") + " could not be loaded into current data set.\n");
}

TEST_F(PlannerTest, ClickWithoutNetworkSaysWhy) {
    PlanningSession empty(session->settings, QString());
    QStringList emptyTexts;
    QObject::connect(&empty.planner, &Planner::status, [&](const QString &t) { emptyTexts << t; });
    empty.planner.click(kA.lat, kA.lon);
    ASSERT_FALSE(emptyTexts.isEmpty());
    EXPECT_EQ(emptyTexts.back(), "No road network to route on: load a database (Data > load mvo) or import an "
                                 "extract (Data > read osm).");
    EXPECT_TRUE(empty.planner.track.committed.empty());
}

} // namespace
