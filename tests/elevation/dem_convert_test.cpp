// Terrain-model text files (UTM zone 33) into .hgt tiles.

#include "elevation/dem_convert.h"
#include "elevation/height_server.h"
#include "elevation/utm.h"
#include "tile_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

TEST(DgmLine, ParsesThreeNumbersAndRejectsTheRest)
{
    // x, y and z are compared only where ok is true; the zeros in the rejected rows are fillers.
    struct Case {
        const char *text;
        bool ok;
        double x, y, z;
    };
    // Tabs, leading blanks, CRLF and text after the third number are accepted. A decimal comma, a
    // missing number, nan and 1e400, which overflows a double, are rejected, and so is 3e9, a
    // valid double but no usable height.
    const Case cases[] = {
        {"500000 5300000 123.5\n", true, 500000, 5300000, 123.5},
        {"500000.00 5300000.00 123.50\r\n", true, 500000, 5300000, 123.5},
        {"  1\t2\t3 extra", true, 1, 2, 3},
        {"-12.5 7 -3", true, -12.5, 7, -3},
        {"1 2", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"x y z", false, 0, 0, 0},
        {"1,5 2 3", false, 0, 0, 0},
        {"1e400 2 3", false, 0, 0, 0},
        {"nan 2 3", false, 0, 0, 0},
        {"1 2 3e9", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const std::optional<DgmLine> line = parseDgmLine(c.text, std::strlen(c.text));
        // This has to stop the test on a mismatch, because the lines below dereference the
        // optional.
        ASSERT_EQ(line.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(line->x, c.x) << c.text;
            EXPECT_DOUBLE_EQ(line->y, c.y) << c.text;
            EXPECT_DOUBLE_EQ(line->z, c.z) << c.text;
        }
    }
    EXPECT_FALSE(parseDgmLine(nullptr, 0).has_value());
}

// A terrain model of n x n points spaced `spacing` m from (x0, y0), heights z(x, y).
void writeDgm(const QString &path, double x0, double y0, int n, int spacing,
              const std::function<double(double, double)> &z, const QByteArray &extraLines = {})
{
    // ASSERT_TRUE returns from this helper alone, so after a failed open the calling test carries
    // on without the file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The extra lines come first, so the reader has to get past them before it meets a point.
    QByteArray text = extraLines;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // x runs fastest and rows go from south to north. The last point lies (n - 1) *
            // spacing from the origin: 3950 m for 80 points 50 m apart.
            const double x = x0 + i * spacing, y = y0 + j * spacing;
            text += QByteArray::number(x, 'f', 2) + ' ' + QByteArray::number(y, 'f', 2) + ' ' +
                    QByteArray::number(z(x, y), 'f', 3) + '\n';
        }
    file.write(text);
}

// An inclined plane from about 2000 m to 2120 m: crosses the 2048 m wrap of the 1/32 m unit.
double plane(double x, double y, double x0, double y0) { return 2000.0 + 0.02 * (x - x0) + 0.01 * (y - y0); }

