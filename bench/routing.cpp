// Route search against Boost.Graph's textbook Dijkstra on the same graph in the same run:
// one-to-one searches between far-apart crossroads, open-end searches over the whole
// network, without and with traffic penalties (edge-based), and the two full searches of an
// anchor drag (at once on two threads, and one after the other). Network: a synthetic
// perturbed grid (size from the first argument, default 708 x 708, about 500 000
// crossroads), or .mvo files given as further arguments.
#include "network/mvo_file.h"
#include "routing/route_search.h"
#include "routing/traffic_penalties.h"

#include "../tests/routing/networks.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <unordered_map>

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                   boost::property<boost::edge_weight_t, float>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

struct Found {};
// Boost calls examine_vertex when a vertex leaves the queue, at which point its distance is final.
// Throwing there is how the search stops early, since the algorithm has no stop flag of its own.
// The counter is a pointer because Boost copies visitors, and a plain member would be counted up
// in a copy.
struct Visitor : boost::default_dijkstra_visitor {
    Vertex target;
    long *settled;
    void examine_vertex(Vertex u, const Graph &) {
        ++*settled;
        if (u == target)
            throw Found{};
    }
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of this thread: on a shared machine the wall clock also counts other programs' turns.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Picks the clock for the timing helpers. It is set by --wall and also switched on for a while in
// main around the two-threaded measurement.
bool useWallClock = false;

template <class F> double median_ms(int runs, F &&f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double s = useWallClock ? now_ms() : cpu_ms();
        f();
        t.push_back((useWallClock ? now_ms() : cpu_ms()) - s);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Medians of two searches run by turns, so that both see the same load on a shared machine.
template <class F, class G> std::pair<double, double> paired_median_ms(int runs, F &&f, G &&g) {
    // Each round times f and then g, so a slow spell of the machine tends to hit both lists and
    // not just one side of the ratio.
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        double s = useWallClock ? now_ms() : cpu_ms();
        f();
        double e = useWallClock ? now_ms() : cpu_ms();
        a.push_back(e - s);
        // The reading that ends f also starts g, so nothing falls between the two timings.
        s = e;
        g();
        b.push_back((useWallClock ? now_ms() : cpu_ms()) - s);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Index size / 2 is the true middle for an odd number of runs: 25 of 51, 2 of 5. At least one
    // run is needed, as an empty list has no element to read.
    return {a[a.size() / 2], b[b.size() / 2]};
}

} // namespace

int main(int argc, char **argv) {
    // options first: --wall (wall-clock times), --queue binary|quaternary|radix (default: all
    // three for our search, the program's choice first)
    std::vector<SearchQueue> queues = {SearchQueue::Radix, SearchQueue::Quaternary, SearchQueue::Binary};
    while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
        if (std::strcmp(argv[1], "--wall") == 0) {
            useWallClock = true;
        } else if (std::strcmp(argv[1], "--queue") == 0 && argc > 2) {
            const std::string q = argv[2];
            // Any word other than binary or quaternary selects the radix heap.
            queues = {q == "binary" ? SearchQueue::Binary : q == "quaternary" ? SearchQueue::Quaternary : SearchQueue::Radix};
            // Drops the option's name, so that its value sits in argv[1] and the shared step below
            // removes that too.
            --argc;
            ++argv;
        }
        --argc;
        ++argv;
    }
    std::printf("times: %s, median of the runs\n", useWallClock ? "wall clock" : "thread CPU time");
    // When .mvo files are given, the first argument must still be there, but its value is not
    // used; the files start at argv[2].
    const int size = argc > 1 ? std::atoi(argv[1]) : 708;
    // Exactly one of these two owns the network, and db only points into it. Both are declared
    // before the search object, so they outlive it.
    std::unique_ptr<testnet::Grid> grid;
    std::unique_ptr<OSM> loaded;
    OSM *db = nullptr;
    std::vector<KOO *> crossroads;
    const double t0 = now_ms();
    if (argc > 2) {
        loaded = std::make_unique<OSM>();
        for (int i = 2; i < argc; ++i)
            load_mvo_file(*loaded, QString::fromLocal8Bit(argv[i]));
        db = loaded.get();
        db->compute_extent();
        db->forEachNode([&](KOO *k) {
            if (k->neighbours && k->neighbours->head)
                crossroads.push_back(k);
        });
    } else {
        grid = std::make_unique<testnet::Grid>(size, 1, 1);
        db = &grid->db;
        crossroads = grid->crossroads;
    }
    size_t links = 0;
    db->forEachLink([&](KOO *, Neighbour *) { ++links; });
    std::printf("network: %zu crossroads, %zu directed links, %zu nodes (built in %.0f ms)\n", crossroads.size(),
                links, db->nodeCount(), now_ms() - t0);

