// Void repair of SRTM3 tiles and merging of two tiles.

#include "elevation/tile_repair.h"
#include "tile_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Exercises name parsing, void repair and merging of height tiles on files in temporary folders.
// The repair tests place tiles in a folder, run correctTiles on it, and compare its report with
// the samples read back through readRawTile, which works independently of the repair. Real tiles
// are copied first because the repair rewrites the files in place. The merge tests pack sample
// vectors with bigEndian, write them with writeFile, and unpack the merged output with readFile
// and samplesOf.
constexpr int kSpd = 1200;
// Stored as -32768 in signed terms; read unsigned it is 32768, so a comparison with 9000 m keeps
// it out of the ordinary heights.
constexpr std::uint16_t kVoid = 0x8000;

TEST(TileName, ParsesTheLastElevenCharacters)
{
    struct Case {
        const char *path;
        bool ok;
        int la, lo;
    };
    // A name gives the tile's south-west corner, so latitudes run from -90 to 89 and longitudes
    // from -180 to 179; N90 and E180 would begin past the last tile. Leading folders and the case
    // of the letters make no difference, and S and W negate. The last row is one character short.
    const Case cases[] = {
        {"N42E001.hgt", true, 42, 1},
        {"/data/srtm/S29W072.hgt", true, -29, -72},
        {"C:\\srtm\\n00w180.HGT", true, 0, -180},
        {"N89E179.hgt", true, 89, 179},
        {"S90E000.hgt", true, -90, 0},
        {"N90E000.hgt", false, 0, 0},
        {"N00E180.hgt", false, 0, 0},
        {"N4xE001.hgt", false, 0, 0},
        {"X42E001.hgt", false, 0, 0},
        {"N42E001.txt", false, 0, 0},
        {"42E001.hgt", false, 0, 0},
    };
    for (const Case &c : cases) {
        int la = 0, lo = 0;
        ASSERT_EQ(parseTileName(c.path, la, lo), c.ok) << c.path;
        // A rejected name promises nothing about la and lo, so they are compared on success alone.
        if (c.ok) {
            EXPECT_EQ(la, c.la) << c.path;
            EXPECT_EQ(lo, c.lo) << c.path;
        }
    }
}

std::int64_t countOf(const RawTile &t, std::uint16_t v) { return std::count(t.samples.begin(), t.samples.end(), v); }

TEST(CorrectTiles, RealTilesGetEveryVoidFilledAndKeepEveryOtherSample)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // N42E001 (Andorra, 7652 voids) above its southern neighbour N41E001, which also holds
    // heights below sea level that read as values above 9000 m.
    for (const char *name : {"N41E001.hgt", "N42E001.hgt"})
        ASSERT_TRUE(QFile::copy(realTileFolder() + "/" + name, dir.filePath(name)));
    const RawTile before42 = readRawTile(dir.filePath("N42E001.hgt"), kSpd);
    const RawTile before41 = readRawTile(dir.filePath("N41E001.hgt"), kSpd);
    const std::int64_t voids42 = countOf(before42, kVoid), voids41 = countOf(before41, kVoid);
    // Without these lower limits the test could pass on tiles that have nothing to repair.
    ASSERT_GT(voids42, 1000);
    ASSERT_GT(voids41, 0);
    // Negative heights have the top bit set: -5 m is stored as 65531. They look like voids to a
    // plain limit at 9000, yet must survive the repair, so the marker itself is the one value left
    // out here.
    const std::int64_t below41 = std::count_if(before41.samples.begin(), before41.samples.end(),
                                               [](std::uint16_t v) { return v > 9000 && v != kVoid; });
    ASSERT_GT(below41, 0);

    const TileRepairReport report = correctTiles(dir.path());
    // The reports are expected in name order, N41E001 before N42E001; the indexes below and the
    // expected text depend on it.
    ASSERT_EQ(report.tiles.size(), 2u);
    EXPECT_EQ(report.tiles[0].voids, voids41);
    EXPECT_EQ(report.tiles[0].corrected, voids41);
    EXPECT_EQ(report.tiles[1].voids, voids42);
    EXPECT_EQ(report.tiles[1].corrected, voids42);
    EXPECT_EQ(report.text(), QString("%1 corrected points in %2.\n%3 corrected points in %4.\n")
                                 .arg(voids41)
                                 .arg(QDir::toNativeSeparators(dir.filePath("N41E001.hgt")))
                                 .arg(voids42)
                                 .arg(QDir::toNativeSeparators(dir.filePath("N42E001.hgt"))));

    for (const auto &[name, before] : {std::pair{"N41E001.hgt", &before41}, std::pair{"N42E001.hgt", &before42}}) {
        // A tile has 1201 samples a side because neighbours share their edge row and column, which
        // makes 2884802 bytes; the repair must not change that length.
        EXPECT_EQ(QFileInfo(dir.filePath(name)).size(), 2 * 1201 * 1201) << name;
        const RawTile after = readRawTile(dir.filePath(name), kSpd);
        EXPECT_EQ(countOf(after, kVoid), 0) << name;
        std::uint16_t lowest = 65535, highest = 0;
        // The range is taken from ordinary heights, leaving out voids and negative heights. A
        // filled sample outside it would mean an overshoot, or a void marker taken into the mean.
        for (std::uint16_t v : before->samples)
            if (v < 9000) {
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
        for (std::size_t i = 0; i < after.samples.size(); ++i) {
            if (before->samples[i] != kVoid)
                ASSERT_EQ(after.samples[i], before->samples[i]) << name << " sample " << i;
            else
                ASSERT_TRUE(after.samples[i] >= lowest && after.samples[i] <= highest) << name << " sample " << i;
        }
    }

    // A second run finds nothing to do and rewrites nothing.
    const TileRepairReport again = correctTiles(dir.path());
    EXPECT_EQ(again.text(), QString("no hgt files corrected."));
    for (const TileRepair &t : again.tiles)
        EXPECT_FALSE(t.written);
}

