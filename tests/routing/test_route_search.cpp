/*
 * Checks RouteSearch against paths drawn by hand and against costs from an independent Dijkstra,
 * on small pictures, random grids and the demo region. A search leaves its costs and arrivals in
 * label slots at the crossroads themselves, and traceback, bestCostFwd and bestCostBwd read them
 * from there, so results have to be read before the next search into the same slots. Forward trees
 * use the slots from 0 on, backward trees those from backwardBase. Without a penalty row the
 * search is node-based, with one it is edge-based and needs more slots.
 */
#include "routing/route_search.h"
#include "routing/routing_modes.h"

#include "network/mvo_file.h"

#include "networks.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include <unordered_map>

namespace {

using testnet::Picture;

// The route found between two named crossroads, "" when none.
std::string route(const Picture &p, RouteSearch &rs, char from, char to, CostSelector sel = CostSelector::Length,
                  int typeMin = 0, int typeMax = 4, bool markedOnly = false, const float *penalties = nullptr) {
    // An unknown name throws here instead of searching from a null crossroad.
    KOO *a = p.at.at(from), *b = p.at.at(to);
    // runSearch takes the upper type bound before the lower one, the other way round from this
    // helper.
    if (!rs.runSearch(a, b, int8_t(typeMax), int8_t(typeMin), 0, sel, markedOnly, penalties, false))
        return "";
    return p.path(rs.traceback(RouteSearch::label(a, 0), RouteSearch::label(b, 0)));
}

// A short way over a hill (B, C) and a long flat way round it.
const std::vector<std::string> kHill = {
    "A-B-C-D",
    "|     |",
    "|     |",
    "E-----F",
};

} // namespace

TEST(RouteSearch, PathsInSmallNetworks) {
    struct Case {
        const char *what;
        std::map<std::string, int> typs;
        CostSelector sel;
        int typeMin, typeMax;
        bool markedOnly;
        const char *expected;
    };
    // With AB at typ 6, the window 6..6 leaves that one link, which does not get to D. With AB and
    // AE both at typ 12, A has no usable link at all. The hill climbs at least from B at 50 to C
    // at 60, so Ascent takes the flat way although it is longer.
    const Case cases[] = {
        {"shortest", {}, CostSelector::Length, 0, 4, false, "ABCD"},
        {"fewest height metres", {}, CostSelector::Ascent, 0, 4, false, "AEFD"},
        {"way outside the type window", {{"AB", 6}}, CostSelector::Length, 0, 4, false, "AEFD"},
        {"only typ 6 ways", {{"AB", 6}}, CostSelector::Length, 6, 6, false, ""},
        {"drawn-only typ never used", {{"AB", 12}, {"AE", 12}}, CostSelector::Length, 0, 10, false, ""},
        {"marked routes only, none marked", {}, CostSelector::Length, 0, 4, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Picture p(kHill, {{'B', 50}, {'C', 60}}, c.typs);
        RouteSearch rs(&p.db);
        rs.ensureSlots(false);
        EXPECT_EQ(route(p, rs, 'A', 'D', c.sel, c.typeMin, c.typeMax, c.markedOnly), c.expected);
    }
    // marking the long way makes it the only one
    Picture p(kHill);
    // The mark sits on the way, not on one direction of it: DF is marked from D, yet the route
    // drives it from F to D.
    for (const char *w : {"AE", "EF", "DF"})
        p.link(w[0], w[1])->way->routeRed = 1;
    // No ensureSlots is needed for a search without penalties, as the constructor already provides
    // two slots per crossroad.
    RouteSearch rs(&p.db);
    EXPECT_EQ(route(p, rs, 'A', 'D', CostSelector::Length, 0, 4, true), "AEFD");
}

TEST(RouteSearch, TreesLabelsAndEdgeCases) {
    Picture p(kHill);
    RouteSearch rs(&p.db);
    rs.ensureSlots(false);
    KOO *a = p.at['A'], *d = p.at['D'];
    // start equal to target: found at once, no links
    EXPECT_TRUE(rs.runSearch(a, a, 4, 0, 0, CostSelector::Length, false, nullptr, false));
    EXPECT_TRUE(rs.traceback(RouteSearch::label(a, 0), RouteSearch::label(a, 0)).empty());
    // an open end settles everything and returns false; a traceback without a stop label
    // starts with the root's empty arrival
    EXPECT_FALSE(rs.runSearch(a, nullptr, 4, 0, 0, CostSelector::Length, false, nullptr, false));
    // All six crossroads A to F, the start included.
    EXPECT_EQ(rs.settledCount(), 6);
    const auto links = rs.traceback(nullptr, RouteSearch::label(d, 0));
    // The root's null entry plus AB, BC and CD.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links.front(), nullptr);
    EXPECT_EQ(p.path(links), "ABCD");
    EXPECT_NEAR(d->neighbours->bestCostFwd, p.link('A', 'B')->length * 3, 1e-5);
    // a backward tree in the second half leaves the forward tree intact
    EXPECT_FALSE(rs.runSearch(d, nullptr, 4, 0, rs.backwardBase(), CostSelector::Length, false, nullptr, true));
    EXPECT_EQ(p.path(rs.traceback(nullptr, RouteSearch::label(d, 0))), "ABCD");
    EXPECT_EQ(p.path(rs.traceback(nullptr, RouteSearch::label(a, rs.backwardBase()))), "DCBA");
    // a start that is no crossroad finds nothing
    KOO *shape = p.link('A', 'B')->way->points[1];
    EXPECT_FALSE(rs.runSearch(shape, d, 4, 0, 0, CostSelector::Length, false, nullptr, false));
    EXPECT_FALSE(rs.pairRoute(shape, d, 4, 0).has_value());
    const std::optional<Track> t = rs.pairRoute(a, d, 4, 0);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->lastPoint(), d);
    // No way here has typ 6, so the pair is cut off and the optional stays empty.
    EXPECT_FALSE(rs.pairRoute(a, d, 6, 6).has_value());
}

