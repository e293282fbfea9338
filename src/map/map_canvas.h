#pragma once
// What every vector layer of a render shares: the painter on the raster, the view, the
// settings, the occupancy grid and the width scale.
#include "map/map_settings.h"
#include "map/map_view.h"
#include "map/relief.h"

#include <QColor>
#include <QPainter>
#include <QString>

#include <vector>

class MapIndex;
class OSM;
struct Way;

struct MapCanvas {
    QPainter &painter;
    const MapView &view;
    const MapSettings &settings;
    OccupancyGrid &occ;
    double s = 1; // sqrt(40 / metresPerPixel)
    double z = 1; // global zoom
    QString symbolFolder; // holds "<kind>.png" and "Heide/<name>.png"
    // Set when only part of the raster is painted: lines wholly outside cullBox are skipped.
    bool culling = false;
    GeoBox cullBox;
    // Prepared copies of the network (spatial index, simplified lines); null: walk the lists.
    MapIndex *index = nullptr;
    // Zoom band whose simplified lines are drawn, -1 at scales that draw the ways themselves.
    int band = -1;

    MapCanvas(QPainter &p, const MapView &v, const MapSettings &st, OccupancyGrid &o)
        : painter(p), view(v), settings(st), occ(o), s(v.lineScale()), z(st.globalZoom) {}
    int W() const { return view.width; }
    int H() const { return view.height; }
    QPointF project(double lat, double lon) const {
        return {float(view.lonToX(lon)), float(view.latToY(lat))};
    }
    // The part of the map that lines must reach: the view, cut to cullBox when culling.
    GeoBox reach() const;
    // The ways of a list (0..15, or kMarkedWays) whose box meets the view (and cullBox), in list
    // order: through the index when there is one.
    std::vector<const Way *> waysInView(OSM &db, int list) const;
};

inline QColor colour_of(uint32_t argb) {
    return QColor(argb_red(argb), argb_green(argb), argb_blue(argb), argb_alpha(argb));
}

// The folder of symbol pictures: "symbols" beside the executable, else the shipped data.
QString default_symbol_folder();
