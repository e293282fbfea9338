/*
 * Checks the in-memory road network: node and way lookup, links between crossroads, height
 * profiles, entry lists, extent and grid. LineNet supplies a small ready network: it places nodes
 * on a way, files the way, joins its crossroads with link pairs, and only then computes the extent
 * and the grid that the searches use. Tests of finer rules start from a bare OSM and add just the
 * records they need. No test depends on another, since each that needs a store makes its own.
 */
#include "network/osm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// A straight way of plain points along a parallel, with crossroads at the given indices and
// one link pair between consecutive crossroads carrying a rising profile.
struct LineNet {
    OSM db;
    // Points into db, which keeps the record; do not free it here.
    Way *way = nullptr;

    // The crossroad indices must rise and lie below points. {0, 3, 5} gives the pairs 0-3 and 3-5;
    // fewer than two indices give a way without links.
    LineNet(int points, std::vector<int> crossroads, int8_t typ = 4, double lat = 47.0) {
        way = db.find_or_add_way(100);
        way->typ = typ;
        for (int i = 0; i < points; ++i) {
            KOO *k = db.find_or_add_node(1000 + i);
            k->lat = lat;
            k->lon = 11.0 + 0.001 * i;
            k->setState(1);
            way->points.push_back(k);
        }
        // Needs the points with their positions, so it follows the loop.
        way->computeBox();
        db.file_way(way);
        for (size_t c = 0; c + 1 < crossroads.size(); ++c)
            link(crossroads[c], crossroads[c + 1]);
        // The extent comes first because the grid is laid over it. Both must be redone when
        // something is added outside the old extent.
        db.compute_extent();
        db.rebuild_grid();
    }

    // Length in km over the segments a to b - 1, and 0 when a equals b. Profile distances come
    // from the same sum, so the last sample equals the link length exactly and tests may compare
    // the two with EXPECT_EQ.
    float along(int a, int b) const {
        float s = 0;
        for (int i = a; i < b; ++i)
            s += great_circle_km(way->points[i]->lat, way->points[i]->lon, way->points[i + 1]->lat,
                                 way->points[i + 1]->lon);
        return s;
    }

    // Requires a < b. Heights start at 100 and rise 10 per point, so a link over points 0 to 4
    // runs from 100 to 140.
    void link(int a, int b) {
        KOO *A = way->points[a], *B = way->points[b];
        const float len = along(a, b);
        Neighbour *f = db.add_neighbour(A, a, B, way, len, b - a + 1, 0);
        // The backward link starts at B but still carries the lower way index a. The point count b
        // - a + 1 includes both ends.
        Neighbour *r = db.add_neighbour(B, a, A, way, len, b - a + 1, 1);
        // One array serves both directions and is handed over to the links, so it is not deleted
        // here.
        auto *s = new HeightSample[b - a + 1];
        for (int i = 0; i <= b - a; ++i)
            s[i] = {100.0f + 10.0f * float(i), along(a, a + i)};
        OSM::set_samples(f, s, b - a + 1);
        OSM::set_samples(r, s, b - a + 1);
        f->reverse = r;
        r->reverse = f;
        // Going forward the way climbs at every step, 10 * 4 = 40 for points 0 to 4; going back it
        // only falls, hence 0.
        f->ascent = 10.0f * float(b - a);
        r->ascent = 0;
    }
};

// A node that never had a link has no list at all, which counts as 0.
int link_count(const KOO *k) {
    int c = 0;
    if (k->neighbours)
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            ++c;
    return c;
}

} // namespace

TEST(Geometry, DistancesAgreeWithKnownValues) {
    EXPECT_EQ(great_circle_km(47, 11, 47, 11), 0.0f);
    // One degree of arc on a sphere of radius 6371 km is 6371 * pi / 180 = 111.195 km. At 60
    // degrees north a degree of longitude shrinks by cos 60 = 0.5.
    EXPECT_NEAR(great_circle_km(0, 0, 1, 0), 111.195, 0.01);
    EXPECT_NEAR(great_circle_km(60, 0, 60, 1), 55.6, 0.1);
    EXPECT_EQ(flat_distance_km(10, 10, 10, 10), 0.0f);
    EXPECT_NEAR(flat_distance_km(0, 0, 1, 0), 111.13, 1e-3);
    EXPECT_NEAR(flat_distance_km(60, 0, 60, 1), 111.13 * 0.5, 1e-3);
    // points so close that the cosine rounds to 1 are distance 0, never NaN
    EXPECT_FALSE(std::isnan(great_circle_km(47, 11, 47, 11 + 1e-12)));
}

