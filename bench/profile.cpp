// Figures of the profile and power work on real data:
//  - the power model on a track of at least 100 km routed over the network (budget 20 ms),
//  - key T: travel times for every link (budget 0.5 µs per height-sample pair), against the
//    same travel times from a plain bisection of the power balance as reference,
//  - a redraw of that track's profile with its three overlays at 1600 x 300 (budget 8 ms),
//  - a mouse move over the profile in the main window: cursor, status line and map marker
//    (budget 2 ms per event),
//  - the profile updated with the power window hidden, its title carrying the rider's riding
//    time: for the same track (the time is kept) and for a new track (ridden once).
// Usage: bench_profile [database.mvo]  (default: the Andorra demo region)
#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "profile/least_time.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/riding_time.h"
#include "routing/route_search.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU time of this thread in ms: what the work costs, whatever else the machine runs.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall-clock and CPU medians of repeated runs.
struct Figures {
    double wall = 0, cpu = 0;
};
template <class F> Figures measure(int runs, F &&f) {
    std::vector<double> wall, cpu;
    QElapsedTimer t;
    for (int i = 0; i < runs; ++i) {
        const double c0 = cpu_ms();
        t.start();
        f();
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpu_ms() - c0);
    }
    return {median(wall), median(cpu)};
}

// A tour over the network through crossroads spread over its box, until it is long enough.
Track long_tour(OSM &db, double minKm) {
    db.compute_extent();
    RouteSearch search(&db);
    search.ensureSlots(false);
    const double fr[][2] = {{0.2, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}, {0.5, 0.5}, {0.3, 0.7}, {0.7, 0.3}};
    Track tour;
    KOO *last = nullptr;
    for (int i = 0; tour.length() < minKm && i < 40; ++i) {
        const auto &f = fr[i % 7];
        float km = 1e10f;
        KOO *k = db.nearest_crossroad(db.latMin + f[0] * (db.latMax - db.latMin),
                                      db.lonMin + f[1] * (db.lonMax - db.lonMin), 0, 4, km);
        if (last && k && k != last)
            if (auto leg = search.pairRoute(last, k, 4, 0))
                tour.append(*leg);
        if (k)
            last = tour.empty() ? k : tour.lastPoint();
    }
    return tour;
}

