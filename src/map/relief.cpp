#include "map/relief.h"

#include "elevation/cubic_kernel.h"
#include "elevation/height_server.h"
#include "map/map_index.h"
#include "map/map_settings.h"
#include "map/map_view.h"
#include "network/osm.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

void ReliefRaster::resize(int w, int h) {
    if (w == W && h == H && !heights.empty())
        return;
    W = w;
    H = h;
    const size_t n = size_t(w + 2) * size_t(h + 2);
    heights.assign(n, 0.0f);
    slopeX.assign(n, 0.0f);
    slopeY.assign(n, 0.0f);
}

namespace {
std::atomic<int> g_reliefThreads{0};
} // namespace

void set_relief_threads(int n) {
    g_reliefThreads = std::clamp(n, 0, 2);
}

int relief_threads() {
    const int n = g_reliefThreads;
    if (n > 0)
        return n;
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

namespace {

// Rows [0, n) of a pass whose rows are independent, in two bands on two threads when the
// raster is large enough to pay for the second thread.
template <class Rows> void in_bands(int n, size_t pixels, Rows &&rows) {
    if (pixels >= 200000 && n >= 2 && relief_threads() >= 2) {
        std::thread lower([&] { rows(n / 2, n); });
        rows(0, n / 2);
        lower.join();
    } else {
        rows(0, n);
    }
}

constexpr double kRad = 3.141592653589793 / 180.0;

struct Extended {
    double latMin, latMax, lonMin, lonMax;
    double mercMin, mercMax;
};

Extended extended_box(const MapView &v) {
    Extended e{};
    const double g = (v.lonMax - v.lonMin) / v.width;
    e.lonMin = v.lonMin - g;
    e.lonMax = v.lonMax + g;
    const double dm = (v.mercTop - v.mercBottom) / v.height;
    e.latMin = mercatorInverse(v.mercBottom - dm);
    e.latMax = mercatorInverse(v.mercTop + dm);
    e.mercMin = mercator(e.latMin);
    e.mercMax = mercator(e.latMax);
    return e;
}

// Latitude of storage row r (0 = north) and longitude of column c in the extended box.
struct Axes {
    std::vector<double> lat, lon;
};

Axes axes_of(const Extended &e, int W, int H) {
    Axes a;
    a.lon.resize(size_t(W + 2));
    a.lat.resize(size_t(H + 2));
    for (int j = 0; j < W + 2; ++j)
        a.lon[size_t(j)] = e.lonMin + (j + 0.5) / (W + 2) * (e.lonMax - e.lonMin);
    for (int i = 0; i < H + 2; ++i)
        a.lat[size_t(H + 1 - i)] = mercatorInverse(e.mercMin + (i + 0.5) / (H + 2) * (e.mercMax - e.mercMin));
    return a;
}

void fine_heights(const HeightServer &server, const Axes &ax, ReliefRaster &out) {
    const int W = out.W, H = out.H, cols = server.columns(), rows = server.rows();
    const SampleBounds b = server.sampleBounds();
    const double spd = server.samplesPerDegree();
    // Kernel weights once per column and once per row.
    std::vector<std::array<float, 6>> wx(size_t(W + 2));
    std::vector<int> cx(size_t(W + 2));
    for (int j = 0; j < W + 2; ++j) {
        const double x = spd * ax.lon[size_t(j)];
        const double fl = std::floor(x);
        double w[6];
        cubic_kernel::weights(x - fl, w);
        for (int k = 0; k < 6; ++k)
            wx[size_t(j)][size_t(k)] = float(w[k]);
        const double i0 = fl - b.colFirst - 2;
        cx[size_t(j)] = (i0 >= 0 && i0 + 5 < cols) ? int(i0) : -1;
    }
    // Horizontal pass per grid row, kept in a ring: rows are visited south to north, so the
    // six grid rows a pixel row needs only move upwards. Each band of rows keeps its own ring.
    constexpr int kRing = 8;
    auto rows_of = [&](int r0, int r1) {
        std::vector<float> ring(size_t(kRing) * size_t(W + 2));
        std::array<int, kRing> tag;
        tag.fill(-1);
        auto horizontal = [&](int g) -> const float * {
            float *dst = &ring[size_t(g % kRing) * size_t(W + 2)];
            if (tag[size_t(g % kRing)] == g)
                return dst;
            tag[size_t(g % kRing)] = g;
            const float *src = server.gridRow(g);
            for (int j = 0; j < W + 2; ++j) {
                const int c = cx[size_t(j)];
                if (c < 0) {
                    dst[j] = 0;
                    continue;
                }
                const float *p = src + c;
                const auto &w = wx[size_t(j)];
                dst[j] = p[0] * w[0] + p[1] * w[1] + p[2] * w[2] + p[3] * w[3] + p[4] * w[4] + p[5] * w[5];
            }
            return dst;
        };
        for (int r = r1 - 1; r >= r0; --r) {
            float *dst = &out.heights[out.index(0, r)];
            const double y = spd * ax.lat[size_t(r)];
            const double fl = std::floor(y);
            const double j0 = fl - b.rowFirst - 2;
            if (!(j0 >= 0 && j0 + 5 < rows)) {
                std::fill(dst, dst + W + 2, 0.0f);
                continue;
            }
            double wd[6];
            cubic_kernel::weights(y - fl, wd);
            const float *line[6];
            for (int m = 0; m < 6; ++m)
                line[m] = horizontal(int(j0) + m);
            const float w0 = float(wd[0]), w1 = float(wd[1]), w2 = float(wd[2]), w3 = float(wd[3]),
                        w4 = float(wd[4]), w5 = float(wd[5]);
            for (int j = 0; j < W + 2; ++j)
                dst[j] = line[0][j] * w0 + line[1][j] * w1 + line[2][j] * w2 + line[3][j] * w3 +
                         line[4][j] * w4 + line[5][j] * w5;
            // Columns outside the grid stay 0, like a height query outside it.
            for (int j = 0; j < W + 2; ++j)
                if (cx[size_t(j)] < 0)
                    dst[j] = 0;
        }
    };
    in_bands(H + 2, size_t(W) * size_t(H), rows_of);
}

void fine_slopes(const Extended &e, const Axes &ax, ReliefRaster &out) {
    const int W = out.W, H = out.H;
    const double mid = (e.latMin + e.latMax) / 2 * kRad;
    const float kx = float((W + 2) / (std::cos(mid) * (e.lonMax - e.lonMin) * 111));
    std::fill(out.slopeX.begin(), out.slopeX.end(), 0.0f);
    std::fill(out.slopeY.begin(), out.slopeY.end(), 0.0f);
    in_bands(H, size_t(W) * size_t(H), [&](int b0, int b1) {
        for (int r = b0 + 1; r <= b1; ++r) {
            const float *h = &out.heights[out.index(0, r)];
            const float *north = &out.heights[out.index(0, r - 1)];
            const float *south = &out.heights[out.index(0, r + 1)];
            float *sx = &out.slopeX[out.index(0, r)];
            float *sy = &out.slopeY[out.index(0, r)];
            const float ky = float(1.0 / ((ax.lat[size_t(r - 1)] - ax.lat[size_t(r + 1)]) * 111));
            for (int c = 1; c <= W; ++c) {
                sx[c] = (h[c + 1] - h[c - 1]) / 2 * kx;
                sy[c] = (south[c] - north[c]) * ky;
            }
        }
    });
}

void coarse_relief(const HeightServer &server, const Extended &e, const Axes &ax, ReliefRaster &out) {
    const int W = out.W, H = out.H, cols = server.columns(), rows = server.rows();
    const SampleBounds b = server.sampleBounds();
    const double spd = server.samplesPerDegree();
    const double mid = (e.latMin + e.latMax) / 2 * kRad;
    const float kx = float((W + 2) / (std::cos(mid) * (e.lonMax - e.lonMin) * 111));
    const float ky = float((H + 2) / ((e.latMax - e.latMin) * 111));
    std::vector<int> gcs(size_t(W + 2));
    for (int j = 0; j < W + 2; ++j) {
        const double gc = std::floor(spd * ax.lon[size_t(j)]) - b.colFirst;
        gcs[size_t(j)] = (gc >= 0 && gc + 1 < cols) ? int(gc) : -1;
    }
    for (int r = 0; r < H + 2; ++r) {
        const double gr = std::floor(spd * ax.lat[size_t(r)]) - b.rowFirst;
        const size_t base = out.index(0, r);
        if (!(gr >= 0 && gr + 1 < rows)) {
            std::fill_n(&out.heights[base], W + 2, 0.0f);
            std::fill_n(&out.slopeX[base], W + 2, 0.0f);
            std::fill_n(&out.slopeY[base], W + 2, 0.0f);
            continue;
        }
        const float *s = server.gridRow(int(gr));
        const float *n = server.gridRow(int(gr) + 1);
        for (int j = 0; j < W + 2; ++j) {
            const int gc = gcs[size_t(j)];
            if (gc < 0) {
                out.heights[base + size_t(j)] = out.slopeX[base + size_t(j)] = out.slopeY[base + size_t(j)] =
                    0;
                continue;
            }
            const float a = s[gc], bb = s[gc + 1], c = n[gc], d = n[gc + 1];
            out.heights[base + size_t(j)] = (a + bb + c + d) / 4;
            out.slopeX[base + size_t(j)] = ((bb - a) + (d - c)) / 2 * kx;
            out.slopeY[base + size_t(j)] = -((c + d) - (a + bb)) / 2 * ky;
        }
    }
}

// Zoomed far out, a pixel covers many samples, and the coarse path reads four of them per
// pixel. Loading the whole area's grid for that costs far more than the picture: instead every
// tile is read once and kept thinned to every step-th sample (step divides the samples per
// degree), and the coarse formula runs on the thinned samples, its slopes taken over step
// samples and divided by step.
// The steps form a ladder in which each divides the next (thinning_step), and a tile already
// held at a finer step gives any coarser step by taking every k-th of its samples: zooming out
// reads no file again, only zooming in past the finest step held reads the (fewer) tiles then
// in view.
class ThinnedTiles {
  public:
    struct Tile {
        std::vector<float> cells; // n x n, row 0 south; empty for a missing tile
    };
    // The tile (la, lo) at a step, read or derived when not held. Thread-safe.
    std::shared_ptr<const Tile> tile(const HeightServer &source, int step, int la, int lo) {
        const Key key{source.folder(), int(source.resolution()), la, lo};
        const int spd = source.samplesPerDegree();
        std::lock_guard<std::mutex> lock(mutex_);
        Held &held = tiles_[key];
        if (held.missing)
            return missing_;
        if (auto it = held.steps.find(step); it != held.steps.end())
            return it->second;
        std::shared_ptr<const Tile> t;
        // The coarsest copy held whose step divides this one.
        for (auto it = held.steps.rbegin(); it != held.steps.rend() && !t; ++it)
            if (it->first < step && step % it->first == 0)
                t = thin(*it->second, spd / it->first, step / it->first);
        if (!t) {
            // Far out, most tiles of a view are not there: a missing one costs a look-up, not a grid.
            if (!QFileInfo(tilePath(source.folder(), la, lo)).isFile()) {
                held.missing = true;
                return missing_;
            }
            t = read(source, step, la, lo);
        }
        bytes_ += t->cells.size() * sizeof(float);
        if (bytes_ > kMaxBytes) { // a long session over many areas: start afresh
            tiles_.clear();
            bytes_ = t->cells.size() * sizeof(float);
        }
        tiles_[key].steps.emplace(step, t);
        return t;
    }

  private:
    // Every k-th sample of a tile of n x n.
    static std::shared_ptr<const Tile> thin(const Tile &from, int n, int k) {
        auto t = std::make_shared<Tile>();
        if (from.cells.empty())
            return t;
        const int m = n / k;
        t->cells.resize(size_t(m) * size_t(m));
        for (int r = 0; r < m; ++r) {
            const float *src = from.cells.data() + size_t(r) * size_t(k) * size_t(n);
            float *dst = t->cells.data() + size_t(r) * size_t(m);
            for (int c = 0; c < m; ++c)
                dst[c] = src[size_t(c) * size_t(k)];
        }
        return t;
    }
    static std::shared_ptr<const Tile> read(const HeightServer &source, int step, int la, int lo) {
        auto t = std::make_shared<Tile>();
        HeightServer reader;
        reader.setSource(source.resolution(), source.folder());
        reader.setMargin(0);
        const int spd = reader.samplesPerDegree(), n = spd / step;
        // Only the tile's own samples (the same box at every step, so that a copy thinned from
        // a finer one holds the same values): no neighbouring tile is touched.
        const double last = (spd - 1.5) / spd;
        reader.setBounds(la + 0.25 / spd, la + last, lo + 0.25 / spd, lo + last);
        if (reader.load() && reader.missingTiles().isEmpty()) {
            const SampleBounds b = reader.sampleBounds();
            const int64_t row0 = int64_t(la) * spd - b.rowFirst, col0 = int64_t(lo) * spd - b.colFirst;
            if (row0 >= 0 && col0 >= 0 && row0 + int64_t(n - 1) * step < reader.rows() &&
                col0 + int64_t(n - 1) * step < reader.columns()) {
                t->cells.resize(size_t(n) * size_t(n));
                for (int r = 0; r < n; ++r) {
                    const float *src = reader.gridRow(int(row0 + int64_t(r) * step));
                    for (int c = 0; c < n; ++c)
                        t->cells[size_t(r) * size_t(n) + size_t(c)] = src[col0 + int64_t(c) * step];
                }
            }
        }
        return t;
    }

    struct Held {
        bool missing = false;
        std::map<int, std::shared_ptr<const Tile>> steps;
    };
    static constexpr size_t kMaxBytes = size_t(512) << 20;
    using Key = std::tuple<QString, int, int, int>;
    std::mutex mutex_;
    std::map<Key, Held> tiles_;
    const std::shared_ptr<const Tile> missing_ = std::make_shared<Tile>();
    size_t bytes_ = 0;
};

ThinnedTiles &thinned_tiles() {
    static ThinnedTiles cache;
    return cache;
}

// The largest step of the ladder 1, s1, s2, ... (each the smallest divisor of the samples per
// degree that is a multiple of the one before and at least twice it) that leaves at least two
// thinned samples per pixel edge; 1 when the pixels are too small for thinning.
int thinning_step(const HeightServer &server, const MapView &view) {
    const int spd = server.samplesPerDegree();
    const double perPixel = std::min(spd * (view.lonMax - view.lonMin) / view.width,
                                     spd * (view.latMax - view.latMin) / view.height);
    if (!(perPixel >= 4) || !std::isfinite(perPixel))
        return 1;
    int step = 1;
    for (;;) {
        int next = 2 * step;
        while (next <= spd / 2 && spd % next != 0)
            next += step;
        if (next > spd / 2 || next > perPixel / 2)
            return step;
        step = next;
    }
}

// The coarse path over thinned tiles; returns the names of the tiles that were missing.
QStringList thinned_relief(const HeightServer &server, int step, const Extended &e, const Axes &ax,
                           ReliefRaster &out) {
    const int W = out.W, H = out.H, spd = server.samplesPerDegree(), n = spd / step;
    const double mid = (e.latMin + e.latMax) / 2 * kRad;
    const float kx = float((W + 2) / (std::cos(mid) * (e.lonMax - e.lonMin) * 111)) / float(step);
    const float ky = float((H + 2) / ((e.latMax - e.latMin) * 111)) / float(step);
    // Thinned sample index of each column and row (and the tile and index in it of it and of
    // its neighbour).
    struct At {
        int tile[2], cell[2];
    };
    auto at_of = [&](double degrees) {
        const int64_t g = int64_t(std::floor(spd / double(step) * degrees));
        At a{};
        for (int k = 0; k < 2; ++k) {
            const int64_t gi = g + k;
            const int64_t t = gi >= 0 ? gi / n : -((-gi + n - 1) / n);
            a.tile[k] = int(t);
            a.cell[k] = int(gi - t * n);
        }
        return a;
    };
    std::vector<At> cols(size_t(W + 2)), rows(size_t(H + 2));
    for (int j = 0; j < W + 2; ++j)
        cols[size_t(j)] = at_of(ax.lon[size_t(j)]);
    for (int r = 0; r < H + 2; ++r)
        rows[size_t(r)] = at_of(ax.lat[size_t(r)]);
    // The tiles the view needs.
    const int la0 = rows[size_t(H + 1)].tile[0], la1 = rows[0].tile[1];
    const int lo0 = cols[0].tile[0], lo1 = cols[size_t(W + 1)].tile[1];
    const int nLa = la1 - la0 + 1, nLo = lo1 - lo0 + 1;
    std::vector<std::shared_ptr<const ThinnedTiles::Tile>> tiles(size_t(nLa) * size_t(nLo));
    QStringList missing;
    for (int la = la0; la <= la1; ++la)
        for (int lo = lo0; lo <= lo1; ++lo) {
            auto t = thinned_tiles().tile(server, step, la, lo);
            if (t->cells.empty() && la >= -90 && la < 90 && lo >= -180 && lo < 180)
                missing << tileName(la, lo);
            tiles[size_t(la - la0) * size_t(nLo) + size_t(lo - lo0)] = std::move(t);
        }
    // Per column: the index of its two samples' tiles in a row of tiles, and their cells.
    std::vector<int> tileCol(size_t(2 * (W + 2)));
    for (int j = 0; j < W + 2; ++j)
        for (int k = 0; k < 2; ++k)
            tileCol[size_t(2 * j + k)] = cols[size_t(j)].tile[k] - lo0;
    auto rows_of = [&](int r0, int r1) {
        std::vector<const float *> line[2];
        line[0].resize(size_t(nLo)), line[1].resize(size_t(nLo));
        for (int r = r0; r < r1; ++r) {
            const At &ra = rows[size_t(r)];
            // Start of the sample row in each tile of the two tile rows (null: missing tile).
            for (int k = 0; k < 2; ++k)
                for (int t = 0; t < nLo; ++t) {
                    const auto &tile = tiles[size_t(ra.tile[k] - la0) * size_t(nLo) + size_t(t)];
                    line[k][size_t(t)] =
                        tile->cells.empty() ? nullptr : tile->cells.data() + size_t(ra.cell[k]) * size_t(n);
                }
            auto sample = [&](int k, int j, int kc) -> float {
                const float *p = line[k][size_t(tileCol[size_t(2 * j + kc)])];
                return p ? p[cols[size_t(j)].cell[kc]] : 0.0f;
            };
            const size_t base = out.index(0, r);
            for (int j = 0; j < W + 2; ++j) {
                const float a = sample(0, j, 0), bb = sample(0, j, 1), c = sample(1, j, 0),
                            d = sample(1, j, 1);
                out.heights[base + size_t(j)] = (a + bb + c + d) / 4;
                out.slopeX[base + size_t(j)] = ((bb - a) + (d - c)) / 2 * kx;
                out.slopeY[base + size_t(j)] = -((c + d) - (a + bb)) / 2 * ky;
            }
        }
    };
    in_bands(H + 2, size_t(W) * size_t(H), rows_of);
    missing.removeDuplicates();
    return missing;
}

} // namespace

void compute_relief(HeightServer &server, const MapView &view, ReliefRaster &out, bool thinned) {
    out.resize(view.width, view.height);
    out.thinnedMissing.reset();
    const Extended e = extended_box(view);
    const Axes ax = axes_of(e, out.W, out.H);
    // A view over hundreds of tiles (a continent) would look up each of them every frame; it
    // takes the grid path below, which gives up on an area too large to load.
    const double tilesInView = (std::ceil(e.latMax) - std::floor(e.latMin)) * (std::ceil(e.lonMax) - std::floor(e.lonMin));
    if (thinned && view.pixelsPerSampleY < 1 && server.samplesPerDegree() <= 3600 && tilesInView <= 400) {
        if (const int step = thinning_step(server, view); step > 1) {
            out.thinnedMissing = thinned_relief(server, step, e, ax, out);
            return;
        }
    }
    server.setMargin(3);
    server.setBounds(e.latMin, e.latMax, e.lonMin, e.lonMax);
    if (!server.load()) {
        std::fill(out.heights.begin(), out.heights.end(), 0.0f);
        std::fill(out.slopeX.begin(), out.slopeX.end(), 0.0f);
        std::fill(out.slopeY.begin(), out.slopeY.end(), 0.0f);
        return;
    }
    if (view.pixelsPerSampleY >= 1) {
        const int spd = server.samplesPerDegree();
        if (spd > 1200) {
            smooth_height_noise(server.gridCells().data(), server.rows(), server.columns());
            if (spd == 3600)
                filter_stripes(server.gridCells().data(), server.rows(), server.columns());
        }
        fine_heights(server, ax, out);
        server.release();
        fine_slopes(e, ax, out);
    } else {
        coarse_relief(server, e, ax, out);
    }
}

void smooth_height_noise(float *grid, int rows, int columns) {
    if (rows < 7 || columns < 7)
        return;
    static const float u[7] = {0.0069998f, -0.0559984f, 0.3611601f, 1.8777347f,
                               0.3611601f, -0.0559984f, 0.0069998f};
    static const float v[7] = {-0.000411184f, 0.00328947f, -0.502878f,   1.0f,
                               -0.502878f,    0.00328947f, -0.000411184f};
    // A + B summed: K[dy][dx] = u[dy] v[dx] + u[dx] v[dy].
    float k[7][7];
    for (int dy = 0; dy < 7; ++dy)
        for (int dx = 0; dx < 7; ++dx)
            k[dy][dx] = u[dy] * v[dx] + u[dx] * v[dy];
    std::vector<float> copy(grid, grid + size_t(rows) * size_t(columns));
    for (float step : {0.5f, 0.25f, 0.125f}) {
        in_bands(rows - 6, size_t(rows) * size_t(columns), [&](int b0, int b1) {
            for (int y = b0 + 3; y < b1 + 3; ++y)
                for (int x = 3; x < columns - 3; ++x) {
                    float s = 0;
                    for (int dy = 0; dy < 7; ++dy) {
                        const float *row = grid + size_t(y + dy - 3) * size_t(columns) + size_t(x - 3);
                        for (int dx = 0; dx < 7; ++dx)
                            s += k[dy][dx] * row[dx];
                    }
                    const float val = grid[size_t(y) * size_t(columns) + size_t(x)];
                    const float t = val - s / 3.7554693f;
                    float nv = t;
                    if (std::fabs(t - val) >= step)
                        nv = t > val ? val + step : val - step;
                    copy[size_t(y) * size_t(columns) + size_t(x)] = nv;
                }
        });
        std::copy(copy.begin(), copy.end(), grid);
    }
}

void filter_stripes(float *grid, int rows, int columns) {
    if (rows < 5 || columns < 5)
        return;
    static const float w[5] = {1, -4, 6, -4, 1};
    std::vector<float> copy(grid, grid + size_t(rows) * size_t(columns));
    in_bands(rows - 4, size_t(rows) * size_t(columns), [&](int b0, int b1) {
        for (int y = b0 + 2; y < b1 + 2; ++y)
            for (int x = 2; x < columns - 2; ++x) {
                float s = 0;
                for (int t = 0; t < 5; ++t) {
                    float col = 0;
                    for (int dy = -2; dy <= 2; ++dy)
                        col += grid[size_t(y + dy) * size_t(columns) + size_t(x - 2 + t)];
                    s += w[t] * col;
                }
                s = std::clamp(s, -20.0f, 20.0f);
                copy[size_t(y) * size_t(columns) + size_t(x)] =
                    grid[size_t(y) * size_t(columns) + size_t(x)] - s / 40;
            }
    });
    for (int y = 2; y < rows - 2; ++y)
        for (int x = 2; x < columns - 2; x += 2)
            grid[size_t(y) * size_t(columns) + size_t(x)] = copy[size_t(y) * size_t(columns) + size_t(x)];
}

void height_colour(double h, const MapSettings &s, double rgb[3]) {
    int k = 0; // zero-based class
    while (k < 3 && h > s.heightClass[k + 1])
        ++k;
    const double lo = s.heightClass[k], hi = s.heightClass[k + 1];
    double m = hi != lo ? (hi - h) / (hi - lo) : (h >= hi ? 0.0 : 1.0);
    m = std::clamp(m, 0.0, 1.0);
    const uint32_t a = s.heightColor[k], b = s.heightColor[k + 1];
    rgb[0] = m * argb_red(a) + (1 - m) * argb_red(b);
    rgb[1] = m * argb_green(a) + (1 - m) * argb_green(b);
    rgb[2] = m * argb_blue(a) + (1 - m) * argb_blue(b);
}

void colour_relief(const ReliefRaster &relief, const MapSettings &s, QImage &image) {
    const float lightX = s.sinMinusAz * s.cosElev, lightY = s.cosMinusAz * s.cosElev, lightZ = s.sinElev;
    const float intensity = s.lightIntensity;
    const int W = relief.W, H = relief.H;
    uchar *bits = image.bits(); // detach before any second thread
    const qsizetype bpl = image.bytesPerLine();
    // The class bounds and colours once, not from the settings per pixel (the image writes
    // could alias them). The class colour is a piecewise-linear function of height; one table
    // per whole metre would be coarser than the formula, so it is evaluated per pixel, the
    // same way as height_colour.
    double bound[5], colour[5][3];
    for (int k = 0; k < 5; ++k) {
        bound[k] = s.heightClass[k];
        colour[k][0] = argb_red(s.heightColor[k]);
        colour[k][1] = argb_green(s.heightColor[k]);
        colour[k][2] = argb_blue(s.heightColor[k]);
    }
    // One pixel, the reference for the vector loop below.
    auto pixel = [&](double h, float sx, float sy) -> QRgb {
        // The zero-based class: the first k whose upper bound h does not exceed.
        const int up1 = h > bound[1], up2 = up1 & int(h > bound[2]), up3 = up2 & int(h > bound[3]);
        const int k = up1 + up2 + up3;
        const double lo = bound[k], hi = bound[k + 1];
        double m = hi != lo ? (hi - h) / (hi - lo) : (h >= hi ? 0.0 : 1.0);
        m = std::clamp(m, 0.0, 1.0);
        const double *ca = colour[k], *cb = colour[k + 1];
        const float a = sx / 1000, b = sy / 1000;
        const float l = intensity * (lightZ - (a * lightX + b * lightY)) / std::sqrt(a * a + b * b + 1);
        // Lit: towards white; shaded: darker.
        const bool lit = l > 0;
        const double f = lit ? 1.0 / (1 + l) : 1.0 / (1 - l);
        const double add = lit ? 255.0 * l / (1 + l) : 0.0;
        int out[3];
        for (int ch = 0; ch < 3; ++ch) {
            const double c = m * ca[ch] + (1 - m) * cb[ch];
            out[ch] = int(std::min(255.0, lit ? c * f + add : c * f));
        }
        return qRgb(out[0], out[1], out[2]);
    };
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + y * bpl);
            const size_t base = relief.index(1, y + 1);
            const float *hs = &relief.heights[base];
            const float *sxs = &relief.slopeX[base];
            const float *sys = &relief.slopeY[base];
            int x = 0;
#ifdef __SSE2__
            // The same operations two pixels at a time (four for the single-precision light),
            // the class chosen by masks instead of an index: the same bits as pixel().
            const __m128d b1 = _mm_set1_pd(bound[1]), b2 = _mm_set1_pd(bound[2]), b3 = _mm_set1_pd(bound[3]);
            const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), full = _mm_set1_pd(255.0);
            auto pick = [](__m128d mask, __m128d yes, __m128d no) {
                return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
            };
            for (; x + 4 <= W; x += 4) {
                const __m128 a = _mm_div_ps(_mm_loadu_ps(sxs + x), _mm_set1_ps(1000.0f));
                const __m128 b = _mm_div_ps(_mm_loadu_ps(sys + x), _mm_set1_ps(1000.0f));
                const __m128 lin = _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(lightX)), _mm_mul_ps(b, _mm_set1_ps(lightY)));
                const __m128 num = _mm_mul_ps(_mm_set1_ps(intensity), _mm_sub_ps(_mm_set1_ps(lightZ), lin));
                const __m128 len = _mm_sqrt_ps(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), _mm_set1_ps(1.0f)));
                const __m128 l4 = _mm_div_ps(num, len);
                // 1 + l and 1 - l are single-precision sums, as in pixel().
                const __m128 up4 = _mm_add_ps(_mm_set1_ps(1.0f), l4), down4 = _mm_sub_ps(_mm_set1_ps(1.0f), l4);
                const __m128 h4 = _mm_loadu_ps(hs + x);
                uint32_t px[4];
                for (int half = 0; half < 2; ++half) {
                    const __m128d h = _mm_cvtps_pd(half ? _mm_movehl_ps(h4, h4) : h4);
                    const __m128d l = _mm_cvtps_pd(half ? _mm_movehl_ps(l4, l4) : l4);
                    const __m128d g1 = _mm_cmpgt_pd(h, b1);
                    const __m128d g2 = _mm_and_pd(g1, _mm_cmpgt_pd(h, b2));
                    const __m128d g3 = _mm_and_pd(g2, _mm_cmpgt_pd(h, b3));
                    auto by_class = [&](const double *v) {
                        __m128d r = _mm_set1_pd(v[0]);
                        r = pick(g1, _mm_set1_pd(v[1]), r);
                        r = pick(g2, _mm_set1_pd(v[2]), r);
                        return pick(g3, _mm_set1_pd(v[3]), r);
                    };
                    const __m128d lo = by_class(bound), hi = by_class(bound + 1);
                    const __m128d same = _mm_cmpeq_pd(hi, lo);
                    __m128d m = _mm_div_pd(_mm_sub_pd(hi, h), _mm_sub_pd(hi, lo));
                    m = pick(same, pick(_mm_cmpge_pd(h, hi), zero, one), m);
                    m = _mm_max_pd(_mm_min_pd(m, one), zero);
                    const __m128d lit = _mm_cmpgt_pd(l, zero);
                    const __m128d onePlus = _mm_cvtps_pd(half ? _mm_movehl_ps(up4, up4) : up4);
                    const __m128d oneMinus = _mm_cvtps_pd(half ? _mm_movehl_ps(down4, down4) : down4);
                    const __m128d f = _mm_div_pd(one, pick(lit, onePlus, oneMinus));
                    const __m128d add = _mm_and_pd(lit, _mm_div_pd(_mm_mul_pd(full, l), onePlus));
                    __m128i ch[3];
                    for (int c = 0; c < 3; ++c) {
                        const double ca[5] = {colour[0][c], colour[1][c], colour[2][c], colour[3][c], colour[4][c]};
                        const __m128d base =
                            _mm_add_pd(_mm_mul_pd(m, by_class(ca)), _mm_mul_pd(_mm_sub_pd(one, m), by_class(ca + 1)));
                        const __m128d shaded = _mm_mul_pd(base, f);
                        const __m128d v = pick(lit, _mm_add_pd(shaded, add), shaded);
                        ch[c] = _mm_cvttpd_epi32(_mm_min_pd(v, full));
                    }
                    int r[4], g[4], bl[4];
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(r), ch[0]);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(g), ch[1]);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(bl), ch[2]);
                    for (int i = 0; i < 2; ++i)
                        px[2 * half + i] = qRgb(r[i], g[i], bl[i]);
                }
                std::memcpy(line + x, px, sizeof px);
            }
