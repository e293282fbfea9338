// The climb layer: building, the .mvc file (round trip, truncation, corpus) and relative P.
#include "../routing/networks.h"
#include "climbs/climb_analysis.h"
#include "climbs/climb_layer.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The figures agree with one another: 132 m up less 2 m down is the 130 m between 900 and 1030,
// and 132 m over 1.2 km is 11 %. The three profile points and two path points enter the byte
// counts worked out below.
ClimbEntry sample_entry(const std::string &name, float P, double lat, double lon) {
    ClimbEntry e;
    e.profileDist = {0, 0.5, 1.2};
    e.profileHeight = {900, 960, 1030};
    e.pathLat = {lat, lat + 0.004};
    e.pathLon = {lon, lon + 0.01};
    e.name = name;
    e.P = P;
    e.lengthKm = 1.2f;
    e.bottomHeight = 900;
    e.topHeight = 1030;
    e.descent = 2;
    e.ascent = 132;
    e.gradient = 11;
    e.bendsPerKm = 0.25f;
    e.relativeP = 0.5f;
    e.midLat = lat + 0.002;
    e.midLon = lon + 0.005;
    return e;
}

// The size goes along with the pointer, since the binary data holds zero bytes and cannot be read
// as a terminated string.
Climblayer parse(const QByteArray &b, bool *complete = nullptr) {
    return parse_layer(b.constData(), std::size_t(b.size()), complete);
}

} // namespace

