// The program's own track files: .mvt round trips and dropped points, .trk, .src thinning.
#include "../profile/demo_region.h"
#include "../routing/networks.h"

#include "formats/byte_reader.h"
#include "formats/track_files.h"
#include "elevation/height_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A straight line of n network points 0.001 degrees apart with a profile per point.
struct LineNetwork {
    // Owns the points that the track's nodes refer to, so the track is of use just as long as this
    // network lives.
    OSM db;
    Track track;
    // Ids run on from firstId: with the default, n = 6 gives points 100 to 105, which the tests
    // use by number.
    explicit LineNetwork(int n, int64_t firstId = 100) {
        std::vector<KOO *> pts;
        std::vector<int> cross;
        std::vector<float> h;
        for (int i = 0; i < n; ++i) {
            KOO *k = db.find_or_add_node(firstId + i);
            k->lat = 47.0 + 0.001 * i;
            k->lon = 11.0 + 0.0005 * (i % 3);
            // The two ends, the same indexes that go into cross below, get state 2 and the points
            // between them 1.
            k->setState(i == 0 || i == n - 1 ? 2 : 1);
            pts.push_back(k);
            // Heights climb from 500 to 518 and start again after seven points, so neighbours
            // differ.
            h.push_back(500.0f + 3.0f * float(i % 7));
        }
        cross = {0, n - 1};
        testnet::add_way(db, pts, cross, h);
        // With crossings just at the ends, the way is a single link, and the first point's first
        // neighbour entry leads along all n points.
        track = Track::fromLinks({pts.front()->neighbours->head});
    }
};

QByteArray read_all(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Picks one value out of the written bytes at an offset counted from the start, so the layout
// tests don't lean on the track parsers.
template <class T> T field(const QByteArray &b, int at) {
    ByteReader r(b);
    r.seek(std::size_t(at));
    T v{};
    r.read(v);
    return v;
}

} // namespace

// Reads back against the same network that the track came from, since the file holds ids and not
// positions.
TEST(MvtFile, RoundTripKeepsNodesAnchorsAndProfile) {
    const Track &t = demo::long_track();
    ASSERT_GT(t.nodeCount(), 50);
    Track marked = t;
    // Sets one number that the demo track need not have, to see it survive and turn up in
    // coursePointNumbers().
    marked.nodes[size_t(t.nodeCount() / 2)].anchor = 12;
    QTemporaryDir dir;
    const QString path = dir.filePath("tour.mvt");
    QString error;
    ASSERT_TRUE(write_mvt(marked, path, &error)) << error.toStdString();
    // Two 4-byte counts, then 18 bytes a node (id 8, anchor 2, distance 4, profile index 4) and 8
    // bytes a profile point.
    EXPECT_EQ(QFileInfo(path).size(), 8 + 18 * t.nodeCount() + 8 * t.profileCount());

    MvtReadResult r;
    const Track back = read_mvt(demo::network(), path, &r);
    EXPECT_TRUE(r.complete) << r.error.toStdString();
    EXPECT_EQ(r.dropped, 0);
    ASSERT_EQ(back.nodeCount(), marked.nodeCount());
    ASSERT_EQ(back.profileCount(), marked.profileCount());
    for (int i = 0; i < back.nodeCount(); ++i) {
        // Compares pointers: the ids must lead back to the very same point objects.
        EXPECT_EQ(back.nodes[size_t(i)].point, marked.nodes[size_t(i)].point);
        EXPECT_EQ(back.nodes[size_t(i)].anchor, marked.nodes[size_t(i)].anchor);
        EXPECT_EQ(back.nodes[size_t(i)].dist, marked.nodes[size_t(i)].dist);
        EXPECT_EQ(back.nodes[size_t(i)].profileIndex, marked.nodes[size_t(i)].profileIndex);
    }
    for (int i = 0; i < back.profileCount(); ++i) {
        EXPECT_EQ(back.profile[size_t(i)].dist, marked.profile[size_t(i)].dist);
        EXPECT_EQ(back.profile[size_t(i)].height, marked.profile[size_t(i)].height);
    }
    // The file has no room for this figure, so it returns as zero.
    EXPECT_EQ(back.routingHm, 0.0f);
    EXPECT_EQ(back.coursePointNumbers(), QStringList{"12"});
}

