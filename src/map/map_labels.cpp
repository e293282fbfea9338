/*
 * Finds room for the map's texts and draws them: place, summit, way and water names and the scale
 * bar. Names share the occupancy grid of the canvas: placeLabel() shifts a box to free cells,
 * layTextAlong() bends letters along a fitted curve, and both mark what they take, so the layer
 * drawn first gets the room and the call order sets the priority. The scale bar does not consult
 * the grid. If the grid has a tile size, a name laid without force must fit inside one tile less a
 * margin, so that tiles rendered apart show it whole or not at all.
 */
#include "map/map_labels.h"

#include "network/osm.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Cells whose centre lies in [a, b], clipped to [0, n).
void cell_range(double a, double b, int n, int &first, int &last) {
    // Cell i has its centre at i + 0.5. For 2.6 to 5.4 this gives ceil(2.1) = 3 and floor(4.9) =
    // 4, the cells with centres 3.5 and 4.5. If no centre lies in the range, first exceeds last
    // and the callers' loops do not run.
    first = std::max(0, int(std::ceil(a - 0.5)));
    last = std::min(n - 1, int(std::floor(b - 0.5)));
}

QFont arial(double size, int weight = QFont::Normal, bool italic = false) {
    QFont f("Arial");
    // Fractions are cut off, so 11.9 becomes 11 points, and sizes below 1 are raised to 1.
    f.setPointSize(std::max(1, int(size)));
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

QString utf8(const std::string &s) {
    return QString::fromUtf8(s.data(), int(s.size()));
}

// Room between a label's box and its tile's edge: halos reach 3 pixels beyond the text, the
// curved text's halo pen 2.25, and antialiasing one more.
constexpr double kTileLabelMargin = 5;

// Share of the cells under the box that are taken.
double taken_share(const OccupancyGrid &occ, const QRectF &box) {
    int x0, x1, y0, y1;
    cell_range(box.left(), box.right(), occ.W, x0, x1);
    cell_range(box.top(), box.bottom(), occ.H, y0, y1);
    long taken = 0, all = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            ++all;
            taken += occ.at(x, y) != 0;
        }
    // Parts outside the raster count neither as taken nor as room; a box with no cell at all
    // yields 0.
    return all ? double(taken) / double(all) : 0.0;
}

bool inside(const QRectF &outer, const QRectF &box) {
    return box.left() >= outer.left() && box.right() <= outer.right() && box.top() >= outer.top() &&
           box.bottom() <= outer.bottom();
}

} // namespace

// With tiles of 256 pixels from 0, the point x = 300 lies in the tile starting at 256, and the
// result runs from 261 to 507. An empty rectangle means that no label can be placed: the tile is
// no wider than its margins or the point is not finite.
QRectF label_tile(const OccupancyGrid &occ, const QPointF &p) {
    const int t = occ.tileSize;
    if (t <= 2 * kTileLabelMargin || !std::isfinite(p.x()) || !std::isfinite(p.y()))
        return {};
    // Floor rather than truncation, so that points left of the tile origin get the tile they lie
    // in: -10 belongs to the one from -256.
    const double left = occ.tileX0 + std::floor((p.x() - occ.tileX0) / t) * t;
    const double top = occ.tileY0 + std::floor((p.y() - occ.tileY0) / t) * t;
    return {left + kTileLabelMargin, top + kTileLabelMargin, t - 2 * kTileLabelMargin, t - 2 * kTileLabelMargin};
}

bool crosses_tile_border(const OccupancyGrid &occ, const QRectF &box) {
    if (occ.tileSize <= 0)
        return false;
    const QRectF tile = label_tile(occ, box.center());
    // The tile is chosen by the box's centre; a box that reaches into its margin already counts as
    // crossing.
    return tile.isEmpty() || !inside(tile, box);
}