TEST(Geometry, BoxTests) {
    // window inside box, box inside window, touching edges, disjoint
    EXPECT_TRUE(box_touches_window(0, 10, 0, 10, 2, 3, 2, 3));
    EXPECT_TRUE(box_touches_window(2, 3, 2, 3, 0, 10, 0, 10));
    // The two share only the corner (1, 1), and that counts as touching. The next two cases leave
    // a gap of 0.5 on one axis each, which is enough to separate them.
    EXPECT_TRUE(box_touches_window(0, 1, 0, 1, 1, 2, 1, 2));
    EXPECT_FALSE(box_touches_window(0, 1, 0, 1, 1.5, 2, 0, 1));
    EXPECT_FALSE(box_touches_window(0, 1, 0, 1, 0, 1, 1.5, 2));
    EXPECT_TRUE(point_inside_window(0.5, 0.5, 0, 1, 0, 1));
    EXPECT_FALSE(point_inside_window(1, 0.5, 0, 1, 0, 1)); // strict
}

TEST(Geometry, BendMeasure) {
    std::vector<KOO> k(5);
    // Moves a point in place. The pointers in p stay valid because k keeps its size.
    auto at = [&](int i, double lat, double lon) {
        k[i].lat = lat;
        k[i].lon = lon;
    };
    std::vector<KOO *> p;
    for (auto &x : k)
        p.push_back(&x);
    at(0, 0, 0), at(1, 0, 1), at(2, 0, 2);
    EXPECT_NEAR(bend_measure(p.data(), 3), 0.0, 1e-12);
    // Two points have no corner between them, so there is nothing to measure.
    EXPECT_EQ(bend_measure(p.data(), 2), 0.0);
    at(2, 1, 1); // one right angle: (pi/2)^2 / pi^2
    EXPECT_NEAR(bend_measure(p.data(), 3), 0.25, 1e-9);
    at(3, 1, 2); // left then right: two separate runs of a quarter turn
    // Turns of opposite sense are squared apart: 0.25 + 0.25 = 0.5. Had they been added first,
    // they would cancel to 0.
    EXPECT_NEAR(bend_measure(p.data(), 4), 0.5, 1e-9);
    at(3, 1, 0); // two left turns in the same sense add up before squaring: (pi)^2/pi^2
    EXPECT_NEAR(bend_measure(p.data(), 4), 1.0, 1e-9);
}

TEST(NodeStore, FindsManyIdsIncludingNegativeAndHuge) {
    OSM db;
    // The fixed seed makes every run use the same ids.
    std::mt19937_64 rng(7);
    std::vector<int64_t> ids;
    for (int i = 0; i < 50000; ++i)
        ids.push_back(int64_t(rng() % 20000000000ull) - 1000);
    ids.push_back(-5);
    // The state is packed into the same word, so an id this large shows that the high bits
    // survive.
    ids.push_back((int64_t(1) << 54));
    for (int64_t id : ids)
        db.find_or_add_node(id);
    for (int64_t id : ids) {
        KOO *k = db.find_node(id);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->id(), id);
        // A node that was only added has state -1 and no position until both are set.
        EXPECT_EQ(k->state(), -1);
        EXPECT_FALSE(k->positionKnown());
    }
    // The random ids end below 20000000000 - 1000, so this one was never added.
    EXPECT_EQ(db.find_node(20000000001ll), nullptr);
    // Starts as true so that false afterwards proves the call wrote it.
    bool added = true;
    KOO *again = db.find_or_add_node(ids[3], &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(again, db.find_node(ids[3]));
    // state shares the word with the id and must not disturb it
    again->setState(100);
    EXPECT_EQ(again->id(), ids[3]);
    EXPECT_EQ(again->state(), 100);
}

