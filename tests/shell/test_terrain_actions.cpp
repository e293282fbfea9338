// The 3D-View menu on the demo region.
#include "window_fixture.h"

#include "map/map_widget.h"
#include "network/osm.h"
#include "terrain/terrain_window.h"

#include <QAction>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

class TerrainActions : public DemoRegionTest {};

TEST_F(TerrainActions, Show3DOpensTheViewAtTheMapCentreWithTheDataBoxTextured) {
    QAction *show3D = window->action("3D-View", "show3D");
    ASSERT_TRUE(show3D && show3D->isEnabled());
    show3D->trigger();
    Terrain *t = window->terrainWindow.get();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isVisible());
    auto value = [&](int f) { return t->field(f)->text().toDouble(); };
    EXPECT_EQ(t->field(kTerrainWidth)->text(), "500");
    EXPECT_EQ(t->field(kTerrainPictureHeight)->text(), "300");
    const OSM &db = *window->network;
    EXPECT_EQ(value(kTerrainMinLat), db.latMin);
    EXPECT_EQ(value(kTerrainMaxLon), db.lonMax);
    const MapView &v = window->map->view();
    EXPECT_NEAR(value(kTerrainLat), v.rowLat(v.height / 2), 1e-12);
    EXPECT_NEAR(value(kTerrainLon), v.columnLon(v.width / 2), 1e-12);
    const double ground = window->map->renderer.heightAt(v.width / 2, v.height / 2);
    EXPECT_GT(ground, 500); // the Pyrenees
    EXPECT_NEAR(value(kTerrainHeight), ground + 500, 1e-9);
    EXPECT_EQ(value(kTerrainAzimuth), 0);
    EXPECT_EQ(value(kTerrainElevation), 0);
    EXPECT_EQ(value(kTerrainZoom), 500);
    // Retextured at the field's 2 megapixels, not yet rendered.
    for (const TerrainTexture &tex : t->textures)
        EXPECT_EQ(tex.image.size(), QSize(1414, 1414));
    EXPECT_TRUE(t->picture().isNull());
    // The file choosers are the window's dialogs.
    t->save_config();
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.back().title, "save terrain configuration");

    t->recalc();
    EXPECT_EQ(t->picture().size(), QSize(500, 300));
}

} // namespace
