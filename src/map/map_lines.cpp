/*
 * Strokes the linear layers of the map onto the canvas painter: water, railways, roads with
 * casings, route bands, bridges, name bands and valued links. The usual path is to collect what is
 * in view, turn it into pixel polylines and stroke those with a pen built from the settings. With
 * an index and a non-negative band, most layers take ready-simplified lines; otherwise each way is
 * projected from its own points. Widths grow with c.s * c.z, so one pair of factors scales the
 * whole drawing. Later strokes cover earlier ones, so the order of passes and list numbers decides
 * what stays visible.
 */
#include "map/map_lines.h"

#include "map/map_index.h"
#include "map/map_symbols.h"
#include "network/osm.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace {

// Bound in pixels for projected coordinates. Points far outside the raster are pulled back to it,
// which keeps huge values out of the painter.
constexpr double kFar = 1e6;

// The length is raised to at least minLength before dividing, so a vector shorter than that yields
// a result shorter than 1. A zero vector gives zero instead of a division by zero.
QPointF unit(QPointF v, double minLength = 0.0) {
    const double l = std::max(std::hypot(v.x(), v.y()), minLength);
    return l > 0 ? v / l : QPointF(0, 0);
}

// Right-hand normal on screen (y down): east-bound travel gets a southward normal.
QPointF right_normal(QPointF u) {
    return {-u.y(), u.x()};
}

// Compares bounding boxes only, with touching edges counted as overlap. A way may therefore pass
// although its line misses the view; it must overlap the cull box too when culling is on.
bool way_in_view(const MapCanvas &c, const Way &w) {
    if (c.culling && !(w.latMin <= c.cullBox.latMax && w.latMax >= c.cullBox.latMin && w.lonMin <= c.cullBox.lonMax &&
                       w.lonMax >= c.cullBox.lonMin))
        return false;
    return c.view.boxInView(w.latMin, w.latMax, w.lonMin, w.lonMax);
}

void stroke(QPainter &p, const std::vector<QPointF> &pts) {
    if (pts.size() >= 2)
        p.drawPolyline(pts.data(), int(pts.size()));
}

// Qt measures dash lengths in pen widths, so a pattern of 5, 5 at width 3 gives dashes and gaps of
// 15 pixels. A dash2 of 0 means a solid line whatever dash1 is.
QPen way_pen(const QColor &colour, double width, double dash1, double dash2, bool rounded) {
    QPen pen(colour, width);
    if (dash2 > 0)
        pen.setDashPattern({std::max(dash1, 0.01), dash2});
    else
        pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(rounded ? Qt::RoundCap : Qt::FlatCap);
    pen.setJoinStyle(rounded ? Qt::RoundJoin : Qt::BevelJoin);
    return pen;
}

// Types outside 0 to 10 use the width of the nearest end of the table, so the index stays in
// range.
double road_width(const MapCanvas &c, int typ) {
    return c.s * c.settings.roadWidth[std::clamp(typ, 0, 10)] * c.z;
}

// Road width of a way with the casing margin of the major roads.
double band_base(const MapCanvas &c, const Way &w) {
    return road_width(c, std::min<int>(w.typ, 10)) + (c.settings.drawStreetContour && w.typ < 5 ? 2 : 0);
}

// Points of a simplified line in raster pixels.
void project_line(const MapCanvas &c, const LineSet &L, uint32_t i, std::vector<QPointF> &pts) {
    const MapView &v = c.view;
    const double sx = v.width / (v.lonMax - v.lonMin), sy = v.height / (v.mercTop - v.mercBottom);
    pts.clear();
    // L.start holds offsets into the shared x and y arrays: line i ends where line i + 1 begins.
    // The y values are Mercator heights, hence the subtraction from mercTop to get rows growing
    // downwards.
    for (uint32_t k = L.start[i]; k < L.start[i + 1]; ++k) {
        const float x = float((L.x[k] - v.lonMin) * sx), y = float((v.mercTop - L.y[k]) * sy);
        pts.emplace_back(std::clamp<double>(x, -kFar, kFar), std::clamp<double>(y, -kFar, kFar));
    }
}

