/*
 * Runs the import steps that turn raw nodes, ways, points and relations into a road network with
 * labels, outlines and scored summits. A test or table case fills an empty OSM through RawBuilder,
 * calls the steps under test and then reads the results back from the same OSM, since the steps
 * change it in place. Order matters where one step feeds the next: way nodes are resolved before
 * unusable ways are dropped, and links are built before their flags are derived. Terrain heights
 * come from a tile written to a temporary folder, and only the summit test needs them.
 */
#include "build_fixtures.h"
#include "../elevation/tile_fixtures.h"
#include "elevation/height_server.h"
#include "network/link_building.h"
#include "network/network_building.h"
#include "network/osm.h"
#include "network_check.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Base point for the small maps. At this latitude 0.001 degrees is about 111 m north but only
// about 82 m east.
constexpr double kLat = 42.5, kLon = 1.5;

// Collects addresses of the entries stored in the OSM, in the order the list is iterated. Call it
// after the step under test, because a pointer to an entry that the step removes would dangle.
std::vector<const PoiEntry *> entries_of(OSM &db, int list) {
    std::vector<const PoiEntry *> out;
    for (const auto &kv : db.poiList(list))
        out.push_back(&kv.second);
    return out;
}

TEST(ResolveWayNodes, WayWithMissingNodeIsDroppedWhole) {
    OSM db;
    RawBuilder b{db};
    b.node(1, kLat, kLon);
    b.node(2, kLat + 0.001, kLon);
    b.node(3, kLat + 0.002, kLon + 0.001);
    Way *good = b.way(10, 4, {1, 2, 3});
    Way *broken = b.way(11, 4, {3, 2, 99}); // node 99 is not in the extract
    // An area gets the same treatment as a road: one unknown node id makes the whole way unusable,
    // even though its ring is closed.
    Way *area = b.way(12, 50, {1, 99, 1});

    db.loadState = 1; // not read yet: nothing happens
    resolve_way_nodes(db);
    EXPECT_EQ(broken->typ, 4);
    EXPECT_EQ(db.loadState, 1);

    // State 2 lets the resolving run, and the state ends at 3. Both unusable ways are then marked
    // with type 99, and only the good one stays in the list of type 4.
    db.loadState = 2;
    resolve_way_nodes(db);
    drop_unusable_ways(db);
    EXPECT_EQ(db.loadState, 3);
    EXPECT_EQ(broken->typ, 99);
    EXPECT_EQ(area->typ, 99);
    ASSERT_EQ(db.wayList(4).size(), 1u);
    EXPECT_EQ(db.wayList(4).front().way, good);
    // The bounds are held as float, so the double is narrowed before comparing. The highest node
    // is node 3, at 0.002 above the base.
    EXPECT_FLOAT_EQ(good->latMax, float(kLat + 0.002));
    EXPECT_FLOAT_EQ(good->lonMin, float(kLon));
}

// Two entries of one kind, `km` apart; a far restaurant spreads the cell grid to about 1 km.
struct ThinCase {
    const char *what;
    float kind;
    double km;
    std::string nameA, nameB;
    // The far restaurant is not counted here, so the whole list must hold one entry more than
    // this.
    size_t survivors; // of that kind
};

TEST(FinishEntries, ThinsCrowdedKinds) {
    const ThinCase cases[] = {
        {"trees 150 m apart", 35, 0.15, "", "", 1},
        {"trees 350 m apart", 35, 0.35, "", "", 2},
        {"parkings 20 m apart", 21, 0.02, "", "", 1},
        {"parkings 350 m apart", 21, 0.35, "", "", 2},
        {"bus stops 20 m apart", 22, 0.02, "", "", 1},
        {"unnamed buildings", 37, 0.0, "", "", 0},
        {"named buildings in one cell", 37, 0.0, "Casa A", "Borda B", 1},
        {"named buildings 350 m apart", 37, 0.35, "Casa A", "Borda B", 2},
        {"viewpoints are never thinned", 60, 0.0, "", "", 2},
    };
    // A fresh OSM for each row keeps entries of one case from thinning those of the next.
    for (const ThinCase &c : cases) {
        SCOPED_TRACE(c.what);
        OSM db;
        RawBuilder b{db};
        b.node(1, kLat, kLon);
        b.nodeEast(2, kLat, kLon, c.km);
        // About 1.1 km north and 1.15 km east of the base point, far enough to stay out of the
        // pair's way.
        b.node(3, kLat + 0.01, kLon + 0.014);
        b.poi(kListPoi, 1, c.kind, c.nameA);
        b.poi(kListPoi, 2, c.kind, c.nameB);
        b.poi(kListPoi, 3, 50, "Far");
        finish_entries(db);
        size_t left = 0;
        for (const PoiEntry *e : entries_of(db, kListPoi))
            left += e->value == c.kind ? 1 : 0;
        EXPECT_EQ(left, c.survivors);
        EXPECT_EQ(db.poiList(kListPoi).size(), c.survivors + 1);
    }
}

