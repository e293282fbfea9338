/*
 * Checks how a TerrainConfig is turned into bytes, written to and read from a file, and how its
 * values are shown as decimal text. terrain_config_bytes supplies both the valid and the damaged
 * input for the reading tests, and sample() supplies the values that a refused read has to leave
 * in place. Values are compared exactly, without a tolerance, because a configuration has to come
 * back without rounding.
 */
#include "terrain/terrain_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Fractions such as 0.1 - 1.0 / 3.0 have no exact binary form, so a round trip through a float or
// too few digits would show.
TerrainConfig sample() {
    TerrainConfig c;
    for (int i = 0; i < kTerrainFieldCount; ++i)
        c.values[size_t(i)] = 0.1 * i - 1.0 / 3.0;
    c.values[kTerrainLat] = 42.5;
    c.values[kTerrainTemperatureGradient] = -0.65;
    return c;
}

TEST(TerrainConfig, SeventeenLittleEndianDoublesInFieldOrder) {
    TerrainConfig c{};
    c.values[kTerrainLat] = 1.0;                  // 3FF0000000000000
    c.values[kTerrainTemperatureGradient] = -2.0; // C000000000000000
    const QByteArray b = terrain_config_bytes(c);
    // 17 values of 8 bytes each.
    ASSERT_EQ(b.size(), 136);
    EXPECT_EQ(b.left(8), QByteArray::fromHex("000000000000f03f"));
    EXPECT_EQ(b.right(8), QByteArray::fromHex("00000000000000c0"));
}

TEST(TerrainConfig, FileRoundTripAndRefusedFilesChangeNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("view.cfg");
    QString error;
    ASSERT_TRUE(write_terrain_config(path, sample(), &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), 136);
    TerrainConfig back{};
    ASSERT_TRUE(read_terrain_config(path, back));
    EXPECT_EQ(back.values, sample().values);

    struct Bad {
        const char *name;
        QByteArray bytes;
    };
    const Bad bad[] = {{"empty", {}},
                       {"one short", terrain_config_bytes(sample()).left(135)},
                       {"huge", QByteArray(int(kTerrainConfigMaxBytes) + 1, '\1')}};
    for (const Bad &b : bad) {
        QFile f(dir.filePath(b.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b.bytes);
        f.close();
        // Refilled for each file, so a read that fails after overwriting some values would show.
        TerrainConfig kept = sample();
        EXPECT_FALSE(read_terrain_config(f.fileName(), kept, &error)) << b.name;
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(kept.values, sample().values) << b.name;
    }
    TerrainConfig kept = sample();
    EXPECT_FALSE(read_terrain_config(dir.filePath("missing.cfg"), kept));
}

TEST(TerrainConfig, LongerFilesGiveTheirFirstValuesAndNonFiniteValuesReadAsZero) {
    TerrainConfig c = sample();
    c.values[kTerrainZoom] = std::numeric_limits<double>::quiet_NaN();
    c.values[kTerrainFogDistance] = -std::numeric_limits<double>::infinity();
    const QByteArray bytes = terrain_config_bytes(c) + QByteArray("trailing");
    // Starts at zero like the two replaced values, so the latitude check below is what shows that
    // the bytes were read.
    TerrainConfig back{};
    ASSERT_TRUE(parse_terrain_config(bytes.constData(), size_t(bytes.size()), back));
    EXPECT_EQ(back.values[kTerrainZoom], 0.0);
    EXPECT_EQ(back.values[kTerrainFogDistance], 0.0);
    EXPECT_EQ(back.values[kTerrainLat], 42.5);
}

TEST(TerrainConfig, ShortestDecimalReadsBackExactly) {
    for (double v : {0.1, 42.50817, -0.65, 1e-7, 2.0, 1.0 / 3.0, 6371000.0}) {
        const QString t = shortest_decimal(v);
        EXPECT_EQ(t.toDouble(), v) << t.toStdString();
    }
    EXPECT_EQ(shortest_decimal(2.0), "2");
    EXPECT_EQ(shortest_decimal(0.1), "0.1");
}

TEST(TerrainConfig, EveryCorpusFileParsesWithoutFault) {
    const QDir corpus(QStringLiteral(MONTAVIO_TEST_DATA "/terrain_cfg_corpus"));
    const QStringList files = corpus.entryList(QDir::Files);
    // An empty folder would let the loop pass without checking a single file.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        TerrainConfig c = sample();
        // The result is ignored because both outcomes are allowed: a refused file leaves the
        // finite sample values, an accepted one has its non-finite values replaced by 0.
        read_terrain_config(corpus.filePath(name), c);
        for (double v : c.values)
            EXPECT_TRUE(std::isfinite(v)) << name.toStdString();
    }
}

} // namespace
