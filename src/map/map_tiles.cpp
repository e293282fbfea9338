/*
 * Turns network data into PNG tiles by rendering a base tile together with its neighbours and
 * cutting out the middle. The block functions load databases into a local network, wrap it in a
 * layer and send each level through `render_tile_level`; `render_box_tiles` does the same for a
 * free box with a layer the caller supplies. Errors and counts are gathered in reports that are
 * added up on the way back, so one failed tile does not stop the rest. The STRONG path also needs
 * a maker, kept in one mutex-guarded slot, to be set beforehand.
 */
#include "map/map_tiles.h"

#include "common/save_file.h"
#include "elevation/height_server.h"
#include "map/map_canvas.h"
#include "map/map_render.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The span serves for longitude and Mercator ordinate alike, since both run over 360 degrees: 180
// at zoom 1, 0.703125 at zoom 9.
double tile_span(int z) { return 360.0 / std::ldexp(1.0, z); }

// Mercator ordinates beyond the tiling's edge have no latitude on the map.
constexpr double kMaxMercator = 180.0;

// The toolkit maps PNG quality 80 to zlib level 1: a batch writes millions of tiles, and the
// default level spends most of a tile's time compressing for a few percent of size.
constexpr int kTilePngQuality = 80;

} // namespace

GeoBox tile_box(int z, int x, int y) {
    // Rows count southwards, so row y + 1 supplies the southern edge. Tile 1/0/0 spans longitudes
    // -180 to 0 and latitudes 0 to about 85.05.
    const double w = tile_span(z);
    return {mercatorInverse(180 - (y + 1) * w), mercatorInverse(180 - y * w), x * w - 180, (x + 1) * w - 180};
}

int tile_column(double lon, int z) {
    const int n = int(std::ldexp(1.0, z));
    // Longitude 180 would fall into column n, one past the end; the clamp puts it in the last
    // column.
    return std::clamp(int(std::floor((lon + 180) / tile_span(z))), 0, n - 1);
}

int tile_row(double lat, int z) {
    const int n = int(std::ldexp(1.0, z));
    // The inner clamp keeps the logarithm finite at the poles, the outer one brings the ordinate
    // onto the tiling.
    const double m = std::clamp(mercator(std::clamp(lat, -89.9, 89.9)), -kMaxMercator, kMaxMercator);
    return std::clamp(int(std::floor((180 - m) / tile_span(z))), 0, n - 1);
}

std::vector<TileId> tiles_in_box(const GeoBox &box, int z) {
    std::vector<TileId> out;
    // Written as a negated test so that NaN edges also give an empty list.
    if (!(box.latMin < box.latMax && box.lonMin < box.lonMax) || z < 0 || z > 24)
        return out;
    const double w = tile_span(z);
    // A box edge on a tile border touches the next tile without covering any of it.
    // Borders are compared with a margin far below a pixel: a box made of tile borders has
    // gone through the Mercator formula and back.
    constexpr double kEdge = 1e-9;
    const int x0 = tile_column(box.lonMin + kEdge, z);
    int x1 = tile_column(box.lonMax, z);
    // At zoom 1 a box from -180 to 0 first gives columns 0 and 1; column 1 starts at 0, where the
    // box ends, so it is dropped. The `x1 > x0` guard keeps at least one column.
    if (x1 > x0 && box.lonMax <= x1 * w - 180 + kEdge)
        --x1;
    // The margin is applied to the ordinate, not the latitude, because rows are evenly spaced only
    // in Mercator.
    const int y0 = tile_row(mercatorInverse(mercator(box.latMax) - kEdge), z);
    int y1 = tile_row(box.latMin, z);
    if (y1 > y0 && mercator(box.latMin) >= 180 - y1 * w - kEdge)
        --y1;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            out.push_back({z, x, y});
    return out;
}

GeoBox tile_context_box(int b, int x, int y) {
    // The south-west and north-east neighbours hold the outer corners of the 3 x 3 square.
    const GeoBox lo = tile_box(b, x - 1, y + 1), hi = tile_box(b, x + 1, y - 1);
    return {lo.latMin, hi.latMax, lo.lonMin, hi.lonMax};
}

QString tile_path(const QString &base, int z, int x, int y) {
    return QDir::toNativeSeparators(QDir(base).filePath(QString("%1/%2/%3.png").arg(z).arg(x).arg(y)));
}

