/*
 * Builds a map picture in one raster and can save it as a PNG. The ground (relief, contours, climb
 * tint, areas) is written into the image first, and lines, symbols, climbs, track and labels then
 * go on top through one painter. render() runs this whole path, and the export functions at the
 * end run it on a temporary renderer with its own copy of the settings. The passes share one
 * occupancy grid that is cleared between groups, so the order of the calls decides what is placed
 * first. A view and a requested size have to be set before rendering.
 */
#include "map/map_render.h"

#include "common/save_file.h"

#include "elevation/height_server.h"
#include "map/climb_drawing.h"
#include "map/map_index.h"
#include "map/map_labels.h"
#include "map/map_symbols.h"
#include "network/osm.h"
#include "network/osm_import.h"
#include "track/track.h"

#include <QDir>
#include <QPainter>

#include <algorithm>
#include <cmath>

// set_map_defaults keeps hikeBike instead of setting it, so here it stays 0 from the zeroed
// `defaults`, and route bands, bridges and symbols are off until a caller turns them on.
MapRenderer::MapRenderer() {
    set_map_defaults(defaults);
    symbolFolder = default_symbol_folder();
}

void MapRenderer::fitView() {
    const GeoBox b = view.fitView();
    // What gets stored is the box returned by the fit, which is also the one the renderer draws.
    if (writeBack && settings) {
        settings->viewLatMin = b.latMin;
        settings->viewLonMin = b.lonMin;
        settings->viewLatMax = b.latMax;
        settings->viewLonMax = b.lonMax;
    }
}

// After a partial render the relief has size 0 x 0, so the bounds test turns away every pixel and
// the answer is 0.
double MapRenderer::heightAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= relief.W || y >= relief.H || relief.heights.empty())
        return 0;
    // The raster's own indices start one further in: pixel (0, 0) is read as (1, 1).
    return relief.height(x + 1, y + 1);
}