// Two neighbours 50 m apart, one name containing the other: the longer name is blanked but its
// entry stays, so four entries remain and one has an empty name.
TEST(FinishEntries, NestedNamesNearbyKeepOneLabel) {
    OSM db;
    RawBuilder b{db};
    b.node(1, kLat, kLon);
    b.nodeEast(2, kLat, kLon, 0.05);
    b.node(3, kLat + 0.01, kLon + 0.014);
    b.nodeEast(4, kLat + 0.01, kLon + 0.014, 0.05);
    b.poi(kListPoi, 1, 50, "Can Pep");
    b.poi(kListPoi, 2, 22, "Can Pep Nord");
    b.poi(kListPoi, 3, 50, "Borda");
    b.poi(kListPoi, 4, 42, "Cafe Sol"); // names not nested: both stay
    finish_entries(db);
    std::vector<std::string> names;
    for (const PoiEntry *e : entries_of(db, kListPoi))
        names.push_back(e->name);
    // Sorting makes the check independent of the list's own order; the blanked name comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"", "Borda", "Cafe Sol", "Can Pep"}));
}

TEST(FinishEntries, AreaWithPointOfInterestBecomesEntryAtItsCentroid) {
    OSM db;
    RawBuilder b{db};
    // a square building tagged as restaurant, closed; and a road elsewhere
    b.node(1, kLat, kLon);
    b.node(2, kLat, kLon + 0.001);
    b.node(3, kLat + 0.001, kLon + 0.001);
    b.node(4, kLat + 0.001, kLon);
    b.node(5, kLat + 0.01, kLon);
    b.node(6, kLat + 0.02, kLon);
    b.way(20, 50, {1, 2, 3, 4, 1}, "Borda Vella");
    // a second restaurant area whose every node is a road node: no entry
    b.node(7, kLat + 0.03, kLon);
    b.node(8, kLat + 0.03, kLon + 0.001);
    b.node(9, kLat + 0.031, kLon);
    b.way(21, 50, {7, 8, 9, 7}, "On the road");
    // Runs through nodes 7, 8 and 9, which makes all corners of the second area road nodes.
    b.way(30, 4, {5, 6, 7, 8, 9, 7});
    db.loadState = 2;
    resolve_way_nodes(db);
    drop_unusable_ways(db);
    finish_entries(db);

    const auto pois = entries_of(db, kListPoi);
    ASSERT_EQ(pois.size(), 1u);
    EXPECT_EQ(pois[0]->value, 50.0f);
    EXPECT_EQ(pois[0]->name, "Borda Vella");
    // the closing point counts again in the mean
    EXPECT_NEAR(pois[0]->node->lat, kLat + (0 + 0 + 0.001 + 0.001 + 0) / 5, 1e-9);
    EXPECT_NEAR(pois[0]->node->lon, kLon + (0 + 0.001 + 0.001 + 0 + 0) / 5, 1e-9);
    // The entry's own node has state 3, a node used by the road has 1, and a corner used only by
    // the area has -1.
    EXPECT_EQ(pois[0]->node->state(), 3);
    EXPECT_EQ(db.find_node(5)->state(), 1);
    EXPECT_EQ(db.find_node(2)->state(), -1);
}

// Covers two relation symbols: 4 marks a red route and 6 a bicycle route. The member id 404
// matches no way and must be skipped without harm. The bicycle relation has no name, so its way
// keeps "CG-4" with nothing appended.
TEST(ApplyRouteRelations, MarksMemberWaysAndAppendsTheRouteName) {
    OSM db;
    RawBuilder b{db};
    b.node(1, kLat, kLon);
    b.node(2, kLat + 0.001, kLon);
    Way *named = b.way(10, 8, {1, 2}, "Cami Vell");
    Way *unnamed = b.way(11, 8, {2, 1});
    Way *bike = b.way(12, 3, {1, 2}, "CG-4");
    Relation red;
    red.kind = Relation::Route;
    red.symbol = 4;
    red.name = "GR 11";
    red.memberIds = {10, 11, 404};
    Relation cycle;
    cycle.kind = Relation::Route;
    cycle.symbol = 6;
    cycle.memberIds = {12};
    db.relationList(kListRoute).push_back(red);
    db.relationList(kListRoute).push_back(cycle);
    apply_route_relations(db);

    EXPECT_EQ(named->routeRed, 1);
    EXPECT_EQ(named->name, "Cami Vell; GR 11");
    // The separator is added even when the way had no name before.
    EXPECT_EQ(unnamed->name, "; GR 11");
    EXPECT_EQ(db.wayList(8).back().name, "Cami Vell"); // the list keeps the old label
    EXPECT_EQ(bike->routeBicycle, 1);
    EXPECT_EQ(bike->routeRed, 0);
    EXPECT_EQ(bike->name, "CG-4");
}

