// The climb list, the web data files and the command-line batch that writes them.
#include "../routing/networks.h"
#include "climbs/climb_analysis.h"
#include "climbs/climb_batch.h"
#include "climbs/climb_layer.h"
#include "climbs/climb_outputs.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

ClimbSettings defaults() {
    ClimbSettings s;
    set_climb_defaults(s);
    return s;
}

// Two climbs east of 11 E along 47 N: A to B (P about 14.1) and C to D (P about 27).
struct TwoClimbs {
    testnet::Picture pic{{"A--------------------B     C----------D"},
                         {{'A', 0}, {'B', 150}, {'C', 0}, {'D', 150}}};
    std::vector<ClimbResult> results;
    // The names are set by hand because the pictured roads have none. They are given only when
    // both climbs were found, so each test checks the count before it relies on them. Results
    // ascend in P, hence index 0 is A to B.
    TwoClimbs() {
        results = analyse(pic.db, 0, 4, defaults(), nullptr);
        if (results.size() == 2) {
            results[0].name = "Coll de la Botella";
            results[1].name = "Port d\u2019Envalira";
        }
    }
};

// The marker text keeps a file that cannot be opened apart from one that is empty, which the test
// of the empty climb list depends on.
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Copies the bytes instead of casting the pointer, as fields such as the float at offset 14 are
// not aligned to their size. There is no bounds check: pos plus the size of T must lie within the
// array.
template <class T> T at(const QByteArray &b, qsizetype pos) {
    T v;
    std::memcpy(&v, b.constData() + pos, sizeof v);
    return v;
}

} // namespace

// The list runs against the result order: results ascend in P, so the last result is the first
// line.
TEST(ClimbList, OneLinePerClimbBestFirst) {
    TwoClimbs c;
    ASSERT_EQ(c.results.size(), 2u);
    const QByteArray text = climb_list_text(c.results, 5);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest
    // The slope is 150 m over 0.83 km, 18 %. The ids count the pictured characters without the
    // gap: A to B takes 22 of them and the ids 1 to 22, C to D takes 12 and the ids 23 to 34.
    EXPECT_EQ(
        lines[0].toStdString(),
        " 27.0 P\t 18.0 % \t 0.83 km\t  150.0 m\t    0.0 m\t  150.0 m\t    0.0 m\t    0.0 serpentine/km\t"
        "Port d\u2019Envalira\t Start-id:           23\t End-id:          34 ");
    EXPECT_TRUE(lines[1].startsWith(" 14.1 P\t  9.4 % \t 1.59 km\t"));
    EXPECT_TRUE(lines[1].endsWith("\tColl de la Botella\t Start-id:            1\t End-id:          22 "));
    // Only climbs above the minimum; the file is written even when nothing is left.
    EXPECT_EQ(climb_list_text(c.results, 14.2).count('\n'), 1);
    QTemporaryDir dir;
    ASSERT_TRUE(writeClimbList(c.results, 100, dir.path(), "empty"));
    // An empty array means that the file exists with no content, as a missing one would give the
    // marker text.
    EXPECT_EQ(read(dir.filePath("emptyclimblist.txt")), QByteArray());
}

