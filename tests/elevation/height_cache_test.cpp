// Heights through the block cache equal heights from one grid for the same box: on real
// tiles with voids, across tile and block edges, near the box edges, for every mode and for
// terrainAround, while the cache holds only a few blocks.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>

#include "elevation/height_server.h"
#include "tile_fixtures.h"

namespace {

struct Box {
    double latMin, latMax, lonMin, lonMax;
};

// Two servers on the same folder and box: one grid, one cache of two blocks (the box needs
// many more).
struct Pair {
    HeightServer grid, cached;
    Pair(HeightResolution resolution, const QString &folder, Box box, TileSamples samples = TileSamples::Repaired)
    {
        for (HeightServer *s : {&grid, &cached}) {
            s->setSource(resolution, folder);
            s->setMargin(3);
            s->setBounds(box.latMin, box.latMax, box.lonMin, box.lonMax);
        }
        cached.setCacheLimit(1);
        EXPECT_TRUE(grid.load(samples));
        EXPECT_TRUE(cached.load(samples));
        EXPECT_FALSE(grid.usesCache());
        EXPECT_TRUE(cached.usesCache());
    }
};

// Every mode at random points, at points on tile and block edges, and just outside the box.
void expectSameHeights(Pair &p, Box box, int points, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lat(box.latMin - 0.01, box.latMax + 0.01);
    std::uniform_real_distribution<double> lon(box.lonMin - 0.01, box.lonMax + 0.01);
    std::uniform_real_distribution<double> angle(0, 6.283185307179586);
    std::uniform_int_distribution<int> offset(-3, 3);
    const int spd = p.grid.samplesPerDegree();
    auto check = [&](double x, double y) {
        for (HeightMode mode : {HeightMode::Height, HeightMode::SlopeX, HeightMode::SlopeY, HeightMode::Aspect,
                                HeightMode::CrossCurvature}) {
            const double a = angle(rng);
            HeightDirection d1{0, std::cos(a), std::sin(a)}, d2 = d1;
            const double h1 = p.grid.heightAt(x, y, mode, &d1), h2 = p.cached.heightAt(x, y, mode, &d2);
            ASSERT_EQ(h1, h2) << "mode " << int(mode) << " at " << y << ", " << x;
            ASSERT_EQ(d1.x, d2.x) << "curvature at " << y << ", " << x;
        }
    };
    for (int i = 0; i < points; ++i) {
        check(lon(rng), lat(rng));
        // near a block edge (every 600 samples) in one direction or both
        const double edgeLat = (std::floor(lat(rng) * spd / 600) * 600 + offset(rng) + 0.4) / spd;
        const double edgeLon = (std::floor(lon(rng) * spd / 600) * 600 + offset(rng) + 0.7) / spd;
        check(lon(rng), edgeLat);
        check(edgeLon, lat(rng));
        check(edgeLon, edgeLat);
    }
}

} // namespace

TEST(HeightCache, RealTilesWithVoidsEqualTheGrid)
{
    // N42E001 holds 7652 voids; the box crosses the tile edge at 42 N
    const Box box{41.55, 42.95, 0.95, 2.05};
    Pair p(HeightResolution::SRTM3, realTileFolder(), box);
    expectSameHeights(p, box, 120, 7);
    EXPECT_GT(p.cached.cacheReads(), 12) << "blocks were dropped and read again";
    EXPECT_LE(p.cached.cacheBytes(), std::size_t(2) * 600 * 600 * sizeof(float));
    // the grid accessors see no grid while the cache serves
    EXPECT_EQ(p.cached.gridRow(0), nullptr);
    EXPECT_EQ(p.cached.heightRange(), 0);
    EXPECT_EQ(p.cached.missingTiles(), p.grid.missingTiles());
    EXPECT_EQ(p.cached.rows(), p.grid.rows());
}

