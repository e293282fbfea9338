// HeightServer on synthetic tiles whose heights are known everywhere.

#include "elevation/height_server.h"
#include "tile_fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Tile edges are shared, so a tile holds 1201 rows of 1201 samples. The writeTile callbacks get
// the file row counted from the north edge, which makes kSpd3 - r the number of samples north of
// the south edge.
constexpr int kSpd3 = 1200;

double cosLatOf(double lat) { return std::cos(lat / 180.0 * 3.14159265); }

TEST(TileNames, AllFourQuadrants)
{
    struct Case {
        int la, lo;
        const char *name;
    };
    // The integers are the south-west corner of the tile. The letter follows the sign, with 0
    // counting as N and E, and the digits are the absolute value padded to two places for latitude
    // and three for longitude, so (5, -125) gives N05W125.
    const Case cases[] = {{42, 1, "N42E001.hgt"},   {0, 0, "N00E000.hgt"},    {-1, -1, "S01W001.hgt"},
                          {-29, -72, "S29W072.hgt"}, {5, -125, "N05W125.hgt"}, {-90, 179, "S90E179.hgt"},
                          {89, -180, "N89W180.hgt"}};
    for (const Case &c : cases)
        EXPECT_EQ(tileName(c.la, c.lo), QString(c.name));
    EXPECT_EQ(tilePath("tiles", -1, -1), QString("tiles") + QDir::separator() + "S01W001.hgt");
}

TEST(SourceTable, ResolutionsAndDivisors)
{
    struct Case {
        HeightResolution resolution;
        int spd;
        float divisor;
        bool high;
    };
    const Case cases[] = {{HeightResolution::SRTM3, 1200, 1, false},
                          {HeightResolution::SRTM1, 3600, 1, false},
                          {HeightResolution::SRTM066, 5500, 32, true},
                          {HeightResolution::SRTM018, 20000, 32, true}};
    HeightServer server;
    EXPECT_EQ(server.resolution(), HeightResolution::SRTM1);
    EXPECT_EQ(server.margin(), 2);
    EXPECT_EQ(server.rows(), -1);
    EXPECT_EQ(server.columns(), -1);
    for (const Case &c : cases) {
        server.setSource(c.resolution, "x");
        EXPECT_EQ(server.samplesPerDegree(), c.spd);
        EXPECT_EQ(server.heightDivisor(), c.divisor);
        EXPECT_EQ(server.isHighResolution(), c.high);
    }
}

// Four constant tiles around 0 N 0 E: each quadrant reads its own tile, and the shared edge row
// and column belong to the northern and the eastern tile.
TEST(SyntheticTiles, BoxAcrossEquatorAndPrimeMeridian)
{
    QTemporaryDir dir;
    const int heights[2][2] = {{100, 200}, {300, 400}}; // [north][east]
    for (int north = 0; north < 2; ++north)
        for (int east = 0; east < 2; ++east)
            ASSERT_TRUE(writeTile(dir.path(), north - 1, east - 1, kSpd3,
                                  [&](int, int) { return std::uint16_t(heights[north][east]); }));
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, dir.path());
    ASSERT_TRUE(server.loadArea(-0.5, 0.5, -0.5, 0.5));
    // heightAt takes the longitude first while loadArea takes the latitude first, so (0.25, -0.25)
    // is the south-east quadrant with 200.
    EXPECT_NEAR(server.heightAt(-0.25, -0.25), 100, 1e-9);
    EXPECT_NEAR(server.heightAt(0.25, -0.25), 200, 1e-9);
    EXPECT_NEAR(server.heightAt(-0.25, 0.25), 300, 1e-9);
    EXPECT_NEAR(server.heightAt(0.25, 0.25), 400, 1e-9);

    const SampleBounds b = server.sampleBounds();
    // Global rows and columns are whole samples counted north from the equator and east from the
    // prime meridian; subtracting the first row or column of the bounds gives the grid index.
    // Column -300 is -300 / 1200 = -0.25 degrees.
    auto cell = [&](int globalRow, int globalCol) {
        return server.gridRow(globalRow - b.rowFirst)[globalCol - b.colFirst];
    };
    EXPECT_EQ(cell(0, -300), 300);  // equator, west: northern tile
    EXPECT_EQ(cell(-300, 0), 200);  // meridian, south: eastern tile
    EXPECT_EQ(cell(0, 0), 400);     // corner: north-east tile
    EXPECT_EQ(server.heightRange(), 300);
}

