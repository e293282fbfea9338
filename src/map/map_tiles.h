#pragma once
// Web-map tiles: the common XYZ tiling in spherical Mercator, and the rendering of a block of
// network data into 256 x 256 PNG tiles. Each level is rendered once over the 3 x 3 tiles of
// its base zoom around the tile and only the middle is cut, so that labels, symbols and lines
// continue across tile borders. Runs in worker threads (QImage only).
#include "map/map_lines.h"
#include "map/map_settings.h"
#include "map/map_view.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class OSM;
class HeightServer;

struct TileId {
    int z = 0, x = 0, y = 0;
    bool operator==(const TileId &o) const { return z == o.z && x == o.x && y == o.y; }
    bool operator<(const TileId &o) const {
        return z != o.z ? z < o.z : x != o.x ? x < o.x : y < o.y;
    }
};

constexpr int kTileSize = 256;

// Longitudes x w - 180 .. (x + 1) w - 180 and Mercator ordinates 180 - y w down to
// 180 - (y + 1) w, w = 360 / 2^z.
GeoBox tile_box(int z, int x, int y);
// The tile column and row holding a position (clamped to the tiling).
int tile_column(double lon, int z);
int tile_row(double lat, int z);
// Every tile of zoom z that intersects the box (with area, not only touching it).
std::vector<TileId> tiles_in_box(const GeoBox &box, int z);
// The 3 x 3 tiles of zoom b around (x, y) as one box.
GeoBox tile_context_box(int b, int x, int y);
// base/z/x/y.png with the platform's separators.
QString tile_path(const QString &base, int z, int x, int y);

struct TileReport {
    int written = 0;
    QStringList errors;           // one line per tile that could not be written
    QStringList missingDatabases; // block databases that were not there
    QString nothingToDo;          // why a block had nothing to draw (no tiles, no failure)
    void add(const TileReport &o) {
        written += o.written;
        errors += o.errors;
        missingDatabases += o.missingDatabases;
    }
};

// What a level render draws: the base map, or a STRONG layer on a transparent ground.
struct TileLayer {
    OSM *network = nullptr;
    HeightServer *heights = nullptr;
    const MapSettings *settings = nullptr;
    const std::vector<ValuedLink> *strong = nullptr; // set: the transparent STRONG layer
};

// Renders level z of the base-zoom-b tile (x, y) over its 3 x 3 context and saves the middle
// n x n tiles (n = 2^(z - b)) into folder; `wanted` (when set) picks which of them to write.
TileReport render_tile_level(const TileLayer &layer, int b, int x, int y, int z, const QString &folder,
                             const std::function<bool(const TileId &)> &wanted = {});

// The base zoom a level z is cut from: z itself below 9, 9 for 9 to 11, 12 for 12 to 14 (as
// the blocks do), z - 2 beyond.
int tile_base_zoom(int z);
// Every tile of zoom z1..z2 that intersects the box, each cut from the same level render of
// its base tile as a block would cut it. Tiles whose context leaves the map are reported.
TileReport render_box_tiles(const TileLayer &layer, const GeoBox &box, int z1, int z2, const QString &folder);

// A block: one zoom-9 tile with its data and where its tiles go.
struct TileBlock {
    int x = 0, y = 0;
    QString tileFolder;  // tiles go to tileFolder/z/x/y.png
    QString dataFolder;  // holds "9-x-y.mvo" databases (and the STRONG layers' ".mvs")
    QString srtm3Folder; // heights always at SRTM3 resolution
    MapSettings settings{};
    int maxZoom = 14; // levels above are left out (a quicker run)
};

// "9-x-y.mvo" in the folder.
QString block_database_path(const QString &dataFolder, int x, int y);
// Loads the block's database and its eight neighbours' into one network; missing files are
// listed in the report.
void load_block_network(const TileBlock &block, OSM &db, TileReport &report, bool neighbours = true);
// Base-map tiles of the block: zoom 9 to 11 from the block, zoom 12 to 14 from each of its
// 8 x 8 zoom-12 tiles (up to maxZoom).
TileReport renderBaseTiles(const TileBlock &block);

// Computes a STRONG layer over a network and saves it as the given ".mvs" file; false with the
// reason when it cannot. True with no links and a reason: there was nothing to calculate.
// Supplied by the STRONG calculation; empty when that is not built in.
using StrongLayerMaker =
    std::function<bool(OSM &network, const QString &mvsPath, std::vector<ValuedLink> &layer, QString *error)>;
void set_strong_layer_maker(StrongLayerMaker maker);
StrongLayerMaker strong_layer_maker();
// STRONG-layer tiles of the block (from the block's own database), at the base tiles' levels.
TileReport renderStrongTiles(const TileBlock &block);