TEST(RouteSearch, DeadEndSpurIsNoTurningPoint) {
    // With penalties (edge-based slots) a U-turn at C would reach D over B without the
    // forbidden turn B->D; turning back over the arrival link is never considered.
    Picture p({"A-B-C",
               "  |  ",
               "  D  "});
    TrafficPenalties pen;
    // The ban is stored on the link being entered, B->D, and lists the arrival links it applies
    // to, here A->B. Arriving at B from C would not match it, which is what would make the detour
    // over the spur attractive.
    p.link('B', 'D')->bans = std::make_unique<std::vector<Neighbour *>>(1, p.link('A', 'B'));
    RouteSearch rs(&p.db);
    rs.ensureSlots(true);
    EXPECT_EQ(route(p, rs, 'A', 'D', CostSelector::Length, 0, 4, false, pen.row(0)), "ABD");
    // A ban is a price, not a wall: the route still takes the turn, and its cost is the penalty
    // plus the length driven.
    EXPECT_GT(p.at['D']->neighbours->bestCostFwd, pen.rows[0][TrafficPenalties::TurnForbidden]);
}

TEST(RouteSearch, SlotsGrowWithTrafficHintsAndNewCrossroads) {
    Picture p({"A-B-C",
               "  |  ",
               "  D  "});
    RouteSearch rs(&p.db);
    // One slot for the forward tree and one for the backward tree.
    EXPECT_EQ(rs.slotCount(), 2);
    rs.ensureSlots(false);
    EXPECT_EQ(rs.slotCount(), 2);
    rs.ensureSlots(true);
    // Edge-based labels are kept per link of a crossroad: B has three links, times two trees makes
    // 6.
    EXPECT_EQ(rs.slotCount(), 6);
    // Crossroads with a single link get the same number, so one backwardBase fits the whole
    // network.
    for (const auto &[c, k] : p.at)
        EXPECT_EQ(k->neighbours->searchSize, 6);
    // a beeline adds crossroads (and a fourth link at B) after the slots were sized
    auto far = make_free_point(46.99, 11.002);
    KOO *end = Track::beeline(p.db, p.at['B'], far.get(), nullptr).lastPoint();
    TrafficPenalties pen;
    // The search has to enlarge the slots itself, since nobody calls ensureSlots after the
    // beeline. B now has four links, and 4 * 2 gives 8.
    EXPECT_TRUE(rs.runSearch(p.at['A'], end, 4, 0, 0, CostSelector::Length, false, pen.row(0), false));
    EXPECT_EQ(rs.slotCount(), 8);
    // A node-based search still works on the larger slots.
    EXPECT_TRUE(rs.runSearch(p.at['A'], end, 4, 0, 0, CostSelector::Length, false, nullptr, false));
}