// A line of points from a tile into missing ones and back: every point reads what pointHeight
// reads, those next to the tile's edge included, while the missing files are looked for once.
TEST(SyntheticTiles, PointHeightsOfALineEqualSinglePointHeights)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeTile(dir.path(), 10, 20, kSpd3, [](int r, int c) { return std::uint16_t(500 + c + 2 * r); }));
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, dir.path());
    // One object serves the whole line, while pointHeight replaces the grid of the same server
    // between its calls. Its answers must therefore not depend on the grid the server holds at the
    // moment.
    PointHeights line(server);
    int nonZero = 0, zero = 0;
    for (int i = 0; i <= 4000; ++i) {
        // west to east over N10E019 (missing), N10E020 and N10E021 (missing), then back
        const double f = i <= 2000 ? i / 2000.0 : (4000 - i) / 2000.0;
        const double lon = 19.5 + 2.0 * f, lat = 10.3 + 0.4 * f;
        const double h = line(lon, lat);
        ASSERT_EQ(h, pointHeight(server, lon, lat)) << lon << " " << lat;
        ++(h != 0 ? nonZero : zero);
    }
    // Only f from 0.25 to 0.75 lies over the written tile, about half of the 4001 points. These
    // counts keep the test from passing on zeros alone.
    EXPECT_GT(nonZero, 1000);
    EXPECT_GT(zero, 1000);
}

// Each test gets a fresh folder and server with the source set but no grid, so it has to load its
// own area first.
class RampTile : public ::testing::Test {
  protected:
    // h = 1000 + 2 per sample east + 3 per sample north, on tile N10E020.
    void SetUp() override
    {
        ASSERT_TRUE(writeTile(dir.path(), 10, 20, kSpd3,
                              [](int r, int c) { return std::uint16_t(1000 + 2 * c + 3 * (kSpd3 - r)); }));
        server.setSource(HeightResolution::SRTM3, dir.path());
    }
    static double ramp(double lon, double lat) { return 1000 + 2 * (lon - 20) * kSpd3 + 3 * (lat - 10) * kSpd3; }
    QTemporaryDir dir;
    HeightServer server;
};

// The fourth-order kernel reproduces a plane exactly, so heights and slopes are known everywhere.
TEST_F(RampTile, HeightsAndSlopesOfAPlane)
{
    ASSERT_TRUE(server.loadArea(10.2, 10.8, 20.2, 20.8));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lonOf(20.25, 20.75), latOf(10.25, 10.75);
    for (int i = 0; i < 200; ++i) {
        const double lon = lonOf(rng), lat = latOf(rng);
        ASSERT_NEAR(server.heightAt(lon, lat), ramp(lon, lat), 1e-6);
        // Slopes are metres per sample, not per metre of ground, so they equal the factors of the
        // ramp.
        ASSERT_NEAR(server.heightAt(lon, lat, HeightMode::SlopeX), 2.0, 1e-9);
        ASSERT_NEAR(server.heightAt(lon, lat, HeightMode::SlopeY), 3.0, 1e-9);
        // Columns lie closer together than rows by cos(lat), so the east slope on the ground grows
        // to 2 / cos(lat). Multiplying both arguments by cos(lat) leaves the angle unchanged: at
        // 10.5 degrees it is atan2(2, 2.95), about 34 degrees from north towards east.
        ASSERT_NEAR(server.heightAt(lon, lat, HeightMode::Aspect), std::atan2(2.0, cosLatOf(lat) * 3.0), 1e-9);
    }
}

