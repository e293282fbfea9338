// The command record, the split rule, the queue's start rule and stack order, with stand-in
// programs that record their arguments.
#include "webdata_fixtures.h"

#include "map/map_view.h"

#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(WebDataCmd, TileBoxesWidenedBoxesAndArguments) {
    const TileBounds b = tile_bounds(9, 269, 179);
    EXPECT_DOUBLE_EQ(b.lonMin, 269 * 0.703125 - 180);
    EXPECT_DOUBLE_EQ(b.lonMax, 270 * 0.703125 - 180);
    EXPECT_NEAR(b.latMax, mercatorInverse(180 - 179 * 0.703125), 1e-12);
    EXPECT_EQ(box_argument(b), "-b=9.14063,47.0402,9.84375,47.5172");
    // The children of x = 0 reach -180, not beyond; boxes never pass the poles.
    const TileBounds w = widened(tile_bounds(1, 0, 0), 0.15);
    EXPECT_EQ(w.lonMin, -180);
    EXPECT_NEAR(w.latMax, 85.0511 + 0.15, 1e-4);
    EXPECT_DOUBLE_EQ(w.lonMax, 0.15);
    EXPECT_EQ(box_argument(w), "-b=-180,-0.15,0.15,85.2011");
    EXPECT_EQ(widened(TileBounds{-179.95, -89.9, 179.95, 89.95}, 0.15).latMin, -90);
    // Plain decimals only, which the program's -b= option reads.
    EXPECT_EQ(box_argument(TileBounds{1e-7, -2e-6, 3, 4}), "-b=0.000000100,-0.000002000,3,4");
    const QString base = QDir::toNativeSeparators("/batch");
    EXPECT_EQ(extract_path(base, 9, 1, 2), QDir::toNativeSeparators("/batch/pbf-Data/9-1-2.pbf"));
    EXPECT_EQ(tile_database_path(base, 9, 1, 2), QDir::toNativeSeparators("/batch/mvo-Data/9-1-2.mvo"));
    EXPECT_EQ(climb_folder_path(base, 1, 2), QDir::toNativeSeparators("/batch/climb-data/1-2"));
}

class SplitRule : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(dir.isValid());
        context.base = dir.path();
        context.converter = fake_converter(dir.path(), record());
    }
    QString record() const { return dir.filePath("runs.txt"); }
    // A sparse file of the size: no disk space needed for hundreds of megabytes.
    void extract(int z, int x, int y, qint64 bytes) {
        QFile f(extract_path(dir.path(), z, x, y));
        QDir().mkpath(QFileInfo(f).absolutePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(bytes));
    }
    QList<webdatacmd> split(int z, int x, int y) {
        QList<webdatacmd> added;
        run_job(split_command(z, x, y), context,
                {[&](const webdatacmd &c) { added << c; }, [&](const QString &l) { log << l; }, {}});
        return added;
    }
    QTemporaryDir dir;
    BatchContext context;
    QStringList log;
};

TEST_F(SplitRule, SizesAndZoomsThatAreSplitOrNot) {
    struct Case {
        int z;
        qint64 bytes;
        bool split;
    };
    const Case cases[] = {{9, 500000000, true}, {9, 300000000, false}, {5, 1000, true},
                          {5, 250, false},      {12, 400000001, true}, {8, 251, true}};
    int x = 10;
    for (const Case &c : cases) {
        extract(c.z, x, 20, c.bytes);
        const QList<webdatacmd> added = split(c.z, x, 20);
        EXPECT_EQ(added.size(), c.split ? 4 : 0) << c.z << " " << c.bytes;
        if (c.split) {
            EXPECT_EQ(added[0].zoom, c.z + 1);
            EXPECT_EQ(added[0].x, 2 * x);
            EXPECT_EQ(added[3].y, 41);
            EXPECT_TRUE(QFileInfo::exists(extract_path(dir.path(), c.z + 1, 2 * x + 1, 41)));
        }
        ++x;
    }
    EXPECT_TRUE(split(3, 99, 99).isEmpty()); // no such extract
}

