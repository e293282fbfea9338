#include "elevation/height_server.h"

#include "elevation/cubic_kernel.h"
#include "elevation/void_fill.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <climits>
#include <limits>
#include <numbers>

namespace {

struct SourceFormat {
    int samplesPerDegree;
    float heightDivisor;
};

SourceFormat formatOf(HeightResolution resolution)
{
    switch (resolution) {
    case HeightResolution::SRTM3:
        return {1200, 1.0f};
    case HeightResolution::SRTM1:
        return {3600, 1.0f};
    case HeightResolution::SRTM066:
        return {5500, 32.0f};
    case HeightResolution::SRTM018:
        return {20000, 32.0f};
    }
    return {3600, 1.0f};
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Sample indices must stay well inside int32 so that every derived index is exact.
constexpr double kIndexLimit = 2.0e9;

// Degrees to radians as the slope direction has always used it.
double radiansOf(double degrees) { return degrees / 180.0 * 3.14159265; }

// Bytes per read when whole tile rows are contiguous in the file.
constexpr std::int64_t kChunkBytes = std::int64_t(1) << 20;

} // namespace

int samplesPerDegreeOf(HeightResolution resolution) { return formatOf(resolution).samplesPerDegree; }

float heightDivisorOf(HeightResolution resolution) { return formatOf(resolution).heightDivisor; }

QString tileName(int la, int lo)
{
    const long long absLa = std::llabs(la), absLo = std::llabs(lo);
    return QStringLiteral("%1%2%3%4.hgt")
        .arg(la >= 0 ? QLatin1Char('N') : QLatin1Char('S'))
        .arg(absLa, 2, 10, QLatin1Char('0'))
        .arg(lo >= 0 ? QLatin1Char('E') : QLatin1Char('W'))
        .arg(absLo, 3, 10, QLatin1Char('0'));
}

QString tilePath(const QString &folder, int la, int lo)
{
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + tileName(la, lo));
}

HeightServer::HeightServer() = default;
HeightServer::~HeightServer() = default;

void HeightServer::setSource(HeightResolution resolution, const QString &folder)
{
    const SourceFormat format = formatOf(resolution);
    resolution_ = resolution;
    folder_ = folder;
    samplesPerDegree_ = format.samplesPerDegree;
    spd_ = format.samplesPerDegree;
    heightDivisor_ = format.heightDivisor;
}

void HeightServer::setBounds(double latMin, double latMax, double lonMin, double lonMax)
{
    if (latMin > latMax)
        latMin = latMax = 0.0;
    if (lonMin > lonMax)
        lonMin = lonMax = 0.0;
    latMin_ = latMin;
    latMax_ = latMax;
    lonMin_ = lonMin;
    lonMax_ = lonMax;
}

void HeightServer::setMargin(int margin) { margin_ = std::clamp(margin, 0, kMaxMargin); }

bool HeightServer::loadArea(double latMin, double latMax, double lonMin, double lonMax, TileSamples samples)
{
    margin_ = 3;
    setBounds(latMin, latMax, lonMin, lonMax);
    return load(samples);
}

void HeightServer::release()
{
    grid_.reset();
    rows_ = -1;
    columns_ = -1;
    bounds_ = SampleBounds{};
}

