#include "build_fixtures.h"
#include "../elevation/tile_fixtures.h"
#include "elevation/height_server.h"
#include "network/link_building.h"
#include "network/osm.h"
#include "network_check.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kSpd = 1200, kLa = 10, kLo = 10;

// One SRTM3 tile with east-west bands of terrain that varies only from west to east, so a
// road along a band's centre row has nothing across it (cross value 0).
enum Band { kLinear = 200, kHill = 500, kBowl = 800, kGorge = 1075 };

uint16_t terrain(int row, int col) {
    if (row < 350) // climbs 1 m per sample eastwards
        return uint16_t(100 + col);
    if (row < 650) { // a 30 m hill about 2 km wide around column 600
        const double t = std::abs(col - 600) / 11.0;
        return uint16_t(std::lround(500 + (t < 1 ? 30 * (0.5 + 0.5 * std::cos(3.141592653589793 * t)) : 0)));
    }
    if (row < 950) // a parabola with its bottom at column 500
        return uint16_t(std::min(60000, (col - 500) * (col - 500)));
    // plateaus at 400 m (west) and 420 m (east) with a gorge at 300 m between
    return col < 600 ? 400 : col < 620 ? 300 : 420;
}

class LinkTerrain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeTile(dir.path(), kLa, kLo, kSpd, terrain));
        heights.setSource(HeightResolution::SRTM3, dir.path());
    }
    static double lat(Band band) { return sampleLat(kLa, kSpd, int(band)); }
    static double lon(double col) { return (kLo * kSpd + col) / kSpd; }
    KOO *at(int64_t id, Band band, double col) { return RawBuilder{db}.node(id, lat(band), lon(col)); }

    QTemporaryDir dir;
    HeightServer heights;
    OSM db;
};

TEST(LinkBuildParams, FollowTheResolutionFactor) {
    struct Row {
        int a;
        double tolerance;
        int iterations;
    };
    // 3 x 0.6 / 0.01 is just below 180 in double precision
    for (const Row &r : {Row{3, 0.15, 179}, Row{2, 0.1, 120}, Row{1, 0.05, 60}, Row{0, 0.0, 0}}) {
        const LinkBuildParams p = network_link_params(r.a);
        EXPECT_NEAR(p.tolerance, r.tolerance, 1e-12) << r.a;
        EXPECT_EQ(p.iterations, r.iterations) << r.a;
        EXPECT_EQ(p.crossZone, 0.5);
        EXPECT_EQ(p.crossLimit, 2.0);
    }
    EXPECT_EQ(polyline_link_params(true).crossLimit, 1e9);
    EXPECT_EQ(polyline_link_params(false).tolerance, 0.15);
}

TEST_F(LinkTerrain, EvenClimbKeepsItsEndsAndCrossroadsStayOnTheGround) {
    // a 4 km road east with a crossroad in the middle and a side road north from it
    RawBuilder b{db};
    at(1, kLinear, 300);
    KOO *mid = at(4, kLinear, 322);
    at(3, kLinear, 344);
    b.node(5, lat(kLinear) + 0.01, lon(322));
    b.way(10, 2, {1, 4, 3});
    b.way(11, 4, {4, 5});
    build_links_and_heights(db, heights, 3);
    ASSERT_EQ(network_violation(db), "");

    const float hMid = float(heights.heightAt(mid->lon, mid->lat));
    int links = 0;
    db.forEachLink([&](KOO *from, Neighbour *n) {
        ++links;
        EXPECT_EQ(n->sampleCount, 2) << from->id() << "->" << n->to->id();
        if (from == mid) {
            EXPECT_NEAR(n->startHeight(), hMid, 1e-3); // never lowered on a plane
        }
    });
    EXPECT_EQ(links, 6);
    Neighbour *east = link_between(db.find_node(1), mid);
    ASSERT_TRUE(east);
    EXPECT_NEAR(east->ascent, 22.0, 0.05);
    EXPECT_NEAR(east->reverse->ascent, 0.0, 1e-3);
    EXPECT_FLOAT_EQ(east->samples[1].dist, east->length);
}

TEST_F(LinkTerrain, HillInTheMiddleKeepsItsSummit) {
    at(1, kHill, 589);
    at(2, kHill, 611);
    RawBuilder{db}.way(10, 3, {1, 2});
    build_links_and_heights(db, heights, 3);
    Neighbour *n = link_between(db.find_node(1), db.find_node(2));
    ASSERT_TRUE(n);
    ASSERT_GE(n->sampleCount, 3);
    const HeightSample *top =
        std::max_element(n->samples, n->samples + n->sampleCount,
                         [](const HeightSample &a, const HeightSample &b) { return a.height < b.height; });
    EXPECT_NEAR(top->height, 530.0, 0.5);
    EXPECT_NEAR(top->dist, n->length / 2, 0.05);
    EXPECT_NEAR(n->ascent, 30.0, 0.5);
    EXPECT_NEAR(n->reverse->ascent, 30.0, 0.5);
}