TEST(CorrectTiles, MissingNeighboursDoNotPullEdgeVoidsToSeaLevel)
{
    QTemporaryDir dir;
    // A level 1000 m tile alone: a void strip on its western edge and a wide void in the middle.
    ASSERT_TRUE(writeTile(dir.path(), 10, 20, kSpd, [](int row, int col) -> std::uint16_t {
        // The strip touches the western edge, where no neighbouring tile exists. If the missing
        // samples beyond it counted as 0 m, columns 0 to 11 would come out below 1000.
        if (col < 12 && row >= 500 && row < 520)
            return kVoid;
        if (row >= 300 && row < 700 && col >= 300 && col < 700)
            return kVoid;
        return 1000;
    }));
    const TileRepairReport report = correctTiles(dir.path());
    ASSERT_EQ(report.tiles.size(), 1u);
    // The two void areas do not overlap: 240 samples in the strip and 160000 in the block, 160240
    // together.
    EXPECT_EQ(report.tiles[0].voids, 12 * 20 + 400 * 400);
    EXPECT_EQ(report.tiles[0].corrected, report.tiles[0].voids);
    const RawTile after = readRawTile(dir.filePath("N10E020.hgt"), kSpd);
    // Every sample being 1000 shows both that the voids took exactly the level around them and
    // that nothing else was altered.
    EXPECT_EQ(countOf(after, 1000), std::int64_t(1201) * 1201);
}

TEST(CorrectTiles, UnusableFilesAreReportedAndLeftAlone)
{
    QTemporaryDir dir;
    QFile shortTile(dir.filePath("N10E010.hgt"));
    ASSERT_TRUE(shortTile.open(QIODevice::WriteOnly));
    // A valid tile name with 100 bytes instead of 2884802, so the file has to appear in the report
    // with an error.
    shortTile.write(QByteArray(100, '\x80'));
    // Closing flushes the bytes, so that correctTiles finds the full 100 on disk.
    shortTile.close();
    // Not tile names: skipped without a word.
    QFile::copy(realTileFolder() + "/N42E001.hgt", dir.filePath("copy.hgt"));
    // The name has the right shape, but latitude 95 is out of range, so it must not add an entry
    // to the report either.
    QFile::copy(realTileFolder() + "/N42E001.hgt", dir.filePath("N95E001.hgt"));

    const TileRepairReport report = correctTiles(dir.path());
    ASSERT_EQ(report.tiles.size(), 1u);
    EXPECT_FALSE(report.tiles[0].error.isEmpty());
    EXPECT_FALSE(report.tiles[0].written);
    EXPECT_TRUE(report.text().endsWith("no hgt files corrected."));
    EXPECT_TRUE(report.text().contains("N10E010.hgt not corrected"));
    EXPECT_EQ(QFileInfo(dir.filePath("N10E010.hgt")).size(), 100);
    EXPECT_EQ(readRawTile(dir.filePath("copy.hgt"), kSpd).samples,
              readRawTile(realTileFolder() + "/N42E001.hgt", kSpd).samples);
}

