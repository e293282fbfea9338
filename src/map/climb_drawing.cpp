/*
 * Draws climbs onto a map: their paths, their names, a shading of the landscape around them and a
 * summary along the map's edges. A climb's P sets its colour throughout, by climbColourOfP for
 * lines, labels and edge boxes and by a weighted sum for the shading. Labels depend on the
 * canvas's occupancy grid: labelClimbs looks for free cells there and marks those it uses, so what
 * was marked earlier decides what still fits. render_climb_map renders a whole network with a
 * climb layer into a PNG file.
 */
#include "map/climb_drawing.h"

#include "climbs/climb_layer.h"
#include "common/save_file.h"
#include "map/map_labels.h"
#include "map/map_render.h"
#include "network/geometry.h"
#include "network/osm.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// Cuts off the fraction and clamps, so rounding at the ends of a colour ramp cannot give an
// invalid channel.
int channel(double v) {
    return std::clamp(int(v), 0, 255);
}
} // namespace

// Runs from green at 0 over yellow at 0.25, red at 0.5 and magenta at 0.75 to blue at 1, where it
// stays. One channel moves per quarter, and 1020 is 255 / 0.25: x = 0.125 gives (127, 255, 0).
// Negative values and NaN give black, which edgeSummary tests for.
QColor climbColour(double x) {
    if (!(x >= 0))
        return QColor(0, 0, 0);
    if (x < 0.25)
        return QColor(channel(1020 * x), 255, 0);
    if (x < 0.5)
        return QColor(255, channel(1020 * (0.5 - x)), 0);
    if (x < 0.75)
        return QColor(255, 0, channel(1020 * (x - 0.5)));
    if (x <= 1)
        return QColor(channel(1020 * (1 - x)), 0, 255);
    return QColor(0, 0, 255);
}

// The root spreads out the low values. P below about 5 (2.23 squared) is black and P above about
// 97 (9.84 squared) is blue; P = 25 gives 0.364, which is (255, 138, 0).
QColor climbColourOfP(double P) {
    return climbColour((std::sqrt(std::max(0.0, P)) - 2.23) / 7.61);
}

// The pale counterpart of climbColour, from white over green, yellow, red and magenta to blue in
// steps of 0.2. Channels stay at 100 or above, and 775 is 155 / 0.2. Invalid values give white,
// which leaves a pixel as it is when shadeClimbs multiplies by it.
QColor shadeColour(double x) {
    if (!(x >= 0))
        return QColor(255, 255, 255);
    if (x < 0.2)
        return QColor(channel(255 - 775 * x), 255, channel(255 - 775 * x));
    if (x < 0.4)
        return QColor(channel(100 + 775 * (x - 0.2)), 255, 100);
    if (x < 0.6)
        return QColor(255, channel(100 + 775 * (0.6 - x)), 100);
    if (x < 0.8)
        return QColor(255, 100, channel(100 + 775 * (x - 0.6)));
    if (x <= 1)
        return QColor(channel(100 + 775 * (1 - x)), 100, 255);
    return QColor(100, 100, 255);
}

namespace {

std::vector<QPointF> path_pixels(const MapCanvas &c, const ClimbEntry &e) {
    std::vector<QPointF> pts;
    const size_t n = std::min(e.pathLat.size(), e.pathLon.size());
    pts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const QPointF p = c.project(e.pathLat[i], e.pathLon[i]);
        // The clamp bounds what the painter gets for points far outside the view.
        pts.emplace_back(std::clamp(p.x(), -1e6, 1e6), std::clamp(p.y(), -1e6, 1e6));
    }
    return pts;
}

bool path_in_view(const MapView &v, const ClimbEntry &e) {
    // The emptiness test has to come first, because the extremes of an empty list cannot be
    // dereferenced.
    if (e.pathLat.empty() || e.pathLon.size() != e.pathLat.size())
        return false;
    const auto [la0, la1] = std::minmax_element(e.pathLat.begin(), e.pathLat.end());
    const auto [lo0, lo1] = std::minmax_element(e.pathLon.begin(), e.pathLon.end());
    return v.boxInView(float(*la0), float(*la1), float(*lo0), float(*lo1));
}