TEST_F(SplitRule, TheConverterGetsTheSourceTheWidenedBoxAndATemporaryOutput) {
    extract(0, 0, 0, 1000);
    const QList<webdatacmd> added = split(0, 0, 0);
    ASSERT_EQ(added.size(), 4);
    const QList<QStringList> runs = recorded_runs(record());
    ASSERT_EQ(runs.size(), 4);
    EXPECT_EQ(runs[0][0], extract_path(dir.path(), 0, 0, 0));
    EXPECT_EQ(runs[0][1], "-b=-180,-0.15,0.15,85.2011"); // child 1/0/0: the north-west quarter
    EXPECT_EQ(runs[0][2], "-o=" + QDir::toNativeSeparators(dir.filePath("pbf-Data/1-0-0.part.pbf")));
    EXPECT_EQ(runs[3][1], "-b=-0.15,-85.2011,180,0.15");
    EXPECT_TRUE(QFileInfo::exists(extract_path(dir.path(), 1, 1, 1)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("pbf-Data/1-1-1.part.pbf")));
    // Existing children are not converted again, but still handed on.
    EXPECT_EQ(split(0, 0, 0).size(), 4);
    EXPECT_EQ(recorded_runs(record()).size(), 4);
}

TEST_F(SplitRule, AConverterThatFailsIsReportedAndTriedOnceMoreOnTheNextRun) {
    extract(4, 1, 1, 1000);
    context.converter = "/bin/false";
    for (int run = 1; run <= 3; ++run) {
        log.clear();
        EXPECT_EQ(split(4, 1, 1).size(), 4); // the children are handed on all the same
        const QString child = extract_path(dir.path(), 5, 2, 2);
        EXPECT_FALSE(QFileInfo::exists(child));
        ASSERT_EQ(log.size(), 4) << log.join('\n').toStdString();
        if (run == 1)
            EXPECT_TRUE(log[0].contains("ended with exit code 1; tried again on the next run")) << log[0].toStdString();
        else if (run == 2)
            EXPECT_TRUE(log[0].contains("failed twice, not tried again")) << log[0].toStdString();
        else
            EXPECT_TRUE(log[0].contains("not tried again (delete")) << log[0].toStdString();
        EXPECT_EQ(failure_count(child), std::min(run, 2));
    }
    // Deleting the record lets it try again; success clears it.
    clear_failures(extract_path(dir.path(), 5, 2, 2));
    context.converter = fake_converter(dir.path(), record());
    split(4, 1, 1);
    EXPECT_TRUE(QFileInfo::exists(extract_path(dir.path(), 5, 2, 2)));
    EXPECT_EQ(failure_count(extract_path(dir.path(), 5, 2, 2)), 0);
}

// A queue whose import jobs run a converter that waits until the test opens its gate, so the
// test decides when workers end. It notes the most workers running at once, read whenever the
// queue has filled its places (the only moment the number grows).
class HeldBatch : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(dir.isValid());
        q.context.base = dir.path();
        q.context.converter = fake_converter(dir.path(), record(), gate());
        q.context.program = "/bin/true";
        q.context.childStarted = [this](qint64) { ++children; };
        QObject::connect(&q, &WebDataQueue::status, [this](const QString &s) {
            status << s;
            most = std::max(most, q.runningJobs());
        });
        QObject::connect(&q, &WebDataQueue::batchDone, [this] { ++finished; });
    }
    QString record() const { return dir.filePath("runs.txt"); }
    QString gate() const { return dir.filePath("gate"); }
    void open_gate() { write_file(gate(), ""); }
    // Import commands of tiles first .. first + n - 1, with extracts to convert.
    QList<webdatacmd> imports(int first, int n) {
        QList<webdatacmd> out;
        for (int i = first; i < first + n; ++i) {
            write_file(extract_path(dir.path(), 9, i, 0), QByteArray(400, 'x'));
            out << import_commands(dir.path(), 9, i, i, 0, 0);
        }
        return out;
    }
    // The extracts the converter has been started on so far, sorted.
    QStringList converted() const {
        QStringList names;
        for (const QStringList &run : recorded_runs(record()))
            names << QFileInfo(run[0]).fileName();
        names.sort();
        return names;
    }

    QTemporaryDir dir;
    WebDataQueue q;
    std::atomic<int> children{0};
    QStringList status;
    int most = 0, finished = 0;
};

