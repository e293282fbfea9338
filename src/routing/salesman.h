#pragma once
// The travelling salesman: given track pieces ("customers") that must each be driven as they
// are, from first to last point, find the order that makes the connecting routes shortest.
// The connections are routed with each pair's own links blocked, the asymmetric problem is
// solved exactly by Little's branch and bound (an estimate when memory runs short) and the
// tour is assembled into one track. GUI-free.
#include "track/track.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class RouteSearch;

inline constexpr double kSalesmanInfinity = 1e9;

// Most branch-and-bound nodes kept for a problem of m cities with `availableBytes` of memory:
// availableBytes x 2^-30 x 10^9 / ((m^2 + 4m) x 8 + 16).
double salesman_heap_cap(uint64_t availableBytes, int m);

struct SalesmanTour {
    bool found = false;    // a tour of finite cost exists
    bool estimate = false; // nodes were dropped at the memory cap
    double cost = 0;       // sum of the matrix entries of the tour
    // The tour's edges (from, to), starting at city 0 and following the tour.
    std::vector<std::pair<int, int>> edges;
    int64_t nodesExpanded = 0;
    double heapCap = 0;
};

// Little's branch and bound on a square matrix (kSalesmanInfinity: no edge; the diagonal is
// ignored). The tour visits every city once and returns to its start.
SalesmanTour little_tour(const std::vector<std::vector<double>> &cost, double heapCap);

// The connection table of n customers with an optional start and end (Enter gives a start
// only; neither: the caller asks whether the tour is closed).
class SalesmanProblem {
public:
    // The route search routes every leg by length within the way-type window; customers'
    // links are blocked (length 1e9) while legs that must not use them are routed.
    SalesmanProblem(RouteSearch &search, std::vector<Track> customers, KOO *start, KOO *end, int8_t typeMax,
                    int8_t typeMin);

    int customerCount() const { return int(customers_.size()); }
    // Customers that cannot be reached from another customer (or the start), or that reach
    // no other customer; empty when the tour can be solved.
    const std::vector<int> &unreachable() const { return unreachable_; }
    // Route searches made for the table.
    int searchCount() const { return searches_; }

    // The cost matrix: with a start (or for an open tour) n + 1 cities, the depot last; a
    // closed tour without a start has the n customers only.
    std::vector<std::vector<double>> matrix(bool closed) const;
    // Solves with the memory cap of this machine (or the cap given).
    SalesmanTour solve(bool closed, std::optional<double> heapCap = std::nullopt) const;
    // The tour as one track: customers and their connections in tour order.
    Track assemble(const SalesmanTour &tour, bool closed) const;
    // The customers in the order the assembled tour drives them.
    std::vector<int> order(const SalesmanTour &tour, bool closed) const;

private:
    // The tour's edges in the order the assembled track follows them.
    std::vector<std::pair<int, int>> walk(const SalesmanTour &tour, bool closed) const;
    const Track *connection(int from, int to) const;

    std::vector<Track> customers_;
    KOO *start_, *end_;
    int n_;
    // legs_[i][j]: route from the last point of i to the first point of j (n x n); the depot
    // legs from the start to each customer and from each customer to the end.
    std::vector<std::vector<std::optional<Track>>> legs_;
    std::vector<std::optional<Track>> fromStart_, toEnd_;
    std::vector<int> unreachable_;
    int searches_ = 0;
};
