// Memory per node and per link pair, find_node on 10 million nodes and nearest_crossroad on
// a grid of one million crossroads.
#include "bench_util.h"
#include "network/osm.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

// OSM-like ids: increasing with gaps, as extracts number their nodes.
std::vector<int64_t> make_ids(size_t n, uint64_t seed) {
    // The same n and seed give the same ids again, which lets the lookup benchmark recreate the
    // list instead of sharing it.
    std::mt19937_64 rng(seed);
    std::vector<int64_t> ids(n);
    int64_t id = 100000;
    for (auto &x : ids) {
        // Steps of 1 to 40 keep the ids strictly increasing and free of duplicates; at 20.5 on
        // average, ten million ids end near 205 million.
        id += 1 + int64_t(rng() % 40);
        x = id;
    }
    return ids;
}

// Built on the first call and kept until the process ends, so repeated calls by the benchmark
// library don't pay for it again.
OSM &ten_million_nodes() {
    static OSM *db = [] {
        auto *d = new OSM();
        for (int64_t id : make_ids(10'000'000, 1))
            d->find_or_add_node(id);
        return d;
    }();
    return *db;
}

void BM_find_node_10M(benchmark::State &state) {
    OSM &db = ten_million_nodes();
    // Size and seed must match those in ten_million_nodes, or the queries would ask for ids that
    // the network doesn't hold.
    const auto ids = make_ids(10'000'000, 1);
    std::mt19937_64 rng(3);
    std::vector<int64_t> queries(1 << 16);
    for (auto &q : queries)
        q = ids[rng() % ids.size()];
    size_t i = 0;
    for (auto _ : state) {
        // The mask replaces a modulo and needs a power of two as query count: with 65,536 queries,
        // i = 65,536 wraps to 0. DoNotOptimize keeps the compiler from dropping the unused result.
        benchmark::DoNotOptimize(db.find_node(queries[i++ & (queries.size() - 1)]));
    }
}
BENCHMARK(BM_find_node_10M);

// A lattice of 1000 x 1000 crossroads, each linked to its east and north neighbour.
OSM &million_crossroads() {
    static OSM *db = [] {
        auto *d = new OSM();
        const int n = 1000;
        std::vector<KOO *> nodes(size_t(n) * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                KOO *k = d->find_or_add_node(int64_t(r) * n + c + 1);
                k->lat = 46.0 + r * 0.002;
                k->lon = 10.0 + c * 0.003;
                nodes[size_t(r) * n + c] = k;
            }
        int64_t wayId = 1;
        auto link = [&](KOO *a, KOO *b) {
            Way *w = d->find_or_add_way(wayId++);
            // wayId has already moved on here, so way 1 gets type 2. Types cycle through 0 to 10,
            // and the range 0 to 4 passed by the search benchmark covers five of these eleven.
            w->typ = int8_t(wayId % 11);
            w->points = {a, b};
            const float len = great_circle_km(a->lat, a->lon, b->lat, b->lon);
            Neighbour *f = d->add_neighbour(a, 0, b, w, len, 2, 0);
            Neighbour *g = d->add_neighbour(b, 0, a, w, len, 2, 1);
            f->reverse = g;
            g->reverse = f;
        };
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                // The last column has no east link and the last row no north link, which leaves 2
                // x 1000 x 999 = 1,998,000 link pairs.
                if (c + 1 < n)
                    link(nodes[size_t(r) * n + c], nodes[size_t(r) * n + c + 1]);
                if (r + 1 < n)
                    link(nodes[size_t(r) * n + c], nodes[size_t(r + 1) * n + c]);
            }
        // Set by hand to the box from which the benchmark draws its query points; the outermost
        // crossroads, at 47.998 and 12.997, lie just inside.
        d->latMin = 46, d->latMax = 48, d->lonMin = 10, d->lonMax = 13;
        d->rebuild_grid();
        return d;
    }();
    return *db;
}

void BM_nearest_crossroad_1M(benchmark::State &state) {
    OSM &db = million_crossroads();
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> lat(46.0, 48.0), lon(10.0, 13.0);
    std::vector<std::pair<double, double>> q(4096);
    for (auto &p : q)
        p = {lat(rng), lon(rng)};
    size_t i = 0;
    for (auto _ : state) {
        // Set afresh for each query, so that all of them start from the same value.
        float best = 2.0f;
        const auto &p = q[i++ & 4095];
        benchmark::DoNotOptimize(db.nearest_crossroad(p.first, p.second, 0, 4, best));
    }
}
BENCHMARK(BM_nearest_crossroad_1M);

// Memory of 5 million plain way points in ways of 50 points, including the id index.
void report_memory() {
    const long before = status_kb("VmRSS");
    {
        OSM db;
        const size_t n = 5'000'000;
        const auto ids = make_ids(n, 9);
        for (size_t i = 0; i < n; ++i) {
            KOO *k = db.find_or_add_node(ids[i]);
            k->lat = 47 + double(i % 1000) * 1e-4;
            k->lon = 11 + double(i / 1000) * 1e-4;
            k->setState(1);
        }
        // The ids vector was filled after the first reading, so both resident figures include its
        // 8 bytes per node.
        const long nodesOnly = status_kb("VmRSS");
        const size_t perWay = 50;
        for (size_t w = 0; w < n / perWay; ++w) {
            Way *way = db.find_or_add_way(int64_t(w + 1));
            way->typ = 4;
            way->points.reserve(perWay);
            for (size_t j = 0; j < perWay; ++j)
                way->points.push_back(db.find_node(ids[w * perWay + j]));
        }
        const long withWays = status_kb("VmRSS");
        std::printf("plain way point (node + id index): %.1f bytes (resident %.1f)\n",
                    double(db.nodes().memoryBytes()) / double(n), double(nodesOnly - before) * 1024.0 / double(n));
        std::printf("with its slot in the way's point list and the way records: %.1f bytes resident\n",
                    double(withWays - before) * 1024.0 / double(n));
    }
    // link pairs with a 10-sample profile each
    OSM &grid = million_crossroads();
    size_t links = 0;
    grid.forEachLink([&](KOO *, Neighbour *) { ++links; });
    std::printf("link record: %zu bytes, neighbour list: %zu bytes, per link pair (two records): %zu bytes\n",
                sizeof(Neighbour), sizeof(NeighbourList), 2 * sizeof(Neighbour));
    std::printf("lattice network: %zu crossroads, %zu link pairs, model size %.1f MB\n", grid.nodeCount(),
                links / 2, double(grid.memory_bytes()) / 1e6);
}

} // namespace

int main(int argc, char **argv) {
    // Runs before the benchmarks because it takes differences of the resident size: the
    // ten-million-node network would still be in memory afterwards, and pages freed earlier could
    // be reused unnoticed.
    report_memory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