TEST(ConvertDgm, TwentyMetreGridBecomesOneThirtySecondMetreTile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // West of longitude 10: the tile name needs its leading zeros.
    const utm::Point origin = utm::fromLatLon(47.40, 9.60);
    // With the origin on whole multiples of 50 m, the two decimals written to the file hold each
    // coordinate exactly.
    const double x0 = std::round(origin.easting / 50) * 50, y0 = std::round(origin.northing / 50) * 50;
    const int n = 80, spacing = 50;
    auto z = [&](double x, double y) { return plane(x, y, x0, y0); };
    writeDgm(dir.filePath("part.xyz"), x0, y0, n, spacing, z, "# header line\n1 2\n");
    // Not terrain-model input: ignored.
    writeDgm(dir.filePath("other.txt"), x0, y0, 3, spacing, [](double, double) { return 5.0; });

    const DgmConversionResult result = convertDgm(dir.path(), spacing, 5500);
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join("; ").toStdString();
    EXPECT_EQ(result.filesRead, 1);
    // 80 * 80 = 6400 points; the 9 points of other.txt must not be among them.
    EXPECT_EQ(result.points, n * n);
    EXPECT_EQ(result.skippedLines, 2);
    ASSERT_EQ(result.tilesWritten.size(), 1);
    EXPECT_EQ(result.tilesWritten[0], dir.filePath("N47E009.hgt"));

    const int spd = 5500;
    const RawTile tile = readRawTile(dir.filePath("N47E009.hgt"), spd);
    // Samples take two bytes and both edge rows and columns are stored, hence spd + 1: 2 * 5501 *
    // 5501 = 60522002 bytes.
    ASSERT_EQ(QFile(dir.filePath("N47E009.hgt")).size(), 2 * qint64(spd + 1) * (spd + 1));
    int inside = 0, wrapped = 0;
    // Every seventh row and column is enough: 786 * 786 samples instead of some 30 million.
    for (int fileRow = 0; fileRow <= spd; fileRow += 7) {
        for (int col = 0; col <= spd; col += 7) {
            const double lat = sampleLat(47, spd, fileRow), lon = sampleLon(9, spd, col);
            const utm::Point p = utm::fromLatLon(lat, lon);
            // The sample's position in grid cells, counted from the south-west point of the model.
            const double gx = (p.easting - x0) / spacing, gy = (p.northing - y0) / spacing;
            const std::uint16_t got = tile.at(fileRow, col);
            // Full heights are expected for gx and gy between 3 and 76, and zeros beyond -4 or 83.
            // The band between is left unchecked, as the kernel there reaches past the edge of the
            // data.
            if (gx > 3 && gx < n - 4 && gy > 3 && gy < n - 4) {
                // Cubic convolution reproduces a plane; the sample is truncated to 1/32 m.
                const auto want = std::uint16_t(int(z(p.easting, p.northing) * 32) & 0xffff);
                // The difference is taken modulo 65536 and read as signed, so neighbours across
                // the wrap stay close: got 0 and want 65535 differ by 1, not by 65535.
                ASSERT_LE(std::abs(int(std::int16_t(std::uint16_t(got - want)))), 1) << lat << " " << lon;
                ++inside;
                wrapped += z(p.easting, p.northing) > 2048.0;
            } else if (gx < -4 || gx > n + 3 || gy < -4 || gy > n + 3) {
                ASSERT_EQ(got, 0) << lat << " " << lon;
            }
        }
    }
    // Without these counts the loop would also pass if no sample fell inside the model or above
    // 2048 m.
    EXPECT_GT(inside, 100);
    EXPECT_GT(wrapped, 10);

    // The tile reader undoes the wrap: heights come back continuous above 2048 m.
    HeightServer server;
    server.setSource(HeightResolution::SRTM066, dir.path());
    // The middle is 2000 m from the origin on both axes, where the plane is at 2000 + 40 + 20 =
    // 2060 m. Its stored sample is wrapped to about 12 * 32 = 384.
    const utm::LatLon mid = utm::toLatLon(x0 + 0.5 * n * spacing, y0 + 0.5 * n * spacing);
    // The loaded area reaches 0.005 degrees each way, a little beyond the probes at up to 0.004.
    ASSERT_TRUE(server.loadArea(mid.lat - 0.005, mid.lat + 0.005, mid.lon - 0.005, mid.lon + 0.005));
    for (double dlat = -0.004; dlat <= 0.004; dlat += 0.002)
        for (double dlon = -0.004; dlon <= 0.004; dlon += 0.002) {
            const double lat = mid.lat + dlat, lon = mid.lon + dlon;
            const utm::Point p = utm::fromLatLon(lat, lon);
            // heightAt takes longitude before latitude, the reverse of utm::fromLatLon. The
            // tolerance of 0.1 m is about three steps of 1/32 m.
            EXPECT_NEAR(server.heightAt(lon, lat), z(p.easting, p.northing), 0.1) << lat << " " << lon;
        }
}