// The simplified lines of a list in view at the canvas' band.
std::vector<uint32_t> lines_in_view(const MapCanvas &c, const LineSet &L) {
    std::vector<uint32_t> ids;
    MapIndex::linesIn(L, c.reach(), ids);
    return ids;
}

} // namespace

// Intersects the view with the cull box when culling. If the two are disjoint, the result has a
// minimum above its maximum.
GeoBox MapCanvas::reach() const {
    GeoBox b = view.box();
    if (culling) {
        b.latMin = std::max(b.latMin, cullBox.latMin), b.latMax = std::min(b.latMax, cullBox.latMax);
        b.lonMin = std::max(b.lonMin, cullBox.lonMin), b.lonMax = std::min(b.lonMax, cullBox.lonMax);
    }
    return b;
}

// Without an index, lists below 16 are walked directly, while a higher number scans every way and
// keeps types 0 to 97 with at least two points. The direct walk has no point check, so callers
// test the size themselves.
std::vector<const Way *> MapCanvas::waysInView(OSM &db, int list) const {
    std::vector<const Way *> out;
    if (index) {
        index->waysIn(db, list, reach(), out);
        return out;
    }
    if (list < 16) {
        for (const WayEntry &e : db.wayList(list))
            if (e.way && way_in_view(*this, *e.way))
                out.push_back(e.way);
    } else {
        db.forEachWay([&](const Way *w) {
            if (w->typ >= 0 && w->typ < 98 && w->points.size() >= 2 && way_in_view(*this, *w))
                out.push_back(w);
        });
    }
    return out;
}

std::vector<QPointF> project_way(const MapCanvas &c, const Way &w) {
    std::vector<QPointF> pts;
    pts.reserve(w.points.size());
    for (const KOO *k : w.points) {
        const QPointF p = c.project(k->lat, k->lon);
        pts.emplace_back(std::clamp(p.x(), -kFar, kFar), std::clamp(p.y(), -kFar, kFar));
    }
    return pts;
}

// Shifts each point by d along the normalised sum of its two neighbouring segment normals; a
// positive d goes to the right of travel. The line (0,0), (10,0) with d = 2 becomes (0,2), (10,2),
// which is lower on screen. The point count is kept. At a right-angled bend the point still moves
// by d, so the distance to each segment there is only about 0.71 d.
std::vector<QPointF> parallel_offset(const std::vector<QPointF> &line, double d) {
    const size_t n = line.size();
    if (n < 2)
        return line;
    std::vector<QPointF> ext;
    ext.reserve(n + 2);
    // Mirrored extra points continue the first and last segments, so the ends get the plain normal
    // of their own segment.
    ext.push_back(2 * line[0] - line[1]);
    ext.insert(ext.end(), line.begin(), line.end());
    ext.push_back(2 * line[n - 1] - line[n - 2]);
    std::vector<QPointF> out(n);
    for (size_t i = 1; i <= n; ++i) {
        // The floor of 0.01 makes a repeated point contribute a zero normal, leaving the direction
        // to the other segment.
        const QPointF n1 = right_normal(unit(ext[i] - ext[i - 1], 0.01));
        const QPointF n2 = right_normal(unit(ext[i + 1] - ext[i], 0.01));
        QPointF nm = n1 + n2;
        const double l = std::hypot(nm.x(), nm.y());
        // On an exact reversal the normals cancel out, and the incoming one is used.
        nm = l > 1e-9 ? nm / l : n1;
        out[i - 1] = ext[i] + d * nm;
    }
    return out;
}