    // Boost vertices here are plain numbers from 0, so a crossroad's position in the list serves
    // as its vertex.
    std::unordered_map<const KOO *, Vertex> index;
    for (size_t i = 0; i < crossroads.size(); ++i)
        index[crossroads[i]] = i;
    Graph g(crossroads.size());
    db->forEachLink([&](KOO *k, Neighbour *l) {
        auto a = index.find(k), b = index.find(l->to);
        // Both sides must search the same links, or the cost check below would compare different
        // graphs. The upper limit 4 is the same number that is passed to runSearch.
        if (a != index.end() && b != index.end() && l->way && l->way->typ >= 0 && l->way->typ <= 4)
            boost::add_edge(a->second, b->second, l->length, g);
    });
    // Allocated once and reused by each Boost search, which keeps allocation out of the timings.
    // Boost still resets both for all vertices at the start of each search, and that is timed.
    std::vector<float> dist(crossroads.size());
    std::vector<Vertex> pred(crossroads.size());
    auto boostSearch = [&](KOO *s, KOO *t, long &settled) {
        settled = 0;
        Visitor vis;
        // Vertex(-1) is the largest index and matches no vertex, so without a target the search
        // runs until all reachable vertices are settled. A target must be in the index, because
        // operator[] would silently add an unknown one as vertex 0.
        vis.target = t ? index[t] : Vertex(-1);
        vis.settled = &settled;
        try {
            boost::dijkstra_shortest_paths(g, index[s], boost::distance_map(dist.data()).predecessor_map(pred.data()).visitor(vis));
        } catch (const Found &) {
        }
    };

    RouteSearch rs(db);
    rs.ensureSlots(false);
    const TrafficPenalties penalties;

    // far-apart pairs: the five most distant of 200 connected random pairs
    std::mt19937 rng(3);
    std::uniform_int_distribution<size_t> pick(0, crossroads.size() - 1);
    std::vector<std::pair<KOO *, KOO *>> pairs;
    std::vector<std::pair<float, std::pair<KOO *, KOO *>>> candidates;
    // The limit on tries ends the loop on a network so split up that 200 connected pairs are hard
    // to find.
    for (int tries = 0; candidates.size() < 200 && tries < 20000; ++tries) {
        KOO *a = crossroads[pick(rng)], *b = crossroads[pick(rng)];
        if (rs.runSearch(a, b, 4, 0, 0, CostSelector::Length, false, nullptr, false))
            candidates.push_back({great_circle_km(a->lat, a->lon, b->lat, b->lon), {a, b}});
    }
    std::sort(candidates.begin(), candidates.end(), [](auto &x, auto &y) { return x.first > y.first; });
    for (size_t i = 0; i < candidates.size() && i < 5; ++i)
        pairs.push_back(candidates[i].second);
    if (pairs.empty()) {
        std::printf("no far-apart connected pairs\n");
        return 1;
    }

