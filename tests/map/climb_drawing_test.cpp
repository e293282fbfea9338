// The climb layer on the map: colour ramps, lines, names, relief tint and edge summaries.
#include "map_fixtures.h"

#include "climbs/climb_analysis.h"
#include "climbs/climb_layer.h"
#include "elevation/height_server.h"
#include "map/climb_drawing.h"
#include "map/map_render.h"
#include "network/mvo_file.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Loads the demo network and heights, then computes the climb layer from both, in that order.
// Members are destroyed in reverse, so layer goes before the data it was built from.
struct Demo {
    OSM db;
    HeightServer heights;
    std::unique_ptr<Climblayer> layer;
    Demo() {
        ensure_app(); // fonts and pictures need the application object
        load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo");
        heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
        ClimbSettings s;
        set_climb_defaults(s);
        layer = buildLayer(analyse(db, 0, 4, s, &heights), s.minDifficulty);
    }
};
// A static inside the function is built at the first call, not before main, so loading and
// analysis run once per process. The tests share this one instance and must leave it unchanged.
Demo &demo() {
    static Demo d;
    return d;
}

// The central part of the demo region at 640 x 480; only climb names as labels, so that
// nothing else moves when the layer is switched on.
QImage render(const Climblayer *layer, bool interactive, double shading = 0.2,
              std::vector<QRectF> *boxes = nullptr) {
    ensure_app();
    MapRenderer r;
    r.setSources(&demo().heights, &demo().db);
    r.defaults.drawPoints = r.defaults.drawSummit = r.defaults.drawWater = r.defaults.drawStreetLabel = 0;
    r.defaults.climbShading = shading;
    r.setRequestedSize(640, 480);
    // near_climbs repeats this size and view. Both have to change together, or its mask no longer
    // lies over the pixels drawn here.
    r.setView(42.45, 42.65, 1.40, 1.75);
    r.fitView();
    QImage img = r.render(nullptr, layer, nullptr, interactive).copy();
    if (boxes)
        *boxes = r.climbBoxes;
    return img;
}

// Pixels whose distance to a climb path is at most reach, on the same view.
std::vector<uint8_t> near_climbs(const Climblayer &layer, double reach) {
    MapView v;
    v.setRequestedSize(640, 480);
    v.setView(42.45, 42.65, 1.40, 1.75);
    v.fitView();
    std::vector<uint8_t> near(size_t(v.width) * size_t(v.height), 0);
    for (const ClimbEntry &e : layer.entries)
        for (size_t i = 1; i < e.pathLat.size(); ++i) {
            const double x0 = v.lonToX(e.pathLon[i - 1]), y0 = v.latToY(e.pathLat[i - 1]);
            const double x1 = v.lonToX(e.pathLon[i]), y1 = v.latToY(e.pathLat[i]);
            // About one sample per pixel of length, so that no gap opens between the stamps; a
            // segment of 7.6 pixels gets 7 steps. The minimum of 1 avoids dividing by zero when
            // two points fall on the same pixel.
            const int steps = std::max(1, int(std::hypot(x1 - x0, y1 - y0)));
            for (int s = 0; s <= steps; ++s) {
                const double x = x0 + (x1 - x0) * s / steps, y = y0 + (y1 - y0) * s / steps;
                // Stamps a square, not a disc, and cuts reach to whole pixels: 7.46 gives 15 x 15
                // pixels around each sample. The bounds check below is needed because paths may
                // leave the picture.
                for (int dy = -int(reach); dy <= int(reach); ++dy)
                    for (int dx = -int(reach); dx <= int(reach); ++dx) {
                        const int px = int(x) + dx, py = int(y) + dy;
                        if (px >= 0 && py >= 0 && px < v.width && py < v.height)
                            near[size_t(py) * size_t(v.width) + size_t(px)] = 1;
                    }
            }
        }
    return near;
}

} // namespace

