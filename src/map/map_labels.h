#pragma once
// Labels and their collision rule on the occupancy grid: place and summit names, street,
// river and water-area names laid along curves, and the scale bar.
#include "map/map_canvas.h"

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class OSM;

// The collision rule: tests nine windows of the grown box, moves the box towards the free
// cells of the best one and marks it taken. Empty when the label must be dropped.
// With a tile grid on the grid, the label stays inside the tile holding tileAnchor (default:
// the box's centre): windows are cut to that tile and the moved box is pushed into it, and it is
// dropped when most of the pushed box is taken. A label on a tile border would be cut, because
// the neighbouring tile may come from another render that placed its labels differently.
std::optional<QRectF> placeLabel(OccupancyGrid &occ, const QRectF &box, double expansion, double maxIntersection,
                                 std::optional<QPointF> tileAnchor = {});
// True when every cell under the rectangle is free (cells outside the raster count as free).
// With a tile grid, a rectangle that leaves the tile holding its centre is never free.
bool area_free(const OccupancyGrid &occ, const QRectF &box);
// With a tile grid: the part of the tile holding p that labels may cover (the tile less a
// margin for halos and antialiasing). Empty without a grid.
QRectF label_tile(const OccupancyGrid &occ, const QPointF &p);
// True when the box does not lie in label_tile of its centre (never without a grid).
bool crosses_tile_border(const OccupancyGrid &occ, const QRectF &box);
void mark_taken(OccupancyGrid &occ, const QRectF &box);

// 1, 2, 2.5, 5 steps of the decimal scale: the step for a value.
double niceStep(double x);

// The 28 halo offsets.
const std::vector<QPoint> &haloOffsets();
void draw_halo_text(QPainter &p, const QPointF &baseline, const QString &text, const QColor &halo,
                    const QColor &colour);
void draw_halo_text(QPainter &p, const QRectF &box, int flags, const QString &text, const QColor &halo,
                    const QColor &colour);

// Text along a polyline, centred on points[anchor]; false when nothing was drawn. With a tile
// grid, the whole text must lie inside one tile: the one holding tileAnchor when given.
bool layTextAlong(MapCanvas &c, const std::vector<QPointF> &points, int anchor, const QString &text,
                  const QFont &font, const QBrush &haloBrush, const QBrush &textBrush, bool force,
                  std::optional<QPointF> tileAnchor = {});
// Least-squares polynomial of the given degree (coefficients from x^0 up); empty when singular.
std::vector<double> fit_polynomial(const std::vector<QPointF> &points, int degree, double xOrigin);

void draw_place_labels(MapCanvas &c, OSM &db, int list);
// Peaks with score in [minScore, maxScore) at the given base size; the walk stops below minScore.
// Summit names grow with the score, but no name is set larger than maxSize (0: no bound).
void draw_summits(MapCanvas &c, OSM &db, double minScore, double maxScore, double baseSize, double maxSize = 0);
// Font size of the largest place name that the view shows (0 when it shows none).
double largest_place_label_size(const MapCanvas &c, OSM &db);
// Size of a summit name of this score on this base size: the plain square-root growth up to
// the base, then logarithmic, so that peaks scoring in the tens of thousands stay readable
// beside the place names; order by score is kept. Bounded by maxSize when that is above 0.
double summit_label_size(double score, double baseSize, double maxSize);
void draw_way_names(MapCanvas &c, OSM &db, int list, const QColor &colour);
// The scale bar's labels as drawn: text, baseline start and box.
struct ScaleLabel {
    QString text;
    QPointF baseline;
    QRectF box;
};
std::vector<ScaleLabel> scale_bar_labels(int W, int H, double metresPerPixel, const QFontMetricsF &fm);
void draw_water_area_names(MapCanvas &c, OSM &db);
void draw_scale_bar(MapCanvas &c);
