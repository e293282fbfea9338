/*
 * Draws the terrain column by column and, within a column, from the bottom row up, so that each
 * ray can start where the one below it ended. render checks the parameters, has prepareHeights
 * load or reuse the height grid with its bounds, and hands column slices to the thread pool.
 * march_ray uses the bounds to skip empty air, and render_column turns its hits into colours and
 * depth entries. Tasks write separate depth runs without a lock but share the picture under
 * pictureMutex. groundHeight also goes through prepareHeights, so a height query and the next
 * render can share one grid.
 */
#include "terrain/terrain_render.h"

#include <QFuture>
#include <QMutexLocker>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace terrain;

// Exact black doubles as "no texture here": such a pixel falls through to the next quarter, and a
// black result tells render_column to use grey. The image data is read as 32-bit pixels, so the
// textures must have a 32-bit format.
QRgb texture_colour(const TerrainTextures &textures, double lon, double lat) {
    for (const TerrainTexture &t : textures) {
        const QImage &img = t.image;
        // Below 2 pixels a side there is no neighbour to blend with, and the clamp's upper limit
        // (1 - 1.01) would lie under its lower one.
        if (img.isNull() || img.width() < 2 || img.height() < 2)
            continue;
        const MapView &v = t.view;
        // Written as a negated test so that a NaN position skips the texture as well.
        if (!(lon >= v.lonMin && lon <= v.lonMax && lat >= v.latMin && lat <= v.latMax))
            continue;
        // Pixel centres at whole numbers.
        const double x = std::clamp(v.lonToX(lon) - 0.5, 0.01, img.width() - 1.01);
        // The limit of size - 1.01 keeps y0 + 1 a valid row: at 100 rows y is at most 98.99, so
        // rows 98 and 99 are read.
        const double y = std::clamp(v.latToY(lat) - 0.5, 0.01, img.height() - 1.01);
        const int x0 = int(x), y0 = int(y);
        const double fx = x - x0, fy = y - y0;
        const QRgb *r0 = reinterpret_cast<const QRgb *>(img.constScanLine(y0));
        const QRgb *r1 = reinterpret_cast<const QRgb *>(img.constScanLine(y0 + 1));
        const QRgb p00 = r0[x0], p01 = r0[x0 + 1], p10 = r1[x0], p11 = r1[x0 + 1];
        // Blends along x in both rows, then along y, and rounds to nearest. With fx = 0.25 and fy
        // = 0, neighbours of 40 and 80 give 40 * 0.75 + 80 * 0.25 = 50.
        auto mix = [&](int (*channel)(QRgb)) {
            const double top = channel(p00) * (1 - fx) + channel(p01) * fx;
            const double bottom = channel(p10) * (1 - fx) + channel(p11) * fx;
            return int(top * (1 - fy) + bottom * fy + 0.5);
        };
        const int r = mix(qRed), g = mix(qGreen), b = mix(qBlue);
        if (r || g || b)
            return qRgb(r, g, b);
    }
    return qRgb(0, 0, 0);
}