TEST(ClimbColours, Ramps) {
    struct Case {
        double x;
        QColor climb, shade;
    };
    // The climb ramp runs from green through yellow at 0.25 and red at 0.5 to blue at 1, and
    // values past 1 keep the last colour. At 0.1, red is 255 * 0.1 / 0.25 = 102; at 0.625, blue is
    // 127.5, expected as 127, so rounding up would fail.
    const Case cases[] = {
        {-0.1, QColor(0, 0, 0), QColor(255, 255, 255)},
        {0, QColor(0, 255, 0), QColor(255, 255, 255)},
        {0.1, QColor(102, 255, 0), QColor(177, 255, 177)},
        {0.25, QColor(255, 255, 0), QColor(138, 255, 100)},
        {0.3, QColor(255, 204, 0), QColor(177, 255, 100)},
        {0.5, QColor(255, 0, 0), QColor(255, 177, 100)},
        {0.625, QColor(255, 0, 127), QColor(255, 100, 119)},
        {0.875, QColor(127, 0, 255), QColor(196, 100, 255)},
        {1, QColor(0, 0, 255), QColor(100, 100, 255)},
        {3, QColor(0, 0, 255), QColor(100, 100, 255)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(climbColour(c.x), c.climb) << c.x;
        EXPECT_EQ(shadeColour(c.x), c.shade) << c.x;
    }
    // About 5 P is green, about 97 P blue.
    EXPECT_EQ(climbColourOfP(5).green(), 255);
    EXPECT_EQ(climbColourOfP(5).blue(), 0);
    EXPECT_EQ(climbColourOfP(97).blue(), 255);
    EXPECT_LT(climbColourOfP(97).red(), 10);
}

TEST(ClimbLayerOnMap, ChangesThePictureOnlyWhereClimbsAre) {
    ASSERT_TRUE(demo().layer);
    const Climblayer &layer = *demo().layer;
    std::vector<QRectF> boxes;
    render(&layer, true); // glyph caches of the climb fonts would otherwise move other text
    const QImage off = render(nullptr, true), on = render(&layer, true, 0.2, &boxes);
    ASSERT_EQ(off.size(), on.size());
    EXPECT_FALSE(boxes.empty());             // names and edge summaries were drawn
    const double s = std::sqrt(40.0 / 61.0); // about 61 m per pixel here; the reach is generous
    const std::vector<uint8_t> near = near_climbs(layer, 1.8 * s + 6);
    long changed = 0, stray = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x) {
            if (on.pixel(x, y) == off.pixel(x, y))
                continue;
            ++changed;
            // A changed pixel is accounted for if it lies near a path or in a drawn box widened by
            // 4 pixels; the added 0.5 tests the pixel's centre.
            bool explained = near[size_t(y) * size_t(on.width()) + size_t(x)] != 0;
            for (const QRectF &b : boxes)
                explained = explained || b.adjusted(-4, -4, 4, 4).contains(x + 0.5, y + 0.5);
            stray += !explained;
        }
    // Without this lower bound the test would also pass if the layer drew nothing, as no pixel
    // would then be stray.
    EXPECT_GT(changed, 2000);
    EXPECT_EQ(stray, 0);
}

TEST(ClimbLayerOnMap, GeneratedMapsAreTintedInteractiveOnesNot) {
    const Climblayer &layer = *demo().layer;
    std::vector<QRectF> boxes;
    // All three pictures are non-interactive, so they differ only in the layer and the shading
    // strength. The boxes come from the tinted one.
    const QImage off = render(nullptr, false), tinted = render(&layer, false, 0.2, &boxes),
                 untinted = render(&layer, false, 0.0);
    // A pixel far from every climb and box: the tint changes it, the interactive map not.
    const std::vector<uint8_t> near = near_climbs(layer, 10);
    long tintedFar = 0, untintedFar = 0, far = 0;
    for (int y = 40; y < off.height() - 40; y += 3)
        for (int x = 40; x < off.width() - 40; x += 3) {
            if (near[size_t(y) * size_t(off.width()) + size_t(x)])
                continue;
            bool inBox = false;
            for (const QRectF &b : boxes)
                inBox = inBox || b.adjusted(-4, -4, 4, 4).contains(x, y);
            if (inBox)
                continue;
            ++far;
            tintedFar += tinted.pixel(x, y) != off.pixel(x, y);
            untintedFar += untinted.pixel(x, y) != off.pixel(x, y);
        }
    ASSERT_GT(far, 1000);
    EXPECT_GT(tintedFar, far / 2);
    EXPECT_LT(untintedFar, far / 50); // only where other climbs' names went
}

