// Climb search on small pictured networks (splitting, steepness, overlap rule, naming) and
// on the Andorra demo region.
#include "../elevation/tile_fixtures.h"
#include "../routing/networks.h"
#include "climbs/climb_analysis.h"
#include "climbs/climb_naming.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

ClimbSettings defaults() {
    ClimbSettings s;
    set_climb_defaults(s);
    return s;
}

// "AB" for a climb from crossroad A to crossroad B of a picture.
std::string ends(const testnet::Picture &pic, const ClimbResult &r) {
    return std::string{pic.name(r.startCrossroad()), pic.name(r.endCrossroad())};
}

std::multiset<std::string> climbs_of(testnet::Picture &pic, const ClimbSettings &s = defaults()) {
    std::multiset<std::string> out;
    for (const ClimbResult &r : analyse(pic.db, 0, 4, s, nullptr))
        out.insert(ends(pic, r));
    return out;
}

double links_length(const ClimbResult &r) {
    double sum = 0;
    for (const Neighbour *l : r.links)
        sum += l->length;
    return sum;
}

} // namespace

TEST(ClimbSearch, StraightClimbIsFoundOnceWithItsFigures) {
    testnet::Picture pic({"A--------------------B"}, {{'A', 0}, {'B', 150}});
    const auto results = analyse(pic.db, 0, 4, defaults(), nullptr);
    ASSERT_EQ(results.size(), 1u);
    const ClimbResult &r = results[0];
    EXPECT_EQ(ends(pic, r), "AB");
    const double L = pic.link('A', 'B')->length;
    EXPECT_NEAR(r.length, L, 1e-4);
    EXPECT_NEAR(r.ascent, 150, 1e-3);
    EXPECT_NEAR(r.P, 150.0 * 150.0 / (L * 1000), 1e-3);
    EXPECT_NEAR(r.track.length(), L, 1e-4);
    EXPECT_EQ(r.track.firstPoint(), pic.at['A']);
    EXPECT_EQ(r.track.lastPoint(), pic.at['B']);
    EXPECT_EQ(r.name, "none"); // no named way, no place
}

TEST(ClimbSearch, DescentOfATenthOfTheAscentSplitsTheClimb) {
    struct Case {
        float dip;
        std::multiset<std::string> expected;
    };
    // A rises 150 m to B, falls by `dip` to C and rises 150 m again to D.
    for (const Case &c : {Case{10, {"AD"}}, Case{30, {"AB", "CD"}}}) {
        testnet::Picture pic({"A--------------------B----C--------------------D"},
                             {{'A', 0}, {'B', 150}, {'C', 150 - c.dip}, {'D', 300 - c.dip}});
        EXPECT_EQ(climbs_of(pic), c.expected) << "dip " << c.dip;
    }
}

TEST(ClimbSearch, GradientsOf35PercentAndMoreNeverCount) {
    struct Case {
        int dashes;
        size_t climbs;
    };
    // 150 m over about 0.3 km (50 %) or 0.76 km (20 %).
    for (const Case &c : {Case{4, 0}, Case{10, 1}}) {
        testnet::Picture pic({"A" + std::string(size_t(c.dashes), '-') + "B"}, {{'A', 0}, {'B', 150}});
        const auto results = analyse(pic.db, 0, 4, defaults(), nullptr);
        EXPECT_EQ(results.size(), c.climbs) << c.dashes;
        for (const ClimbResult &r : results)
            EXPECT_LT(r.ascent / r.length / 1000, 0.35);
    }
}

TEST(ClimbSearch, FlatOrMissingHeightsAndEmptyNetworksGiveNothing) {
    testnet::Picture flat({"A--------------------B"});
    EXPECT_TRUE(analyse(flat.db, 0, 4, defaults(), nullptr).empty());
    OSM empty;
    EXPECT_TRUE(analyse(empty, 0, 4, defaults(), nullptr).empty());
}