// Position at a share of the path's length (great-circle distances between its points).
bool point_along(const ClimbEntry &e, double share, double &lat, double &lon) {
    const size_t n = std::min(e.pathLat.size(), e.pathLon.size());
    if (n == 0)
        return false;
    std::vector<double> cum(n, 0.0);
    for (size_t i = 1; i < n; ++i)
        cum[i] = cum[i - 1] + great_circle_km(e.pathLat[i - 1], e.pathLon[i - 1], e.pathLat[i], e.pathLon[i]);
    // With segments of 1 and 3 km, cum is 0, 1, 4. A share of 0.5 gives x = 2, which lies in the
    // second segment at f = 1/3.
    const double x = std::clamp(share, 0.0, 1.0) * cum.back();
    size_t i = 1;
    while (i < n && cum[i] < x)
        ++i;
    // A path of one point has no segment, and repeated points give one of length zero; both take a
    // path point directly instead of dividing by zero.
    if (i >= n || cum[i] == cum[i - 1]) {
        lat = e.pathLat[std::min(i, n - 1)];
        lon = e.pathLon[std::min(i, n - 1)];
        return true;
    }
    const double f = (x - cum[i - 1]) / (cum[i] - cum[i - 1]);
    lat = e.pathLat[i - 1] + f * (e.pathLat[i] - e.pathLat[i - 1]);
    lon = e.pathLon[i - 1] + f * (e.pathLon[i] - e.pathLon[i - 1]);
    return true;
}

// Taken cells under a box; cells outside the raster count as free.
long taken_cells(const OccupancyGrid &occ, const QRectF &box) {
    // The box is widened to whole cells, so 10.4 to 20.2 covers cells 10 to 21, and then cut to
    // the raster. A box wholly outside leaves an empty range and counts 0.
    const int x0 = std::max(0, int(std::floor(box.left()))),
              x1 = std::min(occ.W - 1, int(std::ceil(box.right())));
    const int y0 = std::max(0, int(std::floor(box.top()))),
              y1 = std::min(occ.H - 1, int(std::ceil(box.bottom())));
    long n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            n += occ.at(x, y) != 0;
    return n;
}

void mark(OccupancyGrid &occ, const QRectF &box, uint8_t value) {
    // Same bounds as in taken_cells, so a marked box is found taken over exactly the cells that
    // were counted for it.
    const int x0 = std::max(0, int(std::floor(box.left()))),
              x1 = std::min(occ.W - 1, int(std::ceil(box.right())));
    const int y0 = std::max(0, int(std::floor(box.top()))),
              y1 = std::min(occ.H - 1, int(std::ceil(box.bottom())));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            occ.at(x, y) = value;
}

} // namespace

void drawClimbs(MapCanvas &c, const Climblayer &layer) {
    const double w = 1.8 * c.s * c.z;
    QPainter &p = c.painter;
    p.save();
    p.setBrush(Qt::NoBrush);
    for (const ClimbEntry &e : layer.entries) {
        if (!path_in_view(c.view, e))
            continue;
        const std::vector<QPointF> pts = path_pixels(c, e);
        if (pts.size() < 2)
            continue;
        // Black goes first and 2 wider, so a rim of 1 shows on both sides of the coloured line.
        // Both strokes are done per climb, so a later climb covers an earlier one together with
        // its rim.
        for (const auto &[colour, width] :
             {std::pair{QColor(Qt::black), w + 2}, std::pair{climbColourOfP(e.P), w}}) {
            QPen pen(colour, width);
            pen.setCapStyle(Qt::SquareCap);
            pen.setJoinStyle(Qt::BevelJoin);
            p.setPen(pen);
            p.drawPolyline(pts.data(), int(pts.size()));
        }
    }
    p.restore();
}

// Gives each named climb whose midpoint is in view one label at the first free place on its path,
// and returns the boxes drawn. Entries are served in layer order, so earlier ones have first
// choice; a climb without a free place gets no label.
std::vector<QRectF> labelClimbs(MapCanvas &c, const Climblayer &layer, bool interactive) {
    std::vector<QRectF> drawn;
    QPainter &p = c.painter;
    p.save();
    // Shares of the path's length, tried from the middle outwards in sixths, with the two ends
    // last.
    static const double shares[] = {0.5, 0.5 - 1.0 / 6, 0.5 + 1.0 / 6, 0.5 - 2.0 / 6, 0.5 + 2.0 / 6, 0.0,
                                    1.0};
    for (const ClimbEntry &e : layer.entries) {
        if (e.name.empty() || !c.view.pointInView(e.midLat, e.midLon))
            continue;
        const QString text = QString::fromUtf8(e.name.data(), int(e.name.size()));
        QFont font("Arial");
        font.setBold(true);
        // A relativeP of 0 gives 8 points and 1 gives 18; the minimum of 1 is there because Qt
        // rejects sizes of zero or less.
        font.setPointSize(std::max(1, int(e.relativeP * 10 + 8)));
        const QFontMetricsF fm(font);
        const QRectF textBox = fm.boundingRect(text);
        const double h = textBox.height();
        // Interactive drawing tries one box per share, at most 7; otherwise half and full text
        // heights above and below are added, up to 35 boxes.
        std::vector<double> shifts = {0};
        if (!interactive)
            shifts = {0, -h / 2, h / 2, -h, h};
        QRectF best;
        long bestTaken = -1;
        for (double share : shares) {
            double lat = 0, lon = 0;
            if (!point_along(e, share, lat, lon))
                continue;
            const QPointF at = c.project(lat, lon);
            for (double dy : shifts) {
                const QRectF box(at.x() - textBox.width() / 2, at.y() + dy - h / 2, textBox.width(), h);
                const long taken = taken_cells(c.occ, box);
                if (bestTaken < 0 || taken < bestTaken) {
                    bestTaken = taken;
                    best = box;
                }
                if (taken == 0)
                    break;
            }
            if (bestTaken == 0)
                break;
        }
        // Still -1 when no position was found, above 0 when each box tried covers something; only
        // a wholly free box is used.
        if (bestTaken != 0)
            continue;
        const QColor colour = climbColourOfP(e.P).darker(500);
        p.setFont(font);
        draw_halo_text(p, best, Qt::AlignCenter, text, QColor(140, 140, 140, 60), colour);
        p.setPen(QPen(colour, 2));
        p.drawLine(best.topLeft(), best.topRight());
        p.drawLine(best.bottomLeft(), best.bottomRight());
        // Any non-zero cell counts as taken, so later labels keep off this one.
        mark(c.occ, best, 2);
        drawn.push_back(best);
    }
    p.restore();
    return drawn;
}