TEST(ClimbLayerOnMap, LayerReadBackDrawsIdentically) {
    const Climblayer &layer = *demo().layer;
    QTemporaryDir dir;
    ASSERT_TRUE(writeLayer(&layer, dir.path(), "andorra"));
    const auto back = readLayer(dir.filePath("andorra.mvc"));
    ASSERT_TRUE(back);
    // The comparison is pixel for pixel and includes the default tint, so a value that is lost in
    // the file and visibly affects the drawing would show here.
    EXPECT_EQ(render(&layer, false), render(back.get(), false));
}

TEST(ClimbLayerOnMap, EdgeCellsHoldTheBestOfTheirClimbs) {
    MapView v;
    v.setRequestedSize(2000, 1500);
    v.setView(42.0, 43.0, 1.0, 2.0);
    v.fitView();
    Climblayer layer;
    auto add = [&](double lat, double lon, float P, float gradient) {
        ClimbEntry e;
        e.midLat = lat;
        e.midLon = lon;
        e.P = P;
        e.gradient = gradient;
        e.bendsPerKm = 2;
        e.lengthKm = 12;
        layer.entries.push_back(e);
    };
    add(42.5, v.columnLon(50), 20, 8);    // first column
    add(42.6, v.columnLon(60), 35, 6);    // first column
    add(42.5, v.columnLon(1950), 10, 12); // last column
    add(50.0, 1.5, 99, 20);               // out of view
    const std::vector<EdgeCell> cols = edge_cells(layer, v, true);
    // 2000 pixels make 20 columns of 100, so pixels 50 and 60 share column 0 and pixel 1950 falls
    // in column 19.
    ASSERT_EQ(cols.size(), 20u);
    EXPECT_TRUE(cols[0].any);
    // The maxima are taken separately: P 35 comes from the second climb, gradient 8 from the
    // first. Bends are summed instead, (24 + 24) / 48 = 1.
    EXPECT_DOUBLE_EQ(cols[0].P, 35);
    EXPECT_DOUBLE_EQ(cols[0].gradient, 8);
    EXPECT_DOUBLE_EQ(cols[0].bends, 2.0 * 2 * 12 / 48);
    EXPECT_TRUE(cols[19].any);
    EXPECT_DOUBLE_EQ(cols[19].P, 10);
    // The climb at latitude 50 has a longitude in the middle of the view, so it would show up in
    // one of these columns if only the longitude were checked.
    for (int k = 1; k < 19; ++k)
        EXPECT_FALSE(cols[size_t(k)].any) << k;
    const std::vector<EdgeCell> rows = edge_cells(layer, v, false);
    ASSERT_EQ(rows.size(), 15u);
    int withClimbs = 0;
    for (const EdgeCell &c : rows)
        withClimbs += c.any;
    EXPECT_EQ(withClimbs, 2);
}

TEST(ClimbMap, WholeNetworkAtTheAskedSize) {
    QTemporaryDir dir;
    const QString png = dir.filePath("andorra.png");
    MapSettings settings;
    set_map_defaults(settings);
    QString error;
    ASSERT_TRUE(render_climb_map(&demo().db, &demo().heights, settings, demo().layer.get(), 0.5, png, &error))
        << error.toStdString();
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    // The argument 0.5 is in millions of pixels; the sides are free as long as their product is
    // within 4 % of it.
    EXPECT_NEAR(double(img.width()) * img.height(), 0.5e6, 0.02e6);
    EXPECT_FALSE(render_climb_map(&demo().db, &demo().heights, settings, demo().layer.get(), 0.5,
                                  dir.filePath("missing/folder/x.png"), &error));
    EXPECT_FALSE(error.isEmpty());
}
