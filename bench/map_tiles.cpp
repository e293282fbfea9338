// Base-map tiles at zoom 12 to 14 on the demo region: the levels of zoom-12 tiles of the
// Andorra block, rendered over their 3 x 3 context and cut into 256 x 256 PNG files, in
// tiles per second per core (processor time) and per second of wall clock.
// Usage: bench_map_tiles [zoom-12 tiles, default 4] [output folder]
#include "elevation/height_server.h"
#include "map/map_settings.h"
#include "map/map_tiles.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    QTemporaryDir tmp;
    const QString out = argc > 2 ? QString(argv[2]) : tmp.path();
    OSM db;
    if (!load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete) {
        std::fprintf(stderr, "demo database missing\n");
        return 1;
    }
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
    MapSettings s{};
    set_map_defaults(s);
    TileLayer layer{&db, &heights, &s, nullptr};
    // Zoom-12 tiles over Andorra la Vella and the valleys around it.
    const TileId sub[] = {{12, 2066, 1512}, {12, 2065, 1512}, {12, 2066, 1511}, {12, 2067, 1512},
                          {12, 2065, 1511}, {12, 2067, 1511}, {12, 2066, 1513}, {12, 2065, 1513}};
    int tiles[3] = {0, 0, 0};
    double cpu[3] = {0, 0, 0}, wall[3] = {0, 0, 0};
    QElapsedTimer t;
    for (int i = 0; i < count && i < 8; ++i)
        for (int z = 12; z <= 14; ++z) {
            t.restart();
            const double c0 = cpu_seconds();
            const TileReport r = render_tile_level(layer, 12, sub[i].x, sub[i].y, z, out);
            cpu[z - 12] += cpu_seconds() - c0;
            wall[z - 12] += t.elapsed() / 1000.0;
            tiles[z - 12] += r.written;
            for (const QString &e : r.errors)
                std::fprintf(stderr, "%s\n", qPrintable(e));
        }
    int all = 0;
    double allCpu = 0, allWall = 0;
    for (int z = 12; z <= 14; ++z) {
        const int i = z - 12;
        std::printf("zoom %d: %4d tiles, %6.1f tiles per second per core (processor %.2f s, wall %.2f s)\n", z,
                    tiles[i], tiles[i] / cpu[i], cpu[i], wall[i]);
        all += tiles[i];
        allCpu += cpu[i];
        allWall += wall[i];
    }
    std::printf("zoom 12-14: %d tiles, %.1f tiles per second per core, %.1f per second of wall clock\n", all,
                all / allCpu, all / allWall);
    return 0;
}