// Computes the climbs' weight on a coarse grid, about one node per 20 pixels, and interpolates
// between the nodes, since a sum over all climbs for every pixel would be far more work. An image
// of 800 x 600 needs 40 x 30 nodes.
void shadeClimbs(const Climblayer &layer, const MapView &view, double climbShading, QImage &image) {
    const int W = std::min(view.width, image.width()), H = std::min(view.height, image.height());
    const int n = W / 20, m = H / 20;
    // Two nodes per axis are the least that interpolation and the divisions by n - 1 and m - 1
    // allow. The format matters because the rows are accessed as QRgb below.
    if (n < 2 || m < 2 || layer.entries.empty() || image.format() != QImage::Format_RGB32)
        return;
    // Weight of the climbs at every grid node: near climbs count fully, those 8 km away half.
    std::vector<double> v(size_t(n) * size_t(m));
    double vmax = 0;
    for (int j = 0; j < m; ++j) {
        const double lat = view.latMax - (view.latMax - view.latMin) * j / (m - 1);
        for (int i = 0; i < n; ++i) {
            const double lon = view.lonMin + (view.lonMax - view.lonMin) * i / (n - 1);
            double sum = 0;
            for (const ClimbEntry &e : layer.entries) {
                const double d = great_circle_km(lat, lon, e.midLat, e.midLon);
                const double d3 = d * d * d;
                // 262144 is 8 to the 6th, so the weight is 1/2 at 8 km and already 1/65 at 16 km.
                sum += std::max(0.0, double(e.P)) / (1 + d3 * d3 / 262144.0);
            }
            v[size_t(j) * size_t(n) + size_t(i)] = std::sqrt(sum);
            vmax = std::max(vmax, std::sqrt(sum));
        }
    }
    // Without any weight there is nothing to shade, and the division by vmax below would fail.
    if (!(vmax > 0))
        return;
    // The grid position of a column is the same in every row, so it is computed once.
    std::vector<double> gx(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x)
        gx[size_t(x)] = std::clamp((view.columnLon(x) - view.lonMin) / (view.lonMax - view.lonMin) * (n - 1),
                                   0.0, double(n - 1));
    const double keep = 1 - climbShading;
    for (int y = 0; y < H; ++y) {
        const double gy = std::clamp((view.latMax - view.rowLat(y)) / (view.latMax - view.latMin) * (m - 1),
                                     0.0, double(m - 1));
        const int j0 = std::min(int(gy), m - 2);
        const double fy = gy - j0;
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < W; ++x) {
            // Held to n - 2 so that the node to the right exists: with n = 40 the last column, at
            // 39, uses node 38 with fx = 1.
            const int i0 = std::min(int(gx[size_t(x)]), n - 2);
            const double fx = gx[size_t(x)] - i0;
            const double *a = &v[size_t(j0) * size_t(n) + size_t(i0)], *b = a + n;
            const double val = (a[0] * (1 - fx) + a[1] * fx) * (1 - fy) + (b[0] * (1 - fx) + b[1] * fx) * fy;
            // Relative to the strongest node of this view, so a climb's shade can change when the
            // view does.
            const QColor k = shadeColour(val / vmax);
            const QRgb px = row[x];
            // Blends the pixel with its product with the shade. At climbShading 0.5 a channel of
            // 200 under a shade of 100 becomes 39.2 + 100, cut to 139; at 0 it stays 200.
            auto mix = [&](int ch, int kc) { return channel(kc * (climbShading * ch) / 255 + keep * ch); };
            row[x] = qRgb(mix(qRed(px), k.red()), mix(qGreen(px), k.green()), mix(qBlue(px), k.blue()));
        }
    }
}