TEST(WebData, FilesFollowTheLayout) {
    TwoClimbs c;
    ASSERT_EQ(c.results.size(), 2u);
    const WebData w = web_data(c.results, 5, ClimbBox{});
    // "-BinaryList.src": count, then 18 bytes per climb, in result order.
    ASSERT_EQ(w.binaryList.size(), 4 + 2 * 18);
    EXPECT_EQ(at<int32_t>(w.binaryList, 0), 2);
    const ClimbEntry first = climb_entry(c.results[0]);
    // A record is five 16-bit fields and two floats, 10 + 8 = 18 bytes, so the first spans offsets
    // 4 to 21. The length is stored in whole metres with the fraction cut off, and the 1500 after
    // it is 150 m in tenths of a metre.
    EXPECT_EQ(at<int16_t>(w.binaryList, 4), int16_t(c.results[0].length * 1000));
    EXPECT_EQ(at<int16_t>(w.binaryList, 6), 1500);
    EXPECT_EQ(at<int16_t>(w.binaryList, 8), 0);
    EXPECT_EQ(at<int16_t>(w.binaryList, 10), 0);
    EXPECT_EQ(at<int16_t>(w.binaryList, 12), 0);
    EXPECT_FLOAT_EQ(at<float>(w.binaryList, 14), float(first.midLon));
    EXPECT_FLOAT_EQ(at<float>(w.binaryList, 18), float(first.midLat));
    // "-KOO_Heights.dat": count, index of (path, profile) offsets, blocks.
    const int32_t n = at<int32_t>(w.heights, 0);
    ASSERT_EQ(n, 2);
    // Follows the offset at which the next block must start. With two climbs the count and the
    // index take 4 + 8 * 2 = 20 bytes, so the first path begins at byte 20. Each block then adds 4
    // bytes for its own count and 8 for each point, a pair of floats.
    qsizetype expected = 4 + 8 * n;
    for (int k = 0; k < n; ++k) {
        const ClimbEntry e = climb_entry(c.results[size_t(k)]);
        EXPECT_EQ(at<int32_t>(w.heights, 4 + 8 * k), expected);
        EXPECT_EQ(at<int32_t>(w.heights, expected), e.pathCount());
        EXPECT_FLOAT_EQ(at<float>(w.heights, expected + 4), float(e.pathLat[0]));
        EXPECT_FLOAT_EQ(at<float>(w.heights, expected + 8), float(e.pathLon[0]));
        expected += 4 + 8 * e.pathCount();
        EXPECT_EQ(at<int32_t>(w.heights, 8 + 8 * k), expected);
        EXPECT_EQ(at<int32_t>(w.heights, expected), e.profileCount());
        // Skips the block's count and all points but the last, which would reach in front of the
        // block if the profile were empty.
        const qsizetype last = expected + 4 + 8 * (e.profileCount() - 1);
        EXPECT_FLOAT_EQ(at<float>(w.heights, last), float(e.profileDist.back()));
        EXPECT_FLOAT_EQ(at<float>(w.heights, last + 4), float(e.profileHeight.back()));
        expected += 4 + 8 * e.profileCount();
    }
    // The blocks must fill the file exactly, with no gap between them and nothing after the last.
    EXPECT_EQ(w.heights.size(), expected);
    EXPECT_EQ(w.names, QByteArray("Coll de la Botella\nPort d\u2019Envalira\n"));

    // Only midpoints strictly inside the box: A-B lies west of 11.013 E, C-D east of it.
    const WebData east = web_data(c.results, 5, ClimbBox{46, 48, 11.013, 12});
    EXPECT_EQ(at<int32_t>(east.binaryList, 0), 1);
    EXPECT_EQ(east.names, QByteArray("Port d\u2019Envalira\n"));
    // With no climb above the minimum the data is still made, holding a count of 0.
    EXPECT_EQ(at<int32_t>(web_data(c.results, 100, ClimbBox{}).heights, 0), 0);
}

// Fractions are cut towards zero, so 1234.9 becomes 1234 and -7.9 becomes -7. Values outside the
// range stop at its ends, because converting them directly would be undefined in C++. NaN has no
// nearest end and is stored as 0.
TEST(WebData, SixteenBitFieldsSaturate) {
    struct Case {
        double v;
        int16_t stored;
    };
    for (const Case &c : {Case{1234.9, 1234}, Case{-7.9, -7}, Case{32767.4, 32767}, Case{45000, 32767},
                          Case{-1e9, -32768}, Case{std::nan(""), 0}})
        EXPECT_EQ(to_int16_field(c.v), c.stored) << c.v;
}

TEST(ClimbBatch, ThreeRunsWriteTheirFilesNamedAfterTheFolder) {
    OSM db;
    ASSERT_TRUE(load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete);
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("9-258-191"); // made by the batch
    // The limits are given as lowest and highest latitude, then lowest and highest longitude.
    const ClimbBox box{42.4, 42.7, 1.4, 1.8};
    const ClimbBatchReport report = run_climb_batch(db, &heights, defaults(), 0, dir, box);
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join("\n").toStdString();
    EXPECT_GT(report.climbs, 0);
    // The runs are numbered 3 to 5, and the number joins the folder name. The list and layer
    // suffixes follow it without a hyphen, as in "9-258-191-3climblist.txt".
    for (int j = 3; j <= 5; ++j) {
        const QString name = QString("9-258-191-%1").arg(j);
        for (const char *suffix :
             {"-KOO_Heights.dat", "-BinaryList.src", "-names.txt", "climblist.txt", ".mvc"})
            EXPECT_TRUE(QFile::exists(QDir(dir).filePath(name + suffix))) << (name + suffix).toStdString();
    }
    // The wider window finds at least as much climbing.
    const QByteArray three = read(QDir(dir).filePath("9-258-191-3-BinaryList.src"));
    const QByteArray five = read(QDir(dir).filePath("9-258-191-5-BinaryList.src"));
    EXPECT_LE(at<int32_t>(three, 0), at<int32_t>(five, 0));
    // The project name is the last folder of the path plus a hyphen and the run number. Both kinds
    // of separator are understood, and one at the end does not lead to an empty name.
    EXPECT_EQ(batch_project_name("C:\\climb-data\\9-1-2\\", 4), "9-1-2-4");
    EXPECT_EQ(batch_project_name("/data/climb-data/9-1-2/", 3), "9-1-2-3");
}