TileReport render_tile_level(const TileLayer &layer, int b, int x, int y, int z, const QString &folder,
                             const std::function<bool(const TileId &)> &wanted) {
    TileReport report;
    // Needs z >= b. For b = 9 and z = 11, n is 4 and the raster is 3 * 4 * 256 = 3072 pixels
    // square.
    const int n = 1 << (z - b);
    const int side = 3 * n * kTileSize;
    const double w = tile_span(b);
    const double mercTop = 180 - (y - 1) * w, mercBottom = 180 - (y + 2) * w;
    const int tilesAcross = 1 << b;
    // All eight neighbours must exist, so the outermost rows and columns are refused. At base
    // zooms 0 and 1 this leaves no tile that can be rendered.
    if (mercTop > kMaxMercator || mercBottom < -kMaxMercator || x < 1 || x + 1 >= tilesAcross) {
        report.errors << QString("Tile %1/%2/%3 lies at the edge of the map: no context around it").arg(b).arg(x).arg(y);
        return report;
    }
    // The tiles are chosen before rendering, so a base tile with nothing wanted costs no render.
    std::vector<TileId> cut;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            const TileId t{z, n * x + k, n * y + j};
            if (!wanted || wanted(t))
                cut.push_back(t);
        }
    if (cut.empty())
        return report;

    MapRenderer r;
    if (layer.settings)
        r.defaults = *layer.settings;
    r.writeBack = false;
    r.setSources(layer.heights, layer.network);
    r.setRequestedSize(side, side);
    // The context is square in Mercator degrees and so is the raster. When `setView` takes the box
    // unchanged, the fit leaves its edges alone and tile borders fall on whole pixels.
    const GeoBox context = tile_context_box(b, x, y);
    r.setView(context.latMin, context.latMax, context.lonMin, context.lonMax);
    r.fitView();
    // Only the middle is cut into tiles; the context decides what is placed there.
    r.paintRect = QRect(n * kTileSize, n * kTileSize, n * kTileSize, n * kTileSize);
    // The middle tiles all come from this render, so a label may run across their borders. The
    // base tile's borders meet tiles that other renders cut, which place labels differently:
    // labels keep off them. The context's base tiles lie on the same grid.
    r.occupancy.tileSize = n * kTileSize;
    r.occupancy.tileX0 = r.occupancy.tileY0 = 0;
    // Declared outside the branch because `img` may point to it until the last tile is cut.
    QImage strongImage;
    const QImage *img = nullptr;
    if (layer.strong) {
        strongImage = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so it has to be cleared before drawing.
        strongImage.fill(Qt::transparent);
        // This branch does not go through `render`, so it makes sure itself that the occupancy
        // grid matches the raster.
        if (r.occupancy.W != side || r.occupancy.H != side)
            r.occupancy.resize(side, side);
        MapSettings s = r.defaults;
        s.roadWidth[0] = 6.8f; // base width
        s.roadWidth[10] = 0.5f; // exponent
        s.drawContour = 0;     // no widened casing
        QPainter p(&strongImage);
        p.setRenderHint(QPainter::Antialiasing);
        MapCanvas c(p, r.view, s, r.occupancy);
        draw_valued_links(c, *layer.strong);
        // Painting has to end before the image is read for cutting.
        p.end();
        img = &strongImage;
    } else {
        img = &r.render(nullptr, nullptr, nullptr, true);
    }
    // Qt gives a null image when the pixels cannot be allocated.
    if (img->isNull()) {
        report.errors << QString("No memory for a level-%1 picture of %2 pixels square").arg(z).arg(side);
        return report;
    }
    for (const TileId &t : cut) {
        // Offsets count from the base tile's first tile: with x = 270 and n = 4, tile column 1082
        // has k = 2 and is cut from pixel (4 + 2) * 256 = 1536.
        const int k = t.x - n * x, j = t.y - n * y;
        const QImage tile = img->copy((n + k) * kTileSize, (n + j) * kTileSize, kTileSize, kTileSize);
        const QString path = tile_path(folder, t.z, t.x, t.y);
        QString error;
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            error = "the folder cannot be made";
        else if (montavio::saveFileAtomically(path, [&](QIODevice &d) { return tile.save(&d, "PNG", kTilePngQuality); }, &error)) {
            ++report.written;
            continue;
        }
        report.errors << QString("%1 could not be written: %2").arg(path, error);
    }
    return report;
}

// The difference to z is at most 2, which limits the raster to 3072 pixels square.
int tile_base_zoom(int z) {
    if (z < 9)
        return z;
    if (z <= 11)
        return 9;
    if (z <= 14)
        return 12;
    return z - 2;
}