TEST_F(LinkTerrain, ShortLinkIsSampledEveryThirdOfItsLength) {
    // 25 m on a convex slope, a = 0: no smoothing, no tolerance; 4 dense samples, of which
    // the one below the chord stays and the one just before the end never does.
    at(1, kBowl, 480);
    RawBuilder{db}.nodeEast(2, lat(kBowl), lon(480), 0.025);
    RawBuilder{db}.way(10, 4, {1, 2});
    build_links_and_heights(db, heights, 0);
    Neighbour *n = link_between(db.find_node(1), db.find_node(2));
    ASSERT_TRUE(n);
    ASSERT_EQ(n->sampleCount, 3);
    EXPECT_NEAR(n->samples[1].dist, n->length / 3, 1e-6);
    EXPECT_NEAR(n->length, 0.025, 1e-5);
}

TEST_F(LinkTerrain, BridgeRunsStraightBetweenTheRoadsItJoins) {
    RawBuilder b{db};
    at(1, kGorge, 560);
    at(2, kGorge, 590);
    at(3, kGorge, 630);
    at(4, kGorge, 660);
    b.way(10, 4, {1, 2});
    b.way(11, 4, {2, 3})->bridge = 1;
    b.way(12, 4, {3, 4});
    // a footbridge that touches no road: its ends take the terrain's height
    at(5, kGorge, 580);
    at(6, kGorge, 640);
    b.way(13, 9, {5, 6})->bridge = 1;
    build_links_and_heights(db, heights, 3);
    ASSERT_EQ(network_violation(db), "");
    Neighbour *bridge = link_between(db.find_node(2), db.find_node(3));
    ASSERT_TRUE(bridge);
    ASSERT_EQ(bridge->sampleCount, 2);
    EXPECT_NEAR(bridge->samples[0].height, 400.0, 0.01);
    EXPECT_NEAR(bridge->samples[1].height, 420.0, 0.01);
    EXPECT_FLOAT_EQ(bridge->samples[0].dist, 0.0f);
    EXPECT_FLOAT_EQ(bridge->samples[1].dist, bridge->length);
    EXPECT_NEAR(bridge->ascent, 20.0f, 0.01);
    EXPECT_EQ(bridge->reverse->ascent, 0.0f);
    Neighbour *alone = link_between(db.find_node(6), db.find_node(5));
    ASSERT_TRUE(alone && alone->sampleCount == 2);
    EXPECT_NEAR(alone->samples[0].height, 400.0, 0.01);
    EXPECT_NEAR(alone->samples[1].height, 420.0, 0.01);
    EXPECT_NEAR(alone->ascent, 0.0, 0.01); // runs downhill
}

TEST(LinkBuilding, OutsideEveryTileProfilesAreFlat) {
    QTemporaryDir empty;
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, empty.path());
    OSM db;
    RawBuilder b{db};
    // a loop with one crossroad, and a road through it
    b.node(1, 42.5, 1.5);
    b.node(2, 42.51, 1.5);
    b.node(3, 42.51, 1.51);
    b.node(4, 42.49, 1.5);
    b.way(10, 4, {1, 2, 3, 1});
    b.way(11, 5, {4, 1});
    build_links_and_heights(db, heights, 3);
    ASSERT_EQ(network_violation(db), "");
    int links = 0;
    db.forEachLink([&](KOO *, Neighbour *n) {
        ++links;
        ASSERT_EQ(n->sampleCount, 2);
        EXPECT_EQ(n->samples[0].height, 0.0f);
        EXPECT_EQ(n->samples[1].height, 0.0f);
        EXPECT_EQ(n->ascent, 0.0f);
    });
    EXPECT_EQ(links, 3); // the loop once, its own reverse; the road in both directions
    Neighbour *loop = link_between(db.find_node(1), db.find_node(1));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->reverse, loop);
}

TEST_F(LinkTerrain, PolylineGetsTheProfileOfTheTerrain) {
    std::vector<double> lats, lons;
    for (int i = 0; i <= 4; ++i) {
        lats.push_back(lat(kHill));
        lons.push_back(lon(589 + 5.5 * i));
    }
    auto profile = profile_for_polyline(heights, lats.data(), lons.data(), int(lats.size()));
    ASSERT_TRUE(profile);
    const Neighbour *n = profile->forward;
    ASSERT_TRUE(n);
    EXPECT_EQ(n->pointCount, 5);
    EXPECT_NEAR(n->length, 2.0, 0.1);
    float top = 0;
    for (int i = 0; i < n->sampleCount; ++i)
        top = std::max(top, n->samples[i].height);
    EXPECT_NEAR(top, 530.0, 0.5);
    EXPECT_NEAR(n->ascent, 30.0, 0.5);
    EXPECT_FALSE(profile_for_polyline(heights, lats.data(), lons.data(), 1));
}

} // namespace