// A single taken cell is enough to refuse. Only cells on the raster are looked at, so what sticks
// out beyond it does not count against the box.
bool area_free(const OccupancyGrid &occ, const QRectF &box) {
    if (crosses_tile_border(occ, box))
        return false;
    int x0, x1, y0, y1;
    cell_range(box.left(), box.right(), occ.W, x0, x1);
    cell_range(box.top(), box.bottom(), occ.H, y0, y1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (occ.at(x, y))
                return false;
    return true;
}

void mark_taken(OccupancyGrid &occ, const QRectF &box) {
    int x0, x1, y0, y1;
    cell_range(box.left(), box.right(), occ.W, x0, x1);
    cell_range(box.top(), box.bottom(), occ.H, y0, y1);
    // An empty row range simply skips the loop, but an empty column range would hand std::fill a
    // start behind its end.
    if (x0 > x1) // wholly left or right of the raster
        return;
    // Fills through a pointer to the row's first cell, which needs the cells of a row to lie next
    // to each other.
    for (int y = y0; y <= y1; ++y)
        std::fill(&occ.at(0, y) + x0, &occ.at(0, y) + x1 + 1, uint8_t(1));
}

// Scores nine windows in the search area around the box by their free cells, moves the box to the
// centre of gravity of the free cells in the best one and marks it as taken. The box keeps its
// size. When nothing is returned the grid is unchanged.
std::optional<QRectF> placeLabel(OccupancyGrid &occ, const QRectF &box, double expansion, double maxIntersection,
                                 std::optional<QPointF> tileAnchor) {
    // The negated comparisons turn away NaN sizes as well as empty boxes.
    if (!(box.width() > 0) || !(box.height() > 0) || occ.W <= 0 || occ.H <= 0)
        return std::nullopt;
    // The search area grows on every side: with expansion 0.4 a box of 100 x 20 is sought within
    // 180 x 36 around the same centre.
    QRectF g(box.left() - expansion * box.width(), box.top() - expansion * box.height(),
             box.width() * (1 + 2 * expansion), box.height() * (1 + 2 * expansion));
    g = g.intersected(QRectF(0, 0, occ.W, occ.H));
    QRectF tile;
    if (occ.tileSize > 0) {
        // The anchor ties the label to the tile of another point, even if the box's own centre
        // lies across a border.
        tile = label_tile(occ, tileAnchor ? *tileAnchor : box.center());
        // Refusing oversized boxes here also keeps the bounds of the later clamps in order.
        if (tile.isEmpty() || box.width() > tile.width() || box.height() > tile.height())
            return std::nullopt;
        g = g.intersected(tile);
    }
    if (g.isEmpty())
        return std::nullopt;
    // Position of the window's centre as shares of the search area, then its weight: 1 in the
    // middle, 0.75 to the sides, 0.5 in the corners. The label thus leaves its place only if the
    // middle is clearly more crowded.
    static const double cand[9][3] = {{0.5, 0.5, 1.0},  {0.25, 0.75, 0.5}, {0.5, 0.75, 0.75},
                                      {0.75, 0.75, 0.5}, {0.75, 0.5, 0.75}, {0.75, 0.25, 0.5},
                                      {0.6, 0.25, 0.75}, {0.25, 0.25, 0.5}, {0.25, 0.5, 0.75}};
    double best = -1, bestX = 0, bestY = 0;
    for (const auto &cd : cand) {
        const double cx = g.left() + cd[0] * g.width(), cy = g.top() + cd[1] * g.height();
        int x0, x1, y0, y1;
        cell_range(cx - g.width() / 4, cx + g.width() / 4, occ.W, x0, x1);
        cell_range(cy - g.height() / 4, cy + g.height() / 4, occ.H, y0, y1);
        long freeCells = 0;
        double sumX = 0, sumY = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!occ.at(x, y)) {
                    ++freeCells;
                    sumX += x;
                    sumY += y;
                }
        const long ww = x1 - x0 + 1, wh = y1 - y0 + 1;
        // The divisor is one short in each direction, so a wholly free window scores a little
        // above its weight: 50 x 10 free cells give 500 / 441 = 1.13. That lets a free middle
        // window pass the test below even with maxIntersection 0.
        const double score = double(freeCells) / double(std::max(1L, (ww - 1) * (wh - 1))) * cd[2];
        // Strictly greater, so on a tie the earlier window stays, the middle one first of all.
        if (score > best) {
            best = score;
            // Sums run over cell indices; the added 0.5 turns their mean into a position between
            // cell centres. A window without free cells falls back to its own centre.
            bestX = freeCells ? sumX / double(freeCells) + 0.5 : cx;
            bestY = freeCells ? sumY / double(freeCells) + 0.5 : cy;
        }
    }
    // With maxIntersection 0.3 the score must exceed 0.7, which a corner window with weight 0.5
    // reaches only when it is a few cells wide or high.
    if (best <= 1 - maxIntersection)
        return std::nullopt;
    QRectF moved = box;
    moved.moveCenter(QPointF(bestX, bestY));
    if (!tile.isEmpty()) {
        // The centre of gravity may lie close to the tile's edge, so the box is pushed back until
        // it lies wholly within.
        moved.moveLeft(std::clamp(moved.left(), tile.left(), tile.right() - moved.width()));
        moved.moveTop(std::clamp(moved.top(), tile.top(), tile.bottom() - moved.height()));
        // The push into the tile must not bury the label under others.
        if (taken_share(occ, moved) > maxIntersection)
            return std::nullopt;
    }
    // The room is reserved before anything is drawn; callers draw at the returned box, not at the
    // one they passed.
    mark_taken(occ, moved);
    return moved;
}

