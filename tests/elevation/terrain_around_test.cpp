// terrainAround skips atan2 and sqrt away from sector and ring boundaries; it must still agree
// exactly with the plain per-sample formulas kept here.

#include "elevation/height_server.h"
#include "tile_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace {

// Adds up heights and counts per cell first and turns them into means at the end, so a cell
// without samples can be told from one whose heights sum to 0.
void referenceTerrainAround(const HeightServer &server, double lon, double lat, std::vector<std::int64_t> &sums,
                            float &fractionHigher, int rings, int sectors, double ringWidthKm,
                            double metresPerColumn, double metresPerRow)
{
    fractionHigher = std::numeric_limits<float>::quiet_NaN();
    sums.assign(std::size_t(rings) * sectors, 0);
    std::vector<std::int64_t> counts(sums.size(), 0);
    const double hp = server.heightAt(lon, lat);
    const double mx = metresPerColumn / 1000.0, my = metresPerRow / 1000.0;
    const double radius = rings * ringWidthKm;
    const double spd = server.samplesPerDegree();
    // The centre keeps its fraction of a sample, since rounding it would move samples across ring
    // and sector limits.
    const double cx = spd * lon - server.sampleBounds().colFirst;
    const double cy = spd * lat - server.sampleBounds().rowFirst;
    std::int64_t total = 0, higher = 0;
    // Limits are clamped to the grid as doubles, because a large radius could give a column that
    // does not fit an int.
    const double c0 = std::max(0.0, std::floor(cx - radius / mx));
    const double c1 = std::min(double(server.columns() - 1), std::ceil(cx + radius / mx));
    for (double cd = c0; cd <= c1; ++cd) {
        const int c = int(cd);
        const double ex = mx * (c - cx);
        // Columns outside the disc end here, which also keeps the square root below from getting a
        // negative number. With a 10 km radius, a column 6 km off and rows of 0.1 km, half is 8 /
        // 0.1 = 80 rows.
        if (std::fabs(ex) >= radius)
            continue;
        const double half = std::sqrt(radius * radius - ex * ex) / my;
        const double r0 = std::max(0.0, std::floor(cy - half));
        const double r1 = std::min(double(server.rows() - 1), std::ceil(cy + half));
        for (double rd = r0; rd <= r1; ++rd) {
            const int r = int(rd);
            const double distance = std::sqrt((my * (r - cy)) * (my * (r - cy)) + ex * ex);
            if (distance >= radius)
                continue;
            // The angle from -pi to pi maps to 0 to sectors. With 4 sectors, due south gives 1,
            // due east 2 and due north 3. Exactly due west atan2 returns pi, which gives 4 and
            // fails the check below, so that sample is not counted.
            const double sector = std::floor((std::atan2(r - cy, c - cx) / std::numbers::pi + 1.0) * 0.5 * sectors);
            // Division can round up to rings even for a distance just below the radius, hence the
            // ring < rings test.
            const double ring = std::floor(distance / ringWidthKm);
            const float v = server.gridRow(r)[c];
            if (v < 9000.0f && sector >= 0 && sector < sectors && ring < rings) {
                const std::size_t cell = std::size_t(sector) * rings + std::size_t(ring);
                // The height is truncated to whole metres before adding, and the integer division
                // truncates the mean again; an exact match depends on both.
                sums[cell] += std::int64_t(v);
                ++counts[cell];
                ++total;
                if (v > hp)
                    ++higher;
            }
        }
    }
    for (std::size_t i = 0; i < sums.size(); ++i)
        sums[i] = counts[i] ? sums[i] / counts[i] : 13000;
    if (total > 0)
        fractionHigher = float(higher) / float(total);
}

struct Probe {
    double lon, lat;
    int rings, sectors;
    double ringKm, perColumn, perRow;
};

void expectSameAsReference(const HeightServer &server, const Probe &p)
{
    std::vector<std::int64_t> expected, actual(std::size_t(p.rings) * p.sectors, -1);
    float expectedShare = 0, actualShare = 0;
    referenceTerrainAround(server, p.lon, p.lat, expected, expectedShare, p.rings, p.sectors, p.ringKm, p.perColumn,
                           p.perRow);
    server.terrainAround(p.lon, p.lat, actual, actualShare, p.rings, p.sectors, p.ringKm, p.perColumn, p.perRow);
    EXPECT_EQ(actual, expected);
    // NaN never equals itself, so it needs its own check.
    if (std::isnan(expectedShare))
        EXPECT_TRUE(std::isnan(actualShare));
    else
        EXPECT_EQ(actualShare, expectedShare);
}

// 111.19492664455873 * 1000 / 1200 is the 92.66244 that the tests pass as metres per row; the
// cosine narrows it to about 68.3 at 42.55 N.
double perColumnAt(double lat) { return std::cos(lat * std::numbers::pi / 180) * 111.19492664455873 * 1000 / 1200; }

// Peaks, valleys and points whose disc is cut by the grid edge, with the summit ranking's
// parameters and some with more sectors and rings.
TEST(TerrainAround, MatchesPerSampleFormulasOnRealTiles)
{
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    ASSERT_TRUE(server.loadArea(42.35, 42.75, 1.35, 1.85, TileSamples::Raw));
    // The seventh point lies 60 columns west of the box, so its own height reads 0 while its 10 km
    // disc still reaches into the grid. The last one sits halfway between two columns.
    const double points[][2] = {{1.5263, 42.5935}, {1.4871, 42.6102}, {1.7071, 42.5094}, {1.36, 42.36},
                                {1.84, 42.74},     {1.6, 42.55},      {1.30, 42.55},     {1.5 + 0.5 / 1200, 42.5}};
    for (const auto &pt : points) {
        SCOPED_TRACE(testing::Message() << pt[0] << " " << pt[1]);
        const double pc = perColumnAt(pt[1]);
        expectSameAsReference(server, {pt[0], pt[1], 50, 10, 0.2, pc, 92.66244});
        expectSameAsReference(server, {pt[0], pt[1], 37, 7, 0.13, pc, 92.66244});
        expectSameAsReference(server, {pt[0], pt[1], 20, 16, 0.5, 90.0, 90.0});
    }
}

// Centred on a sample with square cells: many samples sit exactly on diagonals, axes and ring
// limits, where only the exact formulas decide.
TEST(TerrainAround, MatchesPerSampleFormulasOnBoundaries)
{
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    ASSERT_TRUE(server.loadArea(42.4, 42.7, 1.4, 1.7));
    const double lon = 1.55, lat = 42.55; // both whole samples
    for (int sectors : {1, 2, 3, 4, 8, 10, 12})
        for (double ringKm : {0.1, 0.5, 0.25}) {
            SCOPED_TRACE(testing::Message() << sectors << " sectors, rings of " << ringKm << " km");
            // Cells are 0.1 km wide, so with rings of 0.1 km each sample along an axis falls on a
            // ring limit.
            expectSameAsReference(server, {lon, lat, 40, sectors, ringKm, 100.0, 100.0});
        }
    // Radius larger than the grid, and a tiny one reaching only the centre.
    expectSameAsReference(server, {lon, lat, 10, 10, 5.0, 100.0, 100.0});
    expectSameAsReference(server, {lon, lat, 1, 10, 0.05, 100.0, 100.0});
}

} // namespace
