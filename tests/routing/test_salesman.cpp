#include "routing/salesman.h"

#include "common/system_memory.h"
#include "routing/route_search.h"
#include "routing/search_graph.h"

#include "networks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

namespace {

using testnet::Picture;
using Matrix = std::vector<std::vector<double>>;

double brute_force(const Matrix &a) {
    const int m = int(a.size());
    std::vector<int> order(size_t(m - 1));
    std::iota(order.begin(), order.end(), 1);
    double best = 1e300;
    do {
        double sum = a[0][size_t(order[0])];
        for (size_t k = 0; k + 1 < order.size(); ++k)
            sum += a[size_t(order[k])][size_t(order[k + 1])];
        sum += a[size_t(order.back())][0];
        best = std::min(best, sum);
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

// The edges form one cycle through every city, starting at city 0.
void expect_tour(const SalesmanTour &t, int m) {
    ASSERT_EQ(int(t.edges.size()), m);
    std::set<int> seen;
    int at = 0;
    for (const auto &[from, to] : t.edges) {
        EXPECT_EQ(from, at);
        seen.insert(from);
        at = to;
    }
    EXPECT_EQ(at, 0);
    EXPECT_EQ(int(seen.size()), m);
}

} // namespace

// Random asymmetric instances of up to 8 customers and a depot: the branch and bound finds
// the optimum of all orders; a tiny memory cap still gives a tour, flagged as an estimate.
TEST(Salesman, LittleMatchesBruteForce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> cost(0.1, 20.0);
    std::uniform_real_distribution<double> u(0, 1);
    int exactChecked = 0;
    for (int trial = 0; trial < 120; ++trial) {
        const int m = 2 + trial % 8; // 1..8 customers and a depot
        Matrix a(static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(m)));
        const double missing = trial % 3 == 0 ? 0.2 : 0.0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j)
                a[size_t(i)][size_t(j)] = i == j || u(rng) < missing ? kSalesmanInfinity
                                          : trial % 4 == 1          ? std::round(cost(rng)) // many ties
                                                                    : cost(rng);
        if (trial % 5 == 0) // a depot with free start and end
            for (int i = 0; i < m - 1; ++i)
                a[size_t(m - 1)][size_t(i)] = a[size_t(i)][size_t(m - 1)] = 0;
        SCOPED_TRACE(trial);
        const double best = brute_force(a);
        const SalesmanTour t = little_tour(a, 1e12);
        expect_tour(t, m);
        EXPECT_FALSE(t.estimate);
        if (best < kSalesmanInfinity) {
            EXPECT_TRUE(t.found);
            EXPECT_NEAR(t.cost, best, 1e-6);
            ++exactChecked;
        } else {
            EXPECT_FALSE(t.found);
        }
        const SalesmanTour capped = little_tour(a, 0);
        expect_tour(capped, m);
        EXPECT_GE(capped.cost, best - 1e-6);
    }
    EXPECT_GT(exactChecked, 80);
    // a cap that is reached gives an estimate
    std::mt19937 r2(5);
    Matrix big(9, std::vector<double>(9));
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            big[size_t(i)][size_t(j)] = i == j ? kSalesmanInfinity : cost(r2);
    EXPECT_TRUE(little_tour(big, 1).estimate);
}

// The memory cap follows the available memory: N = bytes x 2^-30 x 10^9 / ((m^2 + 4m) 8 + 16).
TEST(Salesman, HeapCapFollowsAvailableMemory) {
    EXPECT_DOUBLE_EQ(salesman_heap_cap(uint64_t(1) << 30, 1), 1e9 / 56);
    EXPECT_DOUBLE_EQ(salesman_heap_cap(uint64_t(4) << 30, 13), 4e9 / ((169 + 52) * 8 + 16));
    EXPECT_LT(salesman_heap_cap(uint64_t(1) << 30, 13), salesman_heap_cap(uint64_t(2) << 30, 13));
    EXPECT_GT(montavio::available_memory_bytes(), uint64_t(0));
    const QByteArray meminfo = "MemTotal:       24000000 kB\nMemFree:         1000000 kB\n"
                               "MemAvailable:   12000000 kB\nCached:          5000000 kB\n";
    EXPECT_EQ(montavio::meminfo_available_bytes(meminfo), uint64_t(12000000) * 1024);
    // kernels before MemAvailable: free plus cached
    EXPECT_EQ(montavio::meminfo_available_bytes("MemFree: 100 kB\nCached: 50 kB\n"), uint64_t(150) * 1024);
    EXPECT_EQ(montavio::meminfo_available_bytes("nonsense"), uint64_t(0));
}

namespace {
// A grid of nine crossroads; customers are single links of it.
const std::vector<std::string> kGrid = {
    "A---B---C",
    "|   |   |",
    "|   |   |",
    "D---E---F",
    "|   |   |",
    "|   |   |",
    "G---H---I",
};

Track piece(const Picture &p, const char *names) {
    std::vector<Neighbour *> links;
    for (const char *c = names; c[1]; ++c)
        links.push_back(p.link(c[0], c[1]));
    return Track::fromLinks(links);
}

// The customers' links appear in the tour in their own direction, each once.
void expect_customers_driven(const Picture &p, const Track &tour, const std::vector<std::string> &customers) {
    const std::string path = p.path(tour.links());
    for (const std::string &c : customers)
        EXPECT_NE(path.find(c), std::string::npos) << path << " lacks " << c;
}
} // namespace

