// Map rendering speed on the demo region at 1920 x 1080: the full pipeline, and the relief
// alone against `gdaldem hillshade` on the same tile and output size, in the same run.
// Usage: bench_map_render [png]   (writes the full render to png when given)
//
// Zoom levels of any database: bench_map_render --db FILE.mvo [--hgt FOLDER] [--runs N]
//     [--hikebike] [--full] [--grid] [--stages] [--only whole|region|town] [--png PREFIX]
// loads the database once, then renders full 1920 x 1080 frames (relief, contours, areas, lines
// and labels) of the whole database, of a 0.5 degree box and of a 0.03 degree box around the
// largest place near its middle: the first frame of each (it prepares the simplified copies
// and indices it needs), then the median wall and CPU time of N more. PREFIX-whole.png etc.
// keep the last frame of each. --full draws every way and reads the whole height grid even when
// zoomed far out (no simplified copies, no thinned tiles), for comparison; --grid only reads the
// whole height grid. --stages adds the median time of the relief's passes (heights, colouring,
// contours, areas) run alone on the same view; the rest of a frame is lines and labels.
#include "elevation/height_server.h"
#include "map/map_render.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "map/map_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

const GeoBox kBox{42.43, 42.66, 1.42, 1.78};
constexpr int kW = 1920, kH = 1080, kRuns = 7;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A stand-in network while the demo database is not there: a few roads, areas and places.
void small_network(OSM &db) {
    int64_t id = 1;
    auto way = [&](int typ, std::vector<std::pair<double, double>> pts, const char *name, bool closed) {
        Way *w = db.find_or_add_way(id++);
        for (auto [lat, lon] : pts) {
            KOO *k = db.find_or_add_node(id++);
            k->lat = lat, k->lon = lon;
            w->points.push_back(k);
        }
        if (closed)
            w->points.push_back(w->points.front());
        w->typ = int8_t(typ);
        w->name = name;
        w->computeBox();
        db.file_way(w);
    };
    way(1, {{42.462, 1.49}, {42.49, 1.50}, {42.507, 1.522}, {42.535, 1.58}, {42.56, 1.63}}, "CG-2", false);
    way(11, {{42.44, 1.49}, {42.47, 1.495}, {42.50, 1.515}, {42.53, 1.57}}, "Gran Valira", false);
    way(13, {{42.58, 1.45}, {42.58, 1.52}, {42.63, 1.52}, {42.63, 1.45}}, "", true);
    way(14, {{42.52, 1.66}, {42.52, 1.70}, {42.545, 1.70}, {42.545, 1.66}}, "Estany", true);
    KOO *k = db.find_or_add_node(id++);
    k->lat = 42.507, k->lon = 1.522;
    db.poiList(kListCity).emplace(22000.f, PoiEntry{k, 22000.f, "Andorra la Vella"});
}