namespace {

// What every column task reads; nothing here changes during a render.
struct March {
    const HeightServer *heights = nullptr;
    Camera cam;
    // A cap in metres on every terrain height, not a factor: at 1 the relief is cut off at 1 m.
    double superelevation = 1;
    double maxTerrain = 0; // no sample of the grid, as the renderer tests it, lies above this
    double slope = 0;      // bound of the terrain's rise per metre
    double zoom = 500;
    // Dilated cell maxima, coarse first (may be empty).
    struct Level {
        const float *top = nullptr;
        const float *slope = nullptr;
        int k = 0, rows = 0, columns = 0;
        double cellMetres = 0;
    };
    std::array<Level, 2> levels;
    // Samples per degree; with rowFirst and colFirst it turns latitude and longitude into indices
    // of the loaded grid.
    double spd = 1200;
    int rowFirst = 0, colFirst = 0;
    // The picture column and row through which the camera's forward axis passes.
    double b = 0, c = 0;
    int W = 0, H = 0;
    double fogDistance = 20000, fogOffset = 15000;
    const TerrainTextures *textures = nullptr;
};

// One test of a ray: g is the point on the ray itself, terrain the capped ground height below or
// above it.
struct Sample {
    Geodetic g;
    double terrain = 0;
    bool hit = false;
};

inline Sample test_at(const March &m, const Vec3 &r, double u) {
    Sample s;
    s.g = geodetic(m.cam.position + r * u);
    s.terrain = std::min(m.heights->heightInside(s.g.lon, s.g.lat), m.superelevation);
    s.hit = s.terrain >= s.g.height;
    return s;
}

// The first whole-metre distance from `start` on at which the ray is at or below the terrain;
// false when there is none up to the maximum distance. Far from the terrain the march takes
// steps that the bounds of the terrain's height and slope or half a pixel's footprint allow,
// and a hit is narrowed down to the metre by bisection.
bool march_ray(const March &m, const Vec3 &r, double start, double &hitDistance, Sample &hit, qint64 &tests) {
    start = std::max(1.0, start);
    // No hit is possible outside the shell of radius R + maxTerrain.
    const Vec3 &P = m.cam.position;
    const double shell = kEarthRadius + m.maxTerrain;
    // With r of unit length, the distances at which the ray crosses the shell solve u * u + 2 * bq
    // * u + cq = 0. A camera inside the shell has cq < 0, hence a negative uIn, and the march then
    // begins at start.
    const double bq = P.dot(r), cq = P.dot(P) - shell * shell;
    const double disc = bq * bq - cq;
    if (!(disc >= 0))
        return false;
    const double sq = std::sqrt(disc);
    const double uIn = -bq - sq, uOut = -bq + sq;
    if (uOut < start)
        return false;
    // Rounding up keeps u on whole metres, which the steps and the bisection below preserve.
    double u = std::max(start, std::ceil(uIn));
    if (u > kTerrainMaxDistance)
        return false;
    // If the very first sample hits, hi - lo is 1, so the bisection is skipped and u itself is the
    // result.
    double lastMiss = u - 1; // outside the shell or before the start: nothing to find there
    for (;;) {
        Sample s = test_at(m, r, u);
        ++tests;
        if (s.hit) {
            double lo = lastMiss, hi = u;
            // lo is a miss and hi a hit throughout, and s belongs to hi. From a miss at 100 and a
            // hit at 108, the tests at 104 (hit), 102 (miss) and 103 (hit) end at 103.
            while (hi - lo > 1) {
                const double mid = std::floor((lo + hi) / 2);
                Sample t = test_at(m, r, mid);
                ++tests;
                if (t.hit) {
                    hi = mid;
                    s = t;
                } else {
                    lo = mid;
                }
            }
            hitDistance = hi;
            hit = s;
            return true;
        }
        lastMiss = u;
        if (u >= kTerrainMaxDistance || u > uOut)
            return false;
        const Vec3 up = (P + r * u).normalised();
        // The metres the ray sinks per metre travelled; negative while it climbs.
        const double descent = -r.dot(up);
        // The worst case is terrain rising at full slope towards a sinking ray. The added 0.02
        // keeps the divisor above zero when the ray climbs faster than the terrain can. A
        // clearance of 500 m with slope 0.5 and descent 0.1 allows 500 / 0.62, about 806 m.
        const double closing = std::max(m.slope + descent, 0.0) + 0.02;
        double free = (s.g.height - s.terrain) / closing;
        // Above every height within a cell's width the ray may go that far (or until it has
        // sunk to that height); the coarse cells give the long jumps over valleys.
        const double gx = s.g.lon * m.spd - m.colFirst, gy = s.g.lat * m.spd - m.rowFirst;
        // Coarse cells come first because the first level that the ray clears ends the search; a
        // finer one could only offer a shorter jump over the same ground.
        for (const March::Level &l : m.levels) {
            if (!l.top || !(gx >= 0) || !(gy >= 0))
                continue;
            const int cx = int(gx) / l.k, cy = int(gy) / l.k;
            if (cx >= l.columns || cy >= l.rows)
                continue;
            const size_t cell = size_t(cy) * size_t(l.columns) + size_t(cx);
            const double gap = s.g.height - std::min(double(l.top[cell]), m.superelevation);
            if (gap > 0) {
                // The maxima include the eight neighbours, so they hold for one cell width in any
                // direction. With a width of 8000 m, a gap of 300 m and a descent of 0.2, the ray
                // may go min(8000, 1500) = 1500 m.
                free = std::max(free, descent > 0 ? std::min(l.cellMetres, gap / descent) : l.cellMetres);
                break;
            }
            if (l.slope) {
                // Below the cell's maximum, the local slope may still allow more than the global
                // one. It is known only for this cell and its neighbours, so the step is again
                // limited to one cell width.
                const double localClosing = std::max(double(l.slope[cell]) + descent, 0.0) + 0.02;
                free = std::max(free, std::min(l.cellMetres, (s.g.height - s.terrain) / localClosing));
            }
        }
        // Half the width a pixel covers at this distance: 20 m at 20 km with zoom 500. Far away
        // this sets a minimum step even close to the ground, so narrower features can be stepped
        // over.
        const double footprint = 0.5 * u / m.zoom;
        const double step = std::max(1.0, std::floor(std::max(free, footprint)));
        // Capping the step makes the last test fall exactly on the maximum distance instead of
        // beyond it.
        u = std::min(u + step, kTerrainMaxDistance);
    }
}

// depth: the column's entries, top row first.
void render_column(const March &m, int a, std::vector<QRgb> &column, DepthEntry *depth, qint64 &tests) {
    std::fill(column.begin(), column.end(), qRgb(0, 0, 0));
    double o = 0;
    for (int n = m.H - 1; n >= 0; --n) {
        // At zoom 500 and width 500, column 0 leans by (0 - 250) / 500 = -0.5 along X. The vector
        // is normalised because march_ray measures u in metres along it and its shell equation
        // needs unit length.
        const Vec3 r = (m.cam.F + m.cam.X * ((a - m.b) / m.zoom) + m.cam.V * ((n - m.c) / m.zoom)).normalised();
        double u = 0;
        Sample s;
        if (!march_ray(m, r, o, u, s, tests))
            break; // nothing within reach: this row and all above stay black
        // The ray of the row above starts at this distance rather than at the camera, so the
        // column walks outwards once and its distances never decrease from bottom to top. This is
        // why the rows must run from H - 1 to 0.
        o = u;
        DepthEntry &d = depth[n];
        d.distance = float(u);
        d.height = float(s.g.height);
        d.lat = s.g.lat;
        d.lon = s.g.lon;
        const QRgb c = texture_colour(*m.textures, s.g.lon, s.g.lat);
        // The depth entry is already written, so untextured ground can still be picked. Fog is
        // skipped because it would blend grey with the same grey.
        if (c == qRgb(0, 0, 0)) {
            column[size_t(n)] = qRgb(kTerrainGrey, kTerrainGrey, kTerrainGrey);
            continue;
        }
        const double beyond = std::max(0.0, o - m.fogOffset);
        // Up to fogOffset k is 1 and the colour stays as it is. At 35 km with the default 15 km
        // offset and 20 km distance, k = exp(-1) = 0.37, and a channel of 200 becomes 162. A
        // fogDistance of 0 or less gives a hard edge at the offset instead of a division by zero.
        const double k = m.fogDistance > 0 ? std::exp(-beyond / m.fogDistance) : (beyond > 0 ? 0.0 : 1.0);
        auto fog = [&](int ch) { return int(ch * k + kTerrainGrey * (1 - k) + 0.5); };
        column[size_t(n)] = qRgb(fog(qRed(c)), fog(qGreen(c)), fog(qBlue(c)));
    }
}

} // namespace