TEST(Salesman, ToursThroughCustomersOnASmallNetwork) {
    Picture p(kGrid);
    RouteSearch search(&p.db);
    search.ensureSlots(false);
    const std::vector<std::string> names = {"AB", "FI", "HG"};
    std::vector<Track> customers;
    for (const auto &n : names)
        customers.push_back(piece(p, n.c_str()));

    // closed tour without a start: back to the first customer's first point
    {
        SalesmanProblem sp(search, customers, nullptr, nullptr, 4, 0);
        EXPECT_TRUE(sp.unreachable().empty());
        EXPECT_EQ(sp.searchCount(), 6);
        EXPECT_EQ(sp.matrix(true).size(), 3u);
        const SalesmanTour t = sp.solve(true);
        ASSERT_TRUE(t.found);
        const Track tour = sp.assemble(t, true);
        EXPECT_EQ(tour.firstPoint(), p.at['A']);
        EXPECT_EQ(tour.lastPoint(), p.at['A']);
        expect_customers_driven(p, tour, names);
        // the connections do not run along the customers: each customer link once
        const std::string path = p.path(tour.links());
        for (const auto &n : names) {
            const std::string back{n[1], n[0]};
            EXPECT_EQ(path.find(back), std::string::npos) << path;
        }
        EXPECT_NEAR(tour.length(), t.cost + customers[0].length() + customers[1].length() + customers[2].length(),
                    1e-3);
    }
    // open tour, free start and end: the depot leg costs nothing
    {
        SalesmanProblem sp(search, customers, nullptr, nullptr, 4, 0);
        const SalesmanTour t = sp.solve(false);
        const Track tour = sp.assemble(t, false);
        expect_customers_driven(p, tour, names);
        EXPECT_EQ(sp.matrix(false).size(), 4u);
    }
    // from a start (Enter) and from a start to an end (a click)
    {
        SalesmanProblem sp(search, customers, p.at['E'], nullptr, 4, 0);
        const Track tour = sp.assemble(sp.solve(false), false);
        EXPECT_EQ(tour.firstPoint(), p.at['E']);
        expect_customers_driven(p, tour, names);
        SalesmanProblem toC(search, customers, p.at['E'], p.at['C'], 4, 0);
        const Track tourC = toC.assemble(toC.solve(false), false);
        EXPECT_EQ(tourC.firstPoint(), p.at['E']);
        EXPECT_EQ(tourC.lastPoint(), p.at['C']);
        expect_customers_driven(p, tourC, names);
    }
    // the network's lengths are as they were
    for (char a : std::string("ABDEGH"))
        for (Neighbour *l = p.at[a]->neighbours->head; l; l = l->next)
            EXPECT_LT(l->length, 1.0f);
}

TEST(Salesman, UnreachableCustomersAndTouchingPieces) {
    // a single customer has nobody to connect with
    Picture p(kGrid);
    RouteSearch search(&p.db);
    search.ensureSlots(false);
    {
        SalesmanProblem sp(search, {piece(p, "AB")}, nullptr, nullptr, 4, 0);
        EXPECT_EQ(sp.unreachable(), std::vector<int>{0});
    }
    // pieces that touch: the connection between them is empty
    {
        SalesmanProblem sp(search, {piece(p, "AB"), piece(p, "BC"), piece(p, "IH")}, nullptr, nullptr, 4, 0);
        EXPECT_TRUE(sp.unreachable().empty());
        EXPECT_DOUBLE_EQ(sp.matrix(true)[0][1], 0.0);
        const Track tour = sp.assemble(sp.solve(true), true);
        EXPECT_NE(p.path(tour.links()).find("ABC"), std::string::npos);
    }
    // a customer on a way outside the type window: nothing reaches it
    Picture q({"A---B---C", "|   |", "|   |", "D---E   F---G"}, {}, {{"FG", 8}});
    RouteSearch s2(&q.db);
    s2.ensureSlots(false);
    SalesmanProblem sp(s2, {piece(q, "AB"), piece(q, "DE"), piece(q, "FG")}, nullptr, nullptr, 4, 0);
    EXPECT_EQ(sp.unreachable(), std::vector<int>{2});
}

// Connections must not run along the pair's own pieces, also for a search that already holds a
// copy of the network (the window's search lives from the start): the blocking has to reach it.
TEST(Salesman, ConnectionsAvoidThePiecesOfTheirPair) {
    Picture p({"A---B---C",
               "|   |   |",
               "|   |   |",
               "D---E---F"});
    RouteSearch search(&p.db);
    search.ensureSlots(false);
    ASSERT_TRUE(search.pairRoute(p.at['A'], p.at['F'], 4, 0)); // the copy exists before the salesman
    // unblocked, B -> C runs along the second piece and B -> A along the first one
    SalesmanProblem sp(search, {piece(p, "AB"), piece(p, "CB")}, nullptr, nullptr, 4, 0);
    ASSERT_TRUE(sp.unreachable().empty());
    const Track tour = sp.assemble(sp.solve(true), true);
    EXPECT_EQ(p.path(tour.links()), "ABEFCBEDA");
    // afterwards every length is the link's own again, also in the search's copy
    const auto direct = search.pairRoute(p.at['B'], p.at['C'], 4, 0);
    ASSERT_TRUE(direct);
    EXPECT_EQ(p.path(direct->links()), "BC");
    EXPECT_EQ(search.graph()->firstStaleArc(), SearchGraph::kNone);
}
