// The two trees of an anchor drag grown at the same time leave exactly what the two searches
// run one after the other leave: every label, every best cost and slot, every traceback.
#include "routing/route_search.h"
#include "routing/traffic_penalties.h"

#include "network/mvo_file.h"

#include "networks.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <sstream>

namespace {

// Everything the searches leave in the network's lists, crossroad by crossroad.
struct Snapshot {
    std::vector<std::string> lines;
    int64_t settled = 0;
};

Snapshot snapshot(const RouteSearch &rs, const std::vector<KOO *> &crossroads) {
    Snapshot s;
    s.settled = rs.settledCount();
    for (size_t i = 0; i < crossroads.size(); ++i) {
        const KOO *k = crossroads[i];
        const NeighbourList *nl = k->neighbours;
        std::ostringstream out;
        out << std::bit_cast<uint32_t>(nl->bestCostFwd) << ' ' << int(nl->bestSlotFwd) << ' '
            << std::bit_cast<uint32_t>(nl->bestCostBwd) << ' ' << int(nl->bestSlotBwd) << " |";
        for (int32_t slot = 0; slot < rs.slotCount(); ++slot)
            if (const Label *l = RouteSearch::label(k, slot))
                out << ' ' << l->via << '/' << l->link;
        if (i % 5 == 0) // the paths back to the roots, through the best slots
            for (int32_t slot : {int32_t(nl->bestSlotFwd), int32_t(nl->bestSlotBwd)}) {
                out << " |";
                for (const Neighbour *l : rs.traceback(nullptr, RouteSearch::label(k, slot)))
                    out << ' ' << l;
            }
        s.lines.push_back(out.str());
    }
    return s;
}

void expect_same(const Snapshot &want, const Snapshot &got, const std::vector<KOO *> &crossroads) {
    ASSERT_EQ(want.lines.size(), got.lines.size());
    int differing = 0;
    for (size_t i = 0; i < want.lines.size(); ++i)
        if (want.lines[i] != got.lines[i] && ++differing <= 3)
            ADD_FAILURE() << "crossroad " << crossroads[i]->id() << "\n want " << want.lines[i] << "\n got  "
                          << got.lines[i];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(want.settled, got.settled);
}

// Forward from a, backward from b: one after the other, then as a pair, then once more one
// after the other (the pair leaves no state behind that changes a later search).
void check_pair(OSM &db, const std::vector<KOO *> &crossroads, KOO *a, KOO *b, const float *row, int8_t typeMax) {
    RouteSearch rs(&db);
    rs.ensureSlots(row != nullptr);
    for (CostSelector sel : {CostSelector::Length, CostSelector::Ascent}) {
        SCOPED_TRACE(testing::Message() << "selector " << int(sel));
        rs.runSearch(a, nullptr, typeMax, 0, 0, sel, false, row, false);
        const int64_t forwardSettled = rs.settledCount();
        rs.runSearch(b, nullptr, typeMax, 0, rs.backwardBase(), sel, false, row, true);
        Snapshot sequential = snapshot(rs, crossroads);
        sequential.settled += forwardSettled; // a pair counts both trees
        ASSERT_GT(sequential.settled, int64_t(crossroads.size()) / 2);

        rs.resetLabels();
        rs.runSearchPair(a, b, typeMax, 0, sel, false, row);
        expect_same(sequential, snapshot(rs, crossroads), crossroads);

        rs.runSearch(a, nullptr, typeMax, 0, 0, sel, false, row, false);
        rs.runSearch(b, nullptr, typeMax, 0, rs.backwardBase(), sel, false, row, true);
        Snapshot again = snapshot(rs, crossroads);
        again.settled += forwardSettled;
        expect_same(sequential, again, crossroads);
    }
}

} // namespace

TEST(SearchPair, EqualsTwoSearchesInTurnOnAGrid) {
    testnet::Grid net(60, 7, 1);
    // signs, priority roads and turn bans here and there, so that penalties shape the trees
    std::mt19937 rng(11);
    testnet::add_traffic_features(net.db, rng);
    const TrafficPenalties pen;
    KOO *a = net.crossroads[65], *b = net.crossroads[net.crossroads.size() - 200];
    for (const float *row : {static_cast<const float *>(nullptr), pen.row(0), pen.row(2)}) {
        SCOPED_TRACE(testing::Message() << "penalties " << (row != nullptr));
        check_pair(net.db, net.crossroads, a, b, row, 4);
    }
}

TEST(SearchPair, EqualsTwoSearchesInTurnOnTheDemoRegion) {
    OSM db;
    const MvoLoadResult loaded = load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo");
    if (!loaded.opened)
        GTEST_SKIP() << "no demo database";
    ASSERT_TRUE(loaded.complete) << loaded.error.toStdString();
    const std::vector<KOO *> crossroads = testnet::crossroads_of(db);
    ASSERT_GT(crossroads.size(), 1000u);
    // a crossroad of the main network, and the one farthest from it
    RouteSearch probe(&db);
    KOO *a = nullptr, *b = nullptr;
    for (size_t i = 0; i < crossroads.size() && !a; i += 97)
        if (!probe.runSearch(crossroads[i], nullptr, 10, 0, 0, CostSelector::Length, false, nullptr, false) &&
            probe.settledCount() > int64_t(crossroads.size()) / 2)
            a = crossroads[i];
    float farthest = 0;
    for (KOO *k : crossroads)
        if (a && k->neighbours->bestCostFwd < RouteSearch::kUnreached && k->neighbours->bestCostFwd > farthest) {
            farthest = k->neighbours->bestCostFwd;
            b = k;
        }
    ASSERT_TRUE(a && b);
    const TrafficPenalties pen;
    for (const float *row : {static_cast<const float *>(nullptr), pen.row(0)}) {
        SCOPED_TRACE(testing::Message() << "penalties " << (row != nullptr));
        check_pair(db, crossroads, a, b, row, 10);
    }
}