#endif
            for (; x < W; ++x)
                line[x] = pixel(hs[x], sxs[x], sys[x]);
        }
    };
    in_bands(H, size_t(W) * size_t(H), rows);
}

namespace {

// floor(h / step) clamped to the int32 range. Clamping before the floor gives the same value
// (the bounds are whole numbers), and truncation with a correction instead of std::floor
// lets the compiler vectorise whole rows.
inline int32_t contour_band(float hf, int step) {
    double q = double(hf) / step;
    q = q < -1e9 ? -1e9 : (q > 1e9 ? 1e9 : q);
    const int32_t t = int32_t(q);
    return t - int32_t(q < double(t));
}

// contour_band of n heights.
void contour_band_row(const float *h, int n, int step, int32_t *out) {
    int c = 0;
#ifdef __SSE2__
    // Two at a time in double precision: the same division, clamp (a NaN stays NaN, as in the
    // comparisons above), truncation and correction.
    const __m128d s = _mm_set1_pd(double(step)), lo = _mm_set1_pd(-1e9), hi = _mm_set1_pd(1e9);
    auto two = [&](__m128 f) {
        __m128d q = _mm_div_pd(_mm_cvtps_pd(f), s);
        q = _mm_min_pd(hi, _mm_max_pd(lo, q));
        const __m128i t = _mm_cvttpd_epi32(q);
        const __m128i below = _mm_castpd_si128(_mm_cmplt_pd(q, _mm_cvtepi32_pd(t)));
        return _mm_add_epi32(t, _mm_shuffle_epi32(below, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    for (; c + 4 <= n; c += 4) {
        const __m128 f = _mm_loadu_ps(h + c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c),
                         _mm_unpacklo_epi64(two(f), two(_mm_movehl_ps(f, f))));
    }
#endif
    for (; c < n; ++c)
        out[c] = contour_band(h[c], step);
}

// Darkening of one pixel; the float arithmetic is the one the lines were tuned with.
inline void darken_pixel(QRgb &px, float A) {
    const float f = 1.0f / (1 - A);
    px = qRgb(int(qRed(px) * f), int(qGreen(px) * f), int(qBlue(px) * f));
}

struct Darkening {
    uint32_t pixel; // y * W + x
    float a;
};

// Contours from the source rows [y0, y1). Darkenings of target rows below deferBelow go to
// `deferred` in order, so that a second band of rows can run alongside the first and still
// darken every shared pixel in the serial order.
void contour_rows(const ReliefRaster &relief, int step, int indexStep, uchar *bits, qsizetype bpl, int y0,
                  int y1, int deferBelow, std::vector<Darkening> &deferred) {
    const int W = relief.W, H = relief.H, stride = W + 2;
    // Bands of three storage rows, computed once per row as the rows move down.
    // The index bands beside them: far out most pixels see a line, and each would take them
    // again per neighbour.
    std::vector<int32_t> ring(size_t(3) * size_t(stride)), indexRing(size_t(3) * size_t(stride));
    int ringRow[3] = {-1, -1, -1};
    auto bands = [&](int r) -> const int32_t * {
        int32_t *b = &ring[size_t(r % 3) * size_t(stride)];
        if (ringRow[r % 3] != r) {
            ringRow[r % 3] = r;
            int32_t *ib = &indexRing[size_t(r % 3) * size_t(stride)];
            const float *h = &relief.heights[relief.index(0, r)];
            contour_band_row(h, stride, step, b);
            contour_band_row(h, stride, indexStep, ib);
        }
        return b;
    };
    auto index_bands = [&](int r) -> const int32_t * { return &indexRing[size_t(r % 3) * size_t(stride)]; };
    std::vector<int> crossing(static_cast<size_t>(W));
    static const int off[4][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1}};
    static const float dark[4] = {-0.2f, -0.4f, -0.2f, -0.4f};
    auto darken = [&](int x, int y, float A) __attribute__((always_inline)) {
        if (A >= 0 || x < 0 || y < 0 || x >= W || y >= H)
            return;
        if (y < deferBelow) {
            deferred.push_back({uint32_t(y) * uint32_t(W) + uint32_t(x), A});
            return;
        }
        darken_pixel(reinterpret_cast<QRgb *>(bits + y * bpl)[x], A);
    };
    for (int y = y0; y < y1; ++y) {
        const int32_t *up = bands(y), *cur = bands(y + 1), *down = bands(y + 2);
        // Most pixels see no line: find the ones that do without a branch per neighbour.
        int count = 0;
        for (int x = 0; x < W; ++x) {
            const int32_t d = cur[x + 1];
            crossing[size_t(count)] = x;
            count += int((up[x + 2] != d) | (cur[x + 2] != d) | (down[x + 2] != d) | (down[x + 1] != d));
        }
        const int32_t *rowBands[3] = {up, cur, down};
        const int32_t *rowIndex[3] = {index_bands(y), index_bands(y + 1), index_bands(y + 2)};
        const float *hRow[3] = {&relief.heights[relief.index(0, y)], &relief.heights[relief.index(0, y + 1)],
                                &relief.heights[relief.index(0, y + 2)]};
        for (int ci = 0; ci < count; ++ci) {
            const int x = crossing[size_t(ci)];
            const int32_t d = cur[x + 1];
            const double h = hRow[1][x + 1];
            const int32_t mi = rowIndex[1][x + 1];
            for (int n = 0; n < 4; ++n) {
                const int dx = off[n][0], dy = off[n][1];
                const int32_t dt = rowBands[1 + dy][x + 1 + dx];
                if (dt == d)
                    continue;
                const double t = hRow[1 + dy][x + 1 + dx];
                const float A = dark[n];
                const int32_t mj = rowIndex[1 + dy][x + 1 + dx];
                if (mj != mi) {
                    const double L = double(indexStep) * std::max(mi, mj);
                    const double w = std::fabs(h - L) / std::fabs(t - h);
                    const double dist[4] = {w + 1, w, 1 - w, 2 - w};
                    for (int k = -1; k <= 2; ++k) {
                        const double ds = std::fabs(dist[k + 1]);
                        float a = 0;
                        if (ds < 0.5)
                            a = A;
                        else if (ds < 1.5)
                            a = float(A * (1.5 - ds));
                        darken(x + k * dx, y + k * dy, a);
                    }
                } else {
                    const double L = double(step) * std::max(d, dt);
                    darken(x, y, float(A * std::fabs(t - L) / std::fabs(t - h)));
                    darken(x + dx, y + dy, float(A * std::fabs(h - L) / std::fabs(t - h)));
                }
            }
        }
    }
}

} // namespace

void draw_contours(const ReliefRaster &relief, int step, int indexStep, QImage &image) {
    if (step <= 0 || indexStep <= 0 || relief.W <= 0 || relief.H <= 0)
        return;
    const int H = relief.H;
    std::vector<Darkening> none;
    // Detach once here, not from two threads.
    uchar *bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    // Large images in two bands of rows on two threads. A source row darkens target rows up
    // to two away, so the lower band holds back its darkenings of the rows the upper band
    // reaches and applies them after it, in the serial order.
    if (H >= 64 && size_t(relief.W) * size_t(H) >= 200000 && relief_threads() >= 2) {
        const int mid = H / 2;
        std::vector<Darkening> deferred;
        std::thread lower(contour_rows, std::cref(relief), step, indexStep, bits, bpl, mid, H, mid + 2,
                          std::ref(deferred));
        contour_rows(relief, step, indexStep, bits, bpl, 0, mid, -1, none);
        lower.join();
        const uint32_t W = uint32_t(relief.W);
        for (const Darkening &d : deferred)
            darken_pixel(reinterpret_cast<QRgb *>(bits + qsizetype(d.pixel / W) * bpl)[d.pixel % W], d.a);
        return;
    }
    contour_rows(relief, step, indexStep, bits, bpl, 0, H, -1, none);
}

void fill_rings(const std::vector<PixelRing> &rings, uint32_t woodColor, uint32_t waterColor,
                OccupancyGrid &occ, QImage &image) {
    const int W = occ.W, H = occ.H;
    bool anyWood = false, anyWater = false;
    for (const PixelRing &ring : rings) {
        (ring.water ? anyWater : anyWood) = true;
        const size_t n = ring.x.size();
        for (size_t i = 0; i + 1 < n; ++i) {
            int64_t x0 = ring.x[i], y0 = ring.y[i], x1 = ring.x[i + 1], y1 = ring.y[i + 1];
            if (y0 == y1)
                continue;
            if (y0 > y1)
                std::swap(x0, x1), std::swap(y0, y1);
            const double slope = double(x1 - x0) / double(y1 - y0);
            for (int64_t y = std::max<int64_t>(y0, 0); y < y1 && y < H; ++y) {
                int64_t x = x0 + int64_t(double(y - y0) * slope);
                if (x >= W)
                    continue;
                if (x < 0)
                    x = 0;
                uint8_t &cell = occ.at(int(x), int(y));
                if (ring.water)
                    cell = cell < 10 ? uint8_t(cell + 10) : uint8_t(cell - 10);
                else
                    cell = cell % 10 == 1 ? uint8_t(cell - 1) : uint8_t(cell + 1);
            }
        }
    }
    if (!anyWood && !anyWater)
        return;
    const float wa = argb_alpha(woodColor) / 255.0f, aa = argb_alpha(waterColor) / 255.0f;
    const float wood[3] = {float(argb_red(woodColor)), float(argb_green(woodColor)),
                           float(argb_blue(woodColor))};
    const float water[3] = {float(argb_red(waterColor)), float(argb_green(waterColor)),
                            float(argb_blue(waterColor))};
    auto paint = [](QRgb *px, const float *c, float alpha) {
        *px = qRgb(int(qRed(*px) * (1 - alpha) + c[0] * alpha), int(qGreen(*px) * (1 - alpha) + c[1] * alpha),
                   int(qBlue(*px) * (1 - alpha) + c[2] * alpha));
    };
    uchar *bits = image.bits(); // detach before any second thread
    const qsizetype bpl = image.bytesPerLine();
    in_bands(H, size_t(W) * size_t(H), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            bool forest = false, wet = false;
            QRgb *line = reinterpret_cast<QRgb *>(bits + y * bpl);
            const uint8_t *cells = &occ.cells[size_t(y) * size_t(W)];
            for (int x = 0; x < W; ++x) {
                if (!forest && !wet) {
                    // Outside every area nothing is painted until the next edge mark.
                    uint64_t word;
                    while (x + 8 <= W && (std::memcpy(&word, cells + x, 8), word == 0))
                        x += 8;
                    while (x < W && cells[x] == 0)
                        ++x;
                    if (x == W)
                        break;
                }
                const uint8_t cell = cells[x];
                QRgb *px = line + x;
                if (cell % 10 == 1)
                    forest = !forest;
                if (cell >= 10) {
                    if (wet) {
                        wet = false;
                        if (forest)
                            paint(px, wood, wa);
                    } else {
                        wet = true;
                        paint(px, water, aa);
                    }
                } else if (wet)
                    paint(px, water, aa);
                else if (forest)
                    paint(px, wood, wa);
            }
        }
    });
}

