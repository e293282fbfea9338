/*
 * Orders track pieces that must each be driven whole so that the routes between them cost least.
 * The SalesmanProblem constructor routes the legs once, with Blocker making the pieces concerned
 * very long meanwhile. matrix turns the leg lengths into a cost table, adding a depot city when
 * there is a start or the tour is open. solve hands that table to little_tour, a branch and bound
 * over reduced matrices, and walk turns the cyclic result so that it begins where the driving
 * begins. assemble and order both read the walk, and need the same closed flag that solve was
 * given.
 */
#include "routing/salesman.h"

#include "common/system_memory.h"
#include "network/osm.h"
#include "routing/route_search.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double INF = kSalesmanInfinity;
// Blocking changes only the length; the link itself stays in the network with its type and flags.
constexpr float kBlocked = 1e9f;

// Infinity is an ordinary number here, so a sum that contains it can exceed it; hence >= and not
// ==.
bool infinite(double v) { return v >= INF; }

// A customer's links get the blocked length in both directions while legs that must not run
// along it are routed; the lengths they had come back afterwards (in reverse order, so links
// that two customers share end up with their own length again).
class Blocker {
public:
    explicit Blocker(OSM &db) : db_(db) {}
    // One mark is pushed per call, even for a track without links, so that each block pairs with
    // exactly one unblockLast. A link that is its own reverse is saved twice, the second time with
    // the blocked length.
    void block(const Track &t) {
        for (Neighbour *l : t.links())
            if (l)
                for (Neighbour *x : {l, l->reverse})
                    if (x) {
                        saved_.emplace_back(x, x->length);
                        db_.set_link_length(x, kBlocked);
                    }
        marks_.push_back(saved_.size());
    }
    // A mark is the size of saved_ after its block, so the last group begins at the mark before
    // it, or at 0 for the first. Blocks of 4 and 6 entries leave marks 4 and 10; undoing the
    // second takes entries 9 down to 4. At least one block must be open.
    void unblockLast() {
        const size_t from = marks_.size() >= 2 ? marks_[marks_.size() - 2] : 0;
        marks_.pop_back();
        // newest first: a link blocked twice gets its own length back last
        while (saved_.size() > from) {
            db_.set_link_length(saved_.back().first, saved_.back().second);
            saved_.pop_back();
        }
    }
    // Puts the lengths back even when an exception leaves the routing half way, so the network
    // does not keep blocked links.
    ~Blocker() {
        while (!marks_.empty())
            unblockLast();
    }

private:
    OSM &db_;
    std::vector<std::pair<Neighbour *, float>> saved_;
    std::vector<size_t> marks_;
};

// A node of the branch and bound: the reduced matrix of the open rows and columns, the edges
// chosen so far (as next/prev per city, so that they form chains) and the lower bound.
struct TourNode {
    // City numbers by matrix position. Each chosen edge removes one row and one column, so both
    // lists stay equally long.
    std::vector<int> rows, cols;
    std::vector<double> a; // rows x cols
    // -1 marks a city without a chosen edge on that side; these are the cities still found in rows
    // (next) or cols (prev).
    std::vector<int> next, prev;
    // Sum of the reductions made so far. Once no row is left it is the cost of the tour, because
    // each edge taken had a reduced cost of 0.
    double bound = 0;
    double &at(size_t r, size_t c) { return a[r * cols.size() + c]; }
    double at(size_t r, size_t c) const { return a[r * cols.size() + c]; }
};

// Takes each row's minimum off the row, then each column's off the column; the sums go into
// the bound. False when a row or column has no edge left (the node leads to no tour).
bool reduce(TourNode &n, bool &raised) {
    const size_t R = n.rows.size(), C = n.cols.size();
    double sum = 0;
    for (size_t r = 0; r < R; ++r) {
        double m = INF;
        for (size_t c = 0; c < C; ++c)
            m = std::min(m, n.at(r, c));
        if (infinite(m))
            return false;
        // Forbidden edges are left alone: taking the minimum off them would bring them below INF
        // and make them look usable.
        if (m > 0) {
            for (size_t c = 0; c < C; ++c)
                if (!infinite(n.at(r, c)))
                    n.at(r, c) -= m;
            sum += m;
        }
    }
    // Columns are measured after the rows were reduced. Rows (3,5) and (4,9) become (0,2) and
    // (0,5); the columns then give 0 and 2, leaving (0,0) and (0,3), and the bound rises by
    // 3+4+0+2 = 9.
    for (size_t c = 0; c < C; ++c) {
        double m = INF;
        for (size_t r = 0; r < R; ++r)
            m = std::min(m, n.at(r, c));
        if (infinite(m))
            return false;
        if (m > 0) {
            for (size_t r = 0; r < R; ++r)
                if (!infinite(n.at(r, c)))
                    n.at(r, c) -= m;
            sum += m;
        }
    }
    n.bound += sum;
    // Tells little_tour whether this node may have lost its place as the cheapest one. It is not
    // written on the early returns, where the node is dropped anyway.
    raised = sum > 0;
    return true;
}