TEST(ClimbSearch, OnlyTheWayTypeWindowIsWalked) {
    testnet::Picture pic({"A--------------------B"}, {{'A', 0}, {'B', 150}}, {{"AB", 7}});
    EXPECT_TRUE(analyse(pic.db, 0, 4, defaults(), nullptr).empty());
    EXPECT_EQ(analyse(pic.db, 0, 7, defaults(), nullptr).size(), 1u);
}

TEST(ClimbSearch, SmallAscentsStayBelowMinHm) {
    testnet::Picture pic({"A--------------------B"}, {{'A', 0}, {'B', 90}});
    EXPECT_TRUE(analyse(pic.db, 0, 4, defaults(), nullptr).empty());
    ClimbSettings s = defaults();
    s.minHm = 50;
    EXPECT_EQ(analyse(pic.db, 0, 4, s, nullptr).size(), 1u);
}

// Two roads up the same slope: A and B both climb to C, C climbs on to T.
TEST(ClimbSearch, OverlappingClimbsKeepTheBetterAndASeparateEnoughOther) {
    struct Case {
        const char *what;
        std::vector<std::string> picture;
        std::map<char, float> heights;
        std::multiset<std::string> expected;
    };
    const std::vector<Case> cases = {
        // A's road shares two thirds of its length with the better climb from B: dropped.
        {"mostly shared",
         {"A----------C--------------------T", //
          "           |",                      //
          "           |",                      //
          "           |",                      //
          "           B"},
         {{'A', 100}, {'C', 160}, {'B', 60}, {'T', 360}},
         {"BT"}},
        // A's road runs four fifths of its length apart: kept beside the better one.
        {"mostly separate",
         {"A------------------------------C--------T", //
          "                               |",          //
          "                               |",          //
          "                               |",          //
          "                               B"},
         {{'A', 0}, {'C', 200}, {'B', 100}, {'T', 300}},
         {"BT", "AT"}},
    };
    for (const Case &c : cases) {
        testnet::Picture pic(c.picture, c.heights);
        const auto results = analyse(pic.db, 0, 4, defaults(), nullptr);
        std::multiset<std::string> got;
        for (const ClimbResult &r : results)
            got.insert(ends(pic, r));
        EXPECT_EQ(got, c.expected) << c.what;
        // Best first: the climb from B is the better one in both cases.
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(ends(pic, results.back()), "BT") << c.what;
    }
}

TEST(ClimbSearch, ClimbStartingInsideALinkIsCutThere) {
    // A falls to a low point inside the way to B, then climbs 200 m: the climb starts at the
    // low point, 0.3 km into the link.
    testnet::Picture pic({"A--------------------B"});
    Neighbour *ab = pic.link('A', 'B');
    const int n = ab->sampleCount;
    ASSERT_GE(n, 21);
    for (int i = 0; i < n; ++i) {
        const float x = ab->samples[i].dist;
        ab->samples[i].height = x < 0.3f ? 50 - x / 0.3f * 50 : (x - 0.3f) / (ab->length - 0.3f) * 200;
    }
    const auto results = analyse(pic.db, 0, 4, defaults(), nullptr);
    ASSERT_EQ(results.size(), 1u);
    const ClimbResult &r = results[0];
    EXPECT_NEAR(r.bottomOffset, pic.link('A', 'B')->samples[4].dist, 1e-4); // the low sample
    EXPECT_NEAR(r.topCut, 0, 1e-6);
    EXPECT_NEAR(r.length, links_length(r) - r.bottomOffset - r.topCut, 1e-4);
    EXPECT_NEAR(r.track.length(), r.length, 1e-3);
    EXPECT_NEAR(r.track.profile.front().height, pic.link('A', 'B')->samples[4].height, 1e-3);
    EXPECT_EQ(r.track.lastPoint(), pic.at['B']);
}

TEST(ClimbStretch, BestStretchScoresAsTheSearch) {
    const ClimbSettings s = defaults();
    // 100 m up over 1 km, 5 m down, 100 m up over 1 km.
    const std::vector<float> d = {0, 1, 1.1f, 2.1f}, h = {0, 100, 95, 195};
    const StretchScore b = best_stretch(d, h, s);
    EXPECT_EQ(b.bottom, 0);
    EXPECT_EQ(b.top, 3);
    EXPECT_NEAR(b.ascent, 200, 1e-4);
    EXPECT_NEAR(b.descent, 5, 1e-4);
    EXPECT_NEAR(b.P, 200.0 * 200.0 / 2100, 1e-3);
}