// Seconds of a link by bisection of the same power balance (the reference).
double bisection_time(const Neighbour &l, const PowerPhysics &ph) {
    double t = 0;
    const double rho = ph.airDensity(0);
    for (int k = 1; k < l.sampleCount; ++k) {
        const HeightSample &a = l.samples[k - 1], &b = l.samples[k];
        const double dd = (double(b.dist) - a.dist) * 1000;
        if (!(dd > 0))
            continue;
        const double dh = l.backward ? double(a.height) - b.height : double(b.height) - a.height;
        double lo = 0.01, hi = 200;
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            (ph.resistance(mid, dh / dd, 0, rho) - ph.powerCurve(3.6 * mid) > 0 ? hi : lo) = mid;
        }
        t += dd / ((lo + hi) / 2);
    }
    return t;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString db = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(MONTAVIO_DATA) + "/demo/andorra.mvo";

    // --- key T
    OSM network;
    if (!load_mvo_file(network, db).complete) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(db));
        return 1;
    }
    PowerParameters params = default_power_parameters();
    PowerModel model(&params);
    const PowerPhysics ph = model.physics();
    std::int64_t links = 0, pairs = 0;
    network.forEachLink([&](KOO *, Neighbour *n) {
        ++links;
        pairs += std::max(0, n->sampleCount - 1);
    });
    const Figures keyT = measure(9, [&] { set_travel_time_weights(network, ph); });
    const double tMs = keyT.cpu;
    double maxDiff = 0;
    const double refMs = measure(3, [&] {
                             network.forEachLink([&](KOO *, Neighbour *n) {
                                 const double r = bisection_time(*n, ph);
                                 maxDiff = std::max(maxDiff, std::fabs(r - n->weight) / std::max(1.0, r));
                             });
                         }).cpu;
    std::printf("%s: %lld links, %lld height-sample pairs\n", qPrintable(db), (long long)links, (long long)pairs);
    std::printf("All figures are medians of CPU time (wall-clock time in brackets; the machine is shared).\n");
    std::printf("key T travel times        %8.2f ms (%.2f)  %6.3f us per sample pair  %.2f M links/s  (budget 0.5 us)\n",
                tMs, keyT.wall, tMs * 1000 / double(pairs), double(links) / tMs / 1000);
    std::printf("  reference bisection     %8.2f ms  ratio %.1fx  largest relative difference %.2g\n", refMs,
                refMs / tMs, maxDiff);

    // --- the model on a long track
    const Track tour = long_tour(network, 100);
    std::printf("track: %.1f km, %d nodes, %d profile points\n", double(tour.length()), tour.nodeCount(),
                tour.profileCount());
    const Figures recompute = measure(15, [&] { model.recompute(tour); });
    const double prepareMs = measure(15, [&] { model.prepare(tour); }).cpu;
    model.prepare(tour);
    const double modelMs = measure(15, [&] { model.runModel(); }).cpu;
    std::printf("model mode (prepare + run) %7.2f ms (%.2f)  prepare %.2f ms, run %.2f ms; %d points, ride %.1f h; "
                "budget 20 ms\n",
                recompute.cpu, recompute.wall, prepareMs, modelMs, model.n(), model.totalTime() / 3600);

    // --- profile redraw at 1600 x 300 with three overlays
    PlotSettings settings;
    set_plot_defaults(settings, 0xffefefef);
    plot2D plot;
    plot.set_settings(&settings);
    const Track::Series profile = tour.profileXY();
    plot.set_texts("title", "d [km]", "h [m]");
    plot.set_data(profile.first, profile.second, model.distance, model.v, model.distance, model.power,
                  model.distance, model.bpm);
    plot.resize_to(1600, 300);
    const Figures redraw = measure(30, [&] { plot.refresh_pixmap(); });
    const double setDataMs = measure(10, [&] {
                                 plot.set_data(profile.first, profile.second, model.distance, model.v,
                                               model.distance, model.power, model.distance, model.bpm);
                             }).cpu;
    std::printf("profile redraw 1600x300    %7.2f ms (%.2f)  set data with ranks and redraw %.2f ms; budget 8 ms\n",
                redraw.cpu, redraw.wall, setDataMs);

    // --- the cursor in the main window
    QTemporaryDir dir;
    ScriptedDialogs noUser; // the unsaved tour must not hold the end of the run on a question
    MainWindow w(nullptr, dir.filePath("settings.stg"));
    w.setDialogs(&noUser);
    // the offscreen screen is 800 x 600: a normal window may be larger than it
    w.showNormal();
    w.resize(1920, 1200);
    QApplication::processEvents();
    const QString hgt = QString(MONTAVIO_DATA) + "/hgt";
    w.settings.setFolder(0, hgt);
    w.heightServer->setSource(HeightResolution::SRTM3, hgt);
    if (!w.load_mvo_into_window(db))
        return 1;
    w.track.committed = long_tour(*w.network, 100);
    w.toggle_poweranalysis();
    w.update_profil();
    QApplication::processEvents();
    plot2D *p = w.profilePlot;
    const QRect area = p->plotArea();
    int i = 0;
    const Figures move = measure(400, [&] {
        const QPoint pos(area.left() + 1 + (i++ * 7) % std::max(1, area.width() - 2), area.center().y());
        QMouseEvent e(QEvent::MouseMove, pos, p->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(p, &e);
        QApplication::processEvents(); // the paints the move asked for
    });
    std::printf("profile cursor mouse move  %7.3f ms (%.3f)  profile %dx%d, map %dx%d; budget 2 ms\n", move.cpu,
                move.wall, p->width(), p->height(), w.map->width(), w.map->height());

    // --- the title with the power window hidden (a new track is ridden right after painting)
    w.toggle_poweranalysis();
    const Figures hiddenUpdate = measure(30, [&] { w.update_profil(); });
    const Figures riding = measure(15, [&] {
        w.profilePlot->refresh_pixmap();
        RidingTime fresh;
        fresh.seconds(w.track.committed, w.powerParameters());
    });
    const Figures repaint = measure(15, [&] { w.profilePlot->refresh_pixmap(); });
    std::printf("profile update, window hidden %5.2f ms (%.2f) for the same track; riding time of a new track %.2f ms "
                "(%.2f) after a repaint of the profile (the repaint alone %.2f ms)\n",
                hiddenUpdate.cpu, hiddenUpdate.wall, riding.cpu - repaint.cpu, riding.wall - repaint.wall, repaint.cpu);
    return 0;
}