// The key orders the heap and may lie above node->bound: a node that excludes an edge is filed
// under the bound it will have after its next reduction.
struct HeapItem {
    double key;
    uint64_t seq;
    std::unique_ptr<TourNode> node;
};
// Min-heap on the key; equal keys in the order they came.
bool later(const HeapItem &x, const HeapItem &y) { return x.key > y.key || (x.key == y.key && x.seq > y.seq); }

} // namespace

double salesman_heap_cap(uint64_t availableBytes, int m) {
    // The product is taken in double, so a large m does not overflow. For m = 10 a node counts
    // (100 + 40) x 8 + 16 = 1136, and 1 GiB gives a cap of about 880,282 nodes. For m = 0 the
    // divisor is still 16.
    const double perNode = (double(m) * m + 4.0 * m) * 8.0 + 16.0;
    return double(availableBytes) * std::ldexp(1.0, -30) * 1e9 / perNode;
}

// Starts with a greedy tour as the incumbent, then takes nodes from the heap by least key. Each
// node is split on one edge: the copy without it goes to the heap, the node itself takes it and
// continues. Nodes whose bound is not strictly below the incumbent are dropped, so among equally
// cheap tours the one found first stays. The cost table must be square.
SalesmanTour little_tour(const std::vector<std::vector<double>> &cost, double heapCap) {
    SalesmanTour result;
    result.heapCap = heapCap;
    const int m = int(cost.size());
    if (m == 0)
        return result;
    // Sums the original entries, not the reduced ones. A city that follows itself counts as INF,
    // so a problem of one city ends with found false.
    auto tourCost = [&](const std::vector<int> &next) {
        double sum = 0;
        for (int city = 0; city < m; ++city)
            sum += city == next[size_t(city)] ? INF : std::min(cost[size_t(city)][size_t(next[size_t(city)])], INF);
        return sum;
    };

    // upper bound: nearest neighbour from the last city, back to it at the end
    std::vector<int> incumbent(size_t(m), -1);
    double incumbentBound = 0;
    {
        std::vector<bool> entered(size_t(m), false);
        const int first = m - 1;
        int at = first;
        entered[size_t(first)] = true;
        for (int step = 0; step < m; ++step) {
            const bool last = step == m - 1;
            int best = -1;
            double bestCost = 0;
            for (int c = 0; c < m; ++c) {
                // The last step may only return to the first city, the others only enter new ones.
                // Forbidden edges can still be picked at INF, so the incumbent is a complete cycle
                // even when no finite tour exists.
                if (last ? c != first : entered[size_t(c)])
                    continue;
                const double v = c == at ? INF : std::min(cost[size_t(at)][size_t(c)], INF);
                // Strictly less, so the lowest city number wins a tie.
                if (best < 0 || v < bestCost) {
                    best = c;
                    bestCost = v;
                }
            }
            if (best < 0) // a single city: its own loop
                best = first;
            incumbentBound += bestCost;
            incumbent[size_t(at)] = best;
            entered[size_t(best)] = true;
            at = best;
        }
    }

    auto root = std::make_unique<TourNode>();
    for (int i = 0; i < m; ++i) {
        root->rows.push_back(i);
        root->cols.push_back(i);
    }
    root->a.resize(size_t(m) * size_t(m));
    // Costs above INF are cut down to it, and the diagonal is forbidden whatever the caller put
    // there.
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c)
            root->at(size_t(r), size_t(c)) = r == c ? INF : std::min(cost[size_t(r)][size_t(c)], INF);
    root->next.assign(size_t(m), -1);
    root->prev.assign(size_t(m), -1);

    std::vector<HeapItem> heap;
    uint64_t seq = 0;
    auto push = [&](double key, std::unique_ptr<TourNode> n) {
        heap.push_back({key, seq++, std::move(n)});
        std::push_heap(heap.begin(), heap.end(), later);
    };
    // pop_heap moves the least item to the back of the vector, from where its node can be moved
    // out.
    auto pop = [&] {
        std::pop_heap(heap.begin(), heap.end(), later);
        std::unique_ptr<TourNode> n = std::move(heap.back().node);
        heap.pop_back();
        return n;
    };
    // The root's bound is not known before its first reduction; key 0 is enough, as it is alone in
    // the heap.
    push(0, std::move(root));

    while (!heap.empty()) {
        std::unique_ptr<TourNode> node = pop();
        // A node's bound never exceeds its key, and this one has the least key. If its bound does
        // not beat the incumbent, no key left in the heap does either, and the search is over.
        if (!(node->bound < incumbentBound))
            break;
        if (double(heap.size()) > heapCap) {
            // out of memory: keep only the best few nodes and go on from there
            result.estimate = true;
            while (heap.size() > 2)
                node = pop();
        }
        // Ends in one of three ways: the tour is complete, the node is pruned, or it was moved
        // into the heap, which leaves the pointer null.
        while (node) {
            if (node->rows.empty()) {
                if (node->bound < incumbentBound) {
                    incumbentBound = node->bound;
                    incumbent = node->next;
                }
                break;
            }
            // Counts each reduction, so a node that takes several edges in a row without going
            // back to the heap counts several times.
            ++result.nodesExpanded;
            bool raised = false;
            if (!reduce(*node, raised) || !(node->bound < incumbentBound))
                break;
            // the zero with the largest penalty, the first in row order on ties
            const size_t R = node->rows.size(), C = node->cols.size();
            size_t br = 0, bc = 0;
            double penalty = -1;
            for (size_t r = 0; r < R; ++r)
                for (size_t c = 0; c < C; ++c) {
                    // An exact comparison is right here: the minimum of a row or column minus
                    // itself is exactly 0. After a successful reduction each row has such a zero,
                    // so an edge is found.
                    if (node->at(r, c) != 0)
                        continue;
                    double rowMin = INF, colMin = INF;
                    for (size_t k = 0; k < C; ++k)
                        if (k != c)
                            rowMin = std::min(rowMin, node->at(r, k));
                    for (size_t k = 0; k < R; ++k)
                        if (k != r)
                            colMin = std::min(colMin, node->at(k, c));
                    // The least extra cost of not using this edge: the cheapest other way out of
                    // its row city plus the cheapest other way into its column city. A row (0,4,7)
                    // and a column (0,2,6) that share the zero give 4 + 2 = 6. With one row left
                    // there is no other way.
                    const double p = R == 1 ? INF : rowMin + colMin;
                    if (p > penalty) {
                        penalty = p;
                        br = r;
                        bc = c;
                    }
                }
            // exclude: a copy without the edge
            {
                auto without = std::make_unique<TourNode>(*node);
                without->at(br, bc) = INF;
                // The penalty goes into the key only. The copy keeps the old bound, because its
                // next reduction finds the same amount and adds it; storing it in both would count
                // it twice.
                const double key = node->bound + penalty;
                if (key < incumbentBound)
                    push(key, std::move(without));
            }
            // include: the node takes the edge
            const int from = node->rows[br], to = node->cols[bc];
            node->next[size_t(from)] = to;
            node->prev[size_t(to)] = from;
            // Finds both ends of the chain the new edge belongs to, counting its cities. With 3->5
            // and 2->7 chosen, adding 5->2 gives first 3, last 7 and length 4, so 7->3 is
            // forbidden below. The comparisons with to and from stop the walks when the edge has
            // closed the whole tour; they would otherwise go round without end.
            int first = from, last = to, length = 2;
            while (node->prev[size_t(first)] >= 0 && node->prev[size_t(first)] != to) {
                first = node->prev[size_t(first)];
                ++length;
            }
            while (node->next[size_t(last)] >= 0 && node->next[size_t(last)] != from) {
                last = node->next[size_t(last)];
                ++length;
            }
            // At length m the closing edge is the one that completes the tour, so it must stay
            // allowed.
            if (length < m) {
                // closing the chain now would make a cycle short of the whole tour
                const auto r = std::find(node->rows.begin(), node->rows.end(), last);
                const auto c = std::find(node->cols.begin(), node->cols.end(), first);
                if (r != node->rows.end() && c != node->cols.end())
                    node->at(size_t(r - node->rows.begin()), size_t(c - node->cols.begin())) = INF;
            }
            // The smaller matrix is copied before rows and cols are shortened, because at() uses
            // cols.size() as its row width.
            std::vector<double> smaller;
            smaller.reserve((R - 1) * (C - 1));
            for (size_t r = 0; r < R; ++r)
                for (size_t c = 0; c < C && r != br; ++c)
                    if (c != bc)
                        smaller.push_back(node->at(r, c));
            node->a = std::move(smaller);
            node->rows.erase(node->rows.begin() + std::ptrdiff_t(br));
            node->cols.erase(node->cols.begin() + std::ptrdiff_t(bc));
            // A raised bound may now lie above other nodes, so this one queues again. If it did
            // not rise, the node is still as cheap as when it was popped and goes on without a
            // detour through the heap.
            if (raised) {
                // Read before the call: the order in which arguments are evaluated is open, and
                // the node pointer may already be empty by then.
                const double key = node->bound;
                push(key, std::move(node));
            }
        }
    }

    // Added up afresh from the cost table, so the rounding of the many subtractions in the bound
    // does not reach the result.
    result.cost = tourCost(incumbent);
    result.found = result.cost < INF;
    // Follows the successors from city 0, so each edge starts where the one before it ended; walk
    // relies on that.
    int at = 0;
    for (int k = 0; k < m; ++k) {
        const int to = incumbent[size_t(at)];
        result.edges.emplace_back(at, to);
        at = to;
    }
    return result;
}