bool HeightServer::load(TileSamples samples)
{
    release();
    missingTiles_.clear();
    const double colFirst = std::floor(spd_ * lonMin_) - margin_;
    const double colLast = std::floor(spd_ * lonMax_) + margin_ + 1;
    const double rowFirst = std::floor(spd_ * latMin_) - margin_;
    const double rowLast = std::floor(spd_ * latMax_) + margin_ + 1;
    for (double index : {colFirst, colLast, rowFirst, rowLast})
        if (!(std::fabs(index) < kIndexLimit)) // also rejects NaN
            return false;
    const double cells = (colLast - colFirst + 1) * (rowLast - rowFirst + 1);
    if (cells > double(maxGridCells_))
        return false;

    const int columns = int(colLast - colFirst + 1);
    const int rows = int(rowLast - rowFirst + 1);
    // Every cell is written below: by a tile, or with 0 where a tile is missing.
    grid_.reset(grid_memory::allocate(std::size_t(rows) * std::size_t(columns)));
    if (!grid_)
        return false;
    rows_ = rows;
    columns_ = columns;
    bounds_ = {int(rowFirst), int(rowLast), int(colFirst), int(colLast)};

    const bool fill = samples == TileSamples::Repaired && heightDivisor_ == 1.0f;
    std::vector<std::int64_t> &voids = voids_;
    voids.clear();
    const std::int64_t spd = samplesPerDegree_;
    // East-then-north order: a shared edge takes the northern and the eastern tile's samples.
    for (std::int64_t lo = floorDiv(bounds_.colFirst, spd); lo <= floorDiv(bounds_.colLast, spd); ++lo) {
        const int colLo = int(std::max<std::int64_t>(lo * spd, bounds_.colFirst));
        const int colHi = int(std::min<std::int64_t>((lo + 1) * spd, bounds_.colLast));
        for (std::int64_t la = floorDiv(bounds_.rowFirst, spd); la <= floorDiv(bounds_.rowLast, spd); ++la) {
            const int rowLo = int(std::max<std::int64_t>(la * spd, bounds_.rowFirst));
            const int rowHi = int(std::min<std::int64_t>((la + 1) * spd, bounds_.rowLast));
            readTile(int(la), int(lo), rowLo, rowHi, colLo, colHi, fill ? &voids : nullptr);
        }
    }
    if (samplesPerDegree_ > 4000)
        repairWrap();
    if (!voids.empty())
        fillVoids(gridCells(), rows_, columns_, voids, &fillScratch_);
    // Lists as long as a whole SRTM3 tile's voids are worth keeping; larger ones are let go.
    constexpr std::size_t kKeptEntries = std::size_t(1) << 20;
    if (voids.capacity() > kKeptEntries)
        voids = {};
    fillScratch_.trim(kKeptEntries);
    return true;
}

void HeightServer::readTile(int la, int lo, int rowLo, int rowHi, int colLo, int colHi,
                            std::vector<std::int64_t> *voids)
{
    const std::int64_t spd = samplesPerDegree_;
    const std::int64_t width = colHi - colLo + 1;
    const std::int64_t rowBytes = 2 * width;
    const std::int64_t fileRowBytes = 2 * (spd + 1);
    const std::int64_t firstColumnByte = 2 * (colLo - std::int64_t(lo) * spd);
    // File rows run southwards from the tile's northern edge.
    auto fileRowOf = [&](std::int64_t g) { return (std::int64_t(la) + 1) * spd - g; };
    auto gridRowOf = [&](std::int64_t g) {
        return grid_.get() + (g - bounds_.rowFirst) * columns_ + (colLo - bounds_.colFirst);
    };

    // Store one row segment; samples the file did not deliver become 0.
    const float scale = 1.0f / heightDivisor_;
    auto store = [&](std::int64_t g, const unsigned char *bytes, std::int64_t got) {
        float *dst = gridRowOf(g);
        const std::int64_t n = std::clamp<std::int64_t>(got, 0, rowBytes) / 2;
        int invalid = 0;
        for (std::int64_t k = 0; k < n; ++k) {
            const unsigned raw = unsigned(bytes[2 * k]) << 8 | bytes[2 * k + 1];
            dst[k] = float(raw) * scale;
            invalid += raw >= 9000;
        }
        std::fill(dst + n, dst + width, 0.0f);
        if (voids && invalid > 0) {
            const std::int64_t base = dst - grid_.get();
            for (std::int64_t k = 0; k < n; ++k)
                if (!isValidHeight(dst[k]))
                    voids->push_back(base + k);
        }
    };

    QFile file(tilePath(folder_, la, lo));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        missingTiles_ << tileName(la, lo);
        for (std::int64_t g = rowLo; g <= rowHi; ++g)
            std::fill(gridRowOf(g), gridRowOf(g) + width, 0.0f);
        return;
    }
    const std::int64_t fileSize = file.size();
    auto readAt = [&](std::int64_t offset, char *into, std::int64_t bytes) -> std::int64_t {
        if (offset >= fileSize || !file.seek(offset))
            return 0;
        return std::max<qint64>(file.read(into, bytes), 0);
    };

    std::vector<unsigned char> buffer;
    if (width == spd + 1) {
        // Whole rows lie back to back in the file: read them in large pieces, north to south.
        const std::int64_t rowsPerChunk = std::max<std::int64_t>(1, kChunkBytes / rowBytes);
        buffer.resize(std::size_t(rowsPerChunk * rowBytes));
        for (std::int64_t top = rowHi; top >= rowLo; top -= rowsPerChunk) {
            const std::int64_t count = std::min(rowsPerChunk, top - rowLo + 1);
            const std::int64_t got = readAt(fileRowOf(top) * fileRowBytes,
                                            reinterpret_cast<char *>(buffer.data()), count * rowBytes);
            for (std::int64_t k = 0; k < count; ++k)
                store(top - k, buffer.data() + k * rowBytes, got - k * rowBytes);
        }
    } else {
        buffer.resize(std::size_t(rowBytes));
        for (std::int64_t g = rowLo; g <= rowHi; ++g) {
            const std::int64_t got = readAt(fileRowOf(g) * fileRowBytes + firstColumnByte,
                                            reinterpret_cast<char *>(buffer.data()), rowBytes);
            store(g, buffer.data(), got);
        }
    }
}

