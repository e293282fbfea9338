#include "routing/strong_calc.h"

#include "network/mvo_file.h"
#include "network/osm.h"

#include "networks.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using testnet::Picture;

std::vector<int64_t> ids(const Track &t) {
    std::vector<int64_t> v;
    for (const TrackNode &n : t.nodes)
        v.push_back(n.point ? n.point->id() : -1);
    return v;
}

// Every link pair a route uses, at most once.
bool uses_a_link_twice(const Track &t) {
    std::set<const Neighbour *> pairs;
    for (Neighbour *l : t.links()) {
        if (!l)
            continue;
        const Neighbour *f = l->backward ? l->reverse : l;
        if (!pairs.insert(f).second)
            return true;
    }
    return false;
}

struct Demo {
    OSM db;
    bool loaded = false;
    KOO *a = nullptr, *b = nullptr; // near Arinsal and in Andorra la Vella, 8 km apart, with loops between
    Demo() {
        loaded = load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete;
        if (!loaded)
            return;
        float km = 1e10f;
        a = db.nearest_crossroad(42.57013, 1.48727, 0, 4, km);
        km = 1e10f;
        b = db.nearest_crossroad(42.50612, 1.53173, 0, 4, km);
    }
};

Demo &demo() {
    static Demo d;
    return d;
}

StrongRequest request(OSM &db, KOO *start, KOO *end, STRONGsettings::Mode mode, int typeMax = 4) {
    StrongRequest r;
    r.network = &db;
    r.start = start;
    r.end = end;
    r.typeMax = int8_t(typeMax);
    r.typeMin = 0;
    r.settings = STRONGsettings::defaults(mode);
    r.ascentAmounts = mode != STRONGsettings::C;
    return r;
}

} // namespace

TEST(StrongSettings, DefaultsRecordAndExtent) {
    struct Row {
        STRONGsettings::Mode mode;
        double radiusFactor, radiusAbsolut;
        uint32_t step, maxTotal;
        double maxhmperkm;
        bool noRestrictions;
    };
    const Row rows[] = {{STRONGsettings::M, 1.5, 5.0, 40, 1500, 35.0, true},
                        {STRONGsettings::S, 3.0, 200.0, 15, 10000, 35.0, true},
                        {STRONGsettings::C, 1.5, 5.0, 2, 200, 15.0, false}};
    for (const Row &r : rows) {
        const STRONGsettings s = STRONGsettings::defaults(r.mode);
        EXPECT_EQ(s.radiusFactor, r.radiusFactor);
        EXPECT_EQ(s.radiusAbsolut, r.radiusAbsolut);
        EXPECT_EQ(s.step, r.step);
        EXPECT_EQ(s.maxTotal, r.maxTotal);
        EXPECT_EQ(s.maxhmperkm, r.maxhmperkm);
        EXPECT_EQ(s.dhmin, 200);
        EXPECT_FLOAT_EQ(s.downtoupmax, 0.1f);
        EXPECT_FLOAT_EQ(s.minP, 5.0f);
        EXPECT_EQ(s.noRestrictions, r.noRestrictions);
        uint8_t bytes[48];
        s.toBytes(bytes);
        const STRONGsettings back = STRONGsettings::fromBytes(bytes);
        EXPECT_EQ(back.radiusFactor, s.radiusFactor);
        EXPECT_EQ(back.radiusAbsolut, s.radiusAbsolut);
        EXPECT_EQ(back.step, s.step);
        EXPECT_EQ(back.maxTotal, s.maxTotal);
        EXPECT_EQ(back.maxhmperkm, s.maxhmperkm);
        EXPECT_EQ(back.dhmin, s.dhmin);
        EXPECT_EQ(back.downtoupmax, s.downtoupmax);
        EXPECT_EQ(back.minP, s.minP);
        EXPECT_EQ(back.noRestrictions, s.noRestrictions);
        // fields at their stored offsets, little-endian
        EXPECT_EQ(bytes[16] | bytes[17] << 8, int(r.step & 0xffff));
        EXPECT_EQ(bytes[44], r.noRestrictions ? 1 : 0);
    }
    // m-mode between points 10 km apart: radius 20 km, 700 Hm, 18 steps of 40 Hm
    StrongExtent e = strong_extent(STRONGsettings::defaults(STRONGsettings::M), true, true, 10.0);
    EXPECT_DOUBLE_EQ(e.radius, 20.0);
    EXPECT_EQ(e.maximum, 700u);
    EXPECT_EQ(e.stepCount, 18);
    // open end in s-mode: radius 200 km, 7000 Hm, 467 steps
    e = strong_extent(STRONGsettings::defaults(STRONGsettings::S), true, false, 0);
    EXPECT_DOUBLE_EQ(e.radius, 200.0);
    EXPECT_EQ(e.maximum, 7000u);
    EXPECT_EQ(e.stepCount, 467);
    // neither end (batch layers): the whole network, up to the stored maximum
    e = strong_extent(STRONGsettings::defaults(STRONGsettings::S), false, false, 0);
    EXPECT_EQ(e.maximum, 10000u);
    EXPECT_EQ(e.stepCount, 667);
    // a step of 0 from the dialog does not divide by zero
    STRONGsettings zero = STRONGsettings::defaults(STRONGsettings::M);
    zero.step = 0;
    EXPECT_EQ(strong_extent(zero, true, true, 10.0).stepCount, 701);
    EXPECT_EQ(strong_kind(STRONGsettings::defaults(STRONGsettings::M), true), 0);
    EXPECT_EQ(strong_kind(STRONGsettings::defaults(STRONGsettings::C), false), 3);
}

