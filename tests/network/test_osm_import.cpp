// The whole import on a real extract: Andorra (OpenStreetMap 2013) with SRTM3 tiles.
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"
#include "network/osm_reader.h"
#include "network_check.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

const QString kTiles = QStringLiteral(MONTAVIO_TEST_DATA "/hgt");

class AndorraImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        osmPath = dir->filePath("andorra.osm");
        QProcess gunzip;
        gunzip.setStandardOutputFile(osmPath);
        gunzip.start("gzip", {"-dc", MONTAVIO_TEST_DATA "/osm/gh-andorra.osm.gz"});
        ASSERT_TRUE(gunzip.waitForFinished(60000));
        db = new OSM;
        ImportCallbacks cb;
        cb.status = [](const QString &text) { statuses.push_back(text); };
        cb.message = [](const QString &title, const QString &text) { messages.push_back(title + ": " + text); };
        cb.summitListPath = dir->filePath("pointssortiert.txt");
        imported = import_osm_file(*db, osmPath, HeightResolution::SRTM3, kTiles, cb, &report);
        heights = new HeightServer;
        heights->setSource(HeightResolution::SRTM3, kTiles);
        heights->loadArea(41.6, 42.9, 1.0, 1.9);
    }
    static void TearDownTestSuite() {
        delete heights;
        delete db;
        delete dir;
    }

    static inline QTemporaryDir *dir = nullptr;
    static inline QString osmPath;
    static inline OSM *db = nullptr;
    static inline HeightServer *heights = nullptr;
    static inline ReadReport report;
    static inline bool imported = false;
    static inline QStringList statuses, messages;
};