void HeightServer::repairWrap()
{
    // 1/32 m samples wrap above 2047.97 m; a drop of more than 1500 m to a neighbour marks a wrap.
    constexpr float kWrap = 65535.0f / 32.0f;
    constexpr float kJump = 1500.0f;
    float *g = grid_.get();
    const std::int64_t w = columns_;
    for (std::int64_t r = 1; r < rows_; ++r)
        for (std::int64_t c = 1; c < columns_; ++c) {
            const float v = g[r * w + c];
            if (g[(r - 1) * w + c] - v > kJump || g[r * w + c - 1] - v > kJump)
                g[r * w + c] = v + kWrap;
        }
    for (std::int64_t r = rows_ - 2; r >= 1; --r)
        for (std::int64_t c = columns_ - 2; c >= 1; --c) {
            const float v = g[r * w + c];
            if (g[(r + 1) * w + c] - v > kJump || g[r * w + c + 1] - v > kJump)
                g[r * w + c] = v + kWrap;
        }
}

const float *HeightServer::gridRow(int r) const
{
    return grid_ && r >= 0 && r < rows_ ? grid_.get() + std::int64_t(r) * columns_ : nullptr;
}

float *HeightServer::gridRow(int r)
{
    return grid_ && r >= 0 && r < rows_ ? grid_.get() + std::int64_t(r) * columns_ : nullptr;
}

std::span<const float> HeightServer::gridCells() const
{
    if (!grid_)
        return {};
    return {grid_.get(), std::size_t(rows_) * std::size_t(columns_)};
}

std::span<float> HeightServer::gridCells()
{
    if (!grid_)
        return {};
    return {grid_.get(), std::size_t(rows_) * std::size_t(columns_)};
}

bool HeightServer::locate(double lon, double lat, const float *&corner, double &fx, double &fy) const
{
    if (!grid_)
        return false;
    const double x = spd_ * lon;
    const double y = spd_ * lat;
    const double floorX = std::floor(x);
    const double floorY = std::floor(y);
    const double i = floorX - bounds_.colFirst;
    const double j = floorY - bounds_.rowFirst;
    // Written so that NaN and infinities fail too.
    if (!(i >= 2.0 && i + 3.0 < columns_ && j >= 2.0 && j + 3.0 < rows_))
        return false;
    corner = grid_.get() + (std::int64_t(j) - 2) * columns_ + (std::int64_t(i) - 2);
    fx = x - floorX;
    fy = y - floorY;
    return true;
}

double HeightServer::interpolate(double lon, double lat) const
{
    const float *p;
    double fx, fy;
    if (!locate(lon, lat, p, fx, fy))
        return 0.0;
    double wx[6], wy[6];
    cubic_kernel::weights(fx, wx);
    cubic_kernel::weights(fy, wy);
    double h = 0.0;
    for (int m = 0; m < 6; ++m, p += columns_) {
        double row = 0.0;
        for (int k = 0; k < 6; ++k)
            row += p[k] * wx[k];
        h += row * wy[m];
    }
    return h;
}

