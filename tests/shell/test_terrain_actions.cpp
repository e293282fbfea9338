// The 3D-View menu on the demo region.
#include "window_fixture.h"

#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "terrain/terrain_window.h"

#include <QAction>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace {

class TerrainActions : public DemoRegionTest {};

// The first picture shows the landscape: its lower half is ground (neither sky nor blank grey),
// the texture varies, the hits lie at a range of heights (the relief, not a flat sphere) and
// beyond the camera's own spot (not the inside of a mountain).
void expect_terrain_in_lower_half(const Terrain &t) {
    const QImage &img = t.picture();
    ASSERT_FALSE(img.isNull());
    const int W = img.width(), H = img.height();
    int ground = 0, n = 0;
    double sum = 0, sum2 = 0, lowest = 1e9, highest = -1e9, nearest = 1e9;
    for (int y = H / 2; y < H; ++y)
        for (int x = 0; x < W; ++x, ++n) {
            const QRgb c = img.pixel(x, y);
            ground += c != qRgb(0, 0, 0) && c != qRgb(kTerrainGrey, kTerrainGrey, kTerrainGrey);
            const double g = qGray(c);
            sum += g, sum2 += g * g;
            if (const DepthEntry *d = t.renderer.depthAt(x, y)) {
                lowest = std::min(lowest, double(d->height));
                highest = std::max(highest, double(d->height));
                nearest = std::min(nearest, double(d->distance));
            }
        }
    EXPECT_GT(ground, n * 8 / 10);
    EXPECT_GT(std::sqrt(sum2 / n - (sum / n) * (sum / n)), 10.0);
    EXPECT_GT(highest - lowest, 200.0);
    EXPECT_GT(nearest, 50.0);
}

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
    // 500 m above the ground at the map's centre, as the relief there shows it.
    const double ground = window->map->renderer.heightAt(v.width / 2, v.height / 2);
    EXPECT_GT(ground, 500); // the Pyrenees
    EXPECT_NEAR(value(kTerrainHeight), ground + 500, 5);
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
    expect_terrain_in_lower_half(*t);
}

TEST_F(TerrainActions, CameraStandsAboveTheGroundWhereTheMapHasNoHeightAtItsCentre) {
    // A map raster without heights (as after a render that lacked tiles) read 0 m there and put
    // the camera 500 m above the sphere, inside the mountains.
    window->map->renderer.relief.resize(0, 0);
    ASSERT_EQ(window->map->renderer.heightAt(10, 10), 0);
    window->action("3D-View", "show3D")->trigger();
    Terrain *t = window->terrainWindow.get();
    ASSERT_NE(t, nullptr);
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, QString(MONTAVIO_DATA) + "/hgt");
    const double lat = t->field(kTerrainLat)->text().toDouble(),
                 lon = t->field(kTerrainLon)->text().toDouble();
    const double ground = pointHeight(heights, lon, lat);
    EXPECT_GT(ground, 500);
    EXPECT_NEAR(t->field(kTerrainHeight)->text().toDouble(), ground + 500, 5);
    t->recalc();
    expect_terrain_in_lower_half(*t);
}

} // namespace
