// STRONG calculations on real networks: seconds, steps, settled labels and peak memory of an
// s-mode run with open end (the largest kind of run: 467 steps over the whole network) on the
// Andorra demo region (targets: at most 10 s and 1 GB) with the default way types and with
// every routable way, and on an imported extract of other hill country. Each run is made in a
// child process of its own with a reset high-water mark, so earlier work does not mask its
// peak. Then the travelling salesman with 12 customers on the demo region (target 1 s).
//   bench_strong            (MONTAVIO_SHARED_DATA=folder for the shared extracts)
#include "bench_util.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"
#include "routing/route_search.h"
#include "routing/salesman.h"
#include "routing/strong_calc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

bool reset_peak() {
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

std::unique_ptr<OSM> demo() {
    auto db = std::make_unique<OSM>();
    return load_mvo_file(*db, MONTAVIO_DATA "/demo/andorra.mvo").complete ? std::move(db) : nullptr;
}

std::unique_ptr<OSM> imported(const QString &packed, const QString &tiles) {
    const QString osm = QDir::temp().filePath(QFileInfo(packed).completeBaseName());
    if (QFileInfo(osm).size() <= 0) {
        const std::string cmd = QString("gzip -dc '%1' > '%2' 2>/dev/null").arg(packed, osm).toStdString();
        if (std::system(cmd.c_str()) != 0)
            return nullptr;
    }
    ImportCallbacks cb;
    cb.summitListPath = QDir::temp().filePath("bench_pointssortiert.txt");
    cb.message = [](const QString &, const QString &) {};
    auto db = std::make_unique<OSM>();
    return import_osm_file(*db, osm, HeightResolution::SRTM3, tiles, cb) ? std::move(db) : nullptr;
}

struct Case {
    const char *name;
    std::function<std::unique_ptr<OSM>()> load;
    double lat, lon; // the start: the crossroad nearest to it
    int typeMax;
};

void run_case(const Case &c) {
    std::unique_ptr<OSM> db = c.load();
    if (!db) {
        std::printf("%-44s  (not available)\n", c.name);
        return;
    }
    int crossroads = 0;
    db->forEachNode([&](KOO *k) { crossroads += k->neighbours != nullptr; });
    float km = 1e10f;
    StrongRequest r;
    r.network = db.get();
    r.start = db->nearest_crossroad(c.lat, c.lon, 0, c.typeMax, km);
    r.typeMax = int8_t(c.typeMax);
    r.settings = STRONGsettings::defaults(STRONGsettings::S);
    const bool peakReset = reset_peak();
    const long before = status_kb("VmRSS");
    StrongResults out;
    StrongCalculation calc(r, out);
    QElapsedTimer t;
    t.start();
    calc.run();
    const double seconds = t.nsecsElapsed() / 1e9;
    int present = 0;
    for (const auto &x : out.results)
        present += x.has_value();
    std::printf("%-44s %6d crossroads  %4d steps (%3d results)  %9lld labels settled  %6.2f s  "
                "peak %6.1f MB (%s, %6.1f MB before)  trees %6.1f MB\n",
                c.name, crossroads, calc.stepCount(), present, (long long)calc.settledCount(), seconds,
                status_kb("VmHWM") / 1024.0, peakReset ? "reset" : "whole process", before / 1024.0,
                out.trees.memoryBytes() / 1048576.0);
}

void run_salesman(int customers, unsigned seed) {
    std::unique_ptr<OSM> db = demo();
    if (!db)
        return;
    RouteSearch search(db.get());
    search.ensureSlots(false);
    // customers: single links of the main roads
    std::vector<KOO *> crossroads;
    db->forEachNode([&](KOO *k) {
        if (k->neighbours)
            for (Neighbour *l = k->neighbours->head; l; l = l->next)
                if (l->way && l->way->typ <= 4) {
                    crossroads.push_back(k);
                    break;
                }
    });
    std::mt19937 rng(seed);
    float km = 1e10f;
    KOO *start = db->nearest_crossroad(42.5063, 1.5218, 0, 4, km);
    // instances where every customer can be reached (a piece on a dead end cannot)
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<Track> pieces;
        while (int(pieces.size()) < customers) {
            KOO *a = crossroads[rng() % crossroads.size()];
            Neighbour *l = a->neighbours->head;
            while (l && !(l->way && l->way->typ <= 4))
                l = l->next;
            if (l)
                pieces.push_back(Track::fromLinks({l}));
        }
        QElapsedTimer t;
        t.start();
        SalesmanProblem problem(search, pieces, start, nullptr, 4, 0);
        double tableSeconds = t.nsecsElapsed() / 1e9;
        if (!problem.unreachable().empty())
            continue;
        for (bool closedFromNowhere : {false, true}) {
            SalesmanProblem *p = &problem;
            std::unique_ptr<SalesmanProblem> noStart;
            if (closedFromNowhere) {
                t.restart();
                noStart = std::make_unique<SalesmanProblem>(search, pieces, nullptr, nullptr, 4, 0);
                tableSeconds = t.nsecsElapsed() / 1e9;
                p = noStart.get();
            }
            t.restart();
            const SalesmanTour tour = p->solve(closedFromNowhere);
            const double solveSeconds = t.nsecsElapsed() / 1e9;
            std::printf("salesman, %2d customers on the demo region, %-19s connection table %5.3f s (%d searches), "
                        "branch and bound %6.3f s (%lld nodes%s), tour %.1f km\n",
                        customers, closedFromNowhere ? "closed, no start:" : "from a start, open:", tableSeconds,
                        p->searchCount(), solveSeconds, (long long)tour.nodesExpanded,
                        tour.estimate ? ", estimate" : "", tour.cost);
        }
        return;
    }
}

} // namespace

int main() {
    const QString shared = qEnvironmentVariableIsSet("MONTAVIO_SHARED_DATA")
                               ? qEnvironmentVariable("MONTAVIO_SHARED_DATA")
                               : QStringLiteral(MONTAVIO_SHARED_DATA);
    const std::vector<Case> cases = {
        {"Andorra demo, s-mode open end, types 0..4", demo, 42.5063, 1.5218, 4},
        {"Andorra demo, s-mode open end, types 0..10", demo, 42.5063, 1.5218, 10},
        {"North Bayreuth (imported), types 0..10",
         [shared] { return imported(shared + "/osm/gh-north-bayreuth.osm.gz", MONTAVIO_TEST_DATA "/hgt"); },
         50.01, 11.54, 10},
    };
    for (const Case &c : cases) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            run_case(c);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    for (int n : {8, 12})
        for (unsigned seed : {1u, 2u, 3u})
            run_salesman(n, seed);
    return 0;
}