// The way index grows from empty and drops the ways nothing files; the survivors of long
// probe runs (dense and clustered ids, negative ones) stay findable, and a gap left by a
// dropped way takes new ways again.
TEST(Ways, IndexFindsSurvivorsAfterDroppingUnfiledWays) {
    OSM db;
    std::mt19937_64 rng(11);
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < 3000; ++i)
        ids.push_back(i); // dense: neighbouring slots
    for (int i = 0; i < 3000; ++i)
        ids.push_back(int64_t(rng() % 40000000000ull) - 20000000000ll);
    ids.push_back(-1);
    ids.push_back((int64_t(1) << 62) + 5);
    std::vector<Way *> ways;
    std::vector<int64_t> wayIds; // the dropped ways are freed
    for (int64_t id : ids) {
        // Skipping repeated ids keeps ways and wayIds free of duplicates and aligned index by
        // index.
        if (db.find_way(id))
            continue;
        Way *w = db.find_or_add_way(id);
        ASSERT_EQ(w->id, id);
        ways.push_back(w);
        wayIds.push_back(id);
    }
    for (Way *w : ways)
        ASSERT_EQ(db.find_way(w->id), w);
    // every third way is filed and stays; the rest go
    for (size_t i = 0; i < ways.size(); i += 3) {
        ways[i]->typ = 4;
        db.file_way(ways[i]);
    }
    // From here on two of three pointers in ways dangle. The checks below take ids from wayIds and
    // use only the pointers of the ways that stayed.
    db.drop_unused_records();
    for (size_t i = 0; i < ways.size(); ++i) {
        const int64_t id = wayIds[i];
        if (i % 3 == 0)
            EXPECT_EQ(db.find_way(id), ways[i]) << id;
        else
            EXPECT_EQ(db.find_way(id), nullptr) << id;
    }
    // Indices 0, 3, 6 and so on stay, which is a third rounded up: 6002 ways leave 6004 / 3 =
    // 2001.
    EXPECT_EQ(db.wayCount(), (ways.size() + 2) / 3);
    Way *again = db.find_or_add_way(1); // dropped before
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(db.find_way(1), again);
    EXPECT_EQ(db.find_way(0), ways[0]);
}

TEST(Links, OnlyTheShorterLinkSurvivesPerDirection) {
    OSM db;
    Way *w = db.find_or_add_way(1);
    KOO *a = db.find_or_add_node(1), *b = db.find_or_add_node(2);
    // The way goes out and back, so a and b are joined twice: by the segment at index 0 and, seen
    // from a, backwards by the one at index 1.
    w->points = {a, b, a};
    ASSERT_NE(db.add_neighbour(a, 0, b, w, 2.0f, 2, 0), nullptr);
    EXPECT_EQ(db.add_neighbour(a, 1, b, w, 3.0f, 2, 1), nullptr); // longer: refused
    // Replaces the link of length 2 instead of joining it, so the count stays at 1. The weight
    // starts out equal to the length.
    Neighbour *shorter = db.add_neighbour(a, 1, b, w, 1.0f, 2, 1);
    ASSERT_NE(shorter, nullptr);
    EXPECT_EQ(link_count(a), 1);
    EXPECT_EQ(shorter->length, 1.0f);
    EXPECT_EQ(shorter->weight, 1.0f);
    EXPECT_EQ(shorter->firstIndex, 1);
    EXPECT_EQ(a->state(), 2);
    EXPECT_EQ(b->state(), 2);
    // b has a list although no link starts from it yet.
    ASSERT_NE(b->neighbours, nullptr);

    // a loop back to the same crossroad exists once; the second direction is refused
    Way *loop = db.find_or_add_way(2);
    ASSERT_NE(db.add_neighbour(a, 0, a, loop, 5.0f, 4, 0), nullptr);
    EXPECT_EQ(db.add_neighbour(a, 0, a, loop, 5.0f, 4, 1), nullptr);
    // The link to b and the loop.
    EXPECT_EQ(link_count(a), 2);
}