TEST(ConvertDgm, CellWithoutDataBlanksTheSamplesAroundIt)
{
    QTemporaryDir dir;
    const utm::Point origin = utm::fromLatLon(48.30, 14.30);
    // Whole multiples of 20 m also keep the sums exact, which the == test for the hole below
    // relies on.
    const double x0 = std::round(origin.easting / 20) * 20, y0 = std::round(origin.northing / 20) * 20;
    const int n = 60, spacing = 20;
    const double holeX = x0 + 30 * spacing, holeY = y0 + 30 * spacing;
    // One point in the middle gets height 0, which the conversion treats as no data. The other
    // heights run from 400 to 459 m, so a zero in the tile can't be real ground.
    writeDgm(dir.filePath("a.xyz"), x0, y0, n, spacing, [&](double x, double y) {
        return (x == holeX && y == holeY) ? 0.0 : 400.0 + 0.05 * (x - x0);
    });
    // Metres: a tile of 1200 samples per degree.
    const DgmConversionResult result = convertDgm(dir.path(), spacing, 1200);
    ASSERT_EQ(result.tilesWritten.size(), 1);
    const RawTile tile = readRawTile(dir.filePath("N48E014.hgt"), 1200);
    int nearHole = 0, farFromHole = 0;
    for (int fileRow = 0; fileRow <= 1200; ++fileRow)
        for (int col = 0; col <= 1200; ++col) {
            const double lat = sampleLat(48, 1200, fileRow), lon = sampleLon(14, 1200, col);
            const utm::Point p = utm::fromLatLon(lat, lon);
            const double gx = (p.easting - x0) / spacing, gy = (p.northing - y0) / spacing;
            if (!(gx > 3 && gx < n - 4 && gy > 3 && gy < n - 4))
                continue;
            // The larger of the two axis distances, in cells, fits the square shape of the kernel.
            // Samples from 2.5 to 3 cells away are left unchecked.
            const double distance = std::max(std::fabs(p.easting - holeX), std::fabs(p.northing - holeY)) / spacing;
            // Within 2.5 cells on both axes the 6 x 6 kernel always touches the hole.
            if (distance < 2.5) {
                EXPECT_EQ(tile.at(fileRow, col), 0) << lat << " " << lon;
                ++nearHole;
            } else if (distance > 3.0) {
                // Samples here are whole metres, so up to 1 m of difference is allowed.
                EXPECT_NEAR(tile.at(fileRow, col), 400.0 + 0.05 * (p.easting - x0), 1.0) << lat << " " << lon;
                ++farFromHole;
            }
        }
    EXPECT_GT(nearHole, 0);
    EXPECT_GT(farFromHole, 100);
}

TEST(ConvertDgm, FolderWithoutTerrainModelWritesNothing)
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.xyz"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The text line and the empty line both count as skipped, which makes the 2 expected below.
    junk.write("no numbers here\n\n");
    // Closing flushes the text to disk before convertDgm reads the folder.
    junk.close();
    const DgmConversionResult result = convertDgm(dir.path(), 50, 5500);
    EXPECT_TRUE(result.tilesWritten.isEmpty());
    EXPECT_FALSE(result.errors.isEmpty());
    EXPECT_EQ(result.skippedLines, 2);
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.hgt"}).isEmpty());
    // The summary has something to say even when no tile was written.
    EXPECT_FALSE(dgmConversionSummary(result).isEmpty());
}

TEST(ConvertDgm, OutlierThatWouldNeedAHugeGridIsRefused)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("bad.xyz"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Both lines parse, but the points lie 8900000 m apart on each axis. At 2 m spacing that is
    // 4450000 cells a side, about 2 * 10^13 in all, so the conversion must give up with an error
    // before it allocates such a grid.
    file.write("100000 100000 5\n9000000 9000000 5\n");
    file.close();
    const DgmConversionResult result = convertDgm(dir.path(), 2, 20000);
    EXPECT_TRUE(result.tilesWritten.isEmpty());
    ASSERT_EQ(result.errors.size(), 1);
}

} // namespace