// Rounds up to 2, 2.5, 5 or 10 times a power of ten: 0.37 has the power 0.1 and the ratio 3.7, so
// it becomes 0.5.
double niceStep(double x) {
    // Only 1 stays as it is; other steps move on to the next, such as 2 to 2.5 and 10 to 20.
    if (x == 1)
        return 1;
    // Zero, negative, infinite and NaN input fall back to 1, as the logarithm below needs a
    // positive finite number.
    if (!(x > 0) || !std::isfinite(x))
        return 1;
    const double k = std::floor(std::log10(x));
    const double p = std::pow(10.0, k);
    const double m = x / p;
    if (m < 2)
        return 2 * p;
    if (m < 2.5)
        return 2.5 * p;
    if (m < 5)
        return 5 * p;
    return 10 * p;
}

// The 24 neighbours within two pixels plus four points at distance three, 28 in all, built once at
// the first call.
const std::vector<QPoint> &haloOffsets() {
    static const std::vector<QPoint> offsets = [] {
        std::vector<QPoint> o;
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
                if (dx || dy)
                    o.emplace_back(dx, dy);
        o.emplace_back(0, -3);
        o.emplace_back(-3, 0);
        o.emplace_back(3, 0);
        o.emplace_back(0, 3);
        return o;
    }();
    return offsets;
}

// The text is printed 28 times in the halo colour and once on top. Faint halos build up where the
// prints overlap: with alpha 20 of 255 and the painter's default blending, 28 layers cover about
// 90 percent.
void draw_halo_text(QPainter &p, const QPointF &baseline, const QString &text, const QColor &halo,
                    const QColor &colour) {
    p.setPen(halo);
    for (const QPoint &o : haloOffsets())
        p.drawText(baseline + o, text);
    p.setPen(colour);
    p.drawText(baseline, text);
}

void draw_halo_text(QPainter &p, const QRectF &box, int flags, const QString &text, const QColor &halo,
                    const QColor &colour) {
    p.setPen(halo);
    for (const QPoint &o : haloOffsets())
        p.drawText(box.translated(o), flags, text);
    p.setPen(colour);
    p.drawText(box, flags, text);
}

// Returns the coefficients for powers of x - x0, lowest first, or nothing if there are too few
// points or the system cannot be solved, which tells layTextAlong() to try a lower degree.
std::vector<double> fit_polynomial(const std::vector<QPointF> &pts, int degree, double x0) {
    const int n = degree + 1;
    if (degree < 0 || int(pts.size()) < n)
        return {};
    // Normal equations on x - x0, which keeps them well conditioned over a few hundred pixels.
    std::vector<double> a(size_t(n * (n + 1)), 0.0);
    // Keeps the powers small: for degree 4 a point 300 pixels away contributes 3^8 = 6561 rather
    // than 300^8, about 6.6e19.
    const double scale = 100.0;
    for (const QPointF &p : pts) {
        const double x = (p.x() - x0) / scale;
        std::vector<double> pw(size_t(2 * n), 1.0);
        for (int k = 1; k < 2 * n; ++k)
            pw[size_t(k)] = pw[size_t(k - 1)] * x;
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c)
                a[size_t(r * (n + 1) + c)] += pw[size_t(r + c)];
            a[size_t(r * (n + 1) + n)] += pw[size_t(r)] * p.y();
        }
    }
    // Gauss-Jordan elimination with the largest pivot of each column. Entries above and below the
    // pivot are cleared, so each unknown can be read off its own row without back substitution.
    for (int col = 0; col < n; ++col) {
        int piv = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[size_t(r * (n + 1) + col)]) > std::fabs(a[size_t(piv * (n + 1) + col)]))
                piv = r;
        // Hardly any pivot left means that the points do not fix this degree, for instance because
        // too many share the same x.
        if (std::fabs(a[size_t(piv * (n + 1) + col)]) < 1e-12)
            return {};
        for (int c = 0; c <= n; ++c)
            std::swap(a[size_t(col * (n + 1) + c)], a[size_t(piv * (n + 1) + c)]);
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const double f = a[size_t(r * (n + 1) + col)] / a[size_t(col * (n + 1) + col)];
            for (int c = col; c <= n; ++c)
                a[size_t(r * (n + 1) + c)] -= f * a[size_t(col * (n + 1) + c)];
        }
    }
    std::vector<double> coef(static_cast<size_t>(n));
    double unit = 1;
    // Undoes the scaling: the coefficient of degree r is divided by 100^r, so 3 at degree 2
    // becomes 0.0003 per square pixel.
    for (int r = 0; r < n; ++r, unit *= scale)
        coef[size_t(r)] = a[size_t(r * (n + 1) + n)] / a[size_t(r * (n + 1) + r)] / unit;
    for (double v : coef)
        if (!std::isfinite(v))
            return {};
    return coef;
}