// High byte first, as tile files store their samples: 0x8000 becomes the bytes 80 00.
QByteArray bigEndian(const std::vector<std::uint16_t> &v)
{
    QByteArray b;
    for (std::uint16_t x : v) {
        b += char(x >> 8);
        b += char(x & 0xff);
    }
    return b;
}

// Reverses bigEndian and drops an odd last byte. The casts to uint8_t matter where char is signed:
// a low byte of 0x80 would otherwise be sign-extended and overwrite the high byte with ones.
std::vector<std::uint16_t> samplesOf(const QByteArray &b)
{
    std::vector<std::uint16_t> v;
    for (int i = 0; i + 1 < b.size(); i += 2)
        v.push_back(std::uint16_t(std::uint8_t(b[i]) << 8 | std::uint8_t(b[i + 1])));
    return v;
}

// A failed ASSERT_TRUE leaves just this helper, which must return void for that; the calling test
// goes on with the failure recorded. The file is flushed and closed when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MergeTiles, MeansTheSamplesThatCarryData)
{
    struct Case {
        std::uint16_t a, b, merged;
    };
    // The expected mean follows the shorter way round the 16-bit range, which serves signed and
    // unsigned heights alike. From 65530 to 10 is 16 steps, half of that is 8, and 65538 wraps to
    // 2. From 32760 to 32780 is 20 steps, giving 32770, where a signed mean would give 2. An odd
    // sum rounds down in either order: 101 and 200 give 150.
    const Case cases[] = {
        {0, 0, 0},
        {100, 0, 100},
        {0, 100, 100},
        {100, 200, 150},
        {101, 200, 150},
        {200, 101, 150},
        {kVoid, 120, 120},   // a void is no data
        {kVoid, 0, kVoid},   // nothing to fill it with
        {32760, 32780, 32770}, // 1/32 m heights around 1024 m
        {65530, 10, 2},        // 1/32 m heights across the 2048 m wrap
        {65531, 3, 65535},     // metres: -5 and 3 give -1
    };
    // Each case becomes one sample at the same position in both files, so a single merge covers
    // the whole table.
    std::vector<std::uint16_t> a, b, want;
    for (const Case &c : cases) {
        a.push_back(c.a);
        b.push_back(c.b);
        want.push_back(c.merged);
    }
    QTemporaryDir dir;
    writeFile(dir.filePath("A.hgt"), bigEndian(a));
    writeFile(dir.filePath("B.hgt"), bigEndian(b));
    const TileMergeResult result = mergeTiles(dir.filePath("A.hgt"), dir.filePath("B.hgt"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.outputPath, dir.filePath("A.hgt") + ".merged");
    EXPECT_EQ(result.samples, std::int64_t(a.size()));
    const std::vector<std::uint16_t> got = samplesOf(readFile(result.outputPath));
    // Checked first with ASSERT, since the loop below indexes got by the length of want.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << cases[i].a << " " << cases[i].b;
}

TEST(MergeTiles, TheFirstFileSetsTheLength)
{
    QTemporaryDir dir;
    // A: three samples and a stray byte; B: one sample. Missing samples of B count as no data.
    writeFile(dir.filePath("A.hgt"), bigEndian({10, 20, 30}) + QByteArray(1, '\x05'));
    writeFile(dir.filePath("B.hgt"), bigEndian({30}));
    TileMergeResult r = mergeTiles(dir.filePath("A.hgt"), dir.filePath("B.hgt"));
    ASSERT_TRUE(r.ok);
    // The first sample is the mean of 10 and 30; the other two have no partner in B and pass
    // through unchanged.
    EXPECT_EQ(samplesOf(readFile(r.outputPath)), (std::vector<std::uint16_t>{20, 20, 30}));
    // Three whole samples make six bytes, so the stray seventh byte of A is not carried over.
    EXPECT_EQ(readFile(r.outputPath).size(), 6);

    // The longer second file is read only as far as the first.
    r = mergeTiles(dir.filePath("B.hgt"), dir.filePath("A.hgt"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(samplesOf(readFile(r.outputPath)), (std::vector<std::uint16_t>{20}));

    const TileMergeResult missing = mergeTiles(dir.filePath("A.hgt"), dir.filePath("nothing.hgt"));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.isEmpty());
}

} // namespace