TEST_F(RampTile, HeightInsideIsStrictlyWithinTheBox)
{
    ASSERT_TRUE(server.loadArea(10.2, 10.8, 20.2, 20.8));
    struct Case {
        double lon, lat;
        bool inside;
    };
    // Points exactly on an edge count as outside although the grid, with its margin, still holds
    // them. 20.2001, 10.7999 is just inside on both axes and gives 1000 + 480.24 + 2879.64 =
    // 4359.88.
    const Case cases[] = {{20.5, 10.5, true},   {20.2, 10.5, false},  {20.8, 10.5, false},
                          {20.5, 10.2, false},  {20.5, 10.8, false},  {20.2001, 10.7999, true},
                          {20.19, 10.5, false}, {20.5, 10.81, false}};
    for (const Case &c : cases) {
        const double expected = c.inside ? ramp(c.lon, c.lat) : 0.0;
        EXPECT_NEAR(server.heightInside(c.lon, c.lat), expected, 1e-6) << c.lon << " " << c.lat;
    }
}

TEST_F(RampTile, OutsideTheGridEverythingIsZeroAndDirectionUntouched)
{
    ASSERT_TRUE(server.loadArea(10.4, 10.5, 20.4, 20.5));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first two points lie 120 samples beyond the box, more than the margin covers. Casting
    // NaN, infinity or 1e300 to int is undefined in C++, so a range check on the doubles has to
    // come before any index is made.
    const double points[][2] = {{20.3, 10.45}, {20.45, 10.6}, {nan, 10.45}, {20.45, inf}, {-inf, nan}, {1e300, 1e300}};
    for (auto [lon, lat] : points)
        for (int mode = 0; mode <= 4; ++mode) {
            HeightDirection dir{-7, 1, 0};
            EXPECT_EQ(server.heightAt(lon, lat, HeightMode(mode), &dir), 0.0);
            EXPECT_EQ(dir.x, -7);
        }
}

TEST_F(RampTile, LifecycleOfGridAndSource)
{
    ASSERT_TRUE(server.loadArea(10.4, 10.6, 20.4, 20.6));
    const double h = server.heightAt(20.5, 10.5);
    EXPECT_NEAR(h, ramp(20.5, 10.5), 1e-6);
    // A new source takes effect only with the next load.
    server.setSource(HeightResolution::SRTM3, dir.path() + "/elsewhere");
    EXPECT_EQ(server.heightAt(20.5, 10.5), h);
    ASSERT_TRUE(server.load());
    EXPECT_EQ(server.heightAt(20.5, 10.5), 0.0);
    server.setSource(HeightResolution::SRTM3, dir.path());
    // Releasing drops the grid but keeps bounds and source, so the load() below can rebuild the
    // same heights without new arguments.
    server.release();
    EXPECT_FALSE(server.hasGrid());
    EXPECT_EQ(server.heightAt(20.5, 10.5), 0.0);
    EXPECT_EQ(server.heightRange(), 0);
    ASSERT_TRUE(server.load());
    EXPECT_EQ(server.heightAt(20.5, 10.5), h);
    // pointHeight replaces the grid and leaves none.
    EXPECT_NEAR(pointHeight(server, 20.3, 10.7), ramp(20.3, 10.7), 1e-6);
    EXPECT_FALSE(server.hasGrid());
    // The margin now reads 3, against 2 on a fresh server, so a caller who mixes pointHeight with
    // loads cannot count on the starting value.
    EXPECT_EQ(server.margin(), 3);
}

