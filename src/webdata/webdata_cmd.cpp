/*
 * Computes tile boxes, formats them as the box option for child programs, and builds the paths by
 * which batch stages find each other's files from zoom, x and y.
 */
#include "webdata/webdata_cmd.h"

#include "map/map_view.h"

#include <QDir>

#include <algorithm>
#include <cmath>

// Namespace-scope constants are local to their source file by default; the header's extern
// declarations make these visible elsewhere.
const char *const kPbfFolder = "pbf-Data";
const char *const kMvoFolder = "mvo-Data";
const char *const kClimbFolder = "climb-data";
const char *const kStrongFolder = "STRONGLayers";
const char *const kTilesFolder = "Tiles";
const char *const kZoomedFolder = "ZoomedTiles";

QString batch_folder(const QString &base, const char *name) {
    return QDir::toNativeSeparators(QDir(base).filePath(name));
}

TileBounds tile_bounds(int zoom, int x, int y) {
    const double w = 360.0 / std::ldexp(1.0, zoom);
    // At zoom 9 w is 0.703125, so x 266 spans 7.03125 to 7.734375 degrees. Rows are equally high
    // only in the Mercator projection, hence mercatorInverse; y + 1 is the southern edge.
    return {x * w - 180, mercatorInverse(180 - (y + 1) * w), (x + 1) * w - 180, mercatorInverse(180 - y * w)};
}

TileBounds widened(const TileBounds &b, double margin) {
    return {std::max(-180.0, b.lonMin - margin), std::max(-90.0, b.latMin - margin),
            std::min(180.0, b.lonMax + margin), std::min(90.0, b.latMax + margin)};
}

QString box_argument(const TileBounds &b) {
    // The option's pattern takes plain decimals only.
    auto number = [](double v) {
        QString t = QString::number(v, 'g', 6);
        // Below 0.0001 the general format switches to an exponent: 0.00005 gives "5e-05",
        // rewritten as "0.000050000".
        if (t.contains('e'))
            t = QString::number(v, 'f', 9);
        return t;
    };
    return QString("-b=%1,%2,%3,%4").arg(number(b.lonMin), number(b.latMin), number(b.lonMax), number(b.latMax));
}

QString extract_path(const QString &base, int zoom, int x, int y) {
    return QDir::toNativeSeparators(QDir(batch_folder(base, kPbfFolder)).filePath(QString("%1-%2-%3.pbf").arg(zoom).arg(x).arg(y)));
}

QString tile_database_path(const QString &base, int zoom, int x, int y) {
    return QDir::toNativeSeparators(QDir(batch_folder(base, kMvoFolder)).filePath(QString("%1-%2-%3.mvo").arg(zoom).arg(x).arg(y)));
}

// The name carries no zoom, so equal x and y at two zooms share a folder.
QString climb_folder_path(const QString &base, int x, int y) {
    return QDir::toNativeSeparators(QDir(batch_folder(base, kClimbFolder)).filePath(QString("%1-%2").arg(x).arg(y)));
}