TEST(HeightCache, RawSamplesAndTerrainAroundEqualTheGrid)
{
    const Box box{41.9, 42.6, 1.2, 1.9};
    Pair raw(HeightResolution::SRTM3, realTileFolder(), box, TileSamples::Raw);
    expectSameHeights(raw, box, 80, 3);
    Pair p(HeightResolution::SRTM3, realTileFolder(), box);
    std::vector<std::int64_t> a(500), b(500);
    // around points in the middle, near the tile edge and near the box edge (a clipped disc)
    for (auto [lat, lon] : {std::pair{42.25, 1.55}, std::pair{42.01, 1.3}, std::pair{41.95, 1.85}}) {
        float fa = 0, fb = 0;
        const double perColumn = std::cos(lat * 3.141592653589793 / 180) * 111194.92664455873 / 1200;
        p.grid.terrainAround(lon, lat, a, fa, 50, 10, 0.2, perColumn, 92.66244);
        p.cached.terrainAround(lon, lat, b, fb, 50, 10, 0.2, perColumn, 92.66244);
        EXPECT_EQ(a, b) << lat << ", " << lon;
        EXPECT_EQ(fa, fb);
    }
}

// Void regions on a block edge and across the tile edge, one too wide for the margins.
TEST(HeightCache, VoidRegionsAcrossBlockAndTileEdges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int spd = 1200;
    // Smooth ground with voids: a disc on the block edge at file row 600, a strip across the
    // tile's southern edge (continued in the tile below), and a blob at a block corner.
    auto ground = [](int la, int fileRow, int col) {
        const double y = la * spd + (spd - fileRow), x = col;
        return std::uint16_t(800 + 300 * std::sin(y / 97.0) * std::cos(x / 131.0));
    };
    auto withVoids = [&](int la) {
        return [&, la](int fileRow, int col) -> std::uint16_t {
            const bool disc = la == 45 && std::hypot(fileRow - 600, col - 300) < 40;
            const bool strip = col >= 900 && col < 905 && (la == 45 ? fileRow > 1150 : fileRow < 60);
            const bool corner = la == 45 && std::abs(fileRow - 600) < 9 && std::abs(col - 600) < 9;
            return disc || strip || corner ? std::uint16_t(0x8000) : ground(la, fileRow, col);
        };
    };
    ASSERT_TRUE(writeTile(dir.path(), 45, 7, spd, withVoids(45)));
    ASSERT_TRUE(writeTile(dir.path(), 44, 7, spd, withVoids(44)));
    const Box box{44.6, 45.9, 7.05, 7.95};
    Pair p(HeightResolution::SRTM3, dir.path(), box);
    expectSameHeights(p, box, 120, 11);
    // the void disc itself reads filled, near the ground around it
    const double lat = sampleLat(45, spd, 600), lon = sampleLon(7, spd, 300);
    const double h = p.cached.heightAt(lon, lat);
    EXPECT_GT(h, 400.0);
    EXPECT_LT(h, 1200.0);
}

TEST(HeightCache, OnlyLargeBoxesAndMetreFormatsUseIt)
{
    HeightServer s;
    s.setSource(HeightResolution::SRTM3, realTileFolder());
    s.setCacheLimit(std::size_t(64) << 20);
    ASSERT_TRUE(s.loadArea(42.3, 42.6, 1.4, 1.7)); // 1.5 MB of grid: below the limit
    EXPECT_FALSE(s.usesCache());
    EXPECT_NE(s.gridRow(0), nullptr);
    // a box whose grid would be refused outright still has heights through the cache
    s.setMaxGridCells(1000);
    ASSERT_TRUE(s.loadArea(30.0, 60.0, -10.0, 30.0));
    EXPECT_TRUE(s.usesCache());
    EXPECT_GT(s.heightAt(1.55, 42.5), 1000.0);
    EXPECT_EQ(s.heightAt(5.5, 35.5), 0.0); // no tile there
    EXPECT_TRUE(s.missingTiles().contains("N35E005.hgt"));
    EXPECT_FALSE(s.missingTiles().contains("N42E001.hgt"));
    // 1/32 m formats keep one grid (their wrap repair runs over the whole grid)
    HeightServer high;
    high.setSource(HeightResolution::SRTM066, realTileFolder());
    high.setCacheLimit(1);
    ASSERT_TRUE(high.loadArea(42.3, 42.4, 1.4, 1.5));
    EXPECT_FALSE(high.usesCache());
    // release drops the blocks too
    s.release();
    EXPECT_FALSE(s.hasGrid());
    EXPECT_EQ(s.cacheBytes(), 0u);
    EXPECT_EQ(s.heightAt(1.55, 42.5), 0.0);
}