// ---------------------------------------------------------------- the problem

SalesmanProblem::SalesmanProblem(RouteSearch &search, std::vector<Track> customers, KOO *start, KOO *end,
                                 int8_t typeMax, int8_t typeMin)
    : customers_(std::move(customers)), start_(start), end_(end), n_(int(customers_.size())) {
    // Nothing means no route, while an empty track means both points are the same and no driving
    // is needed. Only real searches are counted.
    auto route = [&](KOO *a, KOO *b) -> std::optional<Track> {
        if (!a || !b)
            return std::nullopt;
        if (a == b)
            return Track();
        ++searches_;
        return search.pairRoute(a, b, typeMax, typeMin);
    };
    legs_.assign(size_t(n_), std::vector<std::optional<Track>>(size_t(n_)));
    Blocker blocker(*search.network());
    for (int i = 0; i < n_; ++i) {
        // Customer i stays blocked while the inner loop blocks and frees each j on top of it; the
        // groups must be undone in this nested order. Note the index order: the leg runs from j to
        // i.
        blocker.block(customers_[size_t(i)]);
        for (int j = 0; j < n_; ++j) {
            if (j == i)
                continue;
            blocker.block(customers_[size_t(j)]);
            legs_[size_t(j)][size_t(i)] =
                route(customers_[size_t(j)].lastPoint(), customers_[size_t(i)].firstPoint());
            blocker.unblockLast();
        }
        blocker.unblockLast();
    }
    for (int i = 0; i < n_; ++i) {
        // A customer needs at least one leg in and one leg out. With a single customer both stay
        // false, so it is listed.
        bool in = false, out = false;
        for (int j = 0; j < n_; ++j) {
            in |= j != i && legs_[size_t(j)][size_t(i)].has_value();
            out |= j != i && legs_[size_t(i)][size_t(j)].has_value();
        }
        if (!in || !out)
            unreachable_.push_back(i);
    }
    // An end is used only together with a start. Here only the customer's own links are blocked.
    // Three customers with both a start and an end take at most 6 + 6 = 12 searches in all.
    if (start_) {
        fromStart_.resize(size_t(n_));
        toEnd_.resize(size_t(n_));
        for (int i = 0; i < n_; ++i) {
            blocker.block(customers_[size_t(i)]);
            fromStart_[size_t(i)] = route(start_, customers_[size_t(i)].firstPoint());
            if (end_)
                toEnd_[size_t(i)] = route(customers_[size_t(i)].lastPoint(), end_);
            blocker.unblockLast();
            if (!fromStart_[size_t(i)] &&
                std::find(unreachable_.begin(), unreachable_.end(), i) == unreachable_.end())
                unreachable_.push_back(i);
        }
        // The loop above may have appended low numbers after higher ones.
        std::sort(unreachable_.begin(), unreachable_.end());
    }
}

