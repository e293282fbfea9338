// The batch's STRONG tiles of a block: the layer is calculated over the block's real network,
// saved as its ".mvs" file and drawn into transparent tiles.
#include "webdata_fixtures.h"

#include "map/map_lines.h"
#include "map/map_tiles.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "routing/strong_block.h"
#include "webdata/webdata_jobs.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

TEST(BatchStrongLayer, BlockOfTheDemoRegionGetsItsLayerFileAndDrawnTiles) {
    ensure_app();
    QTemporaryDir data, tiles;
    ASSERT_TRUE(QFile::copy(MONTAVIO_DATA "/demo/andorra.mvo", block_database_path(data.path(), 258, 189)));

    // The layer itself: from a crossroad of the network, weights in 0..1 with a maximum of 1.
    OSM db;
    ASSERT_TRUE(load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete);
    const NetworkStrongLayer made = strong_layer_of_network(db);
    ASSERT_TRUE(made.layer) << made.error.toStdString();
    KOO *start = db.find_node(made.startId);
    ASSERT_TRUE(start && start->neighbours);
    EXPECT_GE(made.step, 0);
    float top = 0;
    for (const StrongLayerEntry &e : made.layer->entries) {
        EXPECT_GE(e.heat, 0.0f);
        EXPECT_LE(e.heat, 1.0f);
        top = std::max(top, e.heat);
    }
    EXPECT_EQ(top, 1.0f);

    TileBlock block;
    block.x = 258;
    block.y = 189;
    block.tileFolder = tiles.path();
    block.dataFolder = data.path();
    block.maxZoom = 9;
    set_strong_layer_maker(make_block_strong_layer);
    const TileReport r = renderStrongTiles(block);
    set_strong_layer_maker({});
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    EXPECT_EQ(r.written, 1);

    // The saved file reads back onto the same network with the same weights.
    OSM again;
    ASSERT_TRUE(load_mvo_file(again, block_database_path(data.path(), 258, 189)).complete);
    QString error;
    const auto loaded = load_STRONGlayer_file(data.filePath("9-258-189.mvs"), again, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    ASSERT_EQ(loaded->count(), made.layer->count());
    for (int i = 0; i < loaded->count(); ++i) {
        EXPECT_TRUE(loaded->entries[size_t(i)].link);
        EXPECT_EQ(loaded->entries[size_t(i)].heat, made.layer->entries[size_t(i)].heat);
    }

    const QImage t(tile_path(tiles.path(), 9, 258, 189));
    ASSERT_FALSE(t.isNull());
    int clear = 0, drawn = 0;
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x)
            (qAlpha(t.pixel(x, y)) == 0 ? clear : drawn)++;
    EXPECT_GT(drawn, 50);
    EXPECT_GT(clear, drawn);
}

// A block whose network has no crossroads has nothing to calculate: the job succeeds with its
// marker and no tiles, and a second run skips it, so a run of the lists can end cleanly.
TEST(BatchStrongLayer, ABlockWithNothingToCalculateIsDoneWithoutTiles) {
    ensure_app();
    QTemporaryDir base;
    const QString data = batch_folder(base.path(), kMvoFolder);
    QDir().mkpath(data);
    OSM empty;
    ASSERT_TRUE(save_mvo_file(empty, block_database_path(data, 300, 180), 40, 41, 30, 31));
    auto job = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(MONTAVIO_CLI, {"batch-job", "--base", base.path(), "--stage", "strong", "--tile", "9/300/180"});
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    const QString first = job();
    EXPECT_TRUE(first.contains("\"outcome\":\"nothing to do\"")) << first.toStdString();
    EXPECT_TRUE(first.contains("the network has no crossroads")) << first.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(base.path()).filePath("done/strong-9-300-180")));
    EXPECT_TRUE(QDir(batch_folder(base.path(), kStrongFolder)).entryList(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(job().contains("\"outcome\":\"skipped\""));
}
