// The route search's compact copy of the network follows the network's edits: after splits,
// deleted ways, beelines, type changes and new weights, routes found on the copy that was
// patched equal routes found on a copy built from scratch.
#include "routing/route_search.h"
#include "routing/search_graph.h"
#include "routing/traffic_penalties.h"

#include "networks.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

struct Query {
    KOO *from, *to;
    CostSelector selector;
    int8_t typeMin, typeMax;
    bool penalties, backward;
};

// Everything a caller sees of one search: found, best costs and slots, the path.
std::string outcome(RouteSearch &rs, const Query &q, const TrafficPenalties &pen) {
    const float *row = q.penalties ? pen.row(int(q.selector)) : nullptr;
    std::ostringstream out;
    if (!q.backward) {
        const bool found = rs.runSearch(q.from, q.to, q.typeMax, q.typeMin, 0, q.selector, false, row, false);
        out << found << ' ' << q.to->neighbours->bestCostFwd << ' ' << int(q.to->neighbours->bestSlotFwd) << ':';
        if (found)
            for (const Neighbour *l : rs.traceback(RouteSearch::label(q.from, 0), RouteSearch::label(q.to, 0)))
                out << ' ' << l;
    } else {
        // a whole backward tree, read at the far end through its best slot
        rs.runSearch(q.from, nullptr, q.typeMax, q.typeMin, rs.backwardBase(), q.selector, false, row, true);
        const NeighbourList *nl = q.to->neighbours;
        out << nl->bestCostBwd << ' ' << int(nl->bestSlotBwd) << ':';
        if (nl->bestCostBwd < RouteSearch::kUnreached)
            for (const Neighbour *l : rs.traceback(nullptr, RouteSearch::label(q.to, nl->bestSlotBwd)))
                out << ' ' << l;
    }
    out << " settled " << rs.settledCount();
    return out.str();
}

std::vector<Query> queries(const std::vector<KOO *> &crossroads, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, crossroads.size() - 1);
    std::vector<Query> out;
    const CostSelector selectors[] = {CostSelector::Length, CostSelector::Ascent, CostSelector::Weight};
    for (int i = 0; i < 36; ++i) {
        Query q{crossroads[pick(rng)], crossroads[pick(rng)], selectors[i % 3], 0, int8_t(i % 4 == 3 ? 10 : 4),
                (i / 3) % 2 == 1, i % 5 == 4};
        out.push_back(q);
    }
    return out;
}

std::vector<KOO *> crossroads_of(const OSM &db) {
    std::vector<KOO *> out;
    db.forEachNode([&](KOO *k) {
        if (k->neighbours && k->neighbours->head)
            out.push_back(k);
    });
    return out;
}

} // namespace

TEST(SearchGraph, EditedCopyRoutesLikeACopyBuiltFromScratch) {
    testnet::Grid net(24, 9, 2);
    OSM &db = net.db;
    // signs, priority roads and turn bans, so that edge-based searches have turns to weigh
    std::mt19937 rng(4);
    testnet::add_traffic_features(db, rng);
    const TrafficPenalties pen;
    RouteSearch kept(&db);
    kept.ensureSlots(true);
    for (const Query &q : queries(crossroads_of(db), 1)) // builds the copy, its turns and costs
        outcome(kept, q, pen);
    ASSERT_NE(kept.graph(), nullptr);
    const int64_t builds = kept.graph()->rebuildCount();

    std::vector<Way *> ways;
    db.forEachWay([&](Way *w) { ways.push_back(w); });
    std::uniform_real_distribution<double> along(0.1, 0.9);
    auto pointOn = [&](Way *w, double &lat, double &lon) {
        // a position between two shape points somewhere along the way
        const size_t i = size_t(along(rng) * double(w->points.size() - 1));
        const KOO *a = w->points[i], *b = w->points[i + 1];
        lat = (a->lat + b->lat) / 2;
        lon = (a->lon + b->lon) / 2;
    };
    struct Step {
        const char *what;
        std::function<void()> edit;
    };
    const Step steps[] = {
        {"split links", [&] {
             for (int i = 0; i < 12; ++i) {
                 Way *w = ways[size_t(i * 3 + 1)];
                 double lat, lon;
                 pointOn(w, lat, lon);
                 db.split_link_at(w, lat, lon);
             }
         }},
        {"delete ways", [&] {
             db.delete_way(ways[5]);
             db.delete_way(ways[30]);
         }},
        {"beelines", [&] {
             const std::vector<KOO *> cs = crossroads_of(db);
             Track::beeline(db, cs[10], cs[200], nullptr);
             auto free = make_free_point(cs[50]->lat + 0.003, cs[50]->lon + 0.002);
             Track::beeline(db, cs[50], free.get(), nullptr);
         }},
        {"way types", [&] {
             db.change_way_type(ways[7], 9);  // leaves the window 0..4
             db.change_way_type(ways[12], 1); // a main road now: other give-way counts
         }},
        {"least-time weights", [&] {
             db.set_weights([](const Neighbour *n, void *) { return n->length * 3600.0f / (12.0f + n->ascent); },
                            nullptr);
         }},
        {"weights set link by link", [&] {
             db.forEachLink([&](KOO *, Neighbour *n) { db.set_link_weight(n, n->length * 100.0f + 1.0f); });
         }},
        {"lengths and ascents set link by link", [&] {
             int i = 0;
             db.forEachLink([&](KOO *, Neighbour *n) {
                 if (++i % 7 == 0)
                     db.set_link_length(n, n->length * 3.0f);
                 else if (i % 5 == 0)
                     db.set_link_ascent(n, n->ascent + 50.0f);
             });
         }},
    };
    unsigned seed = 10;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        const std::vector<Query> qs = queries(crossroads_of(db), ++seed);
        std::vector<std::string> patched;
        for (const Query &q : qs)
            patched.push_back(outcome(kept, q, pen));
        EXPECT_EQ(kept.graph()->rebuildCount(), builds) << "the edit was patched in, not rebuilt";
        RouteSearch fresh(&db);
        fresh.ensureSlots(true);
        for (size_t i = 0; i < qs.size(); ++i)
            EXPECT_EQ(outcome(fresh, qs[i], pen), patched[i]) << "query " << i;
    }
}

