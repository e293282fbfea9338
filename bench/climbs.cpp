// Climb analysis (analyse) on real networks with heights: seconds and peak memory of the run,
// for the Andorra demo region (targets: at most 5 s and 500 MB), cut to smaller windows and
// widened to more way types to show how the work grows, and for imported extracts of other
// hill country. Each network runs in a child process of its own, and the peak is taken from
// a reset high-water mark, so earlier work does not mask it.
//   bench_climbs            all networks found (MONTAVIO_SHARED_DATA=folder for the shared extracts)
#include "../tests/routing/networks.h"
#include "bench_util.h"
#include "climbs/climb_analysis.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

// Resets VmHWM to the current RSS (Linux 4.0 and later); false where it is not possible.
bool reset_peak() {
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Network {
    std::string label;
    std::function<std::shared_ptr<OSM>()> load; // null when it cannot be made
    QString heights;                            // SRTM3 folder for the names
    int typeMax = 4;
};

int run_one(const Network &n) {
    const std::shared_ptr<OSM> network = n.load();
    if (!network) {
        std::printf("%s: could not be loaded\n", n.label.c_str());
        return 1;
    }
    OSM &db = *network;
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, n.heights);
    ClimbSettings s;
    set_climb_defaults(s);
    int64_t links = 0;
    db.forEachLink(
        [&](KOO *, Neighbour *l) { links += l->way && l->way->typ >= 0 && l->way->typ <= n.typeMax; });
    const bool peakReset = reset_peak();
    const long baseKb = status_kb("VmRSS");
    double best = 1e30;
    ClimbSearchStats stats;
    size_t climbs = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        stats = ClimbSearchStats();
        const std::vector<ClimbResult> results = analyse(db, 0, n.typeMax, s, &heights, {}, &stats);
        best = std::min(best, double(clock.nsecsElapsed()) * 1e-9);
        climbs = results.size();
    }
    const long peakKb = status_kb("VmHWM");
    std::printf("%-34s crossroads %6d, links 0..%d %7lld: %.3f s, peak %s%.1f MB above the loaded network "
                "(process %.1f MB); candidates %lld (at once %lld), chain nodes %lld, climbs %zu\n",
                n.label.c_str(), db.count_crossroads(), n.typeMax, (long long)links, best,
                peakReset ? "" : "(not reset) ", (peakKb - baseKb) / 1024.0, peakKb / 1024.0,
                (long long)stats.candidates, (long long)stats.peakCandidates, (long long)stats.chainNodes,
                climbs);
    return 0;
}

int run_child(const Network &n) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int rc = run_one(n);
        std::fflush(stdout);
        std::_Exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The demo database cut to a share of its core box, about its centre.
std::function<std::shared_ptr<OSM>()> demo_window(double share) {
    return [share]() -> std::shared_ptr<OSM> {
        const QString demo = QStringLiteral(MONTAVIO_DATA "/demo/andorra.mvo");
        auto db = std::make_shared<OSM>();
        if (share >= 1)
            return load_mvo_file(*db, demo).complete ? db : nullptr;
        OSM all;
        if (!load_mvo_file(all, demo).complete)
            return nullptr;
        const double latC = 42.545, lonC = 1.60, f = std::sqrt(share);
        const double dLat = 0.115 * f, dLon = 0.19 * f;
        const QString cut = QDir::temp().filePath("bench_climbs_window.mvo");
        const bool ok = save_mvo_file(all, cut, latC - dLat, latC + dLat, lonC - dLon, lonC + dLon) &&
                        load_mvo_file(*db, cut).complete;
        QFile::remove(cut);
        return ok ? db : nullptr;
    };
}

// A hilly synthetic grid of size x size crossroads (300 m of relief, shape points between
// crossroads): larger than any real network with heights at hand.
std::function<std::shared_ptr<OSM>()> grid(int size) {
    return [size] {
        auto g = std::make_shared<testnet::Grid>(size, 7, 2);
        return std::shared_ptr<OSM>(g, &g->db);
    };
}

// An extract imported with its tiles (a packed extract is unpacked into the temporary folder).
std::function<std::shared_ptr<OSM>()> imported(const QString &packed, const QString &tiles) {
    return [packed, tiles]() -> std::shared_ptr<OSM> {
        const QString osm = QDir::temp().filePath(QFileInfo(packed).completeBaseName());
        if (QFileInfo(osm).size() <= 0) {
            const std::string cmd =
                QString("gzip -dc '%1' > '%2' 2>/dev/null").arg(packed, osm).toStdString();
            if (std::system(cmd.c_str()) != 0)
                return nullptr;
        }
        ImportCallbacks cb;
        cb.summitListPath = QDir::temp().filePath("bench_pointssortiert.txt");
        cb.message = [](const QString &, const QString &) {};
        auto db = std::make_shared<OSM>();
        return import_osm_file(*db, osm, HeightResolution::SRTM3, tiles, cb) ? db : nullptr;
    };
}

} // namespace

int main() {
    const QString demoTiles = QStringLiteral(MONTAVIO_DATA "/hgt");
    // The shared data beside the checkout, or where MONTAVIO_SHARED_DATA points.
    const QString shared = qEnvironmentVariableIsSet("MONTAVIO_SHARED_DATA")
                               ? qEnvironmentVariable("MONTAVIO_SHARED_DATA")
                               : QStringLiteral(MONTAVIO_SHARED_DATA);
    std::vector<Network> networks = {
        {"Andorra demo, quarter of the box", demo_window(0.25), demoTiles},
        {"Andorra demo, half of the box", demo_window(0.5), demoTiles},
        {"Andorra demo", demo_window(1), demoTiles},
        {"Andorra demo, way types 0..6", demo_window(1), demoTiles, 6},
        {"Andorra demo, way types 0..10", demo_window(1), demoTiles, 10},
    };
    if (QFileInfo::exists(shared + "/osm/gh-monaco.osm.gz") && QFileInfo::exists(shared + "/hgt/N43E007.hgt"))
        networks.push_back({"Monaco (imported)", imported(shared + "/osm/gh-monaco.osm.gz", shared + "/hgt"),
                            shared + "/hgt", 4});
    if (QFileInfo::exists(shared + "/osm/gh-north-bayreuth.osm.gz"))
        networks.push_back(
            {"North of Bayreuth (imported)",
             imported(shared + "/osm/gh-north-bayreuth.osm.gz", QStringLiteral(MONTAVIO_TEST_DATA "/hgt")),
             QStringLiteral(MONTAVIO_TEST_DATA "/hgt"), 4});
    for (int size : {100, 200, 400})
        networks.push_back(
            {"hilly grid " + std::to_string(size) + " x " + std::to_string(size), grid(size), {}});
    int failures = 0;
    for (const Network &n : networks)
        failures += run_child(n);
    return failures ? 1 : 0;
}