// Row is the city left, column the city entered, and the depot has index n_. Pairs without a leg
// keep INF. Three customers with a start give a 4 x 4 table, with the start legs in row 3 and the
// way to the end in column 3.
std::vector<std::vector<double>> SalesmanProblem::matrix(bool closed) const {
    const bool depot = start_ || !closed;
    const int m = n_ + (depot ? 1 : 0);
    std::vector<std::vector<double>> a(size_t(m), std::vector<double>(size_t(m), INF));
    for (int i = 0; i < n_; ++i)
        for (int j = 0; j < n_; ++j)
            if (i != j && legs_[size_t(i)][size_t(j)])
                a[size_t(i)][size_t(j)] = legs_[size_t(i)][size_t(j)]->length();
    if (depot) {
        for (int i = 0; i < n_; ++i) {
            // a free start or end costs nothing; a start or end that is not reached, no tour
            double in = 0, out = 0;
            // Without a start both depot edges cost 0, so the solver's closed cycle may be cut at
            // the depot wherever that is cheapest. With a start but no end, only the way back is
            // free and the tour may finish at whichever customer suits.
            if (start_) {
                in = fromStart_[size_t(i)] ? fromStart_[size_t(i)]->length() : INF;
                if (end_)
                    out = toEnd_[size_t(i)] ? toEnd_[size_t(i)]->length() : INF;
            }
            a[size_t(n_)][size_t(i)] = in;
            a[size_t(i)][size_t(n_)] = out;
        }
    }
    return a;
}