// Independent reference: textbook Dijkstra of Boost.Graph over the same directed links.
namespace {
// Maps the crossroads to vertices 0 to n - 1 and adds one weighted edge per directed link, so that
// ascent may differ between the two directions of a way. The crossroads passed in must include
// both ends of each link in the type window, because index[...] would give an absent one vertex 0.
struct Reference {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                       boost::property<boost::edge_weight_t, double>>;
    Graph g;
    std::unordered_map<const KOO *, int> index;

    Reference(const OSM &db, const std::vector<KOO *> &crossroads, CostSelector sel, int typeMin = 0,
              int typeMax = 4)
        : g(crossroads.size()) {
        for (size_t i = 0; i < crossroads.size(); ++i)
            index[crossroads[i]] = int(i);
        db.forEachLink([&](KOO *k, Neighbour *l) {
            // The same inclusive type window as the search under test; the two must be given equal
            // bounds or they see different networks.
            if (l->way && l->way->typ >= typeMin && l->way->typ <= typeMax)
                boost::add_edge(index[k], index[l->to], double(link_cost(l, sel)), g);
        });
    }
    // Gives the cost from s to each vertex. Boost leaves unreachable ones at the largest double,
    // hence the callers' test against 1e300.
    std::vector<double> from(const KOO *s) const {
        std::vector<double> d(boost::num_vertices(g));
        boost::dijkstra_shortest_paths(g, index.at(s), boost::distance_map(d.data()));
        return d;
    }
};
} // namespace

TEST(RouteSearch, AgreesWithBoostDijkstraOnRandomPairs) {
    testnet::Grid net(40, 7, 1);
    RouteSearch rs(&net.db);
    rs.ensureSlots(false);
    // The default penalties are replaced by zeros, so the edge-based search has to arrive at the
    // same costs as the node-based one.
    TrafficPenalties zero;
    for (auto &r : zero.rows)
        std::fill(std::begin(r), std::end(r), 0.0f);
    std::mt19937 rng(11);
    std::uniform_int_distribution<size_t> pick(0, net.crossroads.size() - 1);
    for (CostSelector sel : {CostSelector::Length, CostSelector::Ascent}) {
        const Reference ref(net.db, net.crossroads, sel);
        for (int i = 0; i < 150; ++i) {
            KOO *a = net.crossroads[pick(rng)], *b = net.crossroads[pick(rng)];
            const double want = ref.from(a)[size_t(ref.index.at(b))];
            const bool reachable = want < 1e300;
            // node-based, then edge-based with all penalties zero
            for (const float *pen : {static_cast<const float *>(nullptr), zero.row(0)}) {
                SCOPED_TRACE(testing::Message() << "pair " << i << (pen ? " edge-based" : ""));
                ASSERT_EQ(rs.runSearch(a, b, 4, 0, 0, sel, false, pen, false), reachable);
                if (!reachable)
                    continue;
                const auto links = rs.traceback(RouteSearch::label(a, 0), RouteSearch::label(b, 0));
                double sum = 0;
                const KOO *at = a;
                for (const Neighbour *l : links) {
                    // The links must form an unbroken chain: each one starts where the one before
                    // it ended, its start being the far end of its reverse.
                    ASSERT_EQ(l->reverse->to, at);
                    sum += link_cost(l, sel);
                    at = l->to;
                }
                EXPECT_EQ(at, b);
                // The tolerance is 0.001 for costs up to 1 and a thousandth of the cost above
                // that, 0.04 for 40, because the search sums in float.
                EXPECT_NEAR(sum, want, 1e-3 * std::max(1.0, want));
                EXPECT_NEAR(b->neighbours->bestCostFwd, want, 1e-3 * std::max(1.0, want));
            }
        }
    }
}