double HeightServer::heightAt(double lon, double lat, HeightMode mode, HeightDirection *dir) const
{
    if (mode == HeightMode::Height)
        return interpolate(lon, lat);

    const float *p;
    double fx, fy;
    if (!locate(lon, lat, p, fx, fy))
        return 0.0;
    double wx[6], wy[6], dx[6], dy[6];
    cubic_kernel::weights(fx, wx);
    cubic_kernel::weights(fy, wy);
    cubic_kernel::derivatives(fx, dx);
    cubic_kernel::derivatives(fy, dy);
    // One pass over the 36 cells gives the height and both slopes.
    double h = 0.0, slopeX = 0.0, slopeY = 0.0;
    for (int m = 0; m < 6; ++m, p += columns_) {
        double row = 0.0, rowSlope = 0.0;
        for (int k = 0; k < 6; ++k) {
            row += p[k] * wx[k];
            rowSlope += p[k] * dx[k];
        }
        h += row * wy[m];
        slopeY += row * dy[m];
        slopeX += rowSlope * wy[m];
    }
    const double cosLat = std::cos(radiansOf(lat));
    switch (mode) {
    case HeightMode::SlopeX:
        return slopeX;
    case HeightMode::SlopeY:
        return slopeY;
    case HeightMode::Aspect:
        return std::atan2(slopeX, cosLat * slopeY);
    case HeightMode::CrossCurvature: {
        if (!dir)
            return h;
        const double n = dir->y, e = dir->z;
        const double t = 7e-5 / cosLat;
        // Points about 8 m and 16 m to either side of the direction.
        const double hm2 = interpolate(lon - 2 * t * n, lat + 1.4e-4 * e);
        const double hm1 = interpolate(lon - t * n, lat + 7e-5 * e);
        const double hp1 = interpolate(lon + t * n, lat - 7e-5 * e);
        const double hp2 = interpolate(lon + 2 * t * n, lat - 1.4e-4 * e);
        const double cross = slopeY * e - slopeX * n / cosLat;
        // Quadratic coefficient of the least-squares parabola through the five heights.
        dir->x = (2 * hm2 - hm1 - 2 * h - hp1 + 2 * hp2) / 14.0 * std::fabs(cross);
        return h;
    }
    case HeightMode::Height:
        break;
    }
    return h;
}

double HeightServer::heightInside(double lon, double lat, HeightMode mode, HeightDirection *dir) const
{
    if (lonMin_ < lon && lon < lonMax_ && latMin_ < lat && lat < latMax_)
        return heightAt(lon, lat, mode, dir);
    return 0.0;
}