// m-mode on the demo region: every result reaches its step's amount, ends at the end and
// uses no link twice; m-mode picks the steepest; a file round trip gives the same results.
TEST(StrongCalc, DemoRegionResultsAndFile) {
    Demo &d = demo();
    if (!d.loaded)
        GTEST_SKIP() << "no demo database";
    ASSERT_TRUE(d.a && d.b);
    StrongResults out;
    StrongCalculation calc(request(d.db, d.a, d.b, STRONGsettings::M), out);
    const double km = great_circle_km(d.a->lat, d.a->lon, d.b->lat, d.b->lon);
    EXPECT_DOUBLE_EQ(calc.radius(), km * 1.5 + 5.0);
    std::vector<int> progress;
    ASSERT_EQ(calc.run([&](int i) { progress.push_back(i); }), 1) << calc.error().toStdString();
    ASSERT_EQ(out.count(), calc.stepCount());
    ASSERT_EQ(int(progress.size()), out.count());
    for (int i = 0; i < out.count(); ++i)
        EXPECT_EQ(progress[size_t(i)], i);
    int present = 0;
    for (int i = 0; i < out.count(); ++i) {
        const auto &t = out.results[size_t(i)];
        if (!t)
            continue;
        ++present;
        SCOPED_TRACE(i);
        EXPECT_EQ(t->firstPoint(), d.a);
        EXPECT_EQ(t->lastPoint(), d.b);
        // the counted measure (the links' ascent) lies in the step's band
        EXPECT_GE(t->routingHm, float(i * 40) - 1e-3f);
        EXPECT_LT(t->routingHm, float((i + 1) * 40) + 1e-3f);
        EXPECT_FALSE(uses_a_link_twice(*t));
        EXPECT_GE(t->length(), km);
    }
    EXPECT_GE(present, 10);
    const int32_t best = strong_steepest_result(out);
    ASSERT_GE(best, 0);
    const double bestRatio = out.results[size_t(best)]->totalAscent() / out.results[size_t(best)]->length();
    for (const auto &t : out.results)
        if (t) {
            EXPECT_LE(t->totalAscent() / t->length(), bestRatio);
        }

    // .sca round trip
    QTemporaryDir dir;
    const QString path = dir.filePath("calc.sca");
    QString error;
    ASSERT_TRUE(write_strong_file(path, out, &error)) << error.toStdString();
    StrongResults back;
    ASSERT_TRUE(read_strong_file(path, d.db, back, &error)) << error.toStdString();
    ASSERT_EQ(back.count(), out.count());
    for (int i = 0; i < out.count(); ++i) {
        ASSERT_EQ(back.results[size_t(i)].has_value(), out.results[size_t(i)].has_value()) << i;
        if (out.results[size_t(i)]) {
            EXPECT_EQ(ids(*back.results[size_t(i)]), ids(*out.results[size_t(i)])) << i;
        }
    }
    // the reloaded trees trace the same route to any crossroad of a step
    int compared = 0;
    for (KOO *k : out.trees.crossroads) {
        const auto r1 = out.trees.route(out.trees.labelOf(k, 3)), r2 = back.trees.route(back.trees.labelOf(k, 3));
        ASSERT_EQ(r1.has_value(), r2.has_value());
        if (r1 && ++compared) {
            EXPECT_EQ(ids(*r1), ids(*r2));
        }
    }
    EXPECT_GT(compared, 10);
}