namespace {

// Horner's scheme from the highest power down; c is ordered as fit_polynomial() returns it.
double poly_at(const std::vector<double> &c, double x) {
    double y = 0;
    for (size_t k = c.size(); k-- > 0;)
        y = y * x + c[k];
    return y;
}

// Least-squares line y = a + b x; false when the points stand on one vertical.
bool fit_line_slope(const std::vector<QPointF> &pts, double &slope) {
    double sx = 0, sy = 0;
    for (const QPointF &p : pts)
        sx += p.x(), sy += p.y();
    const double n = double(pts.size()), mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0;
    for (const QPointF &p : pts) {
        sxx += (p.x() - mx) * (p.x() - mx);
        sxy += (p.x() - mx) * (p.y() - my);
    }
    if (sxx < 1e-9)
        return false;
    slope = sxy / sxx;
    return true;
}

} // namespace

// Turns the points so that the text runs roughly along x, fits a polynomial through them, sets the
// letters on it from the middle outward and turns them back. All tests come before the drawing, so
// false means that nothing was drawn or marked. With force the room is not tested, but the letters
// are still marked as taken.
bool layTextAlong(MapCanvas &c, const std::vector<QPointF> &points, int anchor, const QString &text,
                  const QFont &font, const QBrush &haloBrush, const QBrush &textBrush, bool force,
                  std::optional<QPointF> tileAnchor) {
    if (text.isEmpty() || points.size() < 2 || anchor < 0 || anchor >= int(points.size()))
        return false;
    const QFontMetricsF fm(font);
    const QPointF chord = points.back() - points.front();
    const double chordLen = std::hypot(chord.x(), chord.y());
    double angle;
    // A text longer than the distance between the end points follows the trend of all points,
    // since the ends alone would say little about its direction.
    if (fm.horizontalAdvance(text) > chordLen) {
        double slope;
        angle = fit_line_slope(points, slope) ? -std::atan(slope) : M_PI / 2;
    } else {
        // The arctangent of the ratio stays within 90 degrees either way, so the text reads from
        // left to right whichever way the points run: (-10, -10) and (10, 10) give the same angle.
        angle = chord.x() != 0 ? -std::atan(chord.y() / chord.x()) : M_PI / 2;
    }
    const QPointF mid = points[points.size() / 2];
    QTransform toLocal;
    // Qt applies these calls to a point in reverse order: shift the middle to the origin, rotate,
    // shift back.
    toLocal.translate(mid.x(), mid.y());
    toLocal.rotateRadians(angle);
    toLocal.translate(-mid.x(), -mid.y());
    std::vector<QPointF> local;
    local.reserve(points.size());
    for (const QPointF &p : points)
        local.push_back(toLocal.map(p));
    // The anchor becomes the origin of the polynomial and the place where the middle of the text
    // will sit.
    const double x0 = local[size_t(anchor)].x();
    std::vector<double> poly;
    // Starts at degree 4, or one less than the number of points, and steps down when a fit fails.
    // The three points of a summit's arc therefore start with a parabola.
    for (int degree = std::min<int>(int(local.size()), 5) - 1; degree >= 1 && poly.empty(); --degree)
        poly = fit_polynomial(local, degree, x0);
    if (poly.empty())
        return false;
    auto curve = [&](double x) { return QPointF(x, poly_at(poly, x - x0)); };

    // Advances and glyph outlines (left edge at x 0, vertically centred on y 0).
    const int n = int(text.size());
    std::vector<double> adv(static_cast<size_t>(n));
    std::vector<QPainterPath> glyph(static_cast<size_t>(n));
    const double minAdvance = 0.3 * fm.horizontalAdvance(QLatin1Char('M'));
    double total = 0;
    for (int i = 0; i < n; ++i) {
        const QString ch = text.mid(i, 1);
        // Letters are spaced 1.4 times their normal width so that they do not collide on the
        // inside of a bend; the minimum keeps very narrow ones apart.
        adv[size_t(i)] = std::max(1.4 * fm.horizontalAdvance(ch), minAdvance);
        total += adv[size_t(i)];
        QPainterPath p;
        p.addText(0, 0, font, ch);
        // A space has no outline and therefore no left edge to subtract. It still takes up its
        // advance.
        const double left = p.isEmpty() ? 0.0 : p.boundingRect().left();
        glyph[size_t(i)] = p.translated(-left, fm.strikeOutPos());
    }
    // Finds the character that contains the middle of the text, with before as the width ahead of
    // it. Four advances of 10 give m = 1 and before = 10, since 10 + 10 is no longer below 20.
    int m = 0;
    double before = 0;
    while (m < n - 1 && before + adv[size_t(m)] < total / 2)
        before += adv[size_t(m++)];

    // Walks the curve from x in direction dir until the chord reaches length; at most a few
    // hundred thousand steps, so a wild polynomial cannot hang the render.
    auto walk = [&](double x, int dir, double length) {
        // The gap is the straight distance from the start, not the way along the curve, because
        // the rigid letters sit on the chord. Steps of 0.01 in x overshoot it only slightly.
        const QPointF from = curve(x);
        const double length2 = length * length;
        for (int k = 0; k < 400000; ++k) {
            x += 0.01 * dir;
            const QPointF p = curve(x);
            const double dx = p.x() - from.x(), dy = p.y() - from.y();
            if (dx * dx + dy * dy >= length2)
                return x;
        }
        return x;
    };
    // Unlike walk() this adds up the length along the curve; the sign of distance gives the
    // direction.
    auto arc_walk = [&](double x, double distance) {
        const int dir = distance < 0 ? -1 : 1;
        double acc = 0;
        QPointF prev = curve(x);
        for (int k = 0; k < 400000 && acc < std::fabs(distance); ++k) {
            x += 0.01 * dir;
            const QPointF p = curve(x);
            acc += std::hypot(p.x() - prev.x(), p.y() - prev.y());
            prev = p;
        }
        return x;
    };
    std::vector<double> xs(static_cast<size_t>(n));
    // In the example of four advances of 10, character 1 begins 10 - 20 = -10 along the curve,
    // left of the anchor.
    xs[size_t(m)] = arc_walk(x0, before - total / 2);
    for (int i = m + 1; i < n; ++i)
        xs[size_t(i)] = walk(xs[size_t(i - 1)], 1, adv[size_t(i - 1)]);
    // The positions are left edges, so going left the gap is the character's own advance, while
    // going right it is that of the one before.
    for (int i = m - 1; i >= 0; --i)
        xs[size_t(i)] = walk(xs[size_t(i + 1)], -1, adv[size_t(i)]);

    const QTransform toMap = toLocal.inverted();
    QPainterPath all;
    std::vector<QRectF> boxes;
    for (int i = 0; i < n; ++i) {
        const QPointF p = curve(xs[size_t(i)]);
        // Each letter is tilted towards the start of the next one, the last along the step leading
        // to it; a lone character stays level.
        QPointF d = i + 1 < n ? curve(xs[size_t(i + 1)]) - p : (i > 0 ? p - curve(xs[size_t(i - 1)]) : QPointF(1, 0));
        if (d.x() == 0 && d.y() == 0)
            d = QPointF(1, 0);
        QTransform t;
        t.translate(p.x(), p.y());
        t.rotateRadians(std::atan2(d.y(), d.x()));
        const QPainterPath placed = toMap.map(t.map(glyph[size_t(i)]));
        if (placed.isEmpty())
            continue;
        const QRectF b = placed.boundingRect();
        // One blocked letter gives up the whole text, so no name appears with gaps.
        if (!force && !area_free(c.occ, b))
            return false;
        boxes.push_back(b);
        all.addPath(placed);
    }
    // The letters may each fit a tile while the text spans two, so the whole outline is checked as
    // well.
    if (c.occ.tileSize > 0 && !force) {
        const QRectF whole = all.boundingRect();
        const QRectF tile = label_tile(c.occ, tileAnchor ? *tileAnchor : whole.center());
        if (tile.isEmpty() || !inside(tile, whole))
            return false;
    }
    QPainter &p = c.painter;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(haloBrush, 4.5));
    p.drawPath(all);
    p.setPen(Qt::NoPen);
    p.setBrush(textBrush);
    p.drawPath(all);
    p.restore();
    // Marks letter by letter rather than the whole outline's box, which leaves the room under a
    // bend to other labels.
    for (const QRectF &b : boxes)
        mark_taken(c.occ, b);
    return true;
}