namespace {
// Pixel coordinates are truncated like the line drawing; far-off points are clamped so the
// conversion to integers stays defined.
int to_pixel(double v) {
    return int(std::clamp(v, -1e8, 1e8));
}
} // namespace

void fill_areas(OSM &db, const MapView &view, const MapSettings &s, OccupancyGrid &occ, QImage &image,
                MapIndex *index) {
    occ.clear();
    std::vector<PixelRing> rings;
    const int band = index ? MapIndex::bandOf((view.lonMax - view.lonMin) / view.width) : -1;
    const double sx = view.width / (view.lonMax - view.lonMin),
                 sy = view.height / (view.mercTop - view.mercBottom);
    std::vector<const Way *> ways;
    std::vector<uint32_t> lines;
    for (int list : {13, 14}) {
        if ((list == 13 && !s.drawWood) || (list == 14 && !s.drawWater))
            continue;
        auto closed = [](const Way *w) {
            return w && w->points.size() >= 4 && w->points.front() == w->points.back();
        };
        if (band >= 0) {
            // Zoomed out: the simplified outlines of the band.
            const LineSet &L = index->band(db, list, band, false);
            MapIndex::linesIn(L, view.box(), lines);
            for (uint32_t i : lines) {
                if (!closed(L.way[i]))
                    continue;
                PixelRing ring;
                ring.water = list == 14;
                for (uint32_t k = L.start[i]; k < L.start[i + 1]; ++k) {
                    ring.x.push_back(to_pixel(float((L.x[k] - view.lonMin) * sx)));
                    ring.y.push_back(to_pixel(float((view.mercTop - L.y[k]) * sy)));
                }
                rings.push_back(std::move(ring));
            }
            continue;
        }
        if (index) {
            index->waysIn(db, list, view.box(), ways);
        } else {
            ways.clear();
            for (const WayEntry &e : db.wayList(list))
                ways.push_back(e.way);
        }
        for (const Way *w : ways) {
            if (!closed(w))
                continue;
            if (!view.boxInView(w->latMin, w->latMax, w->lonMin, w->lonMax))
                continue;
            PixelRing ring;
            ring.water = list == 14;
            ring.x.reserve(w->points.size());
            ring.y.reserve(w->points.size());
            for (const KOO *p : w->points) {
                ring.x.push_back(to_pixel(float(view.lonToX(p->lon))));
                ring.y.push_back(to_pixel(float(view.latToY(p->lat))));
            }
            rings.push_back(std::move(ring));
        }
    }
    fill_rings(rings, s.woodColor, s.waterColor, occ, image);
}