// The index follows the column order that render writes: with height 300, pixel (2, 5) is entry
// 605. The pointer leads into depth_ and is valid only until the next render.
const DepthEntry *TerrainRenderer::depthAt(int x, int y) const {
    if (picture_.isNull() || x < 0 || y < 0 || x >= picture_.width() || y >= picture_.height())
        return nullptr;
    const DepthEntry &d = depth_[size_t(x) * size_t(picture_.height()) + size_t(y)];
    return d.distance > 0 ? &d : nullptr;
}

void TerrainRenderer::prepareHeights(const TerrainParams &p) {
    const GeoBox &t = p.textureBox;
    // One span is added on each side, so latitudes 46 to 47 become 45 to 48, then the box is cut
    // to the globe.
    GeoBox box{std::max(-89.99, 2 * t.latMin - t.latMax), std::min(89.99, 2 * t.latMax - t.latMin),
               std::max(-180.0, 2 * t.lonMin - t.lonMax), std::min(180.0, 2 * t.lonMax - t.lonMin)};
    if (heights_ && heightsResolution_ == p.resolution && heightsFolder_ == p.folder &&
        heightsBox_.latMin == box.latMin && heightsBox_.latMax == box.latMax && heightsBox_.lonMin == box.lonMin &&
        heightsBox_.lonMax == box.lonMax)
        return;
    // The key is stored and the bounds are reset before loading, so an empty box or a failed load
    // leaves a server with no bounds, and the same request is not tried again.
    heights_ = std::make_unique<HeightServer>();
    heights_->setSource(p.resolution, p.folder);
    heightsResolution_ = p.resolution;
    heightsFolder_ = p.folder;
    heightsBox_ = box;
    gridMax_ = 0;
    gridSlope_ = 0;
    maxGrids_ = {};
    if (!(box.latMin < box.latMax && box.lonMin < box.lonMax) ||
        !heights_->loadArea(box.latMin, box.latMax, box.lonMin, box.lonMax))
        return;
    // Bounds of height and rise of the interpolated surface from the samples: the cubic
    // kernel overshoots a step between neighbours by well under half of it.
    const int rows = heights_->rows(), cols = heights_->columns();
    const double spd = heights_->samplesPerDegree();
    const double ns = kEarthRadius * kDegToRad / spd;
    // East-west spacing is smallest at the latitude farthest from the equator. Using that value
    // for the whole grid can only overstate the rise, which keeps the bound valid; the 0.01 stops
    // it from shrinking to nothing near a pole.
    const double ew = ns * std::max(0.01, std::cos(std::max(std::fabs(box.latMin), std::fabs(box.latMax)) * kDegToRad));
    double top = -1e30, rise = 0, step = 0;
    for (int r = 0; r < rows; ++r) {
        const float *row = heights_->gridRow(r);
        const float *next = r + 1 < rows ? heights_->gridRow(r + 1) : nullptr;
        for (int c = 0; c < cols; ++c) {
            top = std::max(top, double(row[c]));
            if (c + 1 < cols) {
                const double d = std::fabs(double(row[c + 1]) - row[c]);
                rise = std::max(rise, d / ew);
                step = std::max(step, d);
            }
            if (next) {
                const double d = std::fabs(double(next[c]) - row[c]);
                rise = std::max(rise, d / ns);
                step = std::max(step, d);
            }
        }
    }
    // For a highest sample of 3000 m and a largest neighbour step of 40 m this gives 3021 m.
    gridMax_ = top + 0.5 * step + 1;
    gridSlope_ = 1.5 * rise;

    // The interpolated height at a point depends on the 6 x 6 samples around it, all inside
    // its cell and the neighbours once a cell is 3 samples wide; the kernel's overshoot stays
    // below a fifth of their range.
    const int sizes[2] = {128, 12};
    // Index 0 must be the coarse level, because march_ray takes the levels in this order.
    for (int level = 0; level < 2; ++level) {
        MaxGrid &g = maxGrids_[size_t(level)];
        g.k = sizes[level];
        // Rounds up so that a partial last cell counts: 1201 rows in cells of 12 give 101.
        g.rows = (rows + g.k - 1) / g.k;
        g.columns = (cols + g.k - 1) / g.k;
        g.cellMetres = g.k * std::min(ns, ew);
        // The start values lose against any real sample, so the first one in a cell replaces them.
        std::vector<float> hi(size_t(g.rows) * size_t(g.columns), -1e30f), lo(hi.size(), 1e30f),
            rises(hi.size(), 0.0f);
        for (int r = 0; r < rows; ++r) {
            const float *row = heights_->gridRow(r);
            const float *next = r + 1 < rows ? heights_->gridRow(r + 1) : nullptr;
            for (int c = 0; c < cols; ++c) {
                const size_t i = size_t(r / g.k) * size_t(g.columns) + size_t(c / g.k);
                hi[i] = std::max(hi[i], row[c]);
                lo[i] = std::min(lo[i], row[c]);
                float d = 0;
                if (c + 1 < cols)
                    d = std::max(d, float(std::fabs(row[c + 1] - row[c]) / ew));
                if (next)
                    d = std::max(d, float(std::fabs(next[c] - row[c]) / ns));
                rises[i] = std::max(rises[i], d);
            }
        }
        g.top.assign(hi.size(), 0.0f);
        g.slope.assign(hi.size(), 0.0f);
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c) {
                // Merges the 3 x 3 block around the cell; march_ray's jump of a full cell width
                // relies on this overlap.
                float h = -1e30f, l = 1e30f, rise = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr < 0 || cc < 0 || rr >= g.rows || cc >= g.columns)
                            continue;
                        h = std::max(h, hi[size_t(rr) * size_t(g.columns) + size_t(cc)]);
                        l = std::min(l, lo[size_t(rr) * size_t(g.columns) + size_t(cc)]);
                        rise = std::max(rise, rises[size_t(rr) * size_t(g.columns) + size_t(cc)]);
                    }
                // Points beyond the grid's edge read 0 m.
                const bool edge = r == 0 || c == 0 || r == g.rows - 1 || c == g.columns - 1;
                if (edge)
                    h = std::max(h, 0.0f), l = std::min(l, 0.0f);
                // Adds a fifth of the block's range and 1 m: heights from 1500 to 2000 m give 2101
                // m.
                g.top[size_t(r) * size_t(g.columns) + size_t(c)] = h + 0.2f * (h - l) + 1.0f;
                // The edge of the loaded box drops to 0 m at once.
                g.slope[size_t(r) * size_t(g.columns) + size_t(c)] = edge ? float(gridSlope_) : 1.5f * rise;
            }
    }
}