TEST(MvtFile, LayoutIsLittleEndianWithDistanceBeforeHeight) {
    LineNetwork net(3);
    const QByteArray b = mvt_bytes(net.track);
    ASSERT_EQ(b.size(), 4 + 3 * 18 + 4 + net.track.profileCount() * 8);
    EXPECT_EQ(field<int32_t>(b, 0), 3);
    EXPECT_EQ(field<int64_t>(b, 4), 100);
    EXPECT_EQ(field<uint16_t>(b, 12), 1);
    // The second node starts 18 bytes after the first, at 22.
    EXPECT_EQ(field<int64_t>(b, 4 + 18), 101);
    const int profileAt = 4 + 3 * 18;
    EXPECT_EQ(field<int32_t>(b, profileAt), net.track.profileCount());
    // Both values are floats, so swapped fields would still parse. Only comparing each one shows
    // the order.
    EXPECT_EQ(field<float>(b, profileAt + 4), net.track.profile[0].dist);
    EXPECT_EQ(field<float>(b, profileAt + 8), net.track.profile[0].height);
}

// An empty track has no special form: its counts are written as zero with nothing after them.
TEST(MvtFile, EmptyTrackIsTwoZeroCountsAndTrkOneZeroCount) {
    Track empty;
    EXPECT_EQ(mvt_bytes(empty), QByteArray(8, '\0'));
    EXPECT_EQ(trk_bytes(empty), QByteArray(4, '\0'));
}

TEST(MvtFile, NodesMissingFromTheNetworkAreDropped) {
    LineNetwork full(6);
    const QByteArray b = mvt_bytes(full.track);
    // a second network that lacks points 102 and 104
    OSM partial;
    // The points are copied by id with their positions, but without any ways: parsing has to
    // manage with the points alone.
    for (int64_t id : {100, 101, 103, 105}) {
        KOO *k = partial.find_or_add_node(id);
        const KOO *src = full.db.find_node(id);
        k->lat = src->lat;
        k->lon = src->lon;
    }
    MvtReadResult r;
    const Track t = parse_mvt(partial, b, &r);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.dropped, 2);
    ASSERT_EQ(t.nodeCount(), 4);
    // Nodes close up after a drop: 103 was at index 3 and is now at 2.
    EXPECT_EQ(t.nodes[2].point->id(), 103);
    // The distance is the stored one, not measured again over the remaining points, so it still
    // fits the profile, which is kept whole.
    EXPECT_EQ(t.nodes[2].dist, full.track.nodes[3].dist);
    EXPECT_EQ(t.profileCount(), full.track.profileCount());

    // one point left after dropping: the track is empty
    OSM lonely;
    lonely.find_or_add_node(100)->lat = 47;
    lonely.find_node(100)->lon = 11;
    const Track none = parse_mvt(lonely, b, &r);
    EXPECT_TRUE(none.empty());
    // The profile goes with the nodes, although its bytes were sound.
    EXPECT_EQ(none.profileCount(), 0);
}

TEST(MvtFile, FreePointsAreNotFoundAgain) {
    LineNetwork net(4);
    Track t = net.track;
    t.cutAfterDistance(t.length() * 0.5); // the new end is a free point (id -1)
    const Track back = parse_mvt(net.db, mvt_bytes(t));
    // No network point has the id -1, so just the cut end is lost and the nodes before it stay.
    EXPECT_EQ(back.nodeCount(), t.nodeCount() - 1);
}