// Esc after step k: results 0..k stand as in a full run, the later ones are absent.
TEST(StrongCalc, StopAfterAStepKeepsTheEarlierResults) {
    Demo &d = demo();
    if (!d.loaded)
        GTEST_SKIP() << "no demo database";
    StrongResults full, part;
    StrongCalculation(request(d.db, d.a, d.b, STRONGsettings::M), full).run();
    std::atomic<bool> stop{false};
    StrongCalculation calc(request(d.db, d.a, d.b, STRONGsettings::M), part);
    int last = -1;
    calc.run(
        [&](int i) {
            last = i;
            if (i == 5)
                stop = true;
        },
        &stop);
    EXPECT_EQ(last, 5);
    ASSERT_EQ(part.count(), full.count());
    for (int i = 0; i < part.count(); ++i) {
        SCOPED_TRACE(i);
        if (i > 5) {
            EXPECT_FALSE(part.results[size_t(i)]);
            continue;
        }
        ASSERT_EQ(part.results[size_t(i)].has_value(), full.results[size_t(i)].has_value());
        if (full.results[size_t(i)]) {
            EXPECT_EQ(ids(*part.results[size_t(i)]), ids(*full.results[size_t(i)]));
        }
    }
}

// Open end in s-mode and the points kinds: each result reaches its own step's amount.
TEST(StrongCalc, OpenEndAndPointKindsOnTheDemoRegion) {
    Demo &d = demo();
    if (!d.loaded)
        GTEST_SKIP() << "no demo database";
    {
        StrongRequest r = request(d.db, d.a, nullptr, STRONGsettings::S);
        r.settings.maxTotal = 1500; // enough to see many steps, quick enough for a test
        StrongResults out;
        StrongCalculation calc(r, out);
        ASSERT_EQ(calc.run(), 1);
        EXPECT_FALSE(out.results[0]); // step 0's shortest route is the start itself
        int present = 0;
        for (int i = 0; i < out.count(); ++i)
            if (const auto &t = out.results[size_t(i)]) {
                ++present;
                EXPECT_EQ(t->firstPoint(), d.a);
                EXPECT_GE(t->routingHm, float(i * 15) - 1e-3f);
                EXPECT_LT(t->routingHm, float((i + 1) * 15) + 1e-3f);
                EXPECT_FALSE(uses_a_link_twice(*t)) << i;
            }
        EXPECT_GT(present, out.count() / 2);
    }
    for (bool restrictions : {false, true}) {
        SCOPED_TRACE(restrictions);
        StrongRequest r = request(d.db, d.a, d.b, STRONGsettings::C);
        r.settings.noRestrictions = !restrictions;
        StrongResults out;
        StrongCalculation calc(r, out);
        EXPECT_EQ(calc.kind(), restrictions ? 3 : 2);
        EXPECT_EQ(calc.run(), 1);
        for (int i = 0; i < out.count(); ++i)
            if (const auto &t = out.results[size_t(i)]) {
                EXPECT_EQ(t->lastPoint(), d.b);
                EXPECT_FALSE(uses_a_link_twice(*t)) << i;
            }
    }
}

namespace {
// A hill reached from A over B: C lies on a spur that climbs 100 m and ends there.
//   A-B-D
//     |
//     C
const std::vector<std::string> kSpur = {
    "A--B--D",
    "   |   ",
    "   |   ",
    "   C   ",
};
} // namespace

// A route that would need a link twice (out and back on a spur) is never produced.
TEST(StrongCalc, NoRouteUsesALinkTwice) {
    Picture p(kSpur, {{'A', 0}, {'B', 0}, {'D', 0}, {'C', 100}});
    StrongRequest r = request(p.db, p.at['A'], p.at['D'], STRONGsettings::M);
    r.settings.radiusAbsolut = 10;
    r.settings.step = 50;
    StrongResults out;
    StrongCalculation calc(r, out);
    EXPECT_EQ(calc.run(), 1);
    ASSERT_GE(out.count(), 3);
    ASSERT_TRUE(out.results[0]);
    EXPECT_EQ(p.path(out.results[0]->links()), "ABD");
    // 100 Hm would need B-C-B: no such result
    for (int i = 1; i < out.count(); ++i)
        EXPECT_FALSE(out.results[size_t(i)]) << i;
    // with an open end the spur's top is the 100 Hm result
    StrongResults open;
    r.end = nullptr;
    StrongCalculation(r, open).run();
    ASSERT_GE(open.count(), 3);
    ASSERT_TRUE(open.results[2]);
    EXPECT_EQ(p.path(open.results[2]->links()), "ABC");
}

namespace {
// Two hills between A and E: one of 150 m (B), one of 90 m (D).
const std::vector<std::string> kTwoHills = {
    "A--B--C--D--E",
};
} // namespace