// Way 10 runs 1-2-3 and way 11 runs 1-4-3, so the second is turned round to give 1-2-3-4-1. Way 12
// is closed already and becomes an outline itself. Way 13 finds no partner and the id 777 is
// unknown, so neither yields anything. With the ring of ways 14 and 15 that makes three outlines.
TEST(BuildAreaOutlines, JoinsOpenMembersIntoClosedRings) {
    OSM db;
    RawBuilder b{db};
    for (int i = 1; i <= 6; ++i)
        b.node(i, kLat + 0.001 * (i % 3), kLon + 0.001 * (i / 3));
    b.way(10, 98, {1, 2, 3});
    b.way(11, 98, {1, 4, 3}); // joins reversed
    Way *closedRaw = b.way(12, 98, {4, 5, 6, 4});
    b.way(13, 98, {5, 6}); // an open end: no ring
    b.way(14, 4, {2, 5});  // filed as a road already
    b.way(15, 98, {5, 2});
    b.way(16, 5, {5, 2});
    Relation forest;
    forest.kind = Relation::Forest;
    forest.memberIds = {10, 11, 12, 13, 777};
    Relation roadRing;
    roadRing.kind = Relation::Forest;
    roadRing.memberIds = {14, 15};
    Relation allRoads;
    allRoads.kind = Relation::Forest;
    allRoads.memberIds = {14, 16}; // closes, but every member is a road: no outline
    db.relationList(kListForest).push_back(forest);
    db.relationList(kListForest).push_back(roadRing);
    db.relationList(kListForest).push_back(allRoads);
    build_area_outlines(db, kListForest, 13);

    std::vector<const Way *> outlines;
    for (const WayEntry &e : db.wayList(13))
        outlines.push_back(e.way);
    ASSERT_EQ(outlines.size(), 3u);
    EXPECT_EQ(closedRaw->typ, 13);
    std::vector<int64_t> ring;
    const Way *joined = nullptr, *roadJoined = nullptr;
    for (const Way *w : outlines)
        if (w != closedRaw)
            (w->id == 10 ? joined : roadJoined) = w;
    ASSERT_TRUE(joined && roadJoined);
    for (const KOO *k : joined->points)
        ring.push_back(k->id());
    EXPECT_EQ(ring, (std::vector<int64_t>{1, 2, 3, 4, 1}));
    EXPECT_EQ(joined->typ, 13);
    EXPECT_EQ(roadJoined->id, 15); // the road member does not lend its id
    // The joined ring is a separate Way that shares id 10; the raw member keeps type 98.
    EXPECT_EQ(db.find_way(10)->typ, 98);
}