void drawWays(MapCanvas &c, OSM &db, int list, const QColor &colour, double width, double minWidth, double dash1,
              double dash2) {
    // Written as a negation so that a NaN width also draws nothing.
    if (!(width >= minWidth))
        return;
    QPainter &p = c.painter;
    // Dashed lines keep flat caps: round ones would extend each dash by half a width at both ends
    // and close short gaps.
    const bool rounded = c.settings.drawStreetContour && !(dash2 > 0);
    const QPen pen = way_pen(colour, width, dash1, dash2, rounded);
    // True once c.s * c.z reaches about 3.4. Steps are a property of the single way, so the
    // shortcut through joined chains below is then not taken.
    const bool fancySteps = 0.3 * c.s * c.z >= 1;
    const double stepsWidth = c.settings.roadWidth[9] * c.s * c.z * 1.5;
    p.setBrush(Qt::NoBrush);
    if (c.index && c.band >= 0 && !fancySteps) {
        // Zoomed out: the list's chains, simplified for the band, in one pen.
        const LineSet &L = c.index->band(db, list, c.band, true);
        p.setPen(pen);
        std::vector<QPointF> pts;
        for (uint32_t i : lines_in_view(c, L)) {
            project_line(c, L, i, pts);
            stroke(p, pts);
        }
        return;
    }
    for (const Way *w : c.waysInView(db, list)) {
        if (w->points.size() < 2 || !way_in_view(c, *w))
            continue;
        const std::vector<QPointF> pts = project_way(c, *w);
        if (w->steps && fancySteps) {
            // The black band is 2 pixels wider than the dashed white one on it, leaving a 1 pixel
            // rim, and the gaps between white dashes show as black bars.
            p.setPen(way_pen(Qt::black, stepsWidth + 4, 1, 0, true));
            stroke(p, pts);
            p.setPen(way_pen(Qt::white, stepsWidth + 2, 0.6, 0.3, false));
            stroke(p, pts);
        }
        p.setPen(pen);
        stroke(p, pts);
    }
}

void draw_water_lines(MapCanvas &c, OSM &db) {
    if (!c.settings.drawWater)
        return;
    const QColor water = colour_of(c.settings.waterColor);
    drawWays(c, db, 12, water, c.s * c.z, 1, 1, 0);
    drawWays(c, db, 11, water, 2 * c.s * c.z, 1, 1, 0);
}

// White dashes on a black line. At c.s * c.z = 4 the black is 4 wide and the dashes are 3 wide and
// 15 long. Between 1 and about 1.33 the white falls below its minimum width and the line stays
// plain black.
void draw_railways(MapCanvas &c, OSM &db) {
    drawWays(c, db, 15, Qt::black, c.s * c.z, 1, 1, 0);
    drawWays(c, db, 15, Qt::white, 0.75 * c.s * c.z, 1, 5, 5);
}

// Must run before draw_roads, whose fill leaves 1 pixel of black on either side. The minimum of 3
// matches the fill's minimum of 1, since the casing is 2 wider. Doing all five types first keeps
// casings from cutting across fills at junctions.
void draw_casings(MapCanvas &c, OSM &db) {
    if (!c.settings.drawStreetContour)
        return;
    for (int i = 4; i >= 0; --i)
        drawWays(c, db, i, Qt::black, road_width(c, i) + 2, 3, 1, 0);
}

void draw_roads(MapCanvas &c, OSM &db) {
    for (int i = 10; i >= 0; --i)
        drawWays(c, db, i, colour_of(c.settings.roadColor[i]), road_width(c, i), 1, c.settings.dash1[i],
                 c.settings.dash2[i]);
}

bool has_marking(const Way &w, int n) {
    switch (n) {
    case 0: return w.routeYellow;
    case 1: return w.routeBicycle;
    case 2: return w.routeRed;
    case 3: return w.routeGreen;
    case 4: return w.routeBlue;
    case 5: return w.routeBlack;
    default: return false;
    }
}

// Counts the markings numbered 0 to upTo, which gives a marking its rank among those on the same
// way. Numbers above 5 add nothing.
int marking_count(const Way &w, int upTo) {
    int k = 0;
    for (int n = 0; n <= upTo; ++n)
        k += has_marking(w, n) ? 1 : 0;
    return k;
}