void HeightServer::terrainAround(double lon, double lat, std::span<std::int64_t> sums, float &fractionHigher,
                                 int rings, int sectors, double ringWidthKm, double metresPerColumn,
                                 double metresPerRow) const
{
    constexpr std::int64_t kNoSample = 13000;
    fractionHigher = std::numeric_limits<float>::quiet_NaN();
    if (rings <= 0 || sectors <= 0)
        return;
    const std::size_t cells = std::size_t(rings) * std::size_t(sectors);
    if (sums.size() < cells)
        return;
    std::fill(sums.begin(), sums.begin() + cells, 0);
    std::vector<std::int64_t> counts(cells, 0);

    const double hp = heightAt(lon, lat);
    const double mx = metresPerColumn / 1000.0;
    const double my = metresPerRow / 1000.0;
    const double radius = rings * ringWidthKm;
    const double cx = spd_ * lon - bounds_.colFirst;
    const double cy = spd_ * lat - bounds_.rowFirst;
    std::int64_t total = 0, higher = 0;
    const bool usable = grid_ && ringWidthKm > 0 && mx > 0 && my > 0 && std::isfinite(radius) &&
                        std::isfinite(mx) && std::isfinite(my) && std::isfinite(cx) && std::isfinite(cy);
    if (usable) {
        const double pi = std::numbers::pi;
        // The defining formulas (atan2, sqrt and a division per sample) decide a sample only when
        // it lies within a hair of a sector or ring boundary; elsewhere cheap comparisons give
        // the same answer, so the results are bit-identical.
        const auto exactSector = [&](double dy, double dx) {
            return std::floor((std::atan2(dy, dx) / pi + 1.0) * 0.5 * sectors);
        };
        constexpr double kMargin = 1e-9; // far above the few-ulp error of either path
        // Squared ring limits (k * width)^2 with a relative guard band on both sides.
        std::vector<double> edge(std::size_t(rings) + 1);
        for (int k = 0; k <= rings; ++k)
            edge[std::size_t(k)] = (k * ringWidthKm) * (k * ringWidthKm);
        // Sector s spans the directions from bound s to bound s + 1 anticlockwise, starting due west.
        std::vector<double> bx(std::size_t(sectors) + 1), by(std::size_t(sectors) + 1);
        for (int s = 0; s <= sectors; ++s) {
            const double a = (2.0 * s / sectors - 1.0) * pi;
            bx[std::size_t(s)] = std::cos(a);
            by[std::size_t(s)] = std::sin(a);
        }
        const double radius2 = radius * radius;
        const double c0 = std::max(0.0, std::floor(cx - radius / mx));
        const double c1 = std::min(double(columns_ - 1), std::ceil(cx + radius / mx));
        // One row of slack beyond the disc's bounding box: the distance test decides membership.
        const double r0 = std::max(0.0, std::floor(cy - radius / my) - 1);
        const double r1 = std::min(double(rows_ - 1), std::ceil(cy + radius / my) + 1);
        int ring = 0, sector = 0;
        for (double rd = r0; rd <= r1; ++rd) {
            const int r = int(rd);
            const double dy = r - cy;
            const double ey = my * dy;
            const double half = std::sqrt(std::max(0.0, radius2 - ey * ey)) / mx;
            const double ca = std::max(c0, std::floor(cx - half) - 1);
            const double cb = std::min(c1, std::ceil(cx + half) + 1);
            if (ca > cb)
                continue;
            const float *row = grid_.get() + std::int64_t(r) * columns_;
            const double ey2 = ey * ey;
            for (int c = int(ca), cend = int(cb); c <= cend; ++c) {
                const double dx = c - cx;
                const double ex = mx * dx;
                const double d2 = ey2 + ex * ex;
                // Ring: step from the previous sample's ring, then accept only clear of the limits.
                while (ring < rings && d2 >= edge[std::size_t(ring) + 1])
                    ++ring;
                while (ring > 0 && d2 < edge[std::size_t(ring)])
                    --ring;
                int ringHere;
                if (ring < rings && (ring == 0 || d2 > edge[std::size_t(ring)] * (1 + kMargin)) &&
                    d2 < edge[std::size_t(ring) + 1] * (1 - kMargin)) {
                    ringHere = ring;
                } else if (ring == rings && d2 > radius2 * (1 + kMargin)) {
                    continue; // clearly outside the disc
                } else {
                    const double distance = std::sqrt(d2);
                    if (distance >= radius)
                        continue;
                    const double exactRing = std::floor(distance / ringWidthKm);
                    if (!(exactRing < rings))
                        continue;
                    ringHere = int(exactRing);
                }
                // Sector: keep the previous one while the sample is clearly inside its wedge.
                const double guard = kMargin * (std::fabs(dx) + std::fabs(dy));
                const std::size_t s = std::size_t(sector);
                int sectorHere;
                if (bx[s] * dy - by[s] * dx > guard && dx * by[s + 1] - dy * bx[s + 1] > guard) {
                    sectorHere = sector;
                } else {
                    // Due west on the point's own row gives `sectors` and is dropped.
                    const double exact = exactSector(dy, dx);
                    if (!(exact >= 0 && exact < sectors))
                        continue;
                    sectorHere = sector = int(exact);
                }
                const float v = row[c];
                if (v < 9000.0f) {
                    const std::size_t cell = std::size_t(sectorHere) * rings + std::size_t(ringHere);
                    sums[cell] += std::int64_t(v);
                    ++counts[cell];
                    ++total;
                    if (v > hp)
                        ++higher;
                }
            }
        }
    }
    for (std::size_t i = 0; i < cells; ++i)
        sums[i] = counts[i] ? sums[i] / counts[i] : kNoSample;
    if (total > 0)
        fractionHigher = float(higher) / float(total);
}

int HeightServer::heightRange() const
{
    const std::span<const float> cells = gridCells();
    if (cells.empty())
        return 0;
    int lowest = INT_MAX, highest = INT_MIN;
    for (float v : cells) {
        const int whole = int(v);
        lowest = std::min(lowest, whole);
        highest = std::max(highest, whole);
    }
    return highest - lowest;
}

double pointHeight(HeightServer &server, double lon, double lat)
{
    server.setMargin(3);
    server.setBounds(lat, lat, lon, lon);
    server.load();
    const double h = server.heightAt(lon, lat);
    server.release();
    return h;
}
