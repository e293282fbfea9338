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
