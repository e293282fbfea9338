// Terrain view speed on the demo region: the four texture renders of a retexture at the
// window's default 2 megapixels, and pictures of 1920 x 1080 from three cameras (seconds per
// frame, median of runs, with the height tests per pixel that the march needed).
// Usage: bench_terrain [runs] [png-prefix]
#include "elevation/height_server.h"
#include "map/map_settings.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "terrain/terrain_render.h"
#include "terrain/terrain_texture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const GeoBox kBox{42.4285, 42.6559, 1.4135, 1.7866};

// Processor time of all threads so far, seconds: on a shared machine the wall clock also
// counts other programs' turns.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString png = argc > 2 ? QString(argv[2]) : QString();
    OSM db;
    if (!load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete) {
        std::fprintf(stderr, "demo database missing\n");
        return 1;
    }
    const QString hgt = MONTAVIO_DATA "/hgt";
    MapSettings s{};
    set_map_defaults(s);
    std::printf("threads in the pool: %d\n", QThreadPool::globalInstance()->maxThreadCount());

    TerrainTextures tex;
    QElapsedTimer t;
    t.start();
    render_terrain_textures(&db, s, HeightResolution::SRTM3, hgt, kBox, 2.0, tex);
    std::printf("retexture (4 x %d x %d map renders): %.2f s\n", tex[0].image.width(), tex[0].image.height(),
                t.elapsed() / 1000.0);

    HeightServer probe;
    probe.setSource(HeightResolution::SRTM3, hgt);
    struct View {
        const char *name;
        double lat, lon, aboveGround, az, el, superelevation;
    };
    const View views[] = {
        {"window default (draped, superelevation 1)", 42.5422, 1.6, 500, 0, 0, 1},
        {"real heights from the valley, north-east", 42.507, 1.522, 300, -135, 2, 10000},
        {"real heights from 2000 m above, south", 42.60, 1.60, 2000, 0, 8, 10000},
    };
    for (const View &v : views) {
        TerrainParams p;
        p.lat = v.lat;
        p.lon = v.lon;
        p.cameraHeight = pointHeight(probe, v.lon, v.lat) + v.aboveGround;
        p.azimuth = v.az;
        p.elevation = v.el;
        p.zoom = 1920;
        p.width = 1920;
        p.height = 1080;
        p.superelevation = v.superelevation;
        p.textureBox = kBox;
        p.folder = hgt;
        TerrainRenderer r;
        r.render(p, tex); // loads the height grid once, as a second render in the window would find it
        std::vector<double> times, cpu;
        for (int i = 0; i < runs; ++i) {
            t.restart();
            const double c0 = cpu_seconds();
            r.render(p, tex);
            cpu.push_back(cpu_seconds() - c0);
            times.push_back(t.elapsed() / 1000.0);
        }
        std::printf("%-45s 1920x1080: median %.3f s per frame (min %.3f), processor time %.3f s "
                    "(%.3f s on two cores), %.1f height tests per pixel\n",
                    v.name, median(times), *std::min_element(times.begin(), times.end()), median(cpu),
                    median(cpu) / 2, double(r.heightTests()) / (1920.0 * 1080.0));
        if (!png.isEmpty())
            r.picture().save(QString("%1-%2.png").arg(png).arg(&v - views));
    }
    return 0;
}
