// Saves and loads a synthetic network of more than 100 MB as .mvo and compares the speeds
// with reading the same file (a plain read loop and `cat` into /dev/null), then reports the
// peak memory of a fresh process that only loads the file against the network's own size.
//
// bench_mvo_file [crossroads per side]        (default 460: a file of about 110 MB)
// bench_mvo_file --open FILE.mvo [runs]       opens a given database as the window does (load,
//     extent) in a fresh process: wall and CPU time, peak memory, against `cat FILE > /dev/null`
//     in the same run; then times the first route search (graph build included).
#include "bench_util.h"
#include "common/save_file.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "planning/planning_session.h"
#include "routing/routing_modes.h"
#include "common/settings.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Measures .mvo saving and loading. The default run builds a street grid in memory, saves it,
// frees it, then starts this same executable again for the loads, so that their memory figures
// come from a process that never held the built network. Parent and child talk through one line of
// plain numbers on the child's standard output: the printf in load_only belongs to the sscanf in
// main, the one in open_child to the sscanf in open_file. Change the order or type of a field on
// both sides together.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// With 4 shape points a block has 6 points, so its crossroads sit at indexes 0, 5, 10 and so on in
// the way's point list.
constexpr int kShapePoints = 4;    // between two crossroads
constexpr int kSamples = 12;       // height samples per link (about every 20 m)
constexpr int kSegmentsPerWay = 10;

// Heights stay between 460 and 1140 and depend on the position alone, so links that meet at a
// crossroad agree on its height up to rounding.
float terrain(double lat, double lon) {
    return float(800 + 300 * std::sin(lat * 90) * std::cos(lon * 70) + 40 * std::sin(lat * 900 + lon * 700));
}

// A grid of streets: rows and columns of crossroads, each street a way of ten blocks with
// shape points between the crossroads and a height profile on every link.
void build_network(OSM &db, int side) {
    const int64_t base = 1000000000;
    auto crossroadId = [&](int r, int c) { return base + int64_t(r) * side + c; };
    // Shape points are numbered above the crossroads so the two ranges can't collide. For side 460
    // the crossroads end at 1000211599 and the shape points begin at 1000211601.
    int64_t nextShape = base + int64_t(side) * side + 1;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            KOO *k = db.find_or_add_node(crossroadId(r, c));
            // The sine terms shift a crossroad by at most 0.0002 degrees, a tenth of the row
            // spacing, so streets wind a little but rows keep their order.
            k->lat = 47 + r * 0.002 + 0.0002 * std::sin(c);
            k->lon = 11 + c * 0.003 + 0.0002 * std::cos(r);
            k->setState(1);
        }
    int64_t wayId = 1;
    for (int dir = 0; dir < 2; ++dir)
        for (int line = 0; line < side; ++line)
            for (int start = 0; start + 1 < side; start += kSegmentsPerWay) {
                // The next way starts on the crossroad where this one ends, which keeps the street
                // connected. For side 460 the last way runs from 450 to 459 and has nine blocks
                // instead of ten.
                const int end = std::min(side - 1, start + kSegmentsPerWay);
                Way *w = db.find_or_add_way(wayId++);
                w->typ = int8_t(dir == 0 ? 3 : 4 + line % 4);
                w->name = dir == 0 ? "Street " + std::to_string(line) : std::string();
                std::vector<int> crossIndex;
                for (int i = start; i <= end; ++i) {
                    // Looks up a crossroad that the first loop created; the result is used
                    // unchecked, so that loop has to run over the whole grid before any way is
                    // built.
                    KOO *a = db.find_node(dir == 0 ? crossroadId(line, i) : crossroadId(i, line));
                    crossIndex.push_back(w->pointCount());
                    w->points.push_back(a);
                    // The last crossroad closes the way; going on would look for a neighbour
                    // outside this way's range.
                    if (i == end)
                        break;
                    KOO *b = db.find_node(dir == 0 ? crossroadId(line, i + 1) : crossroadId(i + 1, line));
                    for (int s = 1; s <= kShapePoints; ++s) {
                        KOO *p = db.find_or_add_node(nextShape++);
                        const double t = double(s) / (kShapePoints + 1);
                        p->lat = a->lat + t * (b->lat - a->lat) + 0.00003 * std::sin(s);
                        p->lon = a->lon + t * (b->lon - a->lon);
                        p->setState(1);
                        w->points.push_back(p);
                    }
                }
                w->computeBox();
                db.file_way(w);
                for (size_t seg = 0; seg + 1 < crossIndex.size(); ++seg) {
                    const int i = crossIndex[seg], j = crossIndex[seg + 1];
                    const auto &p = w->points;
                    // Sums the distances along the shape points, not the straight line between the
                    // crossroads, so the link is as long as the drawn street.
                    float length = 0;
                    for (int q = i; q < j; ++q)
                        length += great_circle_km(p[q]->lat, p[q]->lon, p[q + 1]->lat, p[q + 1]->lon);
                    auto *samples = new HeightSample[kSamples];
                    float up = 0;
                    for (int s = 0; s < kSamples; ++s) {
                        // Dividing by kSamples - 1 puts the first sample on one crossroad and the
                        // last on the other; kSamples must therefore be at least 2.
                        const double t = double(s) / (kSamples - 1);
                        samples[s].dist = float(t * length);
                        samples[s].height = terrain(p[i]->lat + t * (p[j]->lat - p[i]->lat),
                                                    p[i]->lon + t * (p[j]->lon - p[i]->lon));
                        if (s > 0)
                            up += std::max(0.0f, samples[s].height - samples[s - 1].height);
                    }
                    Neighbour *f = db.add_neighbour(p[i], i, p[j], w, length, j - i + 1, 0);
                    Neighbour *b = db.add_neighbour(p[j], i, p[i], w, length, j - i + 1, 1);
                    // Both directions are given the same profile, running from p[i] to p[j]; it is
                    // not turned round for the backward link.
                    OSM::set_samples(f, samples, kSamples);
                    OSM::set_samples(b, samples, kSamples);
                    f->ascent = up;
                    // The climb on the way back is the descent on the way out, which is the ascent
                    // minus the net gain. Heights 800, 830, 810 give 30 up and a net gain of 10,
                    // hence 20 backward. The max keeps float rounding from producing a tiny
                    // negative value.
                    b->ascent = std::max(0.0f, up - (samples[kSamples - 1].height - samples[0].height));
                    f->flags = kBicycleAllowed;
                    b->flags = kBicycleAllowed | (line % 7 == 0 ? kOneWayAgainst : 0);
                    f->reverse = b;
                    b->reverse = f;
                }
            }
    // Runs after all nodes and ways are in, since both calls work on the finished network.
    db.compute_extent();
    db.rebuild_grid();
}