// Each case damages one place in a good file and expects an error that starts with the name of the
// field where reading stopped.
TEST(MvtFile, DamagedFilesStopAtTheFault) {
    LineNetwork net(5);
    const QByteArray good = mvt_bytes(net.track);
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *field;
    };
    QByteArray hugeCount = good;
    // Byte 3 is the top byte of the little-endian count: 5 becomes 0x7f000005, over two thousand
    // million nodes, far more than the bytes can hold.
    hugeCount[3] = char(0x7f);
    QByteArray negativeProfile = good;
    const int pc = 4 + 5 * 18;
    // The top byte 0xff sets the sign bit of the profile count.
    negativeProfile[pc + 3] = char(0xff);
    QByteArray badIndex = good;
    badIndex[4 + 14 + 3] = char(0x40); // first node's profile index becomes huge
    const Case cases[] = {
        {"empty", QByteArray(), "node count"},
        {"cut in a node", good.left(4 + 18 + 5), "node count"},
        {"cut in the profile", good.left(good.size() - 3), "profile count"},
        {"huge count", hugeCount, "node count"},
        {"negative profile count", negativeProfile, "profile count"},
        {"trailing bytes", good + QByteArray("xyz"), "end of track"},
    };
    for (const Case &c : cases) {
        MvtReadResult r;
        const Track t = parse_mvt(net.db, c.bytes, &r);
        EXPECT_FALSE(r.complete) << c.name;
        EXPECT_TRUE(r.error.startsWith(c.field)) << c.name << ": " << r.error.toStdString();
        // Whatever was read before the fault must still be usable: no node may point past the
        // profile that came with it.
        for (const TrackNode &n : t.nodes)
            EXPECT_LT(n.profileIndex, t.profileCount()) << c.name;
    }
    MvtReadResult r;
    const Track t = parse_mvt(net.db, badIndex, &r);
    // A bad index alone doesn't make the file damaged. The node stays and loses its link to the
    // profile, shown by -1.
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(t.nodes[0].profileIndex, -1);

    MvtReadResult missing;
    EXPECT_TRUE(read_mvt(net.db, "/nonexistent/x.mvt", &missing).empty());
    // Tells a file that couldn't be opened from one that was opened and found faulty.
    EXPECT_FALSE(missing.opened);
}

TEST(TrkFile, PositionsRoundTripInSinglePrecision) {
    const Track &t = demo::long_track();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.trk");
    ASSERT_TRUE(write_trk(t, path));
    ReadReport r;
    const LatLonList pts = read_trk(path, &r);
    EXPECT_TRUE(r.complete);
    ASSERT_EQ(int(pts.lat.size()), t.nodeCount());
    for (int i = 0; i < t.nodeCount(); ++i) {
        // The file stores floats, so the expected value takes the same way through float. The
        // original double would differ in the later decimals.
        EXPECT_EQ(pts.lat[size_t(i)], double(float(t.nodes[size_t(i)].point->lat)));
        EXPECT_EQ(pts.lon[size_t(i)], double(float(t.nodes[size_t(i)].point->lon)));
    }
    ReadReport cut;
    // 30 bytes hold the count, three whole points of 8 bytes and a piece of the fourth. The three
    // whole ones are not handed out either.
    const LatLonList part = parse_trk(trk_bytes(t).left(4 + 8 * 3 + 2), &cut);
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(part.lat.empty());
}

// Nine nodes thin to 9 / 10 = 0 records. The section is still there as a zero count, at byte 12,
// so the profile section begins at 16.
TEST(SrcFile, SmallTrackHasAnEmptyNodeSection) {
    LineNetwork net(9);
    const QByteArray b = src_bytes(net.track);
    EXPECT_EQ(field<int32_t>(b, 0), 1);
    EXPECT_EQ(field<int32_t>(b, 4), 12);
    EXPECT_EQ(field<int32_t>(b, 8), 16);
    EXPECT_EQ(field<int32_t>(b, 12), 0);
    EXPECT_EQ(field<int32_t>(b, 16), net.track.profileCount());
    EXPECT_EQ(b.size(), 20 + 8 * net.track.profileCount());
}