SalesmanTour SalesmanProblem::solve(bool closed, std::optional<double> heapCap) const {
    const auto a = matrix(closed);
    // A system that tells no memory figure gets a modest 1 GiB, not a cap of nothing.
    const uint64_t available = montavio::available_memory_bytes();
    // The cap depends on the size of the table, which includes the depot, and not on the number of
    // customers.
    const double cap = heapCap ? *heapCap : salesman_heap_cap(available ? available : uint64_t(1) << 30, int(a.size()));
    return little_tour(a, cap);
}

// Index n_ stands for the start as from and for the end as to. Null means there is nothing to
// append: a free depot edge or a leg without a route.
const Track *SalesmanProblem::connection(int from, int to) const {
    const std::optional<Track> *leg = nullptr;
    if (from < n_ && to < n_)
        leg = &legs_[size_t(from)][size_t(to)];
    else if (from == n_ && to < n_ && start_)
        leg = &fromStart_[size_t(to)];
    else if (to == n_ && from < n_ && end_)
        leg = &toEnd_[size_t(from)];
    return leg && *leg ? &**leg : nullptr;
}

// Rotates the cycle. With a start it begins at the edge out of the depot and covers all m edges.
// For an open tour it begins one edge later and covers n_. With n_ = 3, the tour (0,1) (1,3) (3,2)
// (2,0) is walked as (2,0) (0,1) (1,3), which drives customers 2, 0, 1.
std::vector<std::pair<int, int>> SalesmanProblem::walk(const SalesmanTour &tour, bool closed) const {
    std::vector<std::pair<int, int>> edges;
    if (tour.edges.empty())
        return edges;
    const bool depot = start_ || !closed;
    const int m = int(tour.edges.size());
    // where the walk starts and how many edges it covers
    int first = 0, count = n_;
    if (depot) {
        for (int k = 0; k < m; ++k)
            if (tour.edges[size_t(k)].first == n_)
                first = k;
        if (start_)
            count = m;
        else
            first = (first + 1) % m;
    }
    for (int k = 0; k < count; ++k)
        edges.push_back(tour.edges[size_t((first + k) % m)]);
    return edges;
}

Track SalesmanProblem::assemble(const SalesmanTour &tour, bool closed) const {
    Track t;
    for (const auto &[from, to] : walk(tour, closed)) {
        // Each edge adds the customer it leaves and then the leg to the next one; an edge out of
        // the depot adds only its leg.
        if (from < n_)
            t.append(customers_[size_t(from)]);
        if (const Track *leg = connection(from, to))
            t.append(*leg);
    }
    return t;
}

std::vector<int> SalesmanProblem::order(const SalesmanTour &tour, bool closed) const {
    std::vector<int> customers;
    // Uses the same walk as assemble, so the list matches the assembled track.
    for (const auto &edge : walk(tour, closed))
        if (edge.first < n_)
            customers.push_back(edge.first);
    return customers;
}