TEST(ClimbNaming, PlaceWeights) {
    struct Case {
        double t, d, toTop, toBottom, hb, ht, hp, m;
        bool peak;
        double w1, w2, w3;
    };
    const Case cases[] = {
        // a village at the top: near, close to the top and at its height
        {0.1, 2, 0.1, 2, 100, 300, 300, 1, false, 0.95, 0.95, 0},
        // a town at the bottom
        {0, 2, 2, 0, 100, 300, 100, 1, false, 1, 0, 1},
        // a peak never counts as near the bottom
        {0, 2, 2, 0, 100, 300, 100, 1, true, 1, 0, 0},
        // far from the top and far below the climb: both factors negative give no weight
        {1, 2, 3, 1.5, 100, 300, -200, 1.2, false, 0.6, 0, 0},
        // no height difference (no height data): only the distance weight
        {0.5, 2, 0.5, 1.5, 0, 0, 0, 1, false, 0.75, 0, 0},
    };
    for (const Case &c : cases) {
        const PlaceWeights w = place_weights(c.t, c.d, c.toTop, c.toBottom, c.hb, c.ht, c.hp, c.m, c.peak);
        EXPECT_NEAR(w.w1, c.w1, 1e-9);
        EXPECT_NEAR(w.w2, c.w2, 1e-9);
        EXPECT_NEAR(w.w3, c.w3, 1e-9);
    }
}

namespace {
// A climb east from A (0 m) to B (200 m) on a way with the given name, with places near it
// and a height tile rising 10 m per 0.001 degree of longitude, like the climb.
struct NamedClimb {
    QTemporaryDir dir;
    testnet::Picture pic{{"A--------------------B"}, {{'A', 0}, {'B', 200}}};
    HeightServer heights;

    explicit NamedClimb(const std::string &wayName) {
        pic.link('A', 'B')->way->name = wayName;
        // The road runs along 47 N: the tiles on both sides of it, flat west of 11 E.
        for (int la : {46, 47}) {
            writeTile(dir.path(), la, 11, 1200,
                      [](int, int col) { return std::uint16_t(col * 10000 / 1200); });
            writeTile(dir.path(), la, 10, 1200, [](int, int) { return std::uint16_t(0); });
        }
        heights.setSource(HeightResolution::SRTM3, dir.path());
    }
    void place(int list, const char *name, double lat, double lon, float value = 0) {
        KOO *k = pic.db.add_program_node(lat, lon);
        pic.db.poiList(list).emplace(value, PoiEntry{k, value, name});
    }
    std::string name() {
        const auto results = analyse(pic.db, 0, 4, defaults(), &heights);
        return results.size() == 1 ? results[0].name : "(" + std::to_string(results.size()) + " climbs)";
    }
};
} // namespace

TEST(ClimbNaming, NamesFromStreetsAndPlaces) {
    {
        NamedClimb c("");
        EXPECT_EQ(c.name(), "none");
    }
    {
        NamedClimb c("Col Road");
        EXPECT_EQ(c.name(), "Col Road");
    }
    {
        NamedClimb c("Col Road");
        c.place(kListVillage, "Summit Village", 47.0004, 11.0205);
        EXPECT_EQ(c.name(), "Summit Village, Col Road");
        c.place(kListTown, "Valley Town", 46.9996, 10.9995);
        EXPECT_EQ(c.name(), "Summit Village (Valley Town), Col Road");
    }
    {
        // Halfway up and beside the road: no top place, but near enough for the bracket.
        NamedClimb c("Col Road");
        c.place(kListLocality, "Halfway", 47.0002, 11.010);
        EXPECT_EQ(c.name(), "Col Road [Halfway]");
    }
    {
        // A col at the top counts 1.2; a peak beside the top as well, by its score.
        NamedClimb c("");
        c.place(kListSaddle, "Coll Alt", 47.0003, 11.0200);
        EXPECT_EQ(c.name(), "Coll Alt");
    }
}