const QImage &MapRenderer::render(const std::vector<ValuedLink> *strong, const Climblayer *climbs,
                                  const Track *track, bool interactive) {
    // A view that has not been fitted yet has no pixel size, so it is fitted here before the image
    // is allocated.
    if (view.width <= 0 || view.height <= 0)
        fitView();
    const MapSettings &s = *settings;
    const int W = view.width, H = view.height;
    // The image is reused while the size stays the same, so the reference returned by an earlier
    // call shows the new picture after the next render.
    if (image_.width() != W || image_.height() != H)
        image_ = QImage(W, H, QImage::Format_RGB32);
    if (occupancy.W != W || occupancy.H != H)
        occupancy.resize(W, H);
    if (image_.isNull())
        return image_;

    // 1. Relief (flat without a height source) and 2. areas, where the picture is used.
    const QRect whole(0, 0, W, H);
    // An empty paintRect means the whole raster, and one that sticks out is cut to it.
    const QRect part = paintRect.isEmpty() ? whole : paintRect.intersected(whole);
    // Interactive renders leave out the climb tint, while climb lines and names are still drawn
    // below.
    const Climblayer *tint = climbs && !interactive ? climbs : nullptr;
    if (part == whole)
        paintGround(view, relief, occupancy, image_, tint);
    else
        paintGroundPart(part, tint);

    // The painter is opened only now because the ground pass writes to the same image, partly
    // through a painter of its own, and an image takes one active painter at a time.
    QPainter p(&image_);
    if (part != whole)
        p.setClipRect(part);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    MapCanvas c(p, view, s, occupancy);
    c.symbolFolder = symbolFolder;
    if (network) {
        c.index = &MapIndex::of(*network);
        // The band follows from degrees of longitude per pixel: 1.5 degrees over 1500 columns
        // gives 0.001. With simplified off, -1 is passed instead of a band.
        c.band = simplified ? MapIndex::bandOf((view.lonMax - view.lonMin) / W) : -1;
    }
    if (part != whole) {
        // Lines are stroked whole before clipping: skip those that cannot reach the part.
        constexpr int kLineReach = 64;
        const QRect reach = part.adjusted(-kLineReach, -kLineReach, kLineReach, kLineReach);
        c.culling = true;
        // Rows count downwards, so the bottom row gives the smallest latitude and comes first.
        c.cullBox = {view.rowLat(reach.bottom()), view.rowLat(reach.top()), view.columnLon(reach.left()),
                     view.columnLon(reach.right())};
    }
    // The grid may still hold marks from the area filling or, when only a part is painted, from
    // the previous render.
    occupancy.clear();
    if (network) {
        OSM &db = *network;
        draw_water_lines(c, db);
        draw_railways(c, db);
        if (s.hikeBike) {
            draw_route_bands(c, db);
            draw_bridges(c, db);
        }
        // The test is on the pointer, not the contents: an empty list still replaces the casings
        // and roads.
        if (strong) {
            draw_valued_links(c, *strong);
        } else {
            if (s.hikeBike)
                draw_symbol_name_bands(c, db);
            draw_casings(c, db);
            draw_roads(c, db);
        }
        if (s.hikeBike) {
            SymbolCache symbols(symbolFolder);
            draw_poi_symbols(c, db, symbols);
            draw_route_symbols(c, db, symbols);
        }
    }
    // Boxes are dropped even without a climb layer, so none from an earlier render remain.
    occupancy.clear();
    climbBoxes.clear();
    if (climbs)
        drawClimbs(c, *climbs);
    if (track && !track->empty())
        draw_track(p, view, s, *track);
    // Cleared again so that nothing marked by the symbol and climb passes carries over to the
    // labels.
    occupancy.clear();
    if (network) {
        OSM &db = *network;
        const double sz = c.s * s.summitSize * c.z;
        // Place names are placed before the summits: a curved summit name may not cover a
        // place label, and is never set above twice the largest place name in view.
        if (s.drawPoints)
            for (int list : {kListCity, kListMetropolis, kListTown, kListVillage, kListLocality, kListSaddle})
                draw_place_labels(c, db, list);
        // Has to follow the place labels, since it measures what they set. A largest name of 20
        // gives a cap of 40, and no place name gives 0.
        const double placeSize = largest_place_label_size(c, db);
        const double summitCap = placeSize > 0 ? 2 * placeSize : 0;
        // Order is priority here: summits from 1500 up come first and at 1.5 times the size, then
        // climb names, then the lower summits, each group finding the earlier ones already placed.
        if (s.drawSummit)
            draw_summits(c, db, 1500, 1e30, 1.5 * sz, summitCap);
        if (climbs)
            climbBoxes = labelClimbs(c, *climbs, interactive);
        if (s.drawSummit)
            draw_summits(c, db, 0, 1500, sz, summitCap);
        if (s.drawWater) {
            draw_way_names(c, db, 11, colour_of(s.waterColor));
            draw_water_area_names(c, db);
        }
        if (s.drawStreetLabel)
            for (int list = 0; list <= 4; ++list)
                draw_way_names(c, db, list, QColor(1, 1, 1));
    }
    // Without a network the label block above is skipped, so climb names are placed here. The test
    // on network keeps them from being placed twice.
    if (!network && climbs)
        climbBoxes = labelClimbs(c, *climbs, interactive);
    if (s.drawScale)
        draw_scale_bar(c);
    // Comes after labelClimbs, whose result is assigned to climbBoxes and would overwrite these
    // boxes.
    if (climbs) {
        const std::vector<QRectF> edges = edgeSummary(c, *climbs);
        climbBoxes.insert(climbBoxes.end(), edges.begin(), edges.end());
    }
    p.end();
    return image_;
}