TEST_F(RampTile, TerrainAroundSplitsByDirectionAndDistance)
{
    ASSERT_TRUE(server.loadArea(10.45, 10.55, 20.45, 20.55));
    const int rings = 8, sectors = 4;
    // The table is laid out sector by sector, so a cell is at sector * rings + ring. Filling it
    // with -1 lets a cell that was not written stand out.
    std::vector<std::int64_t> sums(rings * sectors, -1);
    float higher = 0;
    // One sample = 0.1 km both ways; the grid reaches 6.4 km along the axes and 9.1 km into the
    // corners, so rings of 1.6 km from the seventh on stay empty.
    server.terrainAround(20.5, 10.5, sums, higher, rings, sectors, 1.6, 100.0, 100.0);
    const double hp = ramp(20.5, 10.5);
    // Sectors counted from due west anticlockwise in sample units: 0 south-west ... 3 north-west.
    for (int ring = 1; ring < 4; ++ring) {
        EXPECT_LT(sums[0 * rings + ring], hp) << ring;
        EXPECT_GT(sums[2 * rings + ring], hp) << ring;
        EXPECT_GT(sums[2 * rings + ring], sums[2 * rings + ring - 1]) << ring; // rising to the north-east
    }
    for (int sector = 0; sector < sectors; ++sector) {
        // 13000 marks a cell with no samples. Ring 6 starts at 9.6 km, past the 9.1 km corners;
        // ring 5 starts at 8.0 km and can still catch corner samples, so it is not tested.
        EXPECT_EQ(sums[sector * rings + 6], 13000);
        EXPECT_EQ(sums[sector * rings + 7], 13000);
    }
    EXPECT_NEAR(higher, 0.5, 0.02);

    // Without a grid nothing is in reach.
    server.release();
    server.terrainAround(20.5, 10.5, sums, higher, rings, sectors, 1.6, 100.0, 100.0);
    EXPECT_TRUE(std::all_of(sums.begin(), sums.end(), [](std::int64_t v) { return v == 13000; }));
    EXPECT_TRUE(std::isnan(higher));
}

TEST_F(RampTile, TerrainAroundSurvivesBadArguments)
{
    ASSERT_TRUE(server.loadArea(10.45, 10.55, 20.45, 20.55));
    std::vector<std::int64_t> sums(4, 0);
    float higher = 0;
    // 10 rings by 10 sectors need 100 cells but the table has 4, so the call must give up before
    // writing past its end, and it reports the share as NaN.
    server.terrainAround(20.5, 10.5, sums, higher, 10, 10, 0.2, 100, 100); // table too small
    EXPECT_TRUE(std::isnan(higher));
    server.terrainAround(20.5, 10.5, sums, higher, 2, 2, 0.0, 100, 100); // zero ring width
    EXPECT_TRUE(std::all_of(sums.begin(), sums.end(), [](std::int64_t v) { return v == 13000; }));
    // The radius is 2e300 km and its square overflows to infinity. With the search limited to the
    // grid, the samples fall into ring 0 and the share is still a number.
    server.terrainAround(20.5, 10.5, sums, higher, 2, 2, 1e300, 100, 100); // radius beyond any grid
    EXPECT_FALSE(std::isnan(higher));
}