void draw_place_labels(MapCanvas &c, OSM &db, int list) {
    const MapSettings &st = c.settings;
    const float sizes[6] = {st.metropolisSize, st.citySize, st.townSize, st.villageSize, st.localitySize, st.colSize};
    const uint32_t colours[6] = {st.metropolisColor, st.cityColor, st.townColor,
                                 st.villageColor,    st.localityColor, st.colColor};
    // The lists from kListMetropolis on must follow the order of the two tables above; other lists
    // draw nothing.
    const int k = list - kListMetropolis;
    if (k < 0 || k > 5)
        return;
    // At 10 metres per pixel c.s is sqrt(40 / 10) = 2, so a size setting of 6 at zoom 1 gives 12.
    // Names of 8 or less are left out.
    const double f = c.s * sizes[k] * c.z;
    if (!(f > 8))
        return;
    const QFont font = list == kListSaddle ? arial(f, 30, true) : arial(f, QFont::Bold);
    const QFontMetricsF fm(font);
    const QColor colour = colour_of(colours[k]);
    const QColor halo(int(0.1 * colour.red() + 220), int(0.1 * colour.green() + 220), int(0.1 * colour.blue() + 200),
                      20);
    c.painter.setFont(font);
    for (const auto &[value, e] : db.poiList(list)) {
        if (!e.node || e.name.empty() || !c.view.pointInView(e.node->lat, e.node->lon))
            continue;
        const QString name = utf8(e.name);
        const QPointF p = c.project(e.node->lat, e.node->lon);
        const double w = fm.horizontalAdvance(name);
        // Placed so that the font's strike-out line, about the middle of the small letters, runs
        // through the point.
        const QRectF box(p.x() - w / 2, p.y() - (fm.ascent() - fm.strikeOutPos()), w, fm.height());
        const auto placed = placeLabel(c.occ, box, 0, st.maxIntersection);
        if (!placed)
            continue;
        // Text is drawn from its baseline, which lies one ascent below the top of the box.
        const QPointF baseline(placed->left(), placed->top() + fm.ascent());
        draw_halo_text(c.painter, baseline, name, halo, colour);
    }
}