// ---------------------------------------------------------------- the demo region

namespace {
struct Andorra {
    OSM db;
    HeightServer heights;
    std::vector<ClimbResult> results;
    Andorra() {
        load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo");
        heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
        results = analyse(db, 0, 4, defaults(), &heights);
    }
};
const Andorra &andorra() {
    static const Andorra a;
    return a;
}
} // namespace

TEST(ClimbsOfAndorra, ScoresFollowTheFiguresAndTheRules) {
    const auto &res = andorra().results;
    ASSERT_GE(res.size(), 20u);
    const ClimbSettings s = defaults();
    for (size_t i = 0; i < res.size(); ++i) {
        const ClimbResult &r = res[i];
        SCOPED_TRACE(r.name);
        if (i > 0) {
            EXPECT_LE(res[i - 1].P, r.P); // ascending
        }
        EXPECT_NEAR(r.P, r.ascent * r.ascent / (r.length * 1000), 1e-3 * r.P); // P = A^2 / L
        EXPECT_LT(r.ascent / (r.length * 1000), 0.35);
        EXPECT_GT(r.ascent / (r.length * 1000), s.minGradient);
        EXPECT_LT(r.descent, r.ascent * s.maxDescentRatio);
        EXPECT_GT(r.ascent, s.minHm);
        // The length is that of its links less the parts outside the climb, and of its track.
        EXPECT_NEAR(r.length, links_length(r) - r.bottomOffset - r.topCut, 2e-3);
        EXPECT_NEAR(r.track.length(), r.length, 2e-3);
        // Consecutive links, and the track is the best stretch of its own profile.
        for (size_t k = 1; k < r.links.size(); ++k)
            EXPECT_EQ(r.links[k - 1]->to, r.links[k]->reverse->to);
        std::vector<float> d, h;
        for (const ProfilePoint &p : r.track.profile) {
            d.push_back(p.dist);
            h.push_back(p.height);
        }
        const StretchScore b = best_stretch(d, h, s);
        EXPECT_NEAR(b.P, r.P, 1e-2 * r.P);
        EXPECT_FALSE(r.name.empty());
    }
}

TEST(ClimbsOfAndorra, OverlapsStayBelowHalfOfEachClimb) {
    const auto &res = andorra().results;
    std::set<const Neighbour *> better;
    for (size_t i = res.size(); i-- > 0;) {
        const ClimbResult &r = res[i];
        double shared = 0;
        for (size_t k = 0; k < r.links.size(); ++k) {
            if (!better.count(r.links[k]))
                continue;
            double len = r.links[k]->length;
            if (k == 0)
                len -= r.bottomOffset;
            if (k + 1 == r.links.size())
                len -= r.topCut;
            shared += len;
        }
        EXPECT_LT(shared, 0.5 * r.length) << r.name;
        better.insert(r.links.begin(), r.links.end());
    }
}

TEST(ClimbsOfAndorra, WellKnownRoadClimbsAreFoundAndNamed) {
    const auto &res = andorra().results;
    // The ten best include the Arcalís road (CG-3), Col d'Ordino (CS-340) and the road to the
    // Port de Cabús (CG-4).
    std::vector<std::string> top;
    for (size_t i = res.size(); i-- > 0 && top.size() < 10;)
        top.push_back(res[i].name);
    for (const char *road : {"CG-3", "CS-340", "CG-4"}) {
        bool found = false;
        for (const std::string &n : top)
            found = found || n.find(road) != std::string::npos;
        EXPECT_TRUE(found) << road;
    }
    // The road up to the Port d'Envalira ends at the col and carries its name and the road's.
    const ClimbResult *envalira = nullptr;
    for (const ClimbResult &r : res) {
        const KOO *t = r.track.lastPoint();
        if (great_circle_km(t->lat, t->lon, 42.5400, 1.7200) < 0.3)
            envalira = &r;
    }
    ASSERT_NE(envalira, nullptr);
    EXPECT_EQ(envalira->name, "Port d'Envalira, CG-2");
    EXPECT_GT(envalira->topHeight, 2350);
}