// Sorts the climbs whose midpoint is in view into 20 columns or 15 rows and keeps the largest
// figures of each. The maxima are independent, so P and gradient of a cell may come from different
// climbs.
std::vector<EdgeCell> edge_cells(const Climblayer &layer, const MapView &view, bool columns) {
    const int count = columns ? 20 : 15;
    std::vector<EdgeCell> cells(static_cast<size_t>(count));
    const double extent = columns ? view.width : view.height;
    if (!(extent > 0))
        return cells;
    for (const ClimbEntry &e : layer.entries) {
        if (!view.pointInView(e.midLat, e.midLon))
            continue;
        const double at = columns ? view.lonToX(e.midLon) : view.latToY(e.midLat);
        // At a width of 1000 a column spans 50, so 999 falls in column 19; the clamp puts a
        // midpoint right on the far edge there too.
        const int k = std::clamp(int(at / (extent / count)), 0, count - 1);
        EdgeCell &c = cells[size_t(k)];
        c.any = true;
        c.P = std::max(c.P, double(e.P));
        c.gradient = std::max(c.gradient, double(e.gradient));
        // Bends per km count squared: 4 per km over 6 km give 16 * 6 / 48 = 2.
        c.bends = std::max(c.bends, double(e.bendsPerKm) * e.bendsPerKm * e.lengthKm / 48);
    }
    return cells;
}

// Writes the highest P of each occupied column at the top and bottom edge and that of each
// occupied row at the left and right edge. The boxes are returned so that the caller knows the
// area covered.
std::vector<QRectF> edgeSummary(MapCanvas &c, const Climblayer &layer) {
    std::vector<QRectF> drawn;
    QPainter &p = c.painter;
    p.save();
    QFont font("Arial");
    font.setBold(true);
    font.setPointSize(10);
    p.setFont(font);
    const QFontMetricsF fm(font);
    const double W = c.W(), H = c.H(), margin = 2;
    auto box = [&](const QRectF &r, double P) {
        // A low P comes back as black, on which the black number would be unreadable, so white
        // replaces it.
        QColor fill = climbColourOfP(P);
        if (fill == QColor(0, 0, 0))
            fill = Qt::white;
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(fill);
        p.drawRect(r);
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter, QString::number(P, 'f', 0));
        drawn.push_back(r.adjusted(-1, -1, 1, 1)); // with the frame
    };
    auto size = [&](double P) {
        const QRectF t = fm.boundingRect(QString::number(P, 'f', 0));
        return QSizeF(t.width() + 8, t.height() + 4);
    };
    const std::vector<EdgeCell> cols = edge_cells(layer, c.view, true),
                                rows = edge_cells(layer, c.view, false);
    for (size_t k = 0; k < cols.size(); ++k) {
        if (!cols[k].any)
            continue;
        const QSizeF s = size(cols[k].P);
        // Centred on its column: with a width of 1000 and 20 columns the first box is centred at
        // 25.
        const double x = (k + 0.5) * W / double(cols.size()) - s.width() / 2;
        box(QRectF(QPointF(x, margin), s), cols[k].P);
        box(QRectF(QPointF(x, H - margin - s.height()), s), cols[k].P);
    }
    for (size_t k = 0; k < rows.size(); ++k) {
        if (!rows[k].any)
            continue;
        const QSizeF s = size(rows[k].P);
        const double y = (k + 0.5) * H / double(rows.size()) - s.height() / 2;
        box(QRectF(QPointF(margin, y), s), rows[k].P);
        box(QRectF(QPointF(W - margin - s.width(), y), s), rows[k].P);
    }
    p.restore();
    return drawn;
}

bool render_climb_map(OSM *network, HeightServer *heights, const MapSettings &settings,
                      const Climblayer *layer, double megaPixels, const QString &pngPath, QString *error) {
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!network)
        return fail("no network");
    // Must run before the box is built, which copies the limits it computes.
    network->compute_extent();
    const GeoBox box{network->latMin, network->latMax, network->lonMin, network->lonMax};
    int w = 0, h = 0;
    if (!export_size(box, megaPixels, w, h))
        return fail("the network has no extent");
    MapRenderer r;
    r.defaults = settings;
    r.setSources(heights, network);
    r.setRequestedSize(w, h);
    r.setView(box.latMin, box.latMax, box.lonMin, box.lonMax);
    r.fitView();
    const QImage &img = r.render(nullptr, layer, nullptr, false);
    // The PNG is encoded in memory first, so a failed rendering or encoding leaves an existing
    // file at pngPath untouched.
    QByteArray png;
    QBuffer buffer(&png);
    if (img.isNull() || !buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "PNG"))
        return fail("the map could not be rendered");
    return montavio::saveBytesAtomically(pngPath, png, error);
}
