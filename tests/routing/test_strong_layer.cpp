#include "routing/strong_layer.h"

#include "network/mvo_file.h"
#include "network/osm.h"
#include "routing/strong_calc.h"

#include "networks.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testnet::Picture;

StrongResults run_strong(OSM &db, KOO *start, KOO *end, uint32_t step, uint32_t maxTotal = 1500) {
    StrongRequest r;
    r.network = &db;
    r.start = start;
    r.end = end;
    r.settings = STRONGsettings::defaults(STRONGsettings::S);
    r.settings.step = step;
    r.settings.maxTotal = maxTotal;
    StrongResults out;
    StrongCalculation(r, out).run();
    return out;
}

float heat_of(const STRONGlayer &layer, const Neighbour *l) {
    for (const StrongLayerEntry &e : layer.entries)
        if (e.link == l || (l && e.link == l->reverse))
            return e.heat;
    return -1;
}

} // namespace

// Weights lie in 0..1 with 1 at the link every counted route uses, entries ascend, and a
// step whose tree reaches nothing gives all zeros.
TEST(StrongLayer, WeightsFromTheTreesOfAStep) {
    // A is the start; every route leaves over A-B. C, D and E lie far apart (their own cells).
    const std::vector<std::string> rows = {
        "A------------B------------C",
        "             |",
        "             |",
        "             |",
        "             |",
        "             |",
        "             |",
        "             |",
        "             |",
        "             D------------E",
    };
    Picture p(rows);
    StrongResults out = run_strong(p.db, p.at['A'], nullptr, 50);
    auto layer = create_STRONGlayer(p.db, out.trees, 0, 100.0); // cells of 10 m: every crossroad its own
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->count(), 4); // one entry per link pair
    float largest = 0;
    for (const StrongLayerEntry &e : layer->entries) {
        ASSERT_TRUE(e.link);
        EXPECT_EQ(e.link->backward, 0);
        EXPECT_GE(e.heat, 0.0f);
        EXPECT_LE(e.heat, 1.0f);
        largest = std::max(largest, e.heat);
    }
    EXPECT_FLOAT_EQ(largest, 1.0f);
    EXPECT_TRUE(std::is_sorted(layer->entries.begin(), layer->entries.end(),
                               [](const auto &a, const auto &b) { return a.heat < b.heat; }));
    // B, C, D, E each contribute a route; all four run over A-B, three over B-D's side or B-C
    EXPECT_FLOAT_EQ(heat_of(*layer, p.link('A', 'B')), 1.0f);
    EXPECT_FLOAT_EQ(heat_of(*layer, p.link('B', 'C')), 0.25f);
    EXPECT_FLOAT_EQ(heat_of(*layer, p.link('B', 'D')), 0.5f);
    EXPECT_FLOAT_EQ(heat_of(*layer, p.link('D', 'E')), 0.25f);

    // two crossroads in one cell: only the first met contributes (one cell over everything)
    reweight_STRONGlayer(*layer, p.db, out.trees, 0, 0.4);
    int ones = 0;
    for (const StrongLayerEntry &e : layer->entries)
        ones += e.heat == 1.0f;
    EXPECT_GE(ones, 1);
    EXPECT_LE(ones, 3); // a single route

    // a step whose tree reaches no crossroad: all weights 0
    reweight_STRONGlayer(*layer, p.db, out.trees, out.count() - 1, 100.0);
    for (const StrongLayerEntry &e : layer->entries)
        EXPECT_EQ(e.heat, 0.0f);
    // no trees at all (the results were released): zeros as well, no crash
    StrongTrees none;
    reweight_STRONGlayer(*layer, p.db, none, 0);
    for (const StrongLayerEntry &e : layer->entries)
        EXPECT_EQ(e.heat, 0.0f);
}