// A call fills about half of the free places, so an ordinary batch starts three and settles at
// five; the STRONG batch's extra places start six and settle at ten. The last command added
// runs first.
TEST_F(HeldBatch, StartsAboutHalfTheFreePlacesAndWorksTheQueueAsAStack) {
    struct Case {
        int extraPlaces, first, most;
    };
    for (const Case c : {Case{0, 3, 5}, Case{kStrongExtraPlaces, 6, 10}}) {
        SCOPED_TRACE(c.extraPlaces);
        QFile::remove(gate());
        QFile::remove(record());
        for (int i = 0; i < 20; ++i)
            QFile::remove(tile_database_path(dir.path(), 9, i, 0));
        most = 0;
        ASSERT_TRUE(q.start(imports(0, 20), c.extraPlaces));
        EXPECT_EQ(q.runningJobs(), c.first);
        EXPECT_EQ(q.commandQueue.size(), 20 - c.first);
        EXPECT_EQ(q.commandQueue.last().x, 19 - c.first);
        // Nothing ends while the gate is shut: exactly the last added run, in any order.
        ASSERT_TRUE(wait_until([&] { return converted().size() == c.first; }));
        QStringList expected;
        for (int i = 20 - c.first; i < 20; ++i)
            expected << QString("9-%1-0.pbf").arg(i);
        expected.sort();
        EXPECT_EQ(converted(), expected);
        EXPECT_EQ(q.runningJobs(), c.first);
        open_gate();
        ASSERT_TRUE(q.waitUntilDone(120000));
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(converted().size(), 20);
        EXPECT_TRUE(q.logLines.join('\n').contains("batch finished: ")) << q.logLines.join('\n').toStdString();
    }
    EXPECT_EQ(finished, 2);
}

// Five workers held with nothing left to queue (the end of a STRONG batch): the queue knows
// they run, says so, and refuses another batch until they have ended.
TEST_F(HeldBatch, CountsTheWorkersThatRunAndRefusesAnotherBatchMeanwhile) {
    ASSERT_TRUE(q.start(imports(0, 5), kStrongExtraPlaces));
    ASSERT_TRUE(wait_until([&] { return children == 5; })); // every converter runs, held by the gate
    EXPECT_TRUE(q.busy());
    EXPECT_EQ(q.runningJobs(), 5);
    EXPECT_TRUE(q.commandQueue.isEmpty());
    EXPECT_EQ(status.last(), "Batch: 5 running, 0 waiting");

    const QList<webdatacmd> second = imports(10, 3);
    EXPECT_FALSE(q.start(second));
    EXPECT_TRUE(q.commandQueue.isEmpty());
    EXPECT_EQ(q.runningJobs(), 5);

    open_gate();
    ASSERT_TRUE(q.waitUntilDone(120000));
    EXPECT_FALSE(q.busy());
    EXPECT_EQ(q.runningJobs(), 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(status.last(), "Batch finished");
    EXPECT_EQ(converted().size(), 5); // none of the refused batch ran
    // Once they have ended, the next batch starts.
    ASSERT_TRUE(q.start(second));
    ASSERT_TRUE(q.waitUntilDone(120000));
    EXPECT_EQ(converted().size(), 8);
    EXPECT_EQ(finished, 2);
}

} // namespace

namespace {

TEST(WebDataCommands, TheMenusBatchesCoverTheirRanges) {
    const QList<webdatacmd> imports = import_commands("/b", 9, 241, 297, 106, 200);
    ASSERT_EQ(imports.size(), 57 * 95);
    EXPECT_EQ(imports[0].x, 241);
    EXPECT_EQ(imports[0].y, 106);
    EXPECT_EQ(imports[1].y, 107); // y inside x
    EXPECT_EQ(imports[0].pathA, tile_database_path("/b", 9, 241, 106));
    EXPECT_EQ(imports[0].pathB, extract_path("/b", 9, 241, 106));
    const QList<webdatacmd> climbs = climb_commands("/b", 9, 241, 297, 106, 200);
    EXPECT_EQ(climbs.last().pathA, climb_folder_path("/b", 297, 200));
    EXPECT_EQ(climbs.last().pathB, tile_database_path("/b", 9, 297, 200));
    MapSettings s{};
    s.globalZoom = 1.5f;
    const QList<webdatacmd> tiles = tile_commands("/b", s, 240, 254, 169, 201);
    ASSERT_EQ(tiles.size(), 15 * 33);
    EXPECT_EQ(tiles[0].x, 254); // x from the east
    EXPECT_EQ(tiles[0].type, kBaseTiles);
    EXPECT_EQ(tiles[0].tileWidth, 256);
    EXPECT_EQ(tiles[0].mapSettings.globalZoom, 1.5f);
    EXPECT_EQ(tiles[0].pathA, batch_folder("/b", kTilesFolder));
    EXPECT_EQ(tiles[0].pathB, batch_folder("/b", kMvoFolder));
    const QList<webdatacmd> strong = strong_commands("/b", s, 240, 298, 169, 201);
    EXPECT_EQ(strong.size(), 59 * 33);
    EXPECT_EQ(strong[0].pathA, batch_folder("/b", kStrongFolder));
}

} // namespace
