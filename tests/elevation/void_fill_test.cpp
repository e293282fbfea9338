// Void samples never reach a height: filled on load from their neighbours, kept on a raw load.

#include "elevation/height_server.h"
#include "elevation/void_fill.h"
#include "tile_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

// Checks void filling first on small grids with answers known by calculation, then on real SRTM3
// tiles loaded through HeightServer and compared with the same files read by readRawTile. For the
// real tiles a breadth-first search groups neighbouring voids into clusters, and each filled value
// is held against the valid samples around its cluster. The last test covers the opposite case, a
// raw load that has to hand the stored voids through unfilled.
constexpr int kSpd = 1200;

TEST(FillVoids, IsolatedVoidTakesTheInverseDistanceWeightedMean)
{
    // Inner ring 100 m, outer ring 200 m; weights are the inverse distances in samples.
    std::vector<float> grid(25);
    // The larger of the row and column distances picks the ring: 1 for the 8 inner cells, 2 for
    // the 16 outer ones. The centre also gets 200 here and is made void below.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            grid[r * 5 + c] = std::max(std::abs(r - 2), std::abs(c - 2)) == 1 ? 100.0f : 200.0f;
    grid[12] = 32768.0f;
    // The inner ring has 4 cells at distance 1 and 4 diagonal ones at the root of 2, a weight of
    // about 6.83. The outer ring adds about 6.99, so the expected height is close to 150.59 m.
    const double inner = 4 / 1.0 + 4 / std::sqrt(2.0);
    const double outer = 4 / 2.0 + 8 / std::sqrt(5.0) + 4 / std::sqrt(8.0);
    EXPECT_EQ(fillVoids(grid, 5, 5), 1);
    EXPECT_NEAR(grid[12], (100 * inner + 200 * outer) / (inner + outer), 1e-3);
}

TEST(FillVoids, WideRegionClosesFromOutsideIn)
{
    // 40 void columns between a 100 m and a 300 m edge: several passes, no void left, no overshoot.
    const int rows = 9, columns = 42;
    std::vector<float> grid(rows * columns, 32768.0f);
    for (int r = 0; r < rows; ++r) {
        grid[r * columns] = 100.0f;
        grid[r * columns + columns - 1] = 300.0f;
    }
    // The return value counts the filled samples, here 9 rows of 40, or 360.
    EXPECT_EQ(fillVoids(grid, rows, columns), rows * (columns - 2));
    // Along the middle row the heights must climb from 100 to 300 without a step back; the small
    // allowance covers float rounding.
    for (int c = 1; c < columns; ++c) {
        const float v = grid[4 * columns + c], before = grid[4 * columns + c - 1];
        ASSERT_TRUE(v >= 100.0f && v <= 300.0f) << c;
        ASSERT_GE(v, before - 1e-3f) << c;
    }
}

TEST(FillVoids, GridWithoutAnyValidSampleBecomesSeaLevel)
{
    // 65535 is -1 read unsigned, not the void marker, and still counts as a void. With no valid
    // sample to start from the grid is set to 0, and the result is 0 because nothing was
    // interpolated.
    std::vector<float> grid(6 * 7, 65535.0f);
    EXPECT_EQ(fillVoids(grid, 6, 7), 0);
    EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](float v) { return v == 0.0f; }));
}

// The name becomes the suffix of the test name, while the tile file is found through la and lo,
// its south-west corner.
struct VoidTile {
    const char *name;
    int la, lo;
};

class RealTileVoids : public ::testing::TestWithParam<VoidTile> {};

