#pragma once
// Line layers: roads with casings and dash styles, steps, waters, railways, route colour
// bands, bridges, symbol-name bands and the STRONG layer's valued links.
#include "map/map_canvas.h"

#include <QColor>
#include <QPointF>

#include <vector>

class OSM;
struct Neighbour;
struct Way;

// The way's points in raster pixels (far points clamped so painting stays defined).
std::vector<QPointF> project_way(const MapCanvas &c, const Way &w);
// Every point moved by d along the mean normal of its two segments; d > 0 is to the right
// of the direction of travel on screen (y down).
std::vector<QPointF> parallel_offset(const std::vector<QPointF> &line, double d);

// One way list in one pen; skipped when width < minWidth.
void drawWays(MapCanvas &c, OSM &db, int list, const QColor &colour, double width, double minWidth, double dash1,
              double dash2);
// Streams and rivers (if "draw water") and railways.
void draw_water_lines(MapCanvas &c, OSM &db);
void draw_railways(MapCanvas &c, OSM &db);
// Casings of types 4..0 (if "draw street contour") and roads of types 10..0.
void draw_casings(MapCanvas &c, OSM &db);
void draw_roads(MapCanvas &c, OSM &db);

// Route markings of a way, index 0 yellow, 1 bicycle, 2 red, 3 green, 4 blue, 5 black.
bool has_marking(const Way &w, int n);
int marking_count(const Way &w, int upTo = 5);
void draw_route_bands(MapCanvas &c, OSM &db);
void draw_bridges(MapCanvas &c, OSM &db);
void draw_symbol_name_bands(MapCanvas &c, OSM &db);

// A link of the network with a value (STRONG layer), drawn in place of the roads.
struct ValuedLink {
    const Neighbour *link = nullptr;
    float value = 0;
};
void draw_valued_links(MapCanvas &c, const std::vector<ValuedLink> &links);