TEST(SrcFile, CountsMatchRecordsAndSectionsPointAtThem) {
    for (int n : {10, 15, 20, 57, 400}) {
        LineNetwork net(n);
        const QByteArray b = src_bytes(net.track);
        const int32_t k = field<int32_t>(b, 12);
        // One record for ten nodes, rounded down, but none if that leaves fewer than the two ends
        // need: 15 gives 0, 20 gives 2, 57 gives 5.
        const int expectedK = n / 10 >= 2 ? n / 10 : 0;
        EXPECT_EQ(k, expectedK) << n;
        // The header stores where the profile section begins: five records put it at 16 + 60 = 76.
        EXPECT_EQ(field<int32_t>(b, 8), 16 + 12 * k) << n;
        const int32_t q = field<int32_t>(b, 16 + 12 * k);
        EXPECT_EQ(b.size(), 16 + 12 * k + 4 + 8 * q) << n;
        if (k > 0) {
            // both ends are always kept
            EXPECT_FLOAT_EQ(field<float>(b, 16), float(net.track.firstPoint()->lat));
            // A record is 12 bytes, with the latitude first and the distance along the track at
            // byte 8.
            EXPECT_FLOAT_EQ(field<float>(b, 16 + 12 * (k - 1) + 8), net.track.length());
        }
    }
}

TEST(SrcFile, ProfileThinnedToFiveHundredKeepingItsEnds) {
    const Track &t = demo::long_track();
    Track big = t;
    // make a profile of well over 500 points
    Track back = t;
    back.reverse(); // starts where t ends
    // Going back and forth keeps the joins without gaps: each round returns to the start and ends
    // where t ends, so it can repeat until the profile is long enough.
    while (big.profileCount() <= 600) {
        big.append(back);
        big.append(t);
    }
    ASSERT_GT(big.profileCount(), 500);
    const QByteArray b = src_bytes(big);
    const int32_t k = field<int32_t>(b, 12);
    const int at = 16 + 12 * k;
    ASSERT_EQ(field<int32_t>(b, at), 500);
    EXPECT_EQ(field<float>(b, at + 4), big.profile.front().dist);
    // 499 is the last of the 500 points, so thinning must keep the true end.
    EXPECT_EQ(field<float>(b, at + 4 + 8 * 499), big.profile.back().dist);
    // the chosen points are in track order
    float last = -1;
    for (int i = 0; i < 500; ++i) {
        const float d = field<float>(b, at + 4 + 8 * i);
        // Equal distances are allowed; a step backwards is not.
        EXPECT_GE(d, last);
        last = d;
    }
    // exactly 500 profile points carry a rank below 500
    const std::vector<int32_t> ranks = profile_display_ranks(big);
    // The rank decides which points are kept, so this count has to agree with the 500 written
    // above.
    EXPECT_EQ(std::count_if(ranks.begin(), ranks.end(), [](int32_t r) { return r < 500; }), 500);
}

// A .trk holds positions alone, so both the distances and the heights of the .src have to be
// worked out during the conversion.
TEST(SrcFile, ConversionFromTrkUsesTheHeightData) {
    HeightServer hs;
    hs.setSource(HeightResolution::SRTM3, QString(MONTAVIO_DATA) + "/hgt");
    const Track &t = demo::long_track();
    QTemporaryDir dir;
    const QString trk = dir.filePath("ride.trk");
    ASSERT_TRUE(write_trk(t, trk));
    QString error;
    const QString out = convert_trk_to_src(hs, trk, &error);
    ASSERT_EQ(out, dir.filePath("ride.src")) << error.toStdString();
    const QByteArray b = read_all(out);
    const int32_t k = field<int32_t>(b, 12);
    // The demo track has more than 50 nodes, so the rule for fewer than two records doesn't come
    // into play.
    EXPECT_EQ(k, t.nodeCount() / 10);
    const int32_t q = field<int32_t>(b, 16 + 12 * k);
    ASSERT_GT(q, 2);
    // heights come from the Andorra tile, far above sea level
    EXPECT_GT(field<float>(b, 16 + 12 * k + 8), 900.0f);
    // The length is measured anew from rounded positions, so it is only near the track's own.
    EXPECT_NEAR(field<float>(b, 16 + 12 * (k - 1) + 8), t.length(), 0.05 * t.length());
    // an unreadable .trk writes nothing
    EXPECT_TRUE(convert_trk_to_src(hs, dir.filePath("missing.trk"), &error).isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.src")));
}
