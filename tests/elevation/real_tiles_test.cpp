// Height queries on real SRTM3 tiles.

#include "elevation/height_server.h"
#include "tile_fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Tile rows hold kSpd + 1 samples, as the edge samples are shared with the neighbours.
constexpr int kSpd = 1200;

struct TileCase {
    const char *name;
    int la, lo;
};

class RealTileSamples : public ::testing::TestWithParam<TileCase> {};

// On a sample line the kernel weights are 0 except the centre one, so the stored sample comes back.
TEST_P(RealTileSamples, SamplePointsReturnStoredSamples)
{
    const TileCase tc = GetParam();
    const RawTile raw = readRawTile(tilePath(realTileFolder(), tc.la, tc.lo), kSpd);
    ASSERT_FALSE(raw.samples.empty());
    EXPECT_EQ(tileName(tc.la, tc.lo), QString(tc.name) + ".hgt");

    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    ASSERT_TRUE(server.loadArea(tc.la, tc.la + 1, tc.lo, tc.lo + 1));

    // The seed depends only on the tile, so each tile gets its own repeatable points; the negative
    // seed of S29W072 wraps to unsigned.
    std::mt19937 rng(tc.la * 1000 + tc.lo);
    std::uniform_int_distribution<int> index(1, kSpd - 1); // edges may belong to absent neighbours
    int checked = 0;
    while (checked < 300) {
        const int r = index(rng), c = index(rng);
        // No land reaches 9000 m, so such a value is no height. The point is drawn again without
        // being counted, which keeps 300 real comparisons.
        if (raw.at(r, c) >= 9000)
            continue;
        const double lon = sampleLon(tc.lo, kSpd, c), lat = sampleLat(tc.la, kSpd, r);
        ASSERT_NEAR(server.heightAt(lon, lat), raw.at(r, c), 1e-6) << "row " << r << " col " << c;
        ++checked;
    }
    // A single point reads the tiles again and keeps no grid.
    HeightServer single;
    single.setSource(HeightResolution::SRTM3, realTileFolder());
    // File row 500 is 700 rows north of the south edge, so this point is 700 / 1200 degrees in
    // from both the west and the south edge.
    const double lon = sampleLon(tc.lo, kSpd, 700), lat = sampleLat(tc.la, kSpd, 500);
    if (raw.at(500, 700) < 9000) {
        EXPECT_NEAR(pointHeight(single, lon, lat), raw.at(500, 700), 1e-6);
    }
    EXPECT_FALSE(single.hasGrid());
    // heightAt reads the loaded grid, and pointHeight has left none, so the height just found is
    // not available here.
    EXPECT_EQ(single.heightAt(lon, lat), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Tiles, RealTileSamples,
                         ::testing::Values(TileCase{"N42E001", 42, 1}, TileCase{"N41E001", 41, 1},
                                           TileCase{"N49E011", 49, 11}, TileCase{"S29W072", -29, -72}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RealTiles, SouthernAndWesternPointsResolveToTheirTile)
{
    // floor(-28.5) = -29 and floor(-71.5) = -72: tile S29W072.
    const RawTile raw = readRawTile(realTileFolder() + "/S29W072.hgt", kSpd);
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    // The point is 0.5 degrees from the tile's north and west edges, hence row 600 and column 600.
    // Rounding towards zero would pick -28 and -71, another tile.
    EXPECT_NEAR(pointHeight(server, -71.5, -28.5), raw.at(600, 600), 1e-6);
}

// North of Bayreuth straddles 50 N: rows from both tiles meet in one grid without a shift.
TEST(RealTiles, NeighbouringTilesJoinAtTheSharedEdge)
{
    const RawTile south = readRawTile(realTileFolder() + "/N49E011.hgt", kSpd);
    const RawTile north = readRawTile(realTileFolder() + "/N50E011.hgt", kSpd);
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, realTileFolder());
    ASSERT_TRUE(server.loadArea(49.95, 50.05, 11.45, 11.6));

    const SampleBounds b = server.sampleBounds();
    // Global row 60000 is 50 N; taking off the grid's first row gives its grid index.
    const int edgeRow = 50 * kSpd - b.rowFirst;
    for (int gc = b.colFirst; gc <= b.colLast; ++gc) {
        const int c = gc - 11 * kSpd;
        const float *row = server.gridRow(edgeRow);
        // The shared row is the northern tile's last row.
        ASSERT_EQ(row[gc - b.colFirst], north.at(kSpd, c));
        // Grid rows run northwards and file rows southwards. Going k rows up from the edge
        // therefore means row 1200 - k of the northern tile, and k rows down means row k of the
        // southern one.
        for (int k = 1; k <= 3; ++k) {
            ASSERT_EQ(server.gridRow(edgeRow + k)[gc - b.colFirst], north.at(kSpd - k, c));
            ASSERT_EQ(server.gridRow(edgeRow - k)[gc - b.colFirst], south.at(k, c));
        }
    }
    // Interpolated heights right beside the edge match the samples on either side.
    for (int c = 560; c < 700; c += 7) {
        const double lon = sampleLon(11, kSpd, c);
        EXPECT_NEAR(server.heightAt(lon, 50.0 + 1.0 / kSpd), north.at(kSpd - 1, c), 1e-6);
        EXPECT_NEAR(server.heightAt(lon, 50.0 - 1.0 / kSpd), south.at(1, c), 1e-6);
        EXPECT_NEAR(server.heightAt(lon, 50.0), north.at(kSpd, c), 1e-6);
    }
}

struct MissingCase {
    const char *label;
    QString folder;
};

TEST(RealTiles, MissingTilesAndFoldersReadZero)
{
    QTemporaryDir empty;
    const std::vector<MissingCase> cases = {
        {"no such folder", "/nonexistent/montavio/hgt"},
        {"empty folder", empty.path()},
        {"folder without this tile", realTileFolder()},
        {"empty folder name", ""},
    };
    for (const MissingCase &mc : cases) {
        SCOPED_TRACE(mc.label);
        HeightServer server;
        server.setSource(HeightResolution::SRTM3, mc.folder);
        // A missing tile is not a failure: the load succeeds and fills the grid with 0.
        ASSERT_TRUE(server.loadArea(10.2, 10.4, 20.2, 20.4));
        const auto cells = server.gridCells();
        // all_of is true for an empty range, so the grid must have cells for the next check to
        // mean something.
        ASSERT_FALSE(cells.empty());
        EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(server.heightAt(20.3, 10.3), 0.0);
        EXPECT_EQ(server.heightRange(), 0);
    }
}

struct ShortFileCase {
    const char *label;
    qint64 bytes; // -1: original plus trailing garbage
    double latMin, latMax, lonMin, lonMax;
};

// A tile cut short gives 0 for every sample it lacks (also a half sample); extra bytes are ignored.
TEST(RealTiles, TruncatedAndOversizedTilesReadOnlyWhatIsThere)
{
    const QString source = realTileFolder() + "/N42E001.hgt";
    const RawTile raw = readRawTile(source, kSpd);
    // 600 full rows and 300 samples of row 600, plus one odd byte: 2 * 720900 + 1 = 1441801 bytes.
    // The file ends in the middle of sample (600, 300).
    const qint64 cut = 2 * (qint64(kSpd + 1) * 600 + 300) + 1;
    const std::vector<ShortFileCase> cases = {
        {"cut, whole tile", cut, 42, 43, 1, 2},
        {"cut, part of the tile", cut, 42.1, 42.8, 1.2, 1.7},
        {"empty file, part of the tile", 0, 42.1, 42.8, 1.2, 1.7},
        {"trailing garbage, whole tile", -1, 42, 43, 1, 2},
    };
    for (const ShortFileCase &sc : cases) {
        SCOPED_TRACE(sc.label);
        QTemporaryDir dir;
        QFile in(source);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        if (sc.bytes >= 0)
            bytes.truncate(int(sc.bytes));
        else
            bytes.append(QByteArray(1 << 20, char(0xff)));
        QFile out(dir.path() + "/N42E001.hgt");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closing flushes the buffered bytes; otherwise the server could read a shorter file than
        // the case describes.
        out.close();

        HeightServer server;
        server.setSource(HeightResolution::SRTM3, dir.path());
        ASSERT_TRUE(server.loadArea(sc.latMin, sc.latMax, sc.lonMin, sc.lonMax, TileSamples::Raw));
        const SampleBounds b = server.sampleBounds();
        // Integer division drops the half sample, leaving 720900.
        const qint64 available = sc.bytes >= 0 ? sc.bytes / 2 : qint64(raw.samples.size());
        // The outermost rows and columns are left out because edge samples at 43 N and 2 E belong
        // to tiles absent from this folder.
        for (int g = std::max(b.rowFirst, 42 * kSpd + 1); g <= std::min(b.rowLast, 43 * kSpd - 1); ++g) {
            const int r = 43 * kSpd - g;
            const float *row = server.gridRow(g - b.rowFirst);
            for (int gc = std::max(b.colFirst, kSpd + 1); gc <= std::min(b.colLast, 2 * kSpd - 1); ++gc) {
                const int c = gc - kSpd;
                // Samples are stored row by row from the north, so (600, 299) has index 720899 and
                // is still there, while (600, 300) has index 720900 and must read 0.
                const qint64 index = qint64(r) * (kSpd + 1) + c;
                const float expected = index < available ? raw.at(r, c) : 0.0f;
                ASSERT_EQ(row[gc - b.colFirst], expected) << "file row " << r << " col " << c;
            }
        }
    }
}

} // namespace