double largest_place_label_size(const MapCanvas &c, OSM &db) {
    const MapSettings &st = c.settings;
    const float sizes[6] = {st.metropolisSize, st.citySize, st.townSize, st.villageSize, st.localitySize, st.colSize};
    double largest = 0;
    for (int k = 0; k < 6; ++k) {
        const double f = c.s * sizes[k] * c.z;
        // A class that cannot beat the largest size so far is not searched at all.
        if (!(f > 8) || f <= largest)
            continue;
        for (const auto &[value, e] : db.poiList(kListMetropolis + k))
            if (e.node && !e.name.empty() && c.view.pointInView(e.node->lat, e.node->lon)) {
                // One named place in view is enough for its class. Whether its label finds room is
                // not considered, and 0 means that no class qualifies.
                largest = f;
                break;
            }
    }
    return largest;
}

// Grows with the root of the score up to 1500, then only with its logarithm: 6000 has the root 2
// and gives 1 + 0.5 x 0.693 = 1.35 times base. The factor stays within 0.2 and 2, and a maxSize of
// 0 or less sets no limit.
double summit_label_size(double score, double base, double maxSize) {
    double r = std::sqrt(std::max(0.0, score) / 1500);
    if (r > 1)
        r = 1 + 0.5 * std::log(r);
    double g = base * std::clamp(r, 0.2, 2.0);
    if (maxSize > 0)
        g = std::min(g, maxSize);
    return g;
}