TEST_F(AndorraImport, RunsEveryStageAndBuildsAPlausibleNetwork) {
    ASSERT_TRUE(imported);
    EXPECT_EQ(statuses, (QStringList{"Data is processed. This may last several minutes.",
                                     "Data read. Continue with generating relational data base.",
                                     "Data base ready. Processing OSM-Relationdata.",
                                     "Relations processed. Loading heightdata server.",
                                     "Heightdata ready. Ranking summits.",
                                     "Summits ranked. Generating streets height data.",
                                     "OSM Processing has finished. First save data as *.mvo an restart programm."}));
    EXPECT_EQ(db->loadState, 3);
    EXPECT_EQ(network_violation(*db), "");

    // every way with a highway tag is routable unless a node of it is missing from the extract
    QFile file(osmPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const int highwayWays = int(text.count("<tag k=\"highway\""));
    size_t routable = 0;
    for (int typ = 0; typ <= 10; ++typ)
        routable += db->wayList(typ).size();
    EXPECT_GE(routable, size_t(highwayWays * 0.9)) << highwayWays;
    EXPECT_LE(routable, size_t(highwayWays));

    int crossroads = 0, links = 0;
    db->forEachNode([&](KOO *k) { crossroads += k->neighbours && k->neighbours->head ? 1 : 0; });
    db->forEachLink([&](KOO *, Neighbour *n) {
        ++links;
        ASSERT_GE(n->sampleCount, 2);
        EXPECT_EQ(n->samples[0].dist, 0.0f);
        EXPECT_FLOAT_EQ(n->samples[n->sampleCount - 1].dist, n->length);
        EXPECT_GE(n->ascent, 0.0f);
        EXPECT_GT(n->samples[0].height, 300.0f); // the extract lies wholly above 300 m
    });
    EXPECT_GE(crossroads, int(routable));
    EXPECT_LE(crossroads, int(3 * routable));
    EXPECT_GE(links, 2 * crossroads - 2 * int(routable)); // a tree has crossroads - 1 link pairs
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    float radius = 1.0f; // crossroads can be picked at once
    EXPECT_TRUE(db->nearest_crossroad(42.507, 1.522, 0, 10, radius));
}

TEST_F(AndorraImport, MainRoadClimbsToPortDEnvalira) {
    ASSERT_TRUE(imported);
    // every link of the CG-2, from Andorra la Vella up to the pass at 2408 m
    float lowest = 1e9f, highest = -1e9f;
    double worst = 0;
    int links = 0;
    db->forEachLink([&](KOO *from, Neighbour *n) {
        if (n->backward || n->way->name.rfind("CG-2", 0) != 0)
            return;
        ++links;
        for (int i = 0; i < n->sampleCount; ++i) {
            lowest = std::min(lowest, n->samples[i].height);
            highest = std::max(highest, n->samples[i].height);
        }
        // the profile ends where the terrain is, give or take a valley-side correction
        const KOO *to = n->to;
        worst = std::max(worst, std::abs(n->endHeight() - heights->heightAt(to->lon, to->lat)));
        worst = std::max(worst, std::abs(n->startHeight() - heights->heightAt(from->lon, from->lat)));
    });
    EXPECT_GT(links, 50);
    EXPECT_LT(lowest, 1200.0f);
    EXPECT_NEAR(highest, 2408.0f, 60.0f);
    EXPECT_LT(worst, 40.0);
}

TEST_F(AndorraImport, SavedAndReloadedDatabaseEqualsTheImport) {
    ASSERT_TRUE(imported);
    const QString path = dir->filePath("andorra.mvo");
    // a window a little wider than the data: entries on its edge would not be inside
    ASSERT_TRUE(save_mvo_file(*db, path, db->latMin - 0.01, db->latMax + 0.01, db->lonMin - 0.01, db->lonMax + 0.01));
    OSM loaded;
    const MvoLoadResult result = load_mvo_file(loaded, path);
    ASSERT_TRUE(result.complete) << result.error.toStdString();
    EXPECT_EQ(network_violation(loaded), "");

    for (int typ = 0; typ < 16; ++typ)
        EXPECT_EQ(loaded.wayList(typ).size(), db->wayList(typ).size()) << typ;
    // a node carries one entry in a database file: of two entries on one node the first stays
    std::set<int64_t> entryNodes;
    size_t loadedEntries = 0;
    for (int list = 16; list < 24; ++list) {
        for (const auto &kv : db->poiList(list))
            entryNodes.insert(kv.second.node->id());
        loadedEntries += loaded.poiList(list).size();
    }
    EXPECT_EQ(loadedEntries, entryNodes.size());

    // links whose ends lie inside the file's bounds (the save window) come back unchanged
    auto inside = [&](const KOO *k) {
        return point_inside_window(k->lat, k->lon, db->saveLatMin, db->saveLatMax, db->saveLonMin, db->saveLonMax);
    };
    using Key = std::tuple<int64_t, int64_t, int64_t, int32_t, int32_t>;
    std::map<Key, const Neighbour *> saved;
    db->forEachLink([&](KOO *from, Neighbour *n) {
        if (inside(from) && inside(n->to))
            saved[{from->id(), n->to->id(), n->way->id, n->backward, n->firstIndex}] = n;
    });
    size_t found = 0;
    loaded.forEachLink([&](KOO *from, Neighbour *n) {
        auto it = saved.find({from->id(), n->to->id(), n->way->id, n->backward, n->firstIndex});
        if (it == saved.end())
            return;
        ++found;
        const Neighbour *o = it->second;
        EXPECT_EQ(n->length, o->length);
        EXPECT_EQ(n->ascent, o->ascent);
        EXPECT_EQ(n->flags, o->flags);
        EXPECT_EQ(n->pointCount, o->pointCount);
        ASSERT_EQ(n->sampleCount, o->sampleCount);
        for (int i = 0; i < n->sampleCount; ++i) {
            EXPECT_NEAR(n->samples[i].height, o->samples[i].height, 1e-3);
            EXPECT_EQ(n->samples[i].dist, o->samples[i].dist);
        }
    });
    EXPECT_GT(saved.size(), 1000u);
    EXPECT_EQ(found, saved.size());
}

TEST_F(AndorraImport, SummitScoresRankTheBigPeaksFirst) {
    ASSERT_TRUE(imported);
    // a big peak stands high above the land within 5 km of it
    auto relief = [](const KOO *k) {
        const double h = heights->heightAt(k->lon, k->lat);
        double sum = 0;
        int count = 0;
        for (int ring = 1; ring <= 5; ++ring)
            for (int dir = 0; dir < 16; ++dir) {
                const double a = dir * 3.141592653589793 / 8, km = ring;
                sum += heights->heightAt(k->lon + km * std::sin(a) / (111.2 * std::cos(k->lat * 3.141592653589793 / 180)),
                                         k->lat + km * std::cos(a) / 111.2);
                ++count;
            }
        return h - sum / count;
    };
    std::vector<std::pair<float, double>> ranked; // score, relief
    for (const auto &kv : db->poiList(kListPeak))
        ranked.emplace_back(kv.first, relief(kv.second.node));
    ASSERT_GT(ranked.size(), 40u);
    const size_t tenth = ranked.size() / 10;
    auto meanRelief = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += ranked[i].second;
        return sum / double(to - from);
    };
    const double top = meanRelief(0, tenth), bottom = meanRelief(ranked.size() - tenth, ranked.size());
    EXPECT_GT(top, 550.0);
    EXPECT_GT(top, bottom + 250.0);
    std::vector<double> reliefs;
    for (const auto &r : ranked)
        reliefs.push_back(r.second);
    std::sort(reliefs.rbegin(), reliefs.rend());
    EXPECT_GE(ranked[0].second, reliefs[tenth]); // the first is among the tenth that stand highest

    QFile list(dir->filePath("pointssortiert.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = list.readAll().split('\n');
    EXPECT_EQ(size_t(lines.size()), ranked.size() + 1);
    EXPECT_TRUE(QString(lines[0]).contains(QRegularExpression("^[0-9]+\\.[0-9]{6} - .+ - 42\\.[0-9]{6} N 1\\.[0-9]{6} E$")))
        << lines[0].toStdString();
}

// The demo region is built by this import (bench_osm_import with the same tiles, saved with a
// window 0.01 degrees wider than the data): it comes out byte for byte.
TEST_F(AndorraImport, ReproducesTheDemoDatabaseByteForByte) {
    ASSERT_TRUE(imported);
    QFile demo(MONTAVIO_DATA "/demo/andorra.mvo");
    if (!demo.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no demo database";
    const QString path = dir->filePath("demo.mvo");
    ASSERT_TRUE(save_mvo_file(*db, path, db->latMin - 0.01, db->latMax + 0.01, db->lonMin - 0.01, db->lonMax + 0.01));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray a = saved.readAll(), b = demo.readAll();
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the saved import differs from data/demo/andorra.mvo";
}

// With a height cache smaller than the area (two blocks of 600 x 600 samples; the boxes span
// two by two and three by two blocks over two tiles) the import reads its heights block by
// block, and
// every profile, ascent and summit score comes out as with one grid: the saved databases
// are the same bytes.
TEST_F(AndorraImport, SmallHeightCacheGivesTheProfilesOfOneGrid) {
    ASSERT_TRUE(imported);
    OSM cached;
    ImportCallbacks cb;
    cb.summitListPath = dir->filePath("pointssortiert-cached.txt");
    cb.message = [](const QString &, const QString &) {};
    cb.heightCacheBytes = 1; // the least the cache takes: two blocks
    ImportOutcome outcome;
    ASSERT_TRUE(import_osm_file(cached, osmPath, HeightResolution::SRTM3, kTiles, cb, nullptr, &outcome));
    EXPECT_GT(outcome.heightBlocksRead, 6) << "the cache held fewer blocks than the area needs";
    const QString one = dir->filePath("grid.mvo"), two = dir->filePath("cached.mvo");
    ASSERT_TRUE(save_mvo_file(*db, one, db->latMin - 0.01, db->latMax + 0.01, db->lonMin - 0.01, db->lonMax + 0.01));
    ASSERT_TRUE(save_mvo_file(cached, two, db->latMin - 0.01, db->latMax + 0.01, db->lonMin - 0.01, db->lonMax + 0.01));
    QFile a(one), b(two);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll());
    // and link by link, for a readable failure
    std::map<std::tuple<int64_t, int64_t, int64_t, int32_t>, const Neighbour *> links;
    db->forEachLink([&](KOO *from, Neighbour *n) { links[{from->id(), n->to->id(), n->way->id, n->firstIndex}] = n; });
    size_t compared = 0;
    cached.forEachLink([&](KOO *from, Neighbour *n) {
        const auto it = links.find({from->id(), n->to->id(), n->way->id, n->firstIndex});
        ASSERT_NE(it, links.end());
        const Neighbour *o = it->second;
        ASSERT_EQ(n->sampleCount, o->sampleCount) << "link from " << from->id();
        for (int i = 0; i < n->sampleCount; ++i)
            ASSERT_EQ(n->samples[i].height, o->samples[i].height) << "link from " << from->id() << " sample " << i;
        EXPECT_EQ(n->ascent, o->ascent);
        ++compared;
    });
    EXPECT_EQ(compared, links.size());
}

// Reading on a thread of its own while another stores, and smoothing on two threads, give the
// same database as one thread doing all: read from the plain file with one thread and from the
// packed file (read in pieces of other sizes) with two, the saved bytes are the same.
// More threads than cores as well: the smoothing's threads then wait for each other at every step.
TEST_F(AndorraImport, OneTwoOrFiveThreadsSaveTheSameBytes) {
    ASSERT_TRUE(imported);
    const int counts[] = {1, 2, 5};
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i) {
        const int threads = counts[i];
        OSM one;
        ImportCallbacks cb;
        cb.summitListPath = dir->filePath("pointssortiert-threads.txt");
        cb.message = [](const QString &, const QString &) {};
        cb.threads = threads;
        const QString source = threads == 1 ? osmPath : QStringLiteral(MONTAVIO_TEST_DATA "/osm/gh-andorra.osm.gz");
        ASSERT_TRUE(import_osm_file(one, source, HeightResolution::SRTM3, kTiles, cb));
        const QString path = dir->filePath(QStringLiteral("threads-%1.mvo").arg(threads));
        ASSERT_TRUE(save_mvo_file(one, path, db->latMin - 0.01, db->latMax + 0.01, db->lonMin - 0.01, db->lonMax + 0.01));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        saved[i] = f.readAll();
    }
    EXPECT_GT(saved[0].size(), 100000);
    EXPECT_TRUE(saved[0] == saved[1]) << "one and two threads saved different databases";
    EXPECT_TRUE(saved[0] == saved[2]) << "one and five threads saved different databases";
}

// The same for a packed extract: decoded by one worker or by several.
TEST(OsmImport, PbfWithOneOrTwoThreadsSavesTheSameBytes) {
    QTemporaryDir dir;
    QByteArray saved[2];
    for (int threads : {1, 2}) {
        OSM db;
        ImportCallbacks cb;
        cb.summitListPath = dir.filePath("pointssortiert.txt");
        cb.message = [](const QString &, const QString &) {};
        cb.threads = threads;
        ASSERT_TRUE(import_osm_file(db, MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf", HeightResolution::SRTM3,
                                    dir.filePath("no-tiles"), cb));
        const QString path = dir.filePath(QStringLiteral("threads-%1.mvo").arg(threads));
        ASSERT_TRUE(save_mvo_file(db, path, db.latMin - 0.01, db.latMax + 0.01, db.lonMin - 0.01, db.lonMax + 0.01));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        saved[threads - 1] = f.readAll();
    }
    EXPECT_GT(saved[0].size(), 100000);
    EXPECT_TRUE(saved[0] == saved[1]) << "one and two threads saved different databases";
}

TEST(OsmImport, ExtractOutsideEveryHeightTileGetsFlatProfiles) {
    // Hohe Warte near Innsbruck: no tile of it is in the test data
    QTemporaryDir dir;
    OSM db;
    ImportCallbacks cb;
    cb.summitListPath = dir.filePath("pointssortiert.txt");
    ASSERT_TRUE(import_osm_file(db, MONTAVIO_TEST_DATA "/osm/gh-hohe-warte.osm", HeightResolution::SRTM3, kTiles, cb));
    EXPECT_EQ(network_violation(db), "");
    int links = 0;
    db.forEachLink([&](KOO *, Neighbour *n) {
        ++links;
        ASSERT_EQ(n->sampleCount, 2);
        EXPECT_EQ(n->samples[0].height, 0.0f);
        EXPECT_EQ(n->samples[1].height, 0.0f);
        EXPECT_EQ(n->ascent, 0.0f);
    });
    EXPECT_GT(links, 0);
    // Without heights no peak stands out: each scores 0 and the list keeps them all.
    const PoiList &peaks = db.poiList(kListPeak);
    ASSERT_FALSE(peaks.empty());
    for (const auto &kv : peaks)
        EXPECT_EQ(kv.second.value, 0.0f);
    QFile list(cb.summitListPath);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = list.readAll().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(peaks.size()) + 1); // and the empty end after the last line
    EXPECT_TRUE(lines[0].startsWith("0.000000 - ")) << lines[0].toStdString();
}