// h = 100 + (column - 600)^2 near column 600: a trough running north-south.
TEST(SyntheticTiles, CrossCurvatureIsTheCurvatureAcrossTheDirection)
{
    QTemporaryDir dir;
    // The cap at 8000 keeps the sample within 16 bits, since column 0 would otherwise need 360100.
    // The parabola holds for 89 columns on either side of the trough, and the loaded box spans
    // only 12.
    ASSERT_TRUE(writeTile(dir.path(), 10, 20, kSpd3, [](int, int c) {
        return std::uint16_t(100 + std::min((c - 600) * (c - 600), 8000));
    }));
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, dir.path());
    ASSERT_TRUE(server.loadArea(10.4, 10.6, 20.49, 20.51));
    struct Case {
        double north, east;
    };
    for (const Case dirCase : {Case{1, 0}, Case{0.6, 0.8}, Case{0, 1}, Case{-0.8, 0.6}}) {
        for (double offset : {-5.3, 0.4, 7.7}) {
            const double lon = 20.5 + offset / kSpd3, lat = 10.5;
            HeightDirection dir{0, dirCase.north, dirCase.east};
            const double h = server.heightAt(lon, lat, HeightMode::CrossCurvature, &dir);
            EXPECT_NEAR(h, 100 + offset * offset, 1e-6);
            // Side steps of 7e-5 degrees, seen across columns, scaled by the slope across the direction.
            const double step = kSpd3 * 7e-5 / cosLatOf(lat) * dirCase.north;
            // The trough's slope is 2 * offset per column. Heading north at offset 7.7, the step
            // is 0.0854 columns and the slope 15.4 / 0.983, giving about 0.114; heading due east,
            // the side steps run along the trough and the result is 0.
            const double slopeX = 2 * offset;
            const double expected = step * step * std::fabs(slopeX * dirCase.north / cosLatOf(lat));
            EXPECT_NEAR(dir.x, expected, 1e-6) << dirCase.north << " " << offset;
        }
    }
    EXPECT_NEAR(server.heightAt(20.5, 10.5, HeightMode::CrossCurvature), 100, 1e-6); // no direction record
}

// 1/32 m tiles wrap above 2047.97 m; the load undoes it. 1 m tiles are never altered.
TEST(SyntheticTiles, WrapRepairOnlyForThirtySecondMetreFormats)
{
    struct Case {
        HeightResolution resolution;
        int spd;
        double unit; // metres per stored step
    };
    // The hill rises from 1700 m to 2600 m and so passes the wrap limit. In 1/32 m steps its top
    // is 83200, stored as 83200 - 65536 = 17664, which reads as 552 m until repaired.
    auto truth = [](double lon, double lat) {
        const double d2 = (lon - 10.505) * (lon - 10.505) + (lat - 46.505) * (lat - 46.505);
        return 1700.0 + 900.0 * std::exp(-d2 / (0.002 * 0.002));
    };
    for (const Case tc : {Case{HeightResolution::SRTM066, 5500, 1.0 / 32}, Case{HeightResolution::SRTM1, 3600, 1.0}}) {
        SCOPED_TRACE(tc.spd);
        QTemporaryDir dir;
        const int rowFrom = int((47.0 - 46.52) * tc.spd), rowTo = int((47.0 - 46.49) * tc.spd);
        ASSERT_TRUE(writeTile(
            dir.path(), 46, 10, tc.spd,
            [&](int r, int c) {
                const double h = truth(sampleLon(10, tc.spd, c), sampleLat(46, tc.spd, r));
                return std::uint16_t(std::int64_t(h / tc.unit) & 0xffff);
            },
            rowFrom, rowTo));
        HeightServer server;
        server.setSource(tc.resolution, dir.path());
        ASSERT_TRUE(server.loadArea(46.5, 46.51, 10.5, 10.51));
        const SampleBounds b = server.sampleBounds();
        double worst = 0;
        for (int r = 0; r < server.rows(); ++r)
            for (int c = 0; c < server.columns(); ++c) {
                const double lat = double(b.rowFirst + r) / tc.spd, lon = double(b.colFirst + c) / tc.spd;
                worst = std::max(worst, std::fabs(server.gridRow(r)[c] - truth(lon, lat)));
            }
        // Truncation to whole stored steps loses less than one unit. A wrap left in place would be
        // off by 2048 m.
        EXPECT_LT(worst, tc.unit + 0.04);
    }
}