// Takes view, raster, grid and image as arguments so that paintGroundPart can run it on a cut-out,
// but it still reads the member sources and settings and replaces the missing-tiles text and key.
void MapRenderer::paintGround(const MapView &v, ReliefRaster &rel, OccupancyGrid &occ, QImage &img,
                              const Climblayer *tint) {
    const MapSettings &s = *settings;
    missingTilesText.clear();
    missingTilesKey_.clear();
    if (heightServer) {
        compute_relief(*heightServer, v, rel, simplified && thinnedRelief);
        // A set thinnedMissing means the thinned relief kept its own list of missing tiles;
        // otherwise the height server is asked.
        if (rel.thinnedMissing) {
            // Far out a view may lack hundreds of tiles (the sea): a few names say where, and a
            // status line of hundreds would widen the window.
            constexpr int kNamed = 8;
            const QStringList &lacking = *rel.thinnedMissing;
            QString names = lacking.mid(0, kNamed).join(", ");
            // With 300 missing tiles the text names 8 and ends in "and 292 more"; with 8 or fewer
            // all are named.
            if (lacking.size() > kNamed)
                names += QStringLiteral(" and %1 more").arg(lacking.size() - kNamed);
            // The two-argument arg() fills both places in one pass, so a folder name containing %2
            // is not taken for a placeholder.
            if (!lacking.isEmpty())
                missingTilesText =
                    QStringLiteral("Height tiles missing in %1: %2 (heights there are 0 m)")
                        .arg(heightServer->folder().isEmpty() ? QStringLiteral("(no folder set)")
                                                             : QDir::toNativeSeparators(heightServer->folder()),
                             names);
        } else {
            missingTilesText = missing_tiles_text(*heightServer);
        }
        // 17 significant digits tell any two different doubles apart, so the slightest move of the
        // view makes a new key. The text goes in last, so no later arg() can replace a %n inside
        // it.
        if (!missingTilesText.isEmpty())
            missingTilesKey_ = QStringLiteral("%1 %2 %3 %4 %5 %6")
                                   .arg(v.latMin, 0, 'g', 17)
                                   .arg(v.latMax, 0, 'g', 17)
                                   .arg(v.lonMin, 0, 'g', 17)
                                   .arg(v.lonMax, 0, 'g', 17)
                                   .arg(heightServer->samplesPerDegree())
                                   .arg(missingTilesText);
    } else {
        // Flat ground goes through the same colouring, so zero heights and slopes replace what an
        // earlier render with a height source left here.
        rel.resize(v.width, v.height);
        std::fill(rel.heights.begin(), rel.heights.end(), 0.0f);
        std::fill(rel.slopeX.begin(), rel.slopeX.end(), 0.0f);
        std::fill(rel.slopeY.begin(), rel.slopeY.end(), 0.0f);
    }
    // Colouring lays down the base of the picture, so contours, tint and areas have to follow it.
    colour_relief(rel, s, img);
    if (s.drawContour)
        draw_contours(rel, v.contourStep, v.indexContourStep, img);
    if (tint)
        shadeClimbs(*tint, v, s.climbShading, img);
    occ.clear();
    if (network)
        fill_areas(*network, v, s, occ, img, simplified ? &MapIndex::of(*network) : nullptr);
}

// Works from the key left by the last render. The first call for a view lacking tiles returns the
// notice, a repaint with the same key returns `shown`, and a move to another such view returns the
// new notice. A message that is not the notice last told is left alone.
QString MapRenderer::missingTilesStatus(const QString &shown) {
    if (missingTilesKey_.isEmpty()) {
        // Nothing lacking now: a notice about an earlier view must not linger.
        const bool stale = !reportedNotice_.isEmpty() && shown == reportedNotice_;
        // Forgetting the key means that going back to the lacking view tells the notice again.
        reportedKey_.clear();
        reportedNotice_.clear();
        return stale ? QString() : shown;
    }
    if (missingTilesKey_ == reportedKey_)
        return shown;
    reportedKey_ = missingTilesKey_;
    reportedNotice_ = missingTilesText;
    return missingTilesText;
}