// A load starts a new epoch: the copy is built again and routes over the new links.
TEST(SearchGraph, LoadsAndUnannouncedChangesRebuild) {
    testnet::Picture p({"A-B-C"});
    RouteSearch rs(&p.db);
    EXPECT_TRUE(rs.runSearch(p.at['A'], p.at['C'], 4, 0, 0, CostSelector::Length, false, nullptr, false));
    const int64_t builds = rs.graph()->rebuildCount();
    p.db.network_changed();
    EXPECT_TRUE(rs.runSearch(p.at['A'], p.at['C'], 4, 0, 0, CostSelector::Length, false, nullptr, false));
    EXPECT_EQ(rs.graph()->rebuildCount(), builds + 1);
    // a way type changed behind the log's back is seen after networkChanged()
    p.link('A', 'B')->way->typ = 7;
    rs.networkChanged();
    EXPECT_FALSE(rs.runSearch(p.at['A'], p.at['C'], 4, 0, 0, CostSelector::Length, false, nullptr, false));
}

// A cost written past OSM's setters leaves the copy stale; the check of the checked builds (run
// before every search there) finds it, whichever of the three costs it was.
TEST(SearchGraph, StaleCostsAreFound) {
    testnet::Picture p({"A-B-C"});
    RouteSearch rs(&p.db);
    ASSERT_TRUE(rs.runSearch(p.at['A'], p.at['C'], 4, 0, 0, CostSelector::Length, false, nullptr, false));
    const SearchGraph &g = *rs.graph();
    EXPECT_EQ(g.firstStaleArc(), SearchGraph::kNone);
    Neighbour *ab = p.link('A', 'B');
    const float length = ab->length, ascent = ab->ascent, weight = ab->weight;
    for (float Neighbour::*cost : {&Neighbour::length, &Neighbour::ascent, &Neighbour::weight}) {
        const float was = ab->*cost;
        ab->*cost = was + 1.0f;
        ASSERT_NE(g.firstStaleArc(), SearchGraph::kNone);
        EXPECT_EQ(g.link(g.firstStaleArc()), ab);
        ab->*cost = was;
    }
    EXPECT_EQ(g.firstStaleArc(), SearchGraph::kNone);
    p.db.set_link_length(ab, length + 1);
    p.db.set_link_ascent(ab, ascent + 1);
    p.db.set_link_weight(ab, weight + 1);
    EXPECT_NE(g.firstStaleArc(), SearchGraph::kNone) << "not synced yet";
    ASSERT_TRUE(rs.runSearch(p.at['A'], p.at['C'], 4, 0, 0, CostSelector::Length, false, nullptr, false));
    EXPECT_EQ(g.firstStaleArc(), SearchGraph::kNone) << "announced costs reach the copy";
}