TEST(SyntheticTiles, ThirtySecondMetreFormatsKeepVoidMarkerAndTruncateRange)
{
    // 0x8000 is 1024 m here, not a void; the range truncates each extreme: 250 - 100.
    QTemporaryDir dir;
    ASSERT_TRUE(writeTile(
        dir.path(), 46, 10, 5500,
        [](int r, int c) {
            if (r == 2700 && c == 2750)
                return std::uint16_t(0x8000);
            // Row 2740 is at 46 + 2760 / 5500 = 46.5018 N, outside the first box and inside the
            // second; the 0x8000 sample in row 2700 is at 46.5091 N, the other way round.
            if (r == 2740 && c == 2750)
                return std::uint16_t(250.25 * 32);
            return std::uint16_t(100.5 * 32);
        },
        2650, 2800));
    HeightServer server;
    server.setSource(HeightResolution::SRTM066, dir.path());
    ASSERT_TRUE(server.loadArea(46.505, 46.51, 10.495, 10.505));
    EXPECT_NEAR(server.heightAt(10.5, 46.0 + 2800.0 / 5500), 1024.0, 1e-6);
    EXPECT_EQ(server.heightRange(), 1024 - 100);
    server.release();
    ASSERT_TRUE(server.loadArea(46.5, 46.504, 10.495, 10.505));
    // 250 - 100 = 150, whereas truncating the difference 250.25 - 100.5 = 149.75 would give 149.
    EXPECT_EQ(server.heightRange(), 150);
}

TEST(Bounds, SetBoundsCollapsesInvertedRanges)
{
    HeightServer server;
    server.setBounds(11, 10, 20, 21);
    EXPECT_EQ(server.latMin(), 0);
    EXPECT_EQ(server.latMax(), 0);
    EXPECT_EQ(server.lonMin(), 20);
    EXPECT_EQ(server.lonMax(), 21);
    server.setBounds(10, 11, 21, 20);
    EXPECT_EQ(server.latMin(), 10);
    EXPECT_EQ(server.lonMin(), 0);
    EXPECT_EQ(server.lonMax(), 0);
    server.setSource(HeightResolution::SRTM3, "");
    server.setMargin(2);
    server.setBounds(1, 0.5, 0, 0);
    ASSERT_TRUE(server.load());
    const SampleBounds b = server.sampleBounds();
    // The box has no height and sits on sample row 0. It gets two rows below and three above, and
    // with both ends counted that makes 3 - (-2) + 1 = 6.
    EXPECT_EQ(b.rowFirst, -2);
    EXPECT_EQ(b.rowLast, 3);
    EXPECT_EQ(server.rows(), 6);
}

TEST(Bounds, HugeOrNonFiniteBoxesAreRefusedCleanly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *label;
        double latMin, latMax, lonMin, lonMax;
    };
    // At 3600 samples per degree the whole earth needs about 8.4e11 cells, and the strip has 7.2e9
    // columns though few rows. The far-off box has no extent at all, but its position does not fit
    // an int.
    const Case cases[] = {{"whole earth", -90, 90, -180, 180},
                          {"hundreds of degrees", -400, 400, -900, 900},
                          {"long thin strip", 0, 0, -1e6, 1e6},
                          {"not a number", nan, 1, 0, 1},
                          {"infinite", 0, inf, 0, 1},
                          {"far off", 1e300, 1e300, 0, 0}};
    HeightServer server;
    server.setSource(HeightResolution::SRTM1, realTileFolder());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A valid grid is loaded first so that the checks below show the refused load drops it
        // instead of leaving old heights in place.
        ASSERT_TRUE(server.loadArea(42.5, 42.6, 1.5, 1.6));
        EXPECT_FALSE(server.loadArea(c.latMin, c.latMax, c.lonMin, c.lonMax));
        EXPECT_FALSE(server.hasGrid());
        EXPECT_EQ(server.rows(), -1);
        EXPECT_EQ(server.heightAt(1.55, 42.55), 0.0);
        EXPECT_EQ(server.heightRange(), 0);
        EXPECT_EQ(pointHeight(server, 1e300, 1e300), 0.0);
    }
    server.setMaxGridCells(1000);
    EXPECT_FALSE(server.loadArea(42.5, 42.6, 1.5, 1.6));
    EXPECT_TRUE(server.loadArea(42.5, 42.5, 1.5, 1.5));
}

} // namespace