void draw_summits(MapCanvas &c, OSM &db, double minScore, double maxScore, double base, double maxSize) {
    const QColor colour = colour_of(c.settings.summitColor);
    const QColor halo(int(0.2 * colour.red() + 204), int(0.2 * colour.green() + 204), int(0.2 * colour.blue() + 204),
                      140);
    for (const auto &[score, e] : db.poiList(kListPeak)) {
        // Leaving the loop here needs the list sorted by falling score.
        if (score < minScore)
            break;
        // The upper bound is excluded and the lower one included, so calls with adjoining score
        // ranges do not draw a summit twice.
        if (score >= maxScore || !e.node || !c.view.pointInView(e.node->lat, e.node->lon))
            continue;
        const double g = summit_label_size(score, base, maxSize);
        if (!(g > 6))
            continue;
        const QPointF p0 = c.project(e.node->lat, e.node->lon);
        const QRectF triBox(p0.x() - 0.433 * g, p0.y() - 0.6 * g, 0.866 * g, 0.85 * g);
        const auto placed = placeLabel(c.occ, triBox, 0, c.settings.maxIntersection);
        if (!placed)
            continue;
        // Carries the shift of the reserved box over to the symbol and its name.
        const QPointF p = p0 + (placed->center() - triBox.center());
        const double x = p.x(), y = p.y();
        const QString name = utf8(e.name);
        // The name bends over the symbol, its crown 1.5 g above the point; index 1, the crown, is
        // the anchor passed below.
        const std::vector<QPointF> arc = {{x - 5 * g, y + g}, {x, y - 1.5 * g}, {x + 5 * g, y + g}};
        // The name and the symbol keep to the tile of the peak's box, so no render of a
        // neighbouring tile shows either of them in part.
        const QPointF tileAnchor = triBox.center();
        if (c.occ.tileSize > 0) {
            // The symbol's corners plus 0.15 g for the bulging sides and 2.25 for half the pen, on
            // every side: 0.866 + 0.3 = 1.166 wide and 0.85 + 0.3 = 1.15 high, in units of g.
            const QRectF ink(x - 0.433 * g - 0.15 * g - 2.25, y - 0.6 * g - 0.15 * g - 2.25, 1.166 * g + 4.5,
                             1.15 * g + 4.5);
            const QRectF tile = label_tile(c.occ, tileAnchor);
            if (tile.isEmpty() || !inside(tile, ink))
                continue;
        }
        // The name goes first, because without it the symbol is not drawn either. This includes
        // peaks with an empty name, for which layTextAlong() returns false.
        if (!layTextAlong(c, arc, 1, name, arial(g, QFont::Bold), QBrush(halo), QBrush(colour), false, tileAnchor))
            continue;
        // Rounded triangle: each side a cubic whose control points lean along the next sides.
        const QPointF corner[3] = {{x, y - 0.6 * g}, {x + 0.433 * g, y + 0.25 * g}, {x - 0.433 * g, y + 0.25 * g}};
        QPainterPath tri;
        tri.moveTo(corner[0]);
        auto unit = [](QPointF v) {
            const double l = std::hypot(v.x(), v.y());
            return l > 0 ? v / l : v;
        };
        for (int i = 0; i < 3; ++i) {
            const QPointF a = corner[i], b = corner[(i + 1) % 3], o = corner[(i + 2) % 3];
            tri.cubicTo(a + 0.15 * g * unit(a - o), b + 0.15 * g * unit(b - o), b);
        }
        tri.closeSubpath();
        c.painter.save();
        c.painter.setPen(QPen(halo, 4.5));
        c.painter.setBrush(colour);
        c.painter.drawPath(tri);
        c.painter.restore();
        // The rounded outline is larger than the box placeLabel() reserved, so it is marked again
        // at its true extent.
        mark_taken(c.occ, tri.boundingRect());
    }
}

void draw_way_names(MapCanvas &c, OSM &db, int list, const QColor &base) {
    const double size = 4 * c.s * c.z;
    if (!(size > 8))
        return;
    const QFont font = arial(size);
    const QFontMetricsF fm(font);
    const QColor text = base.darker(200);
    const QColor halo(int(0.2 * base.red() + 204), int(0.2 * base.green() + 204), int(0.2 * base.blue() + 204), 140);
    // Metres per degree, to compare the way's box with the text's width on the ground.
    const double perDegree = c.view.metresPerSampleEW * 1200.0;
    for (const Way *w : c.waysInView(db, list)) {
        if (!w || w->name.empty() || w->points.size() < 2 || !c.view.boxInView(w->latMin, w->latMax, w->lonMin, w->lonMax))
            continue;
        const QString name = utf8(w->name);
        const double d = fm.horizontalAdvance(name);
        const double diag = std::hypot((w->latMax - w->latMin) * perDegree, (w->lonMax - w->lonMin) * perDegree);
        // A cheap test before any point is projected: the box's diagonal must exceed twice the
        // text's width.
        if (!(diag > 2 * d * c.view.metresPerPixel))
            continue;
        std::vector<QPointF> pts;
        pts.push_back(c.project(w->points[0]->lat, w->points[0]->lon));
        double sum = 0;
        int anchor = 0;
        bool reached = false;
        for (size_t i = 1; i < w->points.size() && pts.size() < 1000; ++i) {
            const QPointF q = c.project(w->points[i]->lat, w->points[i]->lon);
            sum += std::hypot(q.x() - pts.back().x(), q.y() - pts.back().y());
            pts.push_back(q);
            // The anchor ends up as the last point before 1.5 text widths, about the middle of the
            // stretch used. For a text of 80 pixels that is before 120 of 240.
            if (sum < 1.5 * d)
                anchor = int(pts.size()) - 1;
            if (sum >= 3 * d) {
                // The way must go on beyond the three text widths; if they are reached only at its
                // last point, the name is left out.
                reached = i + 1 < w->points.size();
                break;
            }
        }
        if (!reached)
            continue;
        layTextAlong(c, pts, anchor, name, font, QBrush(halo), QBrush(text), false);
    }
}