TEST(Links, RemovingAForwardCopyLeavesTheReverseConsistent) {
    LineNet net(5, {0, 4});
    KOO *a = net.way->points[0], *b = net.way->points[4];
    Neighbour *f = a->neighbours->head;
    Neighbour *r = f->reverse;
    ASSERT_EQ(r->reverse, f);
    // f must not be used after this. Its partner has to forget it too, or its reverse pointer
    // would dangle.
    net.db.remove_neighbour(a, f);
    EXPECT_EQ(link_count(a), 0);
    ASSERT_EQ(link_count(b), 1);
    EXPECT_EQ(b->neighbours->head->reverse, nullptr);
    EXPECT_NE(b->neighbours->head->samples, nullptr); // the profile lives on with the last copy
    net.db.remove_way_links(b, net.way);
    EXPECT_EQ(link_count(b), 0);
}

TEST(Ways, ChangeTypeAndDelete) {
    LineNet net(6, {0, 3, 5}, 4);
    OSM &db = net.db;
    // Type 15 is refused: the way keeps its type and its place in list 4.
    db.change_way_type(net.way, 15);
    EXPECT_EQ(net.way->typ, 4);
    EXPECT_EQ(db.wayList(4).size(), 1u);

    db.change_way_type(net.way, 7);
    EXPECT_EQ(net.way->typ, 7);
    EXPECT_TRUE(db.wayList(4).empty());
    ASSERT_EQ(db.wayList(7).size(), 1u);
    EXPECT_EQ(db.wayList(7).front().way, net.way);

    // Takes the links and the list entry away but keeps the record, marked with type 99, which is
    // why net.way may still be read below.
    db.delete_way(net.way);
    EXPECT_EQ(net.way->typ, 99);
    EXPECT_TRUE(db.wayList(7).empty());
    for (KOO *k : net.way->points)
        EXPECT_EQ(link_count(k), 0);
    EXPECT_EQ(db.find_way(100), net.way); // stays findable by id
}

TEST(Ways, ProgramMadeIdsCountDownFromMinusTwo) {
    OSM db;
    for (int i = 0; i < 3; ++i) {
        KOO *k = db.find_or_add_node(10 + i);
        k->lat = 47;
        k->lon = 11 + 0.01 * i;
    }
    db.find_or_add_way(5);
    // Id -1 is a placeholder for a new node. Adding the way renames it to the next free negative
    // id, and -1 can then be used again for the next chain.
    std::vector<KOO *> chain{db.find_node(10), db.find_or_add_node(-1), db.find_node(12)};
    chain[1]->lat = 47.001;
    chain[1]->lon = 11.01;
    HeightSample s[3] = {{500, 0}, {520, 0.7f}, {510, 1.5f}};
    Way *w = db.add_user_defined_way(chain, s, 3);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->id, -2);
    EXPECT_EQ(chain[1]->id(), -2);
    EXPECT_EQ(db.find_node(-2), chain[1]);
    EXPECT_EQ(db.find_node(-1), nullptr);
    EXPECT_EQ(w->typ, 4);
    // The entry goes into list 10 although the way itself has type 4.
    ASSERT_EQ(db.wayList(10).size(), 1u);
    EXPECT_EQ(db.wayList(10).front().name, "user defined");
    Neighbour *f = chain.front()->neighbours->head;
    ASSERT_NE(f, nullptr);
    // The length is the distance of the last profile sample. The ascent counts the climb from 500
    // to 520 and not the fall to 510.
    EXPECT_EQ(f->length, 1.5f);
    EXPECT_EQ(f->ascent, 20.0f);
    EXPECT_EQ(f->reverse->ascent, 10.0f); // max(0, 20 - (510 - 500))
    EXPECT_EQ(f->reverse->reverse, f);

    // the next program-made way and node continue downwards
    std::vector<KOO *> chain2{db.find_node(12), db.find_or_add_node(-1), db.find_node(11)};
    chain2[1]->lat = 47.002;
    chain2[1]->lon = 11.02;
    Way *w2 = db.add_user_defined_way(chain2, s, 3);
    EXPECT_EQ(w2->id, -3);
    EXPECT_EQ(chain2[1]->id(), -3);
    // Nodes and ways are looked up separately, so both could use -2 and then -3; the next node
    // gets -4.
    EXPECT_EQ(db.add_program_node(47, 11)->id(), -4);
}