void MapRenderer::paintGroundPart(const QRect &part, const Climblayer *tint) {
    // A contour darkens pixels up to two rows and columns from where it is found: a margin
    // keeps the part's edge as it is in the whole raster.
    constexpr int kMargin = 4;
    // A part covering columns 256 to 511 is computed from 252 to 515, 264 columns wide. At the
    // raster's border the margin is cut off.
    const QRect sub = part.adjusted(-kMargin, -kMargin, kMargin, kMargin).intersected(QRect(0, 0, view.width, view.height));
    // The same pixel grid and scales, cut to the part.
    MapView sv = view;
    // Columns are even in longitude but rows are even in Mercator units, so the top and bottom are
    // cut in those units and the latitudes derived from them. Contour steps stay as copied from
    // the whole view, so lines match across parts.
    const double dLon = (view.lonMax - view.lonMin) / view.width, dM = (view.mercTop - view.mercBottom) / view.height;
    sv.width = sv.requestedWidth = sub.width();
    sv.height = sv.requestedHeight = sub.height();
    sv.lonMin = view.lonMin + sub.left() * dLon;
    sv.lonMax = view.lonMin + (sub.left() + sub.width()) * dLon;
    sv.mercTop = view.mercTop - sub.top() * dM;
    sv.mercBottom = view.mercTop - (sub.top() + sub.height()) * dM;
    sv.latMax = mercatorInverse(sv.mercTop);
    sv.latMin = mercatorInverse(sv.mercBottom);
    sv.reqLatMin = sv.latMin, sv.reqLatMax = sv.latMax, sv.reqLonMin = sv.lonMin, sv.reqLonMax = sv.lonMax;
    QImage ground(sub.size(), QImage::Format_RGB32);
    ReliefRaster rel;
    OccupancyGrid occ;
    occ.resize(sub.width(), sub.height());
    // Whitens everything outside the part, and the part as well if the ground image could not be
    // allocated.
    image_.fill(Qt::white);
    if (ground.isNull())
        return;
    paintGround(sv, rel, occ, ground, tint);
    QPainter p(&image_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The source rectangle is the part in the cut-out's coordinates, starting at (4, 4) where the
    // full margin fits, so the margin itself is not copied.
    p.drawImage(part.topLeft(), ground, part.translated(-sub.topLeft()));
    // The old relief belongs to another render, so it is emptied and heightAt reads 0.
    relief.resize(0, 0);
}

namespace {
double track_pen_width(const MapView &view, const MapSettings &s) {
    return s.trackWidthProportional ? view.lineScale() * s.trackWidth * s.globalZoom : s.trackWidth;
}
// Positions far outside the view are held within a million pixels, so the painter gets bounded
// coordinates.
QPointF pixel_of(const MapView &view, const KOO &k) {
    return {std::clamp(view.lonToX(k.lon), -1e6, 1e6), std::clamp(view.latToY(k.lat), -1e6, 1e6)};
}
} // namespace

// Distance is measured from the last kept point, so small steps add up: at x = 0, 3, 6 on one row
// the 3 is dropped and the 6 kept. The final point is kept however close it is, so the line
// reaches the track's end. Points without a position are left out, and their neighbours are joined
// directly.
std::vector<QPointF> track_pixels(const MapView &view, const Track &track) {
    std::vector<QPointF> out;
    const int n = track.nodeCount();
    for (int i = 0; i < n; ++i) {
        const KOO *k = track.point(i);
        if (!k || !k->positionKnown())
            continue;
        const QPointF p = pixel_of(view, *k);
        if (out.empty() || i == n - 1 ||
            std::fabs(p.x() - out.back().x()) + std::fabs(p.y() - out.back().y()) > 5)
            out.push_back(p);
    }
    return out;
}

// The line goes first so that the white-filled anchors cover it. Painter state is saved and
// restored because the caller goes on using the same painter.
void draw_track(QPainter &p, const MapView &view, const MapSettings &s, const Track &track) {
    const double a = track_pen_width(view, s);
    QPen pen(colour_of(s.trackColor), a);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    p.save();
    p.setPen(pen);
    p.setBrush(Qt::white);
    const std::vector<QPointF> line = track_pixels(view, track);
    if (line.size() >= 2)
        p.drawPolyline(line.data(), int(line.size()));
    for (const TrackNode &node : track.nodes) {
        if (!node.anchor || !node.point || !node.point->positionKnown())
            continue;
        const QPointF c = pixel_of(view, *node.point);
        // At a fixed width of 5, anchors of 2 and up get a circle of radius 10. Lower ones get
        // radius 5 and two strokes whose length stays in pixels at any zoom.
        if (node.anchor >= 2) {
            p.drawEllipse(c, 2 * a, 2 * a);
        } else {
            p.drawEllipse(c, a, a);
            p.drawLine(c, c + QPointF(10, -15));
            p.drawLine(c, c + QPointF(-10, -15));
        }
    }
    p.restore();
}

void draw_overlay_marks(QPainter &p, const MapView &view, const MapSettings &s, const KOO *markA, const KOO *markB,
                        const Way *selectedWay) {
    const double a = track_pen_width(view, s);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 255, 0));
    for (const KOO *m : {markA, markB})
        if (m && m->positionKnown())
            p.drawEllipse(pixel_of(view, *m), 2 * a, 2 * a);
    if (selectedWay && selectedWay->points.size() >= 2) {
        std::vector<QPointF> pts;
        for (const KOO *k : selectedWay->points)
            pts.push_back(pixel_of(view, *k));
        p.setBrush(Qt::NoBrush);
        // This pen scales with the zoom even when trackWidthProportional is off and the marks
        // above use the fixed width.
        p.setPen(QPen(Qt::red, view.lineScale() * s.trackWidth * s.globalZoom));
        p.drawPolyline(pts.data(), int(pts.size()));
    }
    p.restore();
}