// Gives the size in bytes, or 0 if the file can't be opened, so a caller can't tell a missing file
// from an empty one.
long long file_size(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// Child mode: load only, so the peak memory belongs to the load alone.
int load_only(const char *path) {
    OSM db;
    const double t0 = now();
    const MvoLoadResult r = load_mvo_file(db, QString::fromLocal8Bit(path));
    const double t1 = now();
    // Printed while db is still alive, so the resident size includes the loaded network. The
    // parent reads a single line with fgets, so nothing else may go to standard output before it.
    std::printf("%d %.6f %zu %ld %ld %zu %zu %d\n", r.complete ? 1 : 0, t1 - t0, db.memory_bytes(),
                status_kb("VmHWM"), status_kb("VmRSS"), db.nodeCount(), db.wayCount(), db.count_crossroads());
    return r.complete ? 0 : 1;
}

// Adds user and system time over all threads of this process, so the result can exceed the wall
// time when work runs in parallel. Child processes are not counted.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Child mode: open the file as the window does, then route once across the network.
int open_child(const char *path) {
    Settings settings;
    set_defaults(settings);
    PlanningSession session(settings, QString());
    OSM &db = session.network;
    const double t0 = now(), c0 = cpu_seconds();
    const MvoLoadResult r = session.load(QString::fromLocal8Bit(path));
    const double tLoaded = now(), cLoaded = cpu_seconds();
    db.compute_extent(); // what the window does before the first render
    const double t1 = now(), c1 = cpu_seconds();
    // Goes to standard error because the parent takes the first line of standard output as the
    // result.
    std::fprintf(stderr, "load %.3f s wall %.3f s CPU, extent %.3f s wall %.3f s CPU\n", tLoaded - t0, cLoaded - c0,
                 t1 - tLoaded, c1 - cLoaded);
    // Read before routing starts: VmHWM never falls by itself, so a later reading would mix the
    // route search into the peak of opening. The final printf reads it again for the peak after
    // the route.
    const long hwm = status_kb("VmHWM"), rss = status_kb("VmRSS");

    // The first route: from the crossroad nearest the middle of the data to one a quarter of
    // the extent away (graph build included).
    RoutingSettings routing;
    float km = 1e10f;
    const double midLat = (db.latMin + db.latMax) / 2, midLon = (db.lonMin + db.lonMax) / 2;
    KOO *from = db.nearest_crossroad(midLat, midLon, routing.routeTypeMin, routing.routeTypeMax, km);
    // Set back to the huge start value so that the second search begins under the same conditions
    // as the first.
    km = 1e10f;
    // The target point lies an eighth of the extent from the middle on both axes: for latitudes
    // 47.0 to 47.8 that is 47.4 + 0.1 = 47.5.
    KOO *to = db.nearest_crossroad(midLat + (db.latMax - db.latMin) / 8, midLon + (db.lonMax - db.lonMin) / 8,
                                   routing.routeTypeMin, routing.routeTypeMax, km);
    TrackSession track;
    track.segmentStart = from;
    track.segmentEnd = to;
    const double t2 = now(), c2 = cpu_seconds();
    // If either end is missing, the search is skipped, found stays false and the printed route
    // length is 0.
    const bool found = from && to && route_segment(session.router, track, RouteMode::Short, routing, nullptr);
    const double t3 = now(), c3 = cpu_seconds();
    std::printf("%d %.6f %.6f %ld %ld %zu %zu %d %d %.6f %.6f %.3f %ld\n", r.complete ? 1 : 0, t1 - t0, c1 - c0, hwm,
                rss, db.nodeCount(), db.wayCount(), db.count_crossroads(), found ? 1 : 0, t3 - t2, c3 - c2,
                found ? track.committed.length() : 0.0, status_kb("VmHWM"));
    return r.complete ? 0 : 1;
}

int open_file(const char *path, int runs) {
    char self[4096] = {};
    // readlink adds no terminating zero; the zero-filled buffer and the length of one less than
    // its size supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const std::string child = std::string("'") + self + "' --open-child '" + path + "'";
    const std::string cat = std::string("cat '") + path + "' > /dev/null";
    const double mb = double(file_size(path)) / 1e6;
    std::printf("%s: %.1f MB\n", path, mb);
    for (int run = 0; run < runs; ++run) {
        double t0 = now();
        // Running cat just before the child means the file has usually been read into the page
        // cache when the child opens it. This time includes starting the shell and cat, while the
        // child times itself from inside.
        if (std::system(cat.c_str()) != 0)
            return 1;
        const double catSeconds = now() - t0;
        char line[512] = {};
        std::FILE *p = popen(child.c_str(), "r");
        if (!p || !std::fgets(line, sizeof line, p))
            return 1;
        pclose(p);
        int complete = 0, crossroads = 0, found = 0;
        double wall = 0, cpu = 0, routeWall = 0, routeCpu = 0, routeKm = 0;
        long hwm = 0, rss = 0, hwmRoute = 0;
        size_t nodes = 0, ways = 0;
        std::sscanf(line, "%d %lf %lf %ld %ld %zu %zu %d %d %lf %lf %lf %ld", &complete, &wall, &cpu, &hwm, &rss,
                    &nodes, &ways, &crossroads, &found, &routeWall, &routeCpu, &routeKm, &hwmRoute);
        if (run == 0)
            std::printf("complete %d: %zu nodes, %zu ways, %d crossroads\n", complete, nodes, ways, crossroads);
        std::printf("open: %.3f s wall, %.3f s CPU, peak %.0f MB, after %.0f MB; cat: %.3f s (open %.1fx cat); "
                    "first route (%s, %.1f km): %.3f s wall, %.3f s CPU, peak then %.0f MB\n",
                    wall, cpu, hwm / 1e3, rss / 1e3, catSeconds, wall / catSeconds, found ? "found" : "not found",
                    routeKm, routeWall, routeCpu, hwmRoute / 1e3);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The child modes are tested before the default run; otherwise "--load" would reach atoi and
    // be taken as a grid of side 0.
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
        return load_only(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--open-child") == 0)
        return open_child(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--open") == 0)
        return open_file(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    // Side 460 gives 211,600 crossroads and 422,280 blocks; with four shape points per block that
    // makes 1,900,720 nodes, in 42,320 ways.
    const int side = argc > 1 ? std::atoi(argv[1]) : 460;
    const std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             std::string("/bench_mvo_file_") + std::to_string(getpid()) + ".mvo";

    double t0 = now();
    auto *db = new OSM;
    build_network(*db, side);
    const double built = now() - t0;
    size_t links = 0;
    db->forEachLink([&](KOO *, Neighbour *) { ++links; });
    std::printf("network: %d x %d crossroads, %zu nodes, %zu ways, %zu link copies, %.1f MB in memory (built in %.1f s)\n",
                side, side, db->nodeCount(), db->wayCount(), links, db->memory_bytes() / 1e6, built);

    // The fastest of three runs counts, as the one least disturbed by other work; the start value
    // of 1e9 seconds gives way to the first real time.
    double bestSave = 1e9;
    for (int run = 0; run < 3; ++run) {
        t0 = now();
        if (!save_mvo_file(*db, QString::fromStdString(path), -90, 90, -180, 180)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        bestSave = std::min(bestSave, now() - t0);
    }
    const double mb = file_size(path.c_str()) / 1e6;
    // The network is released before the remaining timings; from here on the saved file is all
    // that is needed.
    delete db;

    // What the safe save costs: the same bytes written in place with stdio, and through the
    // temporary file (flushed, synced, renamed over the target).
    {
        std::FILE *in = std::fopen(path.c_str(), "rb");
        QByteArray bytes(int(mb * 1e6), Qt::Uninitialized);
        const bool got = in && std::fread(bytes.data(), 1, size_t(bytes.size()), in) == size_t(bytes.size());
        if (in)
            std::fclose(in);
        const std::string copy = path + ".copy";
        double inPlace = 1e9, atomic = 1e9;
        for (int run = 0; got && run < 3; ++run) {
            t0 = now();
            std::FILE *out = std::fopen(copy.c_str(), "wb");
            if (!out || std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) != size_t(bytes.size()))
                return 1;
            // Closing belongs to the timed part because it hands the last buffered bytes to the
            // system. It does not wait for the disk.
            std::fclose(out);
            inPlace = std::min(inPlace, now() - t0);
            t0 = now();
            // Replaces the copy that the in-place write has just left, so the target already
            // exists with the same size.
            if (!montavio::saveBytesAtomically(QString::fromStdString(copy), bytes))
                return 1;
            atomic = std::min(atomic, now() - t0);
        }
        std::remove(copy.c_str());
        std::printf("write of the file's bytes: in place %.3f s, through a temporary file %.3f s (%.2fx)\n", inPlace,
                    atomic, atomic / inPlace);
    }

    double bestRead = 1e9, bestCat = 1e9, bestLoad = 1e9;
    std::vector<char> buffer(size_t(1) << 20);
    const std::string cat = "cat '" + path + "' > /dev/null";
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const std::string child = std::string("'") + self + "' --load '" + path + "'";
    char line[512] = {};
    for (int run = 0; run < 3; ++run) {
        t0 = now();
        std::FILE *f = std::fopen(path.c_str(), "rb");
        while (f && std::fread(buffer.data(), 1, buffer.size(), f) > 0) {
        }
        if (f)
            std::fclose(f);
        bestRead = std::min(bestRead, now() - t0);

        t0 = now();
        if (std::system(cat.c_str()) != 0)
            return 1;
        bestCat = std::min(bestCat, now() - t0);

        std::FILE *p = popen(child.c_str(), "r");
        if (!p || !std::fgets(line, sizeof line, p))
            return 1;
        pclose(p);
        int complete = 0;
        double seconds = 0;
        size_t bytes = 0, nodes = 0, ways = 0;
        long hwm = 0, rss = 0;
        int crossroads = 0;
        std::sscanf(line, "%d %lf %zu %ld %ld %zu %zu %d", &complete, &seconds, &bytes, &hwm, &rss, &nodes, &ways,
                    &crossroads);
        // Uses the time the child measured around the load itself, so starting the shell and the
        // process doesn't count.
        bestLoad = std::min(bestLoad, seconds);
        // The ratio sets the peak in kilobytes against the network's size in bytes: 300,000 kB for
        // a network of 200 MB gives 1.50x.
        if (run == 2)
            std::printf("loaded: complete %d, %zu nodes, %zu ways, %d crossroads; network %.1f MB, "
                        "peak RSS %.1f MB (%.2fx the network), RSS after load %.1f MB\n",
                        complete, nodes, ways, crossroads, bytes / 1e6, hwm / 1e3, hwm * 1e3 / double(bytes),
                        rss / 1e3);
    }
    std::printf("file: %.1f MB\n", mb);
    std::printf("save: %.3f s, %.0f MB/s\n", bestSave, mb / bestSave);
    std::printf("load: %.3f s, %.0f MB/s\n", bestLoad, mb / bestLoad);
    std::printf("read loop: %.3f s, %.0f MB/s; cat > /dev/null: %.3f s, %.0f MB/s\n", bestRead, mb / bestRead, bestCat,
                mb / bestCat);
    std::printf("load takes %.1fx the time of cat, save %.1fx\n", bestLoad / bestCat, bestSave / bestCat);
    if (!std::getenv("BENCH_MVO_KEEP")) // kept for profiling the load alone
        std::remove(path.c_str());
    else
        std::printf("kept %s\n", path.c_str());
    return 0;
}