// A sign counts for a travel direction only if it is meant for that direction and stands near the
// end of the link in that direction. A forward stop 460 m along the 500 m link flags the copy from
// A to C. The same kind 40 m after A is at the start for forward travel and is meant for nobody
// going back, so it flags neither copy.
TEST(DeriveLinkFlags, TrafficSignsNearTheFarEndAndWayFlags) {
    // A (west) --- 500 m --- C (east); sign S 40 m from one end.
    struct Case {
        const char *what;
        bool nearEast; // sign 40 m before C, else 40 m after A
        float kind;
        uint8_t forward, backward;
    };
    const Case cases[] = {
        {"stop before the east end", true, 12, kStopAtEnd, 0},
        {"stop for backward travel before the west end", false, 13, 0, kStopAtEnd},
        {"backward stop before the east end applies to no copy", true, 13, 0, 0},
        {"forward stop near the start applies to no copy", false, 12, 0, 0},
        {"give way", true, 10, kGiveWayAtEnd, 0},
        {"signals for backward travel", false, 15, 0, kSignalsAtEnd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OSM db;
        RawBuilder b{db};
        KOO *a = b.node(1, kLat, kLon);
        b.nodeEast(2, kLat, kLon, c.nearEast ? 0.46 : 0.04);
        KOO *e = b.nodeEast(3, kLat, kLon, 0.5);
        b.nodeEast(4, kLat + 0.003, kLon, 0.5);
        Way *road = b.way(10, 4, {1, 2, 3});
        road->wayFlags = kOneWayAgainst | kBicycleAllowed;
        // Meets the first road at C and carries a different flag, which shows that flags stay with
        // the links of their own way.
        Way *side = b.way(11, 4, {3, 4});
        side->wayFlags = kAccessForbidden;
        b.poi(kListPoi, 2, c.kind);
        HeightServer flat;
        // The flags are stored on the links, so these must exist first. The height server has no
        // source set, as heights play no part here.
        build_links_and_heights(db, flat, 3);
        derive_link_flags(db);
        Neighbour *fwd = link_between(a, e), *bwd = link_between(e, a);
        ASSERT_TRUE(fwd && bwd);
        // Splits the flags in two, so that sign bits and bits taken from the way are checked
        // separately.
        const uint8_t signs = kGiveWayAtEnd | kStopAtEnd | kSignalsAtEnd;
        EXPECT_EQ(fwd->flags & signs, c.forward);
        EXPECT_EQ(bwd->flags & signs, c.backward);
        EXPECT_EQ(fwd->flags & ~signs, kBicycleAllowed); // one-way only against the way
        EXPECT_EQ(bwd->flags & ~signs, kBicycleAllowed | kOneWayAgainst);
        EXPECT_EQ(link_between(e, db.find_node(4))->flags, kAccessForbidden);
        EXPECT_EQ(network_violation(db), "");
        // crossroads stay pickable right after the import
        db.compute_extent();
        db.rebuild_grid();
        float radius = 1.0f;
        EXPECT_EQ(db.nearest_crossroad(kLat, kLon, 0, 10, radius), a);
    }
}

// A tile with a cone (peak at 2000 m) in its west half and a bowl in its east half.
class SummitTerrain : public ::testing::Test {
protected:
    // The tile has 1200 samples per degree, and row 600 lies halfway up it.
    static constexpr int kSpd = 1200, kLa = 10, kLo = 10;
    static constexpr int kConeRow = 600, kConeCol = 300, kBowlCol = 900;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeTile(dir.path(), kLa, kLo, kSpd, [](int r, int c) {
            // The cone falls 5 m per sample and would drop below zero beyond 400 samples, so it is
            // clamped before the conversion to an unsigned value. The bowl rises 2 m per sample
            // from 500 m at its centre.
            if (c < 600)
                return uint16_t(std::max(0.0, 2000 - 5 * std::hypot(r - kConeRow, c - kConeCol)));
            return uint16_t(500 + 2 * std::hypot(r - kConeRow, c - kBowlCol));
        }));
        heights.setSource(HeightResolution::SRTM3, dir.path());
        // Covers the cone's peak and the bottom of the bowl, a quarter and three quarters of the
        // way across the tile.
        heights.loadArea(10.2, 10.8, 10.1, 10.9);
    }
    // Declared before the height server, so it is destroyed after it and the folder outlives its
    // reader.
    QTemporaryDir dir;
    HeightServer heights;
};

TEST_F(SummitTerrain, ScoresRankThePeakAndGivePitsAndVoidsZero) {
    OSM db;
    RawBuilder b{db};
    b.node(1, sampleLat(kLa, kSpd, kConeRow), sampleLon(kLo, kSpd, kConeCol));
    b.node(2, sampleLat(kLa, kSpd, kConeRow), sampleLon(kLo, kSpd, kBowlCol));
    // 0.05 degrees is 60 rows from the peak, so the ground here is near 1700 m: high, but still on
    // a slope.
    b.node(3, sampleLat(kLa, kSpd, kConeRow) + 0.05, sampleLon(kLo, kSpd, kConeCol)); // on the flank
    b.node(4, 30.0, 30.0);                                                            // outside the grid
    // Added out of rank order, so the order checked below must come from the scores and not from
    // insertion.
    b.poi(kListPeak, 2, 0, "Pit");
    b.poi(kListPeak, 1, 0, "Cone");
    b.poi(kListPeak, 3, 0, "Shoulder");
    b.poi(kListPeak, 4, 0, "Nowhere");
    score_summits(db, heights);

    const auto peaks = entries_of(db, kListPeak);
    ASSERT_EQ(peaks.size(), 4u);
    EXPECT_EQ(peaks[0]->name, "Cone");
    EXPECT_GT(peaks[0]->value, 100.0f);
    EXPECT_GT(peaks[0]->value, 2 * peaks[1]->value);
    EXPECT_EQ(peaks[1]->name, "Shoulder");
    // The pit and the point without heights both score zero. Their order is left open, and the
    // name is printed to tell which one failed.
    for (int i : {2, 3})
        EXPECT_EQ(peaks[size_t(i)]->value, 0.0f) << peaks[size_t(i)]->name;

    const QString path = dir.filePath("pointssortiert.txt");
    ASSERT_TRUE(write_summit_list(db, path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5); // four lines and the empty rest
    char expected[128];
    std::snprintf(expected, sizeof expected, "%f - Cone - %f N %f E", double(peaks[0]->value),
                  peaks[0]->node->lat, peaks[0]->node->lon);
    EXPECT_EQ(lines[0].toStdString(), expected);
    EXPECT_TRUE(lines[3].startsWith("0.000000 - "));
    // A folder that does not exist must give a false result.
    EXPECT_FALSE(write_summit_list(db, dir.filePath("no/such/folder/list.txt")));
}

} // namespace