TEST(Ways, NearestWayAndDistance) {
    LineNet net(5, {0, 4});
    int32_t seg = -1;
    double off = -1;
    // a point just north of the middle of segment 1
    const double d = OSM::distance_to_way(net.way, 47.00005, 11.0015, &seg, &off);
    // Segment 1 spans longitudes 11.001 to 11.002. The offset is measured from its start, hence
    // half its length. The distance is 0.00005 degrees of latitude, about 0.00556 km.
    EXPECT_EQ(seg, 1);
    EXPECT_NEAR(off, net.along(1, 2) / 2, 1e-3);
    EXPECT_NEAR(d, 0.00556, 2e-4);
    EXPECT_EQ(net.db.nearest_way(47.00005, 11.0015), net.way);
    // About 1.1 km to the north, the way is too far off to be picked.
    EXPECT_EQ(net.db.nearest_way(47.01, 11.0015), nullptr);
}

TEST(Crossroads, NearestRespectsTypeWindowAndRadius) {
    LineNet net(11, {0, 5, 10}, 8);
    OSM &db = net.db;
    // Goes in as the search radius in km and comes out as the distance found, so it is set again
    // before each search.
    float best = 1.0f;
    EXPECT_EQ(db.nearest_crossroad(47.0, 11.0049, 0, 4, best), nullptr); // typ 8 outside 0..4
    best = 1.0f;
    KOO *k = db.nearest_crossroad(47.0, 11.0049, 0, 10, best);
    EXPECT_EQ(k, net.way->points[5]);
    // 0.0001 degrees of longitude at 47 north, about 7.6 m.
    EXPECT_NEAR(best, flat_distance_km(47.0, 11.0049, 47.0, 11.005), 1e-6);
    best = 0.01f; // nothing within 10 m
    EXPECT_EQ(db.nearest_crossroad(47.1, 11.0, 0, 10, best), nullptr);
    // far away but inside the search rings
    best = 1000.0f;
    EXPECT_NE(db.nearest_crossroad(47.5, 11.0, 0, 10, best), nullptr);
    EXPECT_EQ(db.count_crossroads(), 3);
    // The middle crossroad links to both sides, the outer two to one side each.
    EXPECT_EQ(db.max_links_per_crossroad(), 2);
}

TEST(Crossroads, SplitLinkMakesTwoLinksWithSplitProfile) {
    LineNet net(5, {0, 4});
    OSM &db = net.db;
    KOO *a = net.way->points[0], *b = net.way->points[4];
    // Taken before the split, which replaces the link.
    const float total = a->neighbours->head->length;
    // between points 1 and 2: a new point is inserted
    ASSERT_TRUE(db.split_link_at(net.way, 47.0, 11.0015));
    ASSERT_EQ(net.way->pointCount(), 6);
    KOO *N = net.way->points[2];
    EXPECT_LT(N->id(), 0);
    EXPECT_EQ(link_count(N), 2);
    EXPECT_EQ(link_count(a), 1);
    EXPECT_EQ(link_count(b), 1);
    Neighbour *aN = a->neighbours->head, *bN = b->neighbours->head;
    EXPECT_EQ(aN->to, N);
    EXPECT_EQ(bN->to, N);
    EXPECT_NEAR(aN->length + bN->length, total, 1e-5);
    EXPECT_EQ(aN->firstIndex, 0);
    // Points 0, 1 and N. The other half has N and the three old points behind it, so N counts in
    // both: 3 + 4 = 7 for a way of 6 points.
    EXPECT_EQ(aN->pointCount, 3);
    EXPECT_EQ(bN->firstIndex, 2);
    EXPECT_EQ(bN->pointCount, 4);
    // the profile is cut at the new point, continuous in height
    EXPECT_EQ(aN->samples[aN->sampleCount - 1].dist, aN->length);
    // Halfway between 110 at point 1 and 120 at the old point 2.
    EXPECT_NEAR(aN->samples[aN->sampleCount - 1].height, 115.0f, 0.05f);
    EXPECT_EQ(bN->samples[0].dist, 0.0f);
    EXPECT_EQ(bN->samples[0].height, aN->samples[aN->sampleCount - 1].height);
    // The climb is divided as well: 15 up to N and 25 beyond it. bN runs back towards N, so its
    // reverse is the one that climbs.
    EXPECT_NEAR(aN->ascent + bN->reverse->ascent, 40.0f, 0.01f);
    // the point now is a crossroad: a second split there is refused
    EXPECT_FALSE(db.split_link_at(net.way, N->lat, N->lon));
}