// A backward tree grown from B charges every path what the forward search from A charges,
// for every cost and with penalties: its costs are those of the direction of travel.
TEST(RouteSearch, BackwardTreeChargesTheDirectionOfTravel) {
    testnet::Grid net(25, 3, 1);
    // signs, priority roads and a turn ban here and there
    std::mt19937 rng(5);
    testnet::add_traffic_features(net.db, rng);
    RouteSearch rs(&net.db);
    rs.ensureSlots(true);
    const TrafficPenalties pen;
    std::uniform_int_distribution<size_t> pick(0, net.crossroads.size() - 1);
    for (CostSelector sel : {CostSelector::Length, CostSelector::Ascent})
        for (const float *row : {static_cast<const float *>(nullptr), pen.row(0), pen.row(1)})
            for (int i = 0; i < 20; ++i) {
                KOO *a = net.crossroads[pick(rng)], *b = net.crossroads[pick(rng)];
                // The same crossroad twice has no path to compare.
                if (a == b)
                    continue;
                SCOPED_TRACE(testing::Message() << "pair " << i << " selector " << int(sel) << " row " << row);
                const bool found = rs.runSearch(a, b, 4, 0, 0, sel, false, row, false);
                const float forward = b->neighbours->bestCostFwd;
                // With an open end the return value is false even when A was reached, so the
                // result is read from A's backward cost instead.
                rs.runSearch(b, nullptr, 4, 0, rs.backwardBase(), sel, false, row, true);
                ASSERT_EQ(found, a->neighbours->bestCostBwd < RouteSearch::kUnreached);
                if (found) {
                    EXPECT_NEAR(a->neighbours->bestCostBwd, forward, 1e-3 * std::max(1.0f, forward));
                }
            }
}

// The imported demo region: short lengths and flat ascents equal the reference's.
TEST(RouteSearch, AgreesWithBoostDijkstraOnTheDemoRegion) {
    OSM db;
    const MvoLoadResult loaded = load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo");
    // A database that cannot be opened skips the test, while one that opens but loads only in part
    // fails it.
    if (!loaded.opened)
        GTEST_SKIP() << "no demo database";
    ASSERT_TRUE(loaded.complete) << loaded.error.toStdString();
    const std::vector<KOO *> crossroads = testnet::crossroads_of(db);
    ASSERT_GT(crossroads.size(), 1000u);
    RouteSearch rs(&db);
    rs.ensureSlots(false);
    std::mt19937 rng(17);
    std::uniform_int_distribution<size_t> pick(0, crossroads.size() - 1);
    for (CostSelector sel : {CostSelector::Length, CostSelector::Ascent}) {
        // The window 0..10 repeats the bounds given to runSearch below.
        const Reference ref(db, crossroads, sel, 0, 10);
        int reached = 0;
        for (int i = 0; i < 200; ++i) {
            KOO *a = crossroads[pick(rng)], *b = crossroads[pick(rng)];
            const double want = ref.from(a)[size_t(ref.index.at(b))];
            SCOPED_TRACE(testing::Message() << "pair " << i << " selector " << int(sel));
            ASSERT_EQ(rs.runSearch(a, b, 10, 0, 0, sel, false, nullptr, false), want < 1e300);
            if (want < 1e300) {
                ++reached;
                EXPECT_NEAR(b->neighbours->bestCostFwd, want, 1e-3 * std::max(1.0, want));
            }
        }
        // Pairs unreachable on both sides agree too, so more than half of the 200 must really have
        // a route for the comparison to mean something.
        EXPECT_GT(reached, 100);
    }
}