// The same step gives the same weights however often the layer was re-weighted.
TEST(StrongLayer, DemoRegionLayerIsStableAndRoundTrips) {
    OSM db;
    if (!load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete)
        GTEST_SKIP() << "no demo database";
    float km = 1e10f;
    KOO *a = db.nearest_crossroad(42.5063, 1.5218, 0, 4, km);
    StrongResults out = run_strong(db, a, nullptr, 100, 1200);
    auto layer = create_STRONGlayer(db, out.trees, 5);
    float largest = 0;
    for (const StrongLayerEntry &e : layer->entries) {
        EXPECT_GE(e.heat, 0.0f);
        EXPECT_LE(e.heat, 1.0f);
        largest = std::max(largest, e.heat);
    }
    EXPECT_EQ(largest, 1.0f);
    auto heats = [](const STRONGlayer &l) {
        std::vector<std::pair<const Neighbour *, float>> v;
        for (const auto &e : l.entries)
            v.emplace_back(e.link, e.heat);
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto first = heats(*layer);
    for (int s : {2, 7, 5, 5})
        reweight_STRONGlayer(*layer, db, out.trees, s);
    EXPECT_EQ(heats(*layer), first);

    // .mvs round trip in the same network
    QTemporaryDir dir;
    const QString path = dir.filePath("layer.mvs");
    QString error;
    ASSERT_TRUE(save_STRONGlayer_file(path, *layer, &error)) << error.toStdString();
    auto back = load_STRONGlayer_file(path, db, &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(back->count(), layer->count());
    // the file names a link by its two crossroads
    for (int i = 0; i < layer->count(); ++i) {
        const Neighbour *a = back->entries[size_t(i)].link, *b = layer->entries[size_t(i)].link;
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->to, b->to);
        EXPECT_EQ(a->reverse->to, b->reverse->to);
        EXPECT_EQ(back->entries[size_t(i)].heat, layer->entries[size_t(i)].heat);
    }
    // a loaded layer (no box) can be re-weighted like a computed one
    reweight_STRONGlayer(*back, db, out.trees, 5);
    float backLargest = 0;
    for (const auto &e : back->entries)
        backLargest = std::max(backLargest, e.heat);
    EXPECT_EQ(backLargest, 1.0f);
}

// In a network without some crossroads those entries have no link; damaged files are refused.
TEST(StrongLayer, FileIntoAnotherNetworkAndDamagedFiles) {
    const std::vector<std::string> rows = {"A--B--C", "|     |", "D-----E"};
    Picture full(rows);
    StrongResults out = run_strong(full.db, full.at['A'], nullptr, 50);
    auto layer = create_STRONGlayer(full.db, out.trees, 0);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(write_STRONGlayer(buffer, *layer));
    const QByteArray bytes = buffer.data();
    EXPECT_EQ(bytes.size(), 4 + 20 * layer->count());

    Picture part(rows);
    part.db.delete_way(part.link('B', 'C')->way);
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    auto back = read_STRONGlayer(in, part.db);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->count(), layer->count());
    int missing = 0;
    for (int i = 0; i < back->count(); ++i) {
        const Neighbour *orig = layer->entries[size_t(i)].link;
        const bool bc = orig == full.link('B', 'C') || orig == full.link('C', 'B');
        EXPECT_EQ(back->entries[size_t(i)].link == nullptr, bc);
        missing += bc;
    }
    EXPECT_EQ(missing, 1);

    const std::pair<const char *, QByteArray> damaged[] = {
        {"empty", QByteArray()},
        {"cut", bytes.left(bytes.size() - 1)},
        {"negative count", QByteArray("\xff\xff\xff\xff", 4)},
        {"trailing bytes", bytes + "x"}};
    for (const auto &[what, data] : damaged) {
        SCOPED_TRACE(what);
        QBuffer b;
        b.setData(data);
        b.open(QIODevice::ReadOnly);
        QString error;
        EXPECT_FALSE(read_STRONGlayer(b, full.db, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(load_STRONGlayer_file(QDir::temp().filePath("no/such.mvs"), full.db, &error));
    EXPECT_FALSE(error.isEmpty());

    // the fuzz corpus reads or is refused without harm
    const QDir corpus(MONTAVIO_TEST_DATA "/mvs_corpus");
    EXPECT_FALSE(corpus.entryList(QDir::Files).isEmpty());
    for (const QString &f : corpus.entryList(QDir::Files)) {
        QString why;
        const bool ok = load_STRONGlayer_file(corpus.filePath(f), full.db, &why) != nullptr;
        EXPECT_TRUE(ok || !why.isEmpty()) << f.toStdString();
    }
}