// Voids of real tiles (0x8000, and negative heights read unsigned) are filled with heights found
// around them: every void cluster takes values between the lowest and highest valid sample
// within reach of the cluster.
TEST_P(RealTileVoids, FilledVoidsLieBetweenTheHeightsAroundThem)
{
    const VoidTile vt = GetParam();
    const RawTile raw = readRawTile(tilePath(realTileFolder(), vt.la, vt.lo), kSpd);
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    ASSERT_TRUE(server.loadArea(vt.la, vt.la + 1, vt.lo, vt.lo + 1));
    const auto cells = server.gridCells();
    EXPECT_TRUE(std::none_of(cells.begin(), cells.end(), [](float v) { return v >= 9000.0f; }));

    const SampleBounds b = server.sampleBounds();
    // Turns a file row and column into a loaded cell. Global sample rows count northwards from the
    // equator while file rows count southwards from the tile's northern edge: for N42E001, file
    // row 0 is global row 43 * 1200 = 51600 and column 0 is global column 1200. Subtracting the
    // first loaded row and column gives the grid index.
    auto cell = [&](int r, int c) {
        return server.gridRow((vt.la + 1) * kSpd - r - b.rowFirst)[vt.lo * kSpd + c - b.colFirst];
    };
    // Clusters of voids within two samples of each other, inside the tile's interior.
    const int n = kSpd + 1;
    std::vector<char> seen(std::size_t(n) * n, 0);
    int voids = 0;
    for (int r0 = 1; r0 < kSpd; ++r0)
        for (int c0 = 1; c0 < kSpd; ++c0) {
            if (raw.at(r0, c0) < 9000 || seen[r0 * n + c0])
                continue;
            std::vector<std::pair<int, int>> cluster;
            std::deque<std::pair<int, int>> queue{{r0, c0}};
            seen[r0 * n + c0] = 1;
            int rMin = r0, rMax = r0, cMin = c0, cMax = c0;
            while (!queue.empty()) {
                auto [r, c] = queue.front();
                queue.pop_front();
                cluster.push_back({r, c});
                rMin = std::min(rMin, r), rMax = std::max(rMax, r);
                cMin = std::min(cMin, c), cMax = std::max(cMax, c);
                // Voids up to two samples apart can pass heights to each other over several
                // passes, so they have to share one cluster and one range.
                for (int dr = -2; dr <= 2; ++dr)
                    for (int dc = -2; dc <= 2; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr < 1 || rr >= kSpd || cc < 1 || cc >= kSpd || seen[rr * n + cc] ||
                            raw.at(rr, cc) < 9000)
                            continue;
                        // Marked when queued rather than when taken out, so that a void reached
                        // from several neighbours enters the cluster once.
                        seen[rr * n + cc] = 1;
                        queue.push_back({rr, cc});
                    }
            }
            // Past this check the box widened by two samples stays within rows and columns 1 to
            // 1199, so the reads below cannot leave the tile.
            if (rMin < 3 || cMin < 3 || rMax > kSpd - 3 || cMax > kSpd - 3)
                continue; // near the tile edge, neighbours outside this tile take part
            float low = 1e9f, high = -1e9f;
            // The widened box holds at least everything within two samples of the cluster, so the
            // range may be looser than needed but not too tight.
            for (int r = rMin - 2; r <= rMax + 2; ++r)
                for (int c = cMin - 2; c <= cMax + 2; ++c)
                    if (raw.at(r, c) < 9000) {
                        low = std::min<float>(low, raw.at(r, c));
                        high = std::max<float>(high, raw.at(r, c));
                    }
            for (auto [r, c] : cluster) {
                ++voids;
                ASSERT_GE(cell(r, c), low - 1e-3f) << "row " << r << " col " << c;
                ASSERT_LE(cell(r, c), high + 1e-3f) << "row " << r << " col " << c;
                // The point lies inside a grid cell that has the filled sample as its south-west
                // corner, 0.3 of a step east and 0.6 north of it, so the height query is tested
                // between samples.
                const double lon = sampleLon(vt.lo, kSpd, c) + 0.3 / kSpd;
                const double lat = sampleLat(vt.la, kSpd, r) + 0.6 / kSpd;
                HeightDirection dir{0, 1, 0};
                ASSERT_LT(server.heightAt(lon, lat, HeightMode::CrossCurvature, &dir), 9000.0);
            }
        }
    // Guards against a pass in which no cluster was far enough from the edge to be checked.
    EXPECT_GT(voids, 0);
}

INSTANTIATE_TEST_SUITE_P(Tiles, RealTileVoids,
                         ::testing::Values(VoidTile{"N42E001", 42, 1}, VoidTile{"N41E001", 41, 1},
                                           VoidTile{"S29W072", -29, -72}),
                         [](const auto &info) { return std::string(info.param.name); });

// The void repair tool needs the voids as stored.
TEST(RealTileVoidsRaw, RawLoadKeepsVoids)
{
    const RawTile raw = readRawTile(realTileFolder() + "/N42E001.hgt", kSpd);
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    server.setMargin(100);
    server.setBounds(42, 43, 1, 2);
    ASSERT_TRUE(server.load(TileSamples::Raw));
    // A tile of 1201 rows with 100 samples of margin on both sides spans 1401 rows, and the grid
    // holds one more.
    ASSERT_EQ(server.rows(), 1402);
    int voids = 0, expected = 0;
    for (int r = 1; r < kSpd; ++r)
        for (int c = 1; c < kSpd; ++c) {
            // Grid rows run northwards and start 100 samples south of the tile, so file row 1200
            // is grid row 100 and file row 1 is grid row 1299.
            const float v = server.gridRow(1300 - r)[100 + c];
            ASSERT_EQ(v, float(raw.at(r, c)));
            voids += v == 32768.0f;
            expected += raw.at(r, c) == 0x8000;
        }
    EXPECT_EQ(voids, expected);
    EXPECT_GT(voids, 7000);
}

} // namespace