// The restricted kinds count only climbs of more than dhmin; a climb ends when the descent
// exceeds downtoupmax of its ascent.
TEST(StrongCalc, RestrictedKindsCountOnlyRealClimbs) {
    Picture p(kTwoHills, {{'A', 0}, {'B', 150}, {'C', 0}, {'D', 90}, {'E', 0}});
    for (const auto &[dhmin, expectedStep] : std::vector<std::pair<int, int>>{{100, 3}, {50, 4}, {200, 0}}) {
        SCOPED_TRACE(dhmin);
        StrongRequest r = request(p.db, p.at['A'], p.at['E'], STRONGsettings::M);
        r.settings.noRestrictions = false;
        r.settings.dhmin = uint16_t(dhmin);
        r.settings.step = 50;
        r.settings.radiusAbsolut = 10;
        StrongResults out;
        StrongCalculation calc(r, out);
        EXPECT_EQ(calc.kind(), 1);
        EXPECT_EQ(calc.run(), 1);
        // 150 counts above 100, both hills above 50, nothing above 200
        for (int i = 0; i < out.count(); ++i)
            EXPECT_EQ(out.results[size_t(i)].has_value(), i == expectedStep) << i;
    }
}

// A file loaded into a network that lacks some of its crossroads keeps the results whose
// chains are complete; damaged files are refused with their reason.
TEST(StrongCalc, FileIntoAnotherNetworkAndDamagedFiles) {
    const std::vector<std::string> rows = {"A--B--C", "|     |", "D-----E"};
    const std::map<char, float> h = {{'A', 0}, {'B', 50}, {'C', 100}, {'D', 0}, {'E', 20}};
    Picture full(rows, h);
    StrongRequest r = request(full.db, full.at['A'], nullptr, STRONGsettings::M);
    r.settings.step = 25;
    r.settings.radiusAbsolut = 10;
    StrongResults out;
    StrongCalculation(r, out).run();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(write_strong_file(buffer, out));
    const QByteArray bytes = buffer.data();
    // the same picture without the way B-C: routes over it cannot be rebuilt
    Picture part(rows, h);
    part.db.delete_way(part.link('B', 'C')->way);
    StrongResults back;
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QString error;
    ASSERT_TRUE(read_strong_file(in, part.db, back, &error)) << error.toStdString();
    ASSERT_EQ(back.count(), out.count());
    int kept = 0;
    for (int i = 0; i < out.count(); ++i) {
        if (!out.results[size_t(i)])
            continue;
        const std::string path = full.path(out.results[size_t(i)]->links());
        const bool overBC = path.find("BC") != std::string::npos || path.find("CB") != std::string::npos;
        ASSERT_EQ(back.results[size_t(i)].has_value(), !overBC) << path;
        if (!overBC) {
            EXPECT_EQ(part.path(back.results[size_t(i)]->links()), path);
            ++kept;
        }
    }
    EXPECT_GT(kept, 0);

    // truncation anywhere, a wrong count and trailing bytes: refused with a reason, no results
    struct Damage {
        const char *what;
        QByteArray data;
    };
    QByteArray badCount = bytes;
    badCount[0] = char(0xff);
    badCount[3] = char(0x7f);
    const Damage damages[] = {{"empty", QByteArray()},
                              {"half a count", bytes.left(2)},
                              {"cut in the records", bytes.left(bytes.size() / 2)},
                              {"cut in the results", bytes.left(bytes.size() - 3)},
                              {"huge step count", badCount},
                              {"trailing bytes", bytes + QByteArray(5, 'x')}};
    for (const Damage &dmg : damages) {
        SCOPED_TRACE(dmg.what);
        QBuffer b;
        b.setData(dmg.data);
        b.open(QIODevice::ReadOnly);
        StrongResults res;
        QString why;
        EXPECT_FALSE(read_strong_file(b, full.db, res, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(res.count(), 0);
    }
    EXPECT_FALSE(read_strong_file(QDir::temp().filePath("no/such/file.sca"), full.db, back, &error));
}

// The fuzz corpus of the reader: every file reads or is refused without harm.
TEST(StrongCalc, FuzzCorpusReads) {
    Picture p({"A--B--C", "|     |", "D-----E"});
    const QDir corpus(MONTAVIO_TEST_DATA "/sca_corpus");
    const QStringList files = corpus.entryList(QDir::Files);
    EXPECT_FALSE(files.isEmpty());
    for (const QString &f : files) {
        StrongResults r;
        QString error;
        const bool ok = read_strong_file(corpus.filePath(f), p.db, r, &error);
        EXPECT_TRUE(ok || !error.isEmpty()) << f.toStdString();
    }
}

// Page keys skip absent results and stop at the ends.
TEST(StrongCalc, PageKeysSkipAbsentResults) {
    StrongResults r;
    r.results.resize(6);
    for (int i : {1, 2, 4})
        r.results[size_t(i)] = Track();
    struct Case {
        int from, delta, expected;
    };
    const Case cases[] = {{5, -1, 4}, {4, -1, 2}, {2, 1, 4}, {4, 1, 5}, {0, 10, 5}, {5, -10, 0}, {1, -1, 0}, {0, 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(strong_page(r, c.from, c.delta), c.expected) << c.from << " " << c.delta;
}