double cpu_ms() {
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

int zoom_levels(const QStringList &args) {
    QString dbPath, hgt, png, only;
    int runs = 5;
    bool hikeBike = false, simplified = true, thinned = true, stages = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool more = i + 1 < args.size();
        if (a == "--db" && more)
            dbPath = args[++i];
        else if (a == "--hgt" && more)
            hgt = args[++i];
        else if (a == "--runs" && more)
            runs = std::max(1, args[++i].toInt());
        else if (a == "--png" && more)
            png = args[++i];
        else if (a == "--hikebike")
            hikeBike = true;
        else if (a == "--only" && more)
            only = args[++i];
        else if (a == "--full")
            simplified = false;
        else if (a == "--grid")
            thinned = false;
        else if (a == "--stages")
            stages = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    OSM db;
    QElapsedTimer t;
    t.start();
    const double c0 = cpu_ms();
    if (!load_mvo_file(db, dbPath).opened) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(dbPath));
        return 1;
    }
    db.compute_extent();
    std::printf("%s: %zu nodes, %zu ways, loaded in %.0f ms (cpu %.0f ms)\n", qPrintable(dbPath), db.nodeCount(),
                db.wayCount(), t.nsecsElapsed() / 1e6, cpu_ms() - c0);
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, hgt);
    MapSettings s{};
    set_map_defaults(s);
    s.hikeBike = hikeBike ? 1 : 0;

    // The largest place near the middle of the database.
    const double midLat = (db.latMin + db.latMax) / 2, midLon = (db.lonMin + db.lonMax) / 2;
    double cLat = midLat, cLon = midLon, best = 1e30;
    for (int list : {kListMetropolis, kListCity, kListTown}) {
        for (const auto &[value, e] : db.poiList(list))
            if (e.node) {
                const double d = std::hypot(e.node->lat - midLat, e.node->lon - midLon);
                if (d < best)
                    best = d, cLat = e.node->lat, cLon = e.node->lon;
            }
        if (best < 1e30)
            break;
    }
    struct Level {
        const char *name;
        GeoBox box;
    };
    const Level levels[] = {{"whole", {db.latMin, db.latMax, db.lonMin, db.lonMax}},
                            {"region", {cLat - 0.25, cLat + 0.25, cLon - 0.25, cLon + 0.25}},
                            {"town", {cLat - 0.015, cLat + 0.015, cLon - 0.015, cLon + 0.015}}};
    for (const Level &l : levels) {
        if (!only.isEmpty() && only != l.name)
            continue;
        MapRenderer r;
        r.setSettings(&s);
        r.setSources(&heights, &db);
        r.writeBack = false;
        r.simplified = simplified;
        r.thinnedRelief = thinned;
        r.setRequestedSize(kW, kH);
        r.setView(l.box.latMin, l.box.latMax, l.box.lonMin, l.box.lonMax);
        r.fitView();
        const double prep0 = MapIndex::of(db).prepareSeconds();
        t.start();
        double c = cpu_ms();
        r.render(nullptr, nullptr, nullptr, false);
        const double firstWall = t.nsecsElapsed() / 1e6, firstCpu = cpu_ms() - c;
        const double prep = (MapIndex::of(db).prepareSeconds() - prep0) * 1000;
        std::vector<double> wall, cpu;
        for (int i = 0; i < runs; ++i) {
            t.start();
            c = cpu_ms();
            r.render(nullptr, nullptr, nullptr, false);
            wall.push_back(t.nsecsElapsed() / 1e6);
            cpu.push_back(cpu_ms() - c);
        }
        const GeoBox b = r.view.box();
        std::printf("%-6s lon %.3f..%.3f lat %.3f..%.3f (%.1f m/px, band %d): first frame %.0f ms (cpu %.0f, "
                    "preparing copies %.0f), then median %.0f ms (cpu %.0f) over %d, min %.0f\n",
                    l.name, b.lonMin, b.lonMax, b.latMin, b.latMax, r.view.metresPerPixel,
                    MapIndex::bandOf((b.lonMax - b.lonMin) / kW), firstWall, firstCpu, prep, median(wall),
                    median(cpu), runs, *std::min_element(wall.begin(), wall.end()));
        if (stages) {
            std::vector<double> st[4], stCpu[4];
            QImage img(r.view.width, r.view.height, QImage::Format_RGB32);
            ReliefRaster rr;
            for (int i = 0; i < runs; ++i) {
                auto lap = [&](int k, auto &&pass) {
                    t.start();
                    const double c0 = cpu_ms();
                    pass();
                    st[k].push_back(t.nsecsElapsed() / 1e6);
                    stCpu[k].push_back(cpu_ms() - c0);
                };
                lap(0, [&] { compute_relief(heights, r.view, rr, simplified && thinned); });
                lap(1, [&] { colour_relief(rr, s, img); });
                lap(2, [&] { draw_contours(rr, r.view.contourStep, r.view.indexContourStep, img); });
                lap(3, [&] {
                    fill_areas(db, r.view, s, r.occupancy, img, simplified ? &MapIndex::of(db) : nullptr);
                });
            }
            std::printf("       heights %.0f ms (cpu %.0f), colouring %.0f (%.0f), contours %.0f (%.0f), areas %.0f "
                        "(%.0f), medians\n",
                        median(st[0]), median(stCpu[0]), median(st[1]), median(stCpu[1]), median(st[2]),
                        median(stCpu[2]), median(st[3]), median(stCpu[3]));
        }
        if (!png.isEmpty())
            r.image().save(png + "-" + l.name + ".png", "PNG");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc > 1 && QString(argv[1]).startsWith("--"))
        return zoom_levels(app.arguments());
    OSM db;
    const QString demo = MONTAVIO_DATA "/demo/andorra.mvo";
    const bool real = QFileInfo::exists(demo) && load_mvo_file(db, demo).opened;
    if (!real)
        small_network(db);
    const QString hgt = MONTAVIO_TEST_DATA "/hgt";
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, hgt);

    MapSettings s{};
    set_map_defaults(s);
    s.hikeBike = 1;
    MapRenderer r;
    r.setSettings(&s);
    r.setSources(&heights, &db);
    r.setRequestedSize(kW, kH);
    r.setView(kBox.latMin, kBox.latMax, kBox.lonMin, kBox.lonMax);
    r.fitView();

    std::vector<double> full, relief, heightsOnly, contours;
    QElapsedTimer t;
    for (int i = 0; i < kRuns; ++i) {
        t.start();
        r.render(nullptr, nullptr, nullptr, false);
        full.push_back(t.nsecsElapsed() / 1e6);
    }
    if (argc > 1)
        r.image().save(argv[1], "PNG");
    QImage img(kW, kH, QImage::Format_RGB32);
    ReliefRaster rr;
    for (int i = 0; i < kRuns; ++i) {
        t.start();
        compute_relief(heights, r.view, rr);
        heightsOnly.push_back(t.nsecsElapsed() / 1e6);
        colour_relief(rr, s, img);
        relief.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        draw_contours(rr, r.view.contourStep, r.view.indexContourStep, img);
        contours.push_back(t.nsecsElapsed() / 1e6);
    }

    // gdaldem on the same tile, cut to the shown box and resampled to the same size.
    QTemporaryDir dir;
    const GeoBox b = r.view.box();
    const QString vrt = dir.filePath("box.vrt");
    QProcess translate;
    translate.start("gdal_translate", {"-q", "-of", "VRT", "-r", "cubic", "-outsize", QString::number(kW),
                                       QString::number(kH), "-projwin", QString::number(b.lonMin, 'f', 8),
                                       QString::number(b.latMax, 'f', 8), QString::number(b.lonMax, 'f', 8),
                                       QString::number(b.latMin, 'f', 8), hgt + "/N42E001.hgt", vrt});
    const bool haveGdal = translate.waitForFinished(60000) && translate.exitStatus() == QProcess::NormalExit &&
                          translate.exitCode() == 0;
    std::vector<double> gdal;
    if (haveGdal)
        for (int i = 0; i < kRuns; ++i) {
            QProcess p;
            t.start();
            p.start("gdaldem", {"hillshade", "-q", "-s", "111120", vrt, dir.filePath("shade.tif")});
            p.waitForFinished(60000);
            gdal.push_back(t.nsecsElapsed() / 1e6);
        }

    std::printf("network: %s, %zu ways\n", real ? "data/demo/andorra.mvo" : "built in code (demo missing)",
                db.wayCount());
    std::printf("full render %dx%d: median %.1f ms (min %.1f) over %d runs\n", kW, kH, median(full),
                *std::min_element(full.begin(), full.end()), kRuns);
    std::printf("relief alone (heights, slopes, colour, shade): median %.1f ms (heights and slopes %.1f ms)\n",
                median(relief), median(heightsOnly));
    std::printf("contours: median %.1f ms\n", median(contours));
    if (haveGdal)
        std::printf("gdaldem hillshade (cubic resampling to %dx%d, process included): median %.1f ms\n"
                    "relief / gdaldem ratio: %.2f\n",
                    kW, kH, median(gdal), median(relief) / median(gdal));
    else
        std::printf("gdaldem not available (install gdal-bin) - no ratio\n");
    return 0;
}