    auto report = [](const char *what, double ours, long oursSettled, double boost, long boostSettled) {
        // Settled vertices per millisecond, divided by 1000, are millions per second: 200000 in 50
        // ms give 4.00. A ratio below 1 means our search took less time.
        std::printf("%-34s ours %8.3f ms %6.2f M settled/s | boost %8.3f ms %6.2f M settled/s | ratio %.2f\n", what,
                    ours, oursSettled / ours / 1000.0, boost, boostSettled / boost / 1000.0, ours / boost);
    };
    // Small networks have short, noisy searches and get more runs. The default grid of about 500
    // 000 crossroads gets 5. Both counts are odd, as the median needs.
    const int runs = crossroads.size() < 100000 ? 51 : 5;
    // Indexed by the value of SearchQueue, so the order must follow the enum.
    const char *queueName[] = {"binary heap", "4-ary heap", "radix heap"};
    // The first pass has no penalties, the second uses a penalty row. The Boost graph holds
    // lengths only, so in the second pass it remains the penalty-free baseline.
    for (const float *row : {static_cast<const float *>(nullptr), penalties.row(0)}) {
        if (row)
            rs.ensureSlots(true);
        const char *tag = row ? "edge-based, penalties" : "node-based";
        KOO *a = pairs.front().first, *b = pairs.front().second;
        for (SearchQueue queue : queues) {
            rs.setQueue(queue);
            std::printf("-- %s, %s\n", tag, queueName[int(queue)]);
            double ours = 0, boost = 0;
            long oursSettled = 0, boostSettled = 0;
            for (auto [from, to] : pairs) {
                long s = 0;
                const auto [o, bo] = paired_median_ms(
                    runs, [&] { rs.runSearch(from, to, 4, 0, 0, CostSelector::Length, false, row, false); },
                    [&] { boostSearch(from, to, s); });
                ours += o;
                boost += bo;
                // Read after the timed runs, so it belongs to the last search for this pair;
                // boostSearch does not touch rs.
                oursSettled += rs.settledCount();
                boostSettled += s;
                // Checked only without penalties, because those change our cost but not Boost's.
                // The tolerance is relative: a distance of 50 may differ by 0.05.
                if (!row && std::abs(to->neighbours->bestCostFwd - dist[index[to]]) > 1e-3f * dist[index[to]])
                    std::printf("MISMATCH %f %f\n", to->neighbours->bestCostFwd, dist[index[to]]);
            }
            char what[80];
            std::snprintf(what, sizeof what, "one-to-one short (%s)", tag);
            report(what, ours / double(pairs.size()), oursSettled / long(pairs.size()), boost / double(pairs.size()),
                   boostSettled / long(pairs.size()));

            long openSettled = 0;
            const auto [o, bo] = paired_median_ms(
                runs, [&] { rs.runSearch(a, nullptr, 4, 0, 0, CostSelector::Length, false, row, false); },
                [&] { boostSearch(a, nullptr, openSettled); });
            std::snprintf(what, sizeof what, "open end short (%s)", tag);
            rs.runSearch(a, nullptr, 4, 0, 0, CostSelector::Length, false, row, false);
            report(what, o, rs.settledCount(), bo, openSettled);

            // What the window does (both trees at once, on two threads) against the two searches
            // one after the other; wall clock for both, as the user waits for the pair.
            const bool wall = useWallClock;
            // The thread CPU clock would miss the work done on the second thread. The chosen clock
            // is put back afterwards for the next queue's figures.
            useWallClock = true;
            const auto [pair, sequential] = paired_median_ms(
                runs, [&] { rs.runSearchPair(a, b, 4, 0, CostSelector::Length, false, row); },
                [&] {
                    rs.runSearch(a, nullptr, 4, 0, 0, CostSelector::Length, false, row, false);
                    rs.runSearch(b, nullptr, 4, 0, rs.backwardBase(), CostSelector::Length, false, row, true);
                });
            useWallClock = wall;
            std::printf("anchor drag, two full searches (%s): %.3f ms wall (one after the other: %.3f ms wall)\n",
                        tag, pair, sequential);
        }
    }
    return 0;
}