TEST(ClimbLayerFile, RoundTripKeepsEveryFieldAndNonAsciiNames) {
    Climblayer layer;
    layer.entries = {sample_entry("Coll d\u2019Ordino (Sant Juli\u00e0 de L\u00f2ria)", 14.5f, 42.5, 1.5),
                     sample_entry("", 30, 42.6, 1.6), sample_entry("none", 50, 42.7, 1.7)};
    // With its path cleared and its name empty, the middle entry covers both zero counts in the
    // middle of a file, where a misread length would shift the entry behind it.
    layer.entries[1].pathLat.clear();
    layer.entries[1].pathLon.clear();
    const QByteArray bytes = layer_bytes(layer);
    // count; per entry 60 bytes of figures, 16 per profile point, 16 per path point, the name
    // length and the name's bytes
    const qsizetype name0 = qsizetype(layer.entries[0].name.size());
    // Without the first name this is 408 bytes: 4 for the count, 3 * 112 = 336 for figures,
    // profiles and name lengths, 64 for the two paths that are left, and a last 4 for the letters
    // of "none". The first name is counted in UTF-8 bytes, not in characters.
    EXPECT_EQ(bytes.size(), 4 + 3 * (60 + 3 * 16 + 4) + 2 * 2 * 16 + name0 + 4);
    bool complete = false;
    const Climblayer back = parse(bytes, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(back.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(back.entries[i], layer.entries[i]) << i;

    QTemporaryDir dir;
    ASSERT_TRUE(writeLayer(&layer, dir.path() + "/", "andorra"));
    bool whole = false;
    const auto read = readLayer(dir.filePath("andorra.mvc"), &whole);
    ASSERT_TRUE(read);
    EXPECT_TRUE(whole);
    EXPECT_EQ(read->entries, layer.entries);
    // A folder without a trailing separator gets one.
    ASSERT_TRUE(writeLayer(&layer, dir.path(), "b"));
    EXPECT_TRUE(QFile::exists(dir.filePath("b.mvc")));
    // Nothing is written for a null layer; a missing file reads as null.
    EXPECT_TRUE(writeLayer(nullptr, dir.path(), "c"));
    EXPECT_FALSE(QFile::exists(dir.filePath("c.mvc")));
    // A null layer counts as written successfully although no file appears, so a caller has to
    // expect null when reading it back.
    EXPECT_EQ(readLayer(dir.filePath("c.mvc")), nullptr);
}

// Cuts the file at each possible length. An entry counts only once its last byte is there, and the
// flag is true only for the uncut file.
TEST(ClimbLayerFile, TruncatedFileKeepsItsCompleteEntries) {
    Climblayer layer;
    layer.entries = {sample_entry("Port d'Envalira", 20, 42.54, 1.72),
                     sample_entry("Arcal\u00eds", 60, 42.62, 1.48)};
    const QByteArray bytes = layer_bytes(layer);
    // The count has a fixed width, so the size of a layer with the first entry alone is also the
    // offset at which that entry ends in the longer file. Here that is 4 + 60 + 48 + 32 + 4 + 15 =
    // 163: cuts from 0 to 162 keep nothing, and from 163 up to one byte short of the end they keep
    // one entry.
    const qsizetype firstEnd = layer_bytes(Climblayer{{layer.entries[0]}}).size();
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        bool complete = true;
        const Climblayer part = parse(bytes.left(cut), &complete);
        const size_t expected = cut == bytes.size() ? 2u : cut >= firstEnd ? 1u : 0u;
        ASSERT_EQ(part.entries.size(), expected) << cut;
        EXPECT_EQ(complete, cut == bytes.size()) << cut;
        if (expected) {
            EXPECT_EQ(part.entries[0], layer.entries[0]);
        }
    }
}

// Small files written by make_corpus.py beside them, independently of the writer.
TEST(ClimbLayerFile, CorpusFiles) {
    struct Case {
        const char *file;
        size_t entries;
        bool complete;
        const char *lastName;
    };
    // A kept entry does not make a file complete: bytes left over after the last counted entry
    // clear the flag as well, as does a count larger than the entries that follow. A null last
    // name goes with the files from which no entry is expected.
    const Case cases[] = {
        {"empty_layer.mvc", 0, true, nullptr},
        {"one_climb_ascii_name.mvc", 1, true, "Col"},
        {"two_climbs_utf8_name.mvc", 2, true, "Coll d\u2019Ordino \u2013 Pe\u00f1a"},
        {"no_name.mvc", 1, true, ""},
        {"truncated_in_second_path.mvc", 1, false, "Col"},
        {"count_2e9_one_entry.mvc", 1, false, "Col"},
        {"negative_count.mvc", 0, false, nullptr},
        {"negative_profile_count.mvc", 0, false, nullptr},
        {"path_count_2e9.mvc", 0, false, nullptr},
        {"name_length_beyond_file.mvc", 1, false, "Col"},
        {"three_bytes.mvc", 0, false, nullptr},
        {"one_climb_and_trailing_bytes.mvc", 1, false, "Col"},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected value, so a reader that leaves the flag untouched
        // fails.
        bool complete = !c.complete;
        const auto layer = readLayer(QStringLiteral(MONTAVIO_TEST_DATA "/mvc_corpus/") + c.file, &complete);
        ASSERT_TRUE(layer) << c.file;
        EXPECT_EQ(layer->entries.size(), c.entries) << c.file;
        EXPECT_EQ(complete, c.complete) << c.file;
        if (c.lastName && !layer->entries.empty()) {
            EXPECT_EQ(layer->entries.back().name, c.lastName) << c.file;
        }
    }
    const auto two = readLayer(QStringLiteral(MONTAVIO_TEST_DATA "/mvc_corpus/two_climbs_utf8_name.mvc"));
    ASSERT_TRUE(two && two->entries.size() == 2);
    const ClimbEntry &e = two->entries[1];
    EXPECT_EQ(e.profileDist, (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(e.profileHeight, (std::vector<double>{1300, 1500, 1700}));
    EXPECT_EQ(e.pathLat, (std::vector<double>{42.55, 42.56}));
    EXPECT_EQ(e.pathLon, (std::vector<double>{1.53, 1.57}));
    EXPECT_FLOAT_EQ(e.P, 40);
    EXPECT_DOUBLE_EQ(e.midLat, 42.5);
}

// What CI runs of the fuzz target: the reader over every corpus file; whatever was read
// completely writes back byte for byte.
TEST(ClimbLayerFile, ReaderOverTheCorpus) {
    const QDir corpus(QStringLiteral(MONTAVIO_TEST_DATA "/mvc_corpus"));
    const QStringList files = corpus.entryList({QStringLiteral("*.mvc")}, QDir::Files);
    // A missing folder gives an empty list, and the loop below would then pass without having read
    // anything.
    ASSERT_GE(files.size(), 10);
    for (const QString &f : files) {
        QFile file(corpus.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        bool complete = false;
        const Climblayer layer = parse(bytes, &complete);
        // A file that was not read completely has lost bytes, so it cannot be written back the
        // same; for those the test only requires that the reader returns.
        if (complete) {
            EXPECT_EQ(layer_bytes(layer), bytes) << f.toStdString();
        }
    }
}

// Both roads rise 150 m, so the shorter one from C to D has the higher P, since P is the squared
// ascent over the length. The results come in ascending P, which makes A to B the first entry and
// C to D the second.
TEST(ClimbLayer, BuildKeepsResultOrderAboveTheMinimumAndRelatesP) {
    testnet::Picture pic({"A--------------------B     C----------D"},
                         {{'A', 0}, {'B', 150}, {'C', 0}, {'D', 150}});
    ClimbSettings s;
    set_climb_defaults(s);
    const auto results = analyse(pic.db, 0, 4, s, nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_LT(results[0].P, results[1].P);
    const auto layer = buildLayer(results, 0);
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->entries.size(), 2u);
    const ClimbEntry &low = layer->entries[0], &high = layer->entries[1];
    EXPECT_FLOAT_EQ(low.P, results[0].P);
    // The better climb is measured against itself, at distance 0, because the weaker neighbour
    // cannot exceed it.
    EXPECT_FLOAT_EQ(high.relativeP, 1);
    // The two midpoints lie about 1.3 km apart.
    const double d = great_circle_km(low.midLat, low.midLon, high.midLat, high.midLon);
    // The neighbour's P fades with e^(-d/30), d in km. With P about 14.1 and 27 and a distance of
    // 1.3 km, the weaker climb gets 14.1 / (27 * 0.958), about 0.55.
    EXPECT_NEAR(low.relativeP, low.P / (high.P * std::exp(-d / 30)), 1e-5);
    // Metres per kilometre divided by 10 give percent: 150 m over 1.59 km is 9.4 %.
    EXPECT_NEAR(low.gradient, low.ascent / low.lengthKm / 10, 1e-4);
    EXPECT_EQ(low.pathCount(), results[0].track.nodeCount());
    EXPECT_EQ(low.profileCount(), results[0].track.profileCount());
    // The midpoint lies on the track, half way.
    EXPECT_NEAR(low.midLat, 47.0, 1e-9);
    // The mean of the two end longitudes is the half-way point only because the road runs straight
    // along one parallel.
    EXPECT_NEAR(low.midLon, (pic.at['A']->lon + pic.at['B']->lon) / 2, 1e-6);

    // The minimum is inclusive: a climb whose P equals it stays, the weaker one goes. When no
    // climb is left the result is null rather than an empty layer, so the layer must be tested
    // before it is used.
    EXPECT_EQ(buildLayer(results, results[1].P)->entries.size(), 1u);
    EXPECT_EQ(buildLayer(results, 1000), nullptr);
    EXPECT_EQ(buildLayer({}, 0), nullptr);
}

TEST(ClimbLayer, DemoLayerRoundTripsWithItsNames) {
    OSM db;
    ASSERT_TRUE(load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete);
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
    ClimbSettings s;
    set_climb_defaults(s);
    const auto layer = buildLayer(analyse(db, 0, 4, s, &heights), s.minDifficulty);
    ASSERT_TRUE(layer);
    bool nonAscii = false;
    // Every byte of a non-ASCII character in UTF-8 has its top bit set. Finding one shows that the
    // demo names really exercise the encoding in the round trip below.
    for (const ClimbEntry &e : layer->entries)
        for (char ch : e.name)
            nonAscii = nonAscii || (static_cast<unsigned char>(ch) & 0x80);
    EXPECT_TRUE(nonAscii);
    const QByteArray bytes = layer_bytes(*layer);
    bool complete = false;
    // Entries are compared without tolerance, so the coordinates and figures must come back bit
    // for bit.
    EXPECT_EQ(parse(bytes, &complete).entries, layer->entries);
    EXPECT_TRUE(complete);
}