namespace {
// Ways with route markings or bridges in view that pass `keep`, with their points in pixels:
// simplified when zoomed out, and there joined into chains of ways of the same look where
// `joined` is set.
template <class Keep, class F> void for_each_marked_way(MapCanvas &c, OSM &db, bool joined, Keep &&keep, F &&f) {
    // One buffer is reused for all lines, so f must not keep a reference to the points.
    std::vector<QPointF> pts;
    if (c.index && c.band >= 0) {
        const LineSet &L = c.index->band(db, kMarkedWays, c.band, joined);
        for (uint32_t i : lines_in_view(c, L)) {
            const Way &w = *L.way[i];
            if (!keep(w))
                continue;
            project_line(c, L, i, pts);
            f(w, pts);
        }
        return;
    }
    for (const Way *w : c.waysInView(db, kMarkedWays))
        if (w->typ >= 0 && w->typ < 98 && w->points.size() >= 2 && way_in_view(c, *w) && keep(*w)) {
            pts = project_way(c, *w);
            f(*w, pts);
        }
}
// Makes the offset side independent of the direction in which a way was recorded: lines running
// left to right and right to left both get their bands on the lower side of the screen. The points
// must not be empty.
double band_side(const std::vector<QPointF> &pts) {
    return pts.front().x() < pts.back().x() ? 1.0 : -1.0;
}
} // namespace

void draw_route_bands(MapCanvas &c, OSM &db) {
    static const QColor colours[6] = {{255, 255, 0}, {255, 100, 255}, {255, 0, 0},
                                      {0, 180, 0},   {0, 0, 255},     {125, 125, 125}};
    QPainter &p = c.painter;
    p.setBrush(Qt::NoBrush);
    // Descending order is essential, because the bands overlap and each lower number covers the
    // inner part of the one before. With c.s * c.z = 2, b = 10 and markings 0 and 2, band 2
    // reaches 8 pixels from the centre line and band 0 reaches 6.5, so a strip of 1.5 remains of
    // band 2.
    for (int n = 5; n >= 0; --n)
        for_each_marked_way(c, db, true, [n](const Way &w) { return has_marking(w, n); },
                            [&](const Way &w, const std::vector<QPointF> &pts) {
            const double f = marking_count(w, n) * c.s * c.z;
            const double b = band_base(c, w);
            QPen pen(colours[n], f / 2 + b);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::BevelJoin);
            p.setPen(pen);
            stroke(p, parallel_offset(pts, band_side(pts) * f / 2));
        });
}

void draw_bridges(MapCanvas &c, OSM &db) {
    QPainter &p = c.painter;
    QPen pen(Qt::black, c.s * c.z / 2);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double sz = std::fabs(c.s * c.z);
    auto bridge = [](const Way &w) { return w.bridge && w.typ >= 0 && w.typ <= 10; };
    // Ways are not joined here, so each bridge keeps its own ends for the splayed strokes.
    for_each_marked_way(c, db, false, bridge, [&](const Way &way, const std::vector<QPointF> &pts) {
        const Way *w = &way;
        const int k = marking_count(*w);
        const double b = band_base(c, *w);
        const double side = band_side(pts);
        for (double sign : {1.0, -1.0}) {
            // The parapet on the side of the route bands moves out by half a unit per marking.
            // With c.s * c.z = 2, b = 10 and two markings it lies at 9 pixels, the opposite one at
            // 7; without markings both lie at 7.
            const double d = sign > 0 ? (k + 2) * c.s * c.z / 2 + b / 2 : c.s * c.z + b / 2;
            std::vector<QPointF> line = parallel_offset(pts, side * sign * d);
            // Splayed ends: a short stroke turning away from the road at both ends.
            const size_t m = line.size();
            const QPointF startDir = unit(line[0] - line[1]), endDir = unit(line[m - 1] - line[m - 2]);
            // The sum of the outward direction and the sideways normal points 45 degrees away from
            // the road, and the stroke is sz long.
            const QPointF startOut = line[0] + sz * unit(startDir + side * sign * right_normal(-startDir));
            const QPointF endOut = line[m - 1] + sz * unit(endDir + side * sign * right_normal(endDir));
            line.insert(line.begin(), startOut);
            line.push_back(endOut);
            stroke(p, line);
        }
    });
}