void draw_water_area_names(MapCanvas &c, OSM &db) {
    const double size = 2.5 * c.s * c.z;
    if (!(size > 8))
        return;
    const QFont font = arial(size, QFont::Bold);
    const QFontMetricsF fm(font);
    const QColor base = colour_of(c.settings.waterColor);
    const QColor text = QColor(base.red(), base.green(), base.blue()).darker(200);
    const QColor halo(int(0.1 * base.red() + 220), int(0.1 * base.green() + 220), int(0.1 * base.blue() + 220), 20);
    const double mpp = c.view.metresPerPixel;
    c.painter.setFont(font);
    for (const Way *w : c.waysInView(db, 14)) {
        if (!w || w->name.empty() || !c.view.boxInView(w->latMin, w->latMax, w->lonMin, w->lonMax))
            continue;
        const double area = (w->latMax - w->latMin) * c.view.metresPerSampleNS * 1200.0 * (w->lonMax - w->lonMin) *
                            c.view.metresPerSampleEW * 1200.0;
        // The box must cover more than 100 pixels, at 10 metres per pixel 10000 square metres.
        if (!(area > 100 * mpp * mpp))
            continue;
        const QString name = utf8(w->name);
        const double x = c.view.lonToX((double(w->lonMin) + w->lonMax) / 2);
        const double y = c.view.latToY((double(w->latMin) + w->latMax) / 2);
        const double tw = fm.horizontalAdvance(name);
        const QRectF box(x - tw / 2, y - fm.height() / 2, tw, fm.height());
        // An area's name need not sit on an exact point, so it may search 0.4 of its size further
        // on each side, while place names pass 0.
        const auto placed = placeLabel(c.occ, box, 0.4, c.settings.maxIntersection);
        if (!placed)
            continue;
        draw_halo_text(c.painter, QPointF(placed->left(), placed->top() + fm.ascent()), name, halo, text);
    }
}

std::vector<ScaleLabel> scale_bar_labels(int W, int H, double metresPerPixel, const QFontMetricsF &fm) {
    std::vector<ScaleLabel> labels;
    const double a = (W / 3) * metresPerPixel / 1000;
    const double e = niceStep(a / 8);
    const double f = std::floor(e * 1000 / metresPerPixel);
    // Nothing is labelled when a step is shorter than one pixel or the scale is not a positive
    // number.
    if (!(a > 0) || !(e > 0) || !(f >= 1))
        return labels;
    const int x = 2 * (W / 3) - 20;
    // On narrow maps the labels are wider than the bar's steps: a label that would touch the one
    // before it is left out.
    double lastRight = -1e9;
    for (int i = 0; i < a / e; ++i) {
        const QString text = QString("%1 km").arg(i * e, 0, 'f', 1);
        const QRectF br = fm.boundingRect(text);
        const double left = x + i * f - br.width() / 2;
        // Only labels that are kept move lastRight, so after a gap the next one that fits is taken
        // again.
        if (left < lastRight + fm.averageCharWidth())
            continue;
        lastRight = left + br.width();
        const double baseline = H - 25 - fm.descent() + br.bottom();
        labels.push_back({text, QPointF(left, baseline), QRectF(left, baseline + br.top(), br.width(), br.height())});
    }
    return labels;
}

void draw_scale_bar(MapCanvas &c) {
    const int W = c.W(), H = c.H();
    const double mpp = c.view.metresPerPixel;
    // These three values must be computed just as in scale_bar_labels(), or the labels would no
    // longer stand at the edges of the fields.
    const double a = (W / 3) * mpp / 1000;
    const double e = niceStep(a / 8);
    const double f = std::floor(e * 1000 / mpp);
    if (!(a > 0) || !(e > 0) || !(f >= 1))
        return;
    QPainter &p = c.painter;
    p.save();
    const int x = 2 * (W / 3) - 20;
    p.setPen(Qt::NoPen);
    // One field fewer than there are steps to label: in the example of six labels five fields lie
    // between them.
    for (int i = 0; i < a / e - 1; ++i) {
        p.setBrush(i % 2 ? QColor(0, 0, 0) : QColor(255, 255, 255, 120));
        p.drawRect(QRectF(x + i * f, H - 20, f, 10));
    }
    const QFont font = arial(10, QFont::Bold);
    p.setFont(font);
    for (const ScaleLabel &l : scale_bar_labels(W, H, mpp, QFontMetricsF(font)))
        draw_halo_text(p, l.baseline, l.text, QColor(255, 255, 255, 20), QColor(0, 0, 0));
    p.restore();
}