TEST(OsmImport, ExtractWithNothingPlacedWarnsOfNoTile) {
    // A tile's cut of a border area may hold a few loose nodes and nothing else: there is no
    // extent, so no height tile can be missing (an empty extent once read as a box at 0 N, 0 E).
    QTemporaryDir dir;
    const QString osm = dir.filePath("loose.osm");
    QFile f(osm);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version='1.0' encoding='UTF-8'?>\n<osm version='0.6'>\n"
            " <node id='1' lat='47.1' lon='9.5'/>\n <node id='2' lat='47.1001' lon='9.5002'/>\n</osm>\n");
    f.close();
    OSM db;
    ImportCallbacks cb;
    cb.summitListPath = dir.filePath("pointssortiert.txt");
    ImportOutcome outcome;
    ASSERT_TRUE(import_osm_file(db, osm, HeightResolution::SRTM3, kTiles, cb, nullptr, &outcome)) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.warnings.isEmpty()) << outcome.warnings.join("\n").toStdString();
}

TEST(OsmImport, DemoRegionLoads) {
    OSM db;
    const MvoLoadResult result = load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo");
    ASSERT_TRUE(result.complete) << result.error.toStdString();
    EXPECT_EQ(network_violation(db), "");
    EXPECT_GT(db.count_crossroads(), 1000);
    EXPECT_GT(db.poiList(kListPeak).size(), 50u);
}

TEST(OsmImport, RejectedFileLeavesTheDatabaseAsItWas) {
    OSM db;
    db.loadState = 3;
    QStringList statuses;
    ImportCallbacks cb;
    cb.status = [&](const QString &t) { statuses << t; };
    EXPECT_FALSE(import_osm_file(db, "/no/such/file.osm", HeightResolution::SRTM3, kTiles, cb));
    EXPECT_FALSE(import_osm_file(db, MONTAVIO_DATA "/demo/andorra.mvo", HeightResolution::SRTM3, kTiles, cb));
    EXPECT_EQ(db.loadState, 3);
    EXPECT_EQ(statuses.size(), 2); // only the first stage text, each time
}

} // namespace
