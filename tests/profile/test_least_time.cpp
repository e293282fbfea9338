// Least-time routing on the real demo network: after the travel times are set, the min. time
// route never takes longer than the shortest or the flattest one.
#include "profile/least_time.h"
#include "routing/routing_modes.h"

#include "demo_region.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A found route as its links in order, with its riding time. The time comes from the same physics
// whichever cost the search minimised, so routes of different selectors can be compared.
struct Route {
    std::vector<Neighbour *> links;
    double seconds = 0;
};

std::optional<Route> route(RouteSearch &search, KOO *a, KOO *b, CostSelector selector, const PowerPhysics &ph) {
    // The way-type window is 4 down to 0, as in the choice of crossroads below. An unreachable
    // target gives an empty optional, which the callers test before reading the links.
    if (!search.runSearch(a, b, 4, 0, 0, selector, false, nullptr, false))
        return std::nullopt;
    Route r;
    r.links = search.traceback(RouteSearch::label(a, 0), RouteSearch::label(b, 0));
    r.seconds = route_travel_time(r.links, ph);
    return r;
}

} // namespace

TEST(LeastTime, MinTimeRoutesAreNeverSlowerThanShortOrFlatOnes) {
    OSM &db = demo::network();
    const PowerParameters p = default_power_parameters();
    const PowerPhysics ph(p, beaufort_to_mps(p.windStrength));
    const std::int64_t links = set_travel_time_weights(db, ph);
    ASSERT_GT(links, 1000);
    // every weight is the link's travel time, and a climb takes longer than its descent
    int slowerUp = 0, pairs = 0;
    db.forEachLink([&](KOO *, Neighbour *n) {
        EXPECT_FLOAT_EQ(n->weight, link_travel_time(*n, ph));
        // The ascent margin lets at most one direction of a link pair qualify, so no pair is
        // counted twice. An ascent of 50 against 25 on the reverse link passes, 50 against 35 does
        // not.
        if (n->backward == 0 && n->reverse && n->reverse != n && n->sampleCount > 1 && n->ascent > n->reverse->ascent + 20) {
            ++pairs;
            slowerUp += n->weight > n->reverse->weight;
        }
    });
    // Without enough pairs the equality below could hold as 0 == 0 and prove nothing.
    ASSERT_GT(pairs, 50);
    EXPECT_EQ(slowerUp, pairs);

    std::vector<KOO *> crossroads;
    db.forEachNode([&](KOO *k) {
        if (!k->neighbours)
            return;
        for (const Neighbour *n = k->neighbours->head; n; n = n->next)
            if (n->way && n->way->typ <= 4) {
                crossroads.push_back(k);
                // Leaves the lambda for this node only, so a crossroad with several suitable links
                // is listed once and drawn no more often than others.
                return;
            }
    });
    // Ends the test before an empty list could make size() - 1 wrap around in the distribution
    // below.
    ASSERT_GT(crossroads.size(), 200u);
    RouteSearch search(&db);
    search.ensureSlots(false);
    search.resetLabels();
    // The fixed seed repeats the same pairs on every run with the same standard library.
    std::mt19937 rng(14);
    std::uniform_int_distribution<std::size_t> pick(0, crossroads.size() - 1);
    int compared = 0, different = 0;
    for (int i = 0; i < 60; ++i) {
        KOO *a = crossroads[pick(rng)], *b = crossroads[pick(rng)];
        if (a == b)
            continue;
        const auto fast = route(search, a, b, CostSelector::Weight, ph);
        const auto shortest = route(search, a, b, CostSelector::Length, ph);
        const auto flat = route(search, a, b, CostSelector::Ascent, ph);
        if (!fast) {
            EXPECT_FALSE(shortest) << "reachable by length but not by time";
            continue;
        }
        ASSERT_TRUE(shortest && flat);
        ++compared;
        // A route of 3600 s is allowed 0.36 + 0.001 = 0.361 s.
        const double tolerance = 1e-4 * fast->seconds + 1e-3; // float sums in the search
        EXPECT_LE(fast->seconds, shortest->seconds + tolerance) << i;
        EXPECT_LE(fast->seconds, flat->seconds + tolerance) << i;
        // Counts a pair only when the fastest route differs from both the shortest and the
        // flattest.
        different += fast->links != shortest->links && fast->links != flat->links;
    }
    EXPECT_GT(compared, 30);
    EXPECT_GT(different, 0) << "no pair where least time picks a route of its own";
}

TEST(LeastTime, NewLinksAtACrossroadGetTravelTimes) {
    const PowerParameters p = default_power_parameters();
    const PowerPhysics ph(p, 0);
    KOO *k = demo::crossroad_near(42.5063, 1.5218);
    ASSERT_TRUE(k && k->neighbours);
    OSM &db = demo::network();
    // The network is shared by all tests of the program, so weights set earlier could already be
    // right. The impossible -1 in both directions shows that the call below wrote them.
    for (Neighbour *n = k->neighbours->head; n; n = n->next) {
        db.set_link_weight(n, -1);
        db.set_link_weight(n->reverse, -1);
    }
    set_travel_time_weights_at(db, k, ph);
    for (Neighbour *n = k->neighbours->head; n; n = n->next) {
        EXPECT_FLOAT_EQ(n->weight, link_travel_time(*n, ph));
        EXPECT_FLOAT_EQ(n->reverse->weight, link_travel_time(*n->reverse, ph));
    }
}

// A search made before the travel times were set (as the window's search is: it lives from the
// start) must route by the new weights, not by the copy it took of the old ones.
TEST(LeastTime, ASearchMadeBeforeTheWeightsRoutesByThem) {
    OSM &db = demo::network();
    const PowerParameters p = default_power_parameters();
    const PowerPhysics ph(p, beaufort_to_mps(p.windStrength));
    db.set_weights([](const Neighbour *n, void *) { return n->length; }, nullptr);
    RouteSearch early(&db);
    early.ensureSlots(false);
    early.resetLabels();
    KOO *a = demo::crossroad_near(42.5063, 1.5218), *b = demo::crossroad_near(42.567, 1.598);
    ASSERT_TRUE(a && b && a != b);
    // This search has to run before the weights change, otherwise the early object would have had
    // no occasion to take up the old ones.
    const auto byLength = route(early, a, b, CostSelector::Weight, ph);
    ASSERT_TRUE(byLength);

    set_travel_time_weights(db, ph);
    const auto byTimeEarly = route(early, a, b, CostSelector::Weight, ph);
    RouteSearch fresh(&db);
    fresh.ensureSlots(false);
    fresh.resetLabels();
    const auto byTimeFresh = route(fresh, a, b, CostSelector::Weight, ph);
    ASSERT_TRUE(byTimeEarly && byTimeFresh);
    EXPECT_EQ(byTimeEarly->links, byTimeFresh->links);
    // If both routes were the same, the comparison with the fresh search would pass even on old
    // weights.
    EXPECT_NE(byTimeEarly->links, byLength->links) << "this pair's fastest route is its shortest";
    EXPECT_LT(byTimeEarly->seconds, byLength->seconds);
}