TileReport render_box_tiles(const TileLayer &layer, const GeoBox &box, int z1, int z2, const QString &folder) {
    TileReport report;
    for (int z = z1; z <= z2; ++z) {
        const std::vector<TileId> tiles = tiles_in_box(box, z);
        const std::set<TileId> wanted(tiles.begin(), tiles.end());
        const int b = tile_base_zoom(z), shift = z - b;
        // Tiles of one base tile collapse into one entry, so each base is rendered once per level.
        // At zoom 11 the shift is 2, and columns 1080 to 1083 all give base column 270.
        std::set<std::pair<int, int>> bases;
        for (const TileId &t : tiles)
            bases.insert({t.x >> shift, t.y >> shift});
        for (const auto &[bx, by] : bases)
            report.add(render_tile_level(layer, b, bx, by, z, folder,
                                         [&](const TileId &t) { return wanted.count(t) > 0; }));
    }
    return report;
}

QString block_database_path(const QString &dataFolder, int x, int y) {
    return QDir::toNativeSeparators(QDir(dataFolder).filePath(QString("9-%1-%2.mvo").arg(x).arg(y)));
}

void load_block_network(const TileBlock &block, OSM &db, TileReport &report, bool neighbours) {
    // With neighbours nine databases are tried, otherwise only the block's own. A missing file is
    // noted and skipped, so the caller decides whether the rest is enough.
    const int reach = neighbours ? 1 : 0;
    for (int dx = -reach; dx <= reach; ++dx)
        for (int dy = -reach; dy <= reach; ++dy) {
            const QString path = block_database_path(block.dataFolder, block.x + dx, block.y + dy);
            if (!QFileInfo::exists(path)) {
                report.missingDatabases << path;
                continue;
            }
            const MvoLoadResult r = load_mvo_file(db, path);
            // What was read before the fault stays in the network and is still used.
            if (!r.complete)
                report.errors << QString("%1 loaded up to a fault: %2").arg(path, r.error);
        }
}

namespace {

// The levels of a block: zoom 9 to 11 from the block, 12 to 14 from each zoom-12 tile.
TileReport render_block_levels(const TileBlock &block, const TileLayer &layer) {
    TileReport report;
    for (int z = 9; z <= std::min(11, block.maxZoom); ++z)
        report.add(render_tile_level(layer, 9, block.x, block.y, z, block.tileFolder));
    // A zoom-9 tile holds 2^3 = 8 zoom-12 tiles each way, so block column 270 covers 2160 to 2167.
    // With `maxZoom` below 12 the inner loop does nothing.
    for (int x12 = 8 * block.x; x12 < 8 * block.x + 8; ++x12)
        for (int y12 = 8 * block.y; y12 < 8 * block.y + 8; ++y12)
            for (int z = 12; z <= std::min(14, block.maxZoom); ++z)
                report.add(render_tile_level(layer, 12, x12, y12, z, block.tileFolder));
    return report;
}

QMutex makerMutex;
// Hold `makerMutex` for as long as the returned reference is used.
StrongLayerMaker &maker_slot() {
    static StrongLayerMaker maker;
    return maker;
}

} // namespace

TileReport renderBaseTiles(const TileBlock &block) {
    TileReport report;
    OSM db;
    load_block_network(block, db, report);
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, block.srtm3Folder);
    // The layer only points to the network, heights and settings, so these must outlive the
    // render.
    TileLayer layer{&db, &heights, &block.settings, nullptr};
    report.add(render_block_levels(block, layer));
    return report;
}

void set_strong_layer_maker(StrongLayerMaker maker) {
    QMutexLocker lock(&makerMutex);
    maker_slot() = std::move(maker);
}

StrongLayerMaker strong_layer_maker() {
    QMutexLocker lock(&makerMutex);
    // Returns a copy, so the lock is not held during a long calculation.
    return maker_slot();
}

TileReport renderStrongTiles(const TileBlock &block) {
    TileReport report;
    const StrongLayerMaker maker = strong_layer_maker();
    if (!maker) {
        report.errors << QString("STRONG layer tiles of block %1-%2: the STRONG calculation is not part of this build")
                             .arg(block.x)
                             .arg(block.y);
        return report;
    }
    OSM db;
    load_block_network(block, db, report, false);
    // Only the block's own database was asked for, so any missing entry means there is no network
    // at all.
    if (!report.missingDatabases.isEmpty())
        return report; // nothing to calculate on
    const QString mvs =
        QDir::toNativeSeparators(QDir(block.dataFolder).filePath(QString("9-%1-%2.mvs").arg(block.x).arg(block.y)));
    std::vector<ValuedLink> layer;
    QString error;
    if (!maker(db, mvs, layer, &error)) {
        report.errors << QString("STRONG layer of %1: %2").arg(mvs, error);
        return report;
    }
    // An empty layer with a reason is a normal end, not an error. An empty layer without one goes
    // on and yields transparent tiles.
    if (layer.empty() && !error.isEmpty()) {
        report.nothingToDo = error;
        return report;
    }
    TileLayer l{&db, nullptr, &block.settings, &layer};
    report.add(render_block_levels(block, l));
    return report;
}
