#pragma once
// One batch command and the tile geometry and folder layout the batch works with. Qt Core.
#include "map/map_settings.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

enum WebDataType : std::int32_t {
    kBaseTiles = 0,   // base-map tiles of a zoom-9 block
    kSplit = 2,       // split an extract into its four children
    kImport = 3,      // import a tile's extract into its database
    kClimbs = 4,      // climb analysis of a tile
    kStrongTiles = 5, // STRONG layer and its tiles of a block
    kCut = 7,         // cut a tile's extract from the region file pathA, or (pathA empty) from
                      // its parent's extract: the job lists for other engines use it in
                      // place of the recursive split
};

// Carried by value through the queue and the signals between threads: each worker has its own
// copy, the map settings included, so no worker reads what the window may be editing.
struct webdatacmd {
    std::int32_t type = kBaseTiles;
    double box[4] = {0, 0, 0, 0}; // lonMin, latMin, lonMax, latMax
    std::int32_t tileWidth = 256, tileHeight = 256;
    MapSettings mapSettings{};
    QString pathA;
    std::int32_t zoom = 0, x = 0, y = 0;
    QString pathB;
};
Q_DECLARE_METATYPE(webdatacmd)

// Names of the folders under the batch base folder.
extern const char *const kPbfFolder;     // "pbf-Data"
extern const char *const kMvoFolder;     // "mvo-Data"
extern const char *const kClimbFolder;   // "climb-data"
extern const char *const kStrongFolder;  // "STRONGLayers"
extern const char *const kTilesFolder;   // "Tiles"
extern const char *const kZoomedFolder;  // "ZoomedTiles"
// base + the sub-folder, with the platform's separators.
QString batch_folder(const QString &base, const char *name);

// The tile's box: lonMin, latMin, lonMax, latMax (x from the west, y from the north).
struct TileBounds {
    double lonMin = 0, latMin = 0, lonMax = 0, latMax = 0;
};
TileBounds tile_bounds(int zoom, int x, int y);
// Grown by `margin` degrees on every side and clamped to -180..180 and -90..90.
TileBounds widened(const TileBounds &b, double margin);
// "-b=lonMin,latMin,lonMax,latMax" in the general format with 6 significant digits.
QString box_argument(const TileBounds &b);

// "z-x-y.pbf" in pbf-Data; "z-x-y.mvo" in mvo-Data; "x-y" in climb-data.
QString extract_path(const QString &base, int zoom, int x, int y);
QString tile_database_path(const QString &base, int zoom, int x, int y);
QString climb_folder_path(const QString &base, int x, int y);