// One off-screen render of a box at W x H with the given layers, saved as PNG; the shared
// settings are copied, never written.
static bool render_box_to_png(OSM *network, HeightServer *heights, const MapSettings &settings, int width,
                              int height, const GeoBox &box, const std::vector<ValuedLink> *strong,
                              const Climblayer *climbs, const Track *track, const QString &pngPath,
                              QString *error, QString *missingNotice = nullptr) {
    // `r.settings` points at `r.defaults`, so the view that fitView writes back lands in this copy
    // and the caller's record keeps its own.
    MapRenderer r;
    r.defaults = settings;
    r.setSources(heights, network);
    r.setRequestedSize(width, height);
    r.setView(box.latMin, box.latMax, box.lonMin, box.lonMax);
    r.fitView();
    const QImage &img = r.render(strong, climbs, track, false);
    // Copied before saving, so the notice reaches the caller even if the file cannot be written.
    if (missingNotice)
        *missingNotice = r.missingTilesText;
    // A null image ends the test early, and no file is opened.
    return !img.isNull() &&
           montavio::saveFileAtomically(pngPath, [&](QIODevice &d) { return img.save(&d, "PNG"); }, error);
}

bool render_map_image(OSM *network, HeightServer *heights, const MapSettings &settings, int width, int height,
                      const GeoBox &box, const QString &pngPath, QString *error, QString *missingNotice) {
    // Emptied before the checks, so a refused request does not leave an old notice with the
    // caller.
    if (missingNotice)
        missingNotice->clear();
    if (width <= 0 || height <= 0 || pngPath.isEmpty()) {
        if (error)
            *error = QStringLiteral("No picture of %1 x %2 pixels").arg(width).arg(height);
        return false;
    }
    return render_box_to_png(network, heights, settings, width, height, box, nullptr, nullptr, nullptr, pngPath,
                             error, missingNotice);
}

// Solves width x height = pixels for the box's shape, then rounds down. For latitudes 50 to 51,
// longitudes 12 to 14 and 8 megapixels the aspect is about 1.272, which gives 3189 x 2507.
bool export_size(const GeoBox &b, double megaPixels, int &width, int &height) {
    constexpr double kMaxPixels = 40e6, kMaxSide = 30000;
    // A degree of longitude is shorter than one of latitude by the cosine of the latitude, taken
    // at the middle of the box.
    const double aspect = std::cos((b.latMin + b.latMax) / 2 * M_PI / 180) * (b.lonMax - b.lonMin) /
                          (b.latMax - b.latMin);
    // Written as negated comparisons so that NaN fails too. A box without height gives infinity or
    // NaN, and one without width gives 0.
    if (!(aspect > 0) || !std::isfinite(aspect) || !(megaPixels > 0))
        return false;
    const double pixels = std::min(megaPixels * 1e6, kMaxPixels);
    double d = std::sqrt(pixels / aspect);
    double w = int(d) * aspect;
    // A very flat or very tall box keeps its shape within the side limit.
    const double shrink = std::min({1.0, kMaxSide / std::max(1.0, w), kMaxSide / std::max(1.0, d)});
    // An aspect of 100 at 40 megapixels starts as 63200 x 632 and shrinks to about 30000 x 300.
    d *= shrink;
    w *= shrink;
    width = int(w);
    height = int(d);
    // Rounding down can leave a side at 0 when the box is very thin or the size tiny.
    return width > 0 && height > 0;
}

bool export_map_image(OSM *network, HeightServer *heights, const MapSettings &settings, const MapExportRequest &req,
                      const std::vector<ValuedLink> *strong, const Climblayer *climbs, const Track *track,
                      const QString &pngPath, QString *error) {
    int w = 0, h = 0;
    // GeoBox takes both latitudes first, while the request stores its corners as latitude and
    // longitude pairs.
    const GeoBox box{req.minlat, req.maxlat, req.minlon, req.maxlon};
    if (pngPath.isEmpty() || !export_size(box, req.megaPixels, w, h)) {
        if (error)
            *error = QStringLiteral("The box or size gives no picture");
        return false;
    }
    // A layer switched off is passed as null. For the STRONG layer this brings the ordinary
    // casings and roads back.
    return render_box_to_png(network, heights, settings, w, h, box, req.drawStrongLayer ? strong : nullptr,
                             req.drawClimblayer ? climbs : nullptr, req.drawTrack ? track : nullptr, pngPath,
                             error);
}