// The steps build on each other: each rewrite starts from the values the one before left, so their
// order matters.
TEST(Metrics, AscentRewritesAreConsistent) {
    LineNet net(4, {0, 3});
    OSM &db = net.db;
    Neighbour *f = net.way->points[0]->neighbours->head, *r = f->reverse;
    EXPECT_EQ(f->ascent, 30.0f);
    db.invert_ascent();
    EXPECT_EQ(f->ascent, 0.0f);
    EXPECT_EQ(r->ascent, 30.0f);
    db.normalize_ascent();
    // Both directions get the mean, (0 + 30) / 2.
    EXPECT_EQ(f->ascent, 15.0f);
    EXPECT_EQ(r->ascent, 15.0f);
    EXPECT_EQ(f->length, f->samples[f->sampleCount - 1].dist);
    db.steepness_as_ascent();
    EXPECT_GT(f->ascent, 0.0f);
    EXPECT_EQ(r->ascent, 0.0f);
    // The profile was left alone by the rewrites, so the true ascent can be restored from it.
    db.recompute_ascent();
    EXPECT_EQ(f->ascent, 30.0f);
    EXPECT_EQ(r->ascent, 0.0f);
    const float len = f->length;
    db.swap_ascent_length();
    // The length now holds the ascent of 30, and the ascent holds the old length turned from km
    // into metres.
    EXPECT_EQ(f->length, 30.0f);
    EXPECT_FLOAT_EQ(f->ascent, len * 1000.0f + 0.00001f);
    db.bend_as_ascent();
    EXPECT_NEAR(f->ascent, 0.0f, 1e-9); // a straight way does not bend
    float factor = 2.0f;
    db.set_weights([](const Neighbour *n, void *ctx) { return n->length * *static_cast<float *>(ctx); }, &factor);
    // The length is still 30 from the swap, so the weight is 30 * 2.
    EXPECT_EQ(f->weight, 60.0f);
}

TEST(Entries, PoiListsKeepValueOrderWithTiesTogether) {
    OSM db;
    PoiList &peaks = db.poiList(kListPeak);
    const float values[] = {5, 9, 5, 1, 9};
    for (int i = 0; i < 5; ++i)
        peaks.emplace(values[i], PoiEntry{db.find_or_add_node(i), values[i], std::to_string(i)});
    std::vector<std::string> order;
    for (auto &[v, e] : peaks)
        order.push_back(e.name);
    // Highest value first: the two nines, the two fives, then 1. Equal values keep the order in
    // which they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "4", "0", "2", "3"}));
}

TEST(Extent, CoversWaysAndEntriesAndFeedsTheGrid) {
    LineNet net(3, {0, 2});
    OSM &db = net.db;
    KOO *hut = db.find_or_add_node(9);
    hut->lat = 46.5;
    hut->lon = 10.5;
    // The node lies on no way, so only this entry can draw the extent out to it.
    db.poiList(kListLocality).emplace(10.0f, PoiEntry{hut, 10.0f, "hut"});
    db.compute_extent();
    EXPECT_EQ(db.latMin, 46.5);
    EXPECT_EQ(db.lonMin, 10.5);
    EXPECT_EQ(db.latMax, 47.0);
    EXPECT_DOUBLE_EQ(db.lonMax, 11.002);
    // The extent has grown to the south and west, so the grid is laid anew before searching.
    db.rebuild_grid();
    float best = 5.0f;
    EXPECT_EQ(db.nearest_crossroad(47.0, 11.0, 0, 10, best), net.way->points[0]);
}