// Applies the same cap as test_at, so a camera placed on this height agrees with the rendered
// surface.
double TerrainRenderer::groundHeight(const TerrainParams &p) {
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon))
        return 0;
    prepareHeights(p);
    const double h = heights_ ? heights_->heightInside(p.lon, p.lat) : 0.0;
    return std::min(h, p.superelevation);
}

bool TerrainRenderer::render(const TerrainParams &p, const TerrainTextures &textures, QString *error) {
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const int W = p.width, H = p.height;
    // Both sides may be within their limit and the area still too large: 8192 x 2048 is just
    // allowed, 8192 x 8192 is refused.
    if (W <= 0 || H <= 0 || W > kTerrainMaxSide || H > kTerrainMaxSide || qint64(W) * H > kTerrainMaxPixels) {
        picture_ = QImage();
        depth_.clear();
        return fail(QStringLiteral("A picture of %1 x %2 pixels cannot be made").arg(W).arg(H));
    }
    picture_ = QImage(W, H, QImage::Format_RGB32);
    if (picture_.isNull()) {
        depth_.clear();
        return fail(QStringLiteral("No memory for a picture of %1 x %2 pixels").arg(W).arg(H));
    }
    picture_.fill(Qt::black);
    // Distance 0 means no hit. Clearing here, ahead of the parameter check, makes depthAt return
    // null everywhere after a refused camera.
    depth_.assign(size_t(W) * size_t(H), DepthEntry{});
    camera_ = make_camera(p.lat, p.lon, p.cameraHeight, p.azimuth, p.elevation, p.zoom);
    tests_ = 0;
    const bool finite = std::isfinite(p.lat) && std::isfinite(p.lon) && std::isfinite(p.cameraHeight) &&
                        std::isfinite(p.azimuth) && std::isfinite(p.elevation) && std::isfinite(p.superelevation) &&
                        std::isfinite(p.fogDistance) && std::isfinite(p.fogOffset);
    if (!(p.zoom > 0) || !std::isfinite(p.zoom) || !finite)
        return fail(QStringLiteral("The camera fields give no view"));
    // Has to come before the March is filled, since it may replace heights_ and the cell grids
    // that the March points to.
    prepareHeights(p);

    March m;
    m.heights = heights_.get();
    m.cam = camera_;
    m.superelevation = p.superelevation;
    // Places outside the grid read 0 m, so the shell must not sink below that even if all samples
    // are negative.
    m.maxTerrain = std::min(p.superelevation, std::max(gridMax_, 0.0));
    m.slope = gridSlope_;
    for (int level = 0; level < 2; ++level) {
        const MaxGrid &g = maxGrids_[size_t(level)];
        if (g.top.empty())
            continue;
        m.levels[size_t(level)] = {g.top.data(), g.slope.data(), g.k, g.rows, g.columns, g.cellMetres};
    }
    if (heights_->hasGrid()) {
        const SampleBounds sb = heights_->sampleBounds();
        m.spd = heights_->samplesPerDegree();
        m.rowFirst = sb.rowFirst;
        m.colFirst = sb.colFirst;
    }
    m.zoom = p.zoom;
    m.b = W / 2.0f;
    // Integer division: at height 300 the forward axis passes through row 30, which leaves most of
    // the picture to the ground.
    m.c = H / 10;
    m.W = W;
    m.H = H;
    m.fogDistance = p.fogDistance;
    m.fogOffset = p.fogOffset;
    m.textures = &textures;

    std::atomic<qint64> tests{0};
    QList<QFuture<void>> tasks;
    for (int i = 0; i < kTerrainSlices; ++i) {
        // 0.0625 is 1 / 16 and has to change together with kTerrainSlices. Each slice ends where
        // the next begins: at width 500 the first two are 0 to 31 and 31 to 62, with the end
        // excluded. Below 16 columns some slices are empty.
        const int first = int(W * i * 0.0625), last = std::min(W, int(W * (i + 1) * 0.0625));
        tasks << QtConcurrent::run(QThreadPool::globalInstance(), [this, &m, &tests, first, last] {
            std::vector<QRgb> column(size_t(m.H));
            qint64 n = 0;
            for (int a = first; a < last; ++a) {
                render_column(m, a, column, depth_.data() + size_t(a) * size_t(m.H), n);
                // The march runs outside the lock, and only the copy is serialised. scanLine on a
                // non-const QImage detaches shared data, which must not happen in two tasks at
                // once.
                QMutexLocker lock(&pictureMutex);
                for (int row = 0; row < m.H; ++row)
                    reinterpret_cast<QRgb *>(picture_.scanLine(row))[a] = column[size_t(row)];
            }
            tests += n;
        });
    }
    // The tasks hold references to m and tests on this stack frame, so render must not return
    // before all have finished.
    for (QFuture<void> &t : tasks)
        t.waitForFinished();
    tests_ = tests;
    return true;
}