void draw_symbol_name_bands(MapCanvas &c, OSM &db) {
    SymbolCache symbols(c.symbolFolder);
    QPainter &p = c.painter;
    p.setBrush(Qt::NoBrush);
    // Many ways share a name: each name is looked at once per render.
    std::unordered_map<std::string, bool> hasSymbol;
    auto band_of = [&](const Way &w, const std::vector<QPointF> &pts) {
        // Ways with route markings are left out; draw_route_bands colours those.
        if (w.name.empty() || pts.size() < 2 || marking_count(w) > 0)
            return;
        // The entry starts as false and is settled at the first sight of the name; one part with a
        // symbol is enough.
        auto [it, fresh] = hasSymbol.try_emplace(w.name, false);
        const QString name = QString::fromUtf8(w.name.data(), int(w.name.size()));
        if (fresh)
            for (const QString &part : route_symbol_parts(name))
                if (symbols.hasRoute(part)) {
                    it->second = true;
                    break;
                }
        if (!it->second)
            return;
        const QColor colour = grey_symbol_band(name) ? QColor(70, 70, 70, 150) : QColor(250, 201, 187);
        QPen pen(colour, 2 * road_width(c, w.typ) + 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::BevelJoin);
        p.setPen(pen);
        stroke(p, pts);
    };
    std::vector<QPointF> pts;
    for (int list = 10; list >= 0; --list) {
        if (c.index && c.band >= 0) {
            // Unjoined lines are needed because the decision depends on the name of each single
            // way.
            const LineSet &L = c.index->band(db, list, c.band, false);
            for (uint32_t i : lines_in_view(c, L)) {
                if (L.way[i]->name.empty())
                    continue;
                project_line(c, L, i, pts);
                band_of(*L.way[i], pts);
            }
            continue;
        }
        for (const Way *w : c.waysInView(db, list)) {
            if (w->name.empty() || w->points.size() < 2 || !way_in_view(c, *w))
                continue;
            band_of(*w, project_way(c, *w));
        }
    }
}

// Line width is base * value^power, where roadWidth[10] serves as the exponent. With base 10,
// value 0.25 and power 0.5 the width is 5: black 7 with contour, magenta 3 on top. Links without a
// way or out of view are skipped.
void draw_valued_links(MapCanvas &c, const std::vector<ValuedLink> &links) {
    const double base = c.settings.roadWidth[0] * c.s * c.z, power = c.settings.roadWidth[10];
    std::vector<std::pair<std::vector<QPointF>, double>> lines;
    for (const ValuedLink &v : links) {
        const Neighbour *n = v.link;
        if (!n || !n->way)
            continue;
        const Way &w = *n->way;
        if (!way_in_view(c, w))
            continue;
        std::vector<QPointF> pts;
        const int first = n->firstIndex, count = n->pointCount;
        for (int i = first; i < first + count && i < int(w.points.size()); ++i)
            pts.push_back(c.project(w.points[size_t(i)]->lat, w.points[size_t(i)]->lon));
        // Negative values count as 0, since a fractional power of a negative number would be NaN.
        lines.emplace_back(std::move(pts), base * std::pow(std::max(double(v.value), 0.0), power));
    }
    QPainter &p = c.painter;
    // All black lines come before any magenta, so outlines do not cut through the fill where links
    // meet. Links narrower than 2 stay black only.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &[pts, e] : lines) {
            const double width = pass == 0 ? e + (c.settings.drawContour ? 2 : 0) : e - 2;
            if (pass == 1 && e < 2)
                continue;
            QPen pen(pass == 0 ? Qt::black : Qt::magenta, width);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::BevelJoin);
            p.setPen(pen);
            stroke(p, pts);
        }
}
