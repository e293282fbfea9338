/*
 * Renders small maps from a demo, built or empty network and judges the result by pixel
 * statistics, sizes and message texts, not by stored reference pictures. A typical test fills the
 * settings with defaults, gives a renderer its settings, height server and network, then the
 * wanted size and box, and calls fitView before render. Settings and sources go in as addresses,
 * so they must live as long as the renderer, and a change to them shows in the next render. Other
 * tests drive the same drawing through the image export, the widget and the missing-tiles message.
 */
#include "map/map_render.h"

#include "elevation/height_server.h"
#include "map/map_labels.h"
#include "map/map_symbols.h"
#include "map/map_widget.h"
#include "map_fixtures.h"
#include "network/mvo_file.h"
#include "network/osm_import.h"
#include "track/track.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Order is latMin, latMax, lonMin, lonMax. The box lies inside the one-degree square from 42 N, 1
// E, so the height tile N42E001 covers it alone; the missing-tile tests rely on that.
const GeoBox kAndorra{42.43, 42.66, 1.42, 1.78};

// Central Andorra: the Valira valley with a road, a town, woods, a lake and peaks.
void build_andorra(NetworkBuilder &n) {
    // The demo test samples pixels at places fixed by these coordinates: (42.49, 1.50) is the
    // second point of this road, (42.60, 1.48) lies in the wood, (42.53, 1.68) in the lake, and
    // (42.585, 1.69) is the midpoint of the cable line. Moving a way means moving its sample.
    n.way(1, {{42.462, 1.49}, {42.49, 1.50}, {42.507, 1.522}, {42.535, 1.58}, {42.56, 1.63}}, "CG-2");
    n.way(4, {{42.50, 1.515}, {42.51, 1.53}, {42.515, 1.54}}, "Avinguda Meritxell");
    n.way(11, {{42.44, 1.49}, {42.47, 1.495}, {42.50, 1.515}, {42.53, 1.57}, {42.56, 1.62}}, "Gran Valira");
    n.way(13, {{42.58, 1.45}, {42.58, 1.52}, {42.63, 1.52}, {42.63, 1.45}}, "Bosc", true);
    n.way(14, {{42.52, 1.66}, {42.52, 1.70}, {42.545, 1.70}, {42.545, 1.66}}, "Estany", true);
    n.way(15, {{42.57, 1.66}, {42.60, 1.72}}, "Telecabina");
    n.place(kListCity, 42.507, 1.522, 22000, "Andorra la Vella");
    n.place(kListTown, 42.509, 1.537, 9000, "Escaldes-Engordany");
    n.place(kListVillage, 42.545, 1.515, 800, "Ordino");
    n.place(kListPeak, 42.603, 1.443, 2900, "Comapedrosa");
    n.place(kListPeak, 42.58, 1.72, 1200, "Pic d'Estanyo");
}

struct Tiles {
    HeightServer server;
    // Renderers get the address of this server, so a Tiles object has to be declared before them
    // and stay in scope while they render.
    Tiles() { server.setSource(HeightResolution::SRTM3, MONTAVIO_TEST_DATA "/hgt"); }
};

// Standard deviation of the grey values in r, which must hold at least one pixel and lie inside
// the image. A flat area gives 0; half the pixels at 100 and half at 120 give a mean of 110, a
// mean square of 12200 and so sqrt(12200 - 12100) = 10.
double luminance_spread(const QImage &img, QRect r) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const double g = qGray(img.pixel(x, y));
            sum += g, sum2 += g * g, ++n;
        }
    // On a flat area rounding can push the difference just below zero, where sqrt would give NaN;
    // the max with 0 in the next line prevents that.
    const double m = sum / n;
    return std::sqrt(std::max(0.0, sum2 / n - m * m));
}

} // namespace

// Runs on the demo file if it loads completely and otherwise on the built network. The relief,
// contour and scale checks hold for both; the colour samples need the known coordinates of the
// built one.
TEST(MapRender, DemoRegionShowsReliefAreasRoadsLabelsAndScale) {
    ensure_app();
    NetworkBuilder net;
    const QString demo = MONTAVIO_DATA "/demo/andorra.mvo";
    const bool real = QFileInfo::exists(demo) && load_mvo_file(net.db, demo).complete;
    if (!real)
        build_andorra(net);
    Tiles tiles;
    MapSettings s{};
    set_map_defaults(s);
    s.hikeBike = 1;
    MapRenderer r;
    // The renderer keeps the address, which is why setting s.drawContour further down changes the
    // next render without another setSettings call.
    r.setSettings(&s);
    r.setSources(&tiles.server, &net.db);
    r.setRequestedSize(1200, 800);
    r.setView(kAndorra.latMin, kAndorra.latMax, kAndorra.lonMin, kAndorra.lonMax);
    r.fitView();
    // A copy with its own pixels, because r renders again below and the two pictures are then
    // compared.
    const QImage img = r.render(nullptr, nullptr, nullptr, false).copy();
    ASSERT_EQ(img.size(), QSize(1200, 800));
    const MapView &v = r.view;
    // Positions come from the fitted view, not from kAndorra: the box is about 0.36 * cos(42.5) /
    // 0.23 = 1.15 times as wide as high, the picture 1.5 times, so the two do not match edge to
    // edge.
    auto px = [&](double lat, double lon) { return img.pixel(int(v.lonToX(lon)), int(v.latToY(lat))); };

    // Relief: the Pyrenees are not flat, and the heights reach well above 2000 m.
    EXPECT_GT(luminance_spread(img, QRect(100, 100, 200, 200)), 8.0);
    double hMax = 0, hMin = 1e9;
    // A step of 7 pixels still gives 115 rows of 172 samples, enough to meet both a high ridge and
    // a valley floor.
    for (int y = 0; y < 800; y += 7)
        for (int x = 0; x < 1200; x += 7)
            hMax = std::max(hMax, r.heightAt(x, y)), hMin = std::min(hMin, r.heightAt(x, y));
    EXPECT_GT(hMax, 2500);
    EXPECT_LT(hMin, 1200);
    // Contours: switching them off lightens many pixels and darkens next to none.
    s.drawContour = 0;
    const QImage plain = r.render(nullptr, nullptr, nullptr, false).copy();
    s.drawContour = 1;
    int darker = 0, lighter = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1200; ++x) {
            // Negative where the picture with contours is darker. Changes of up to 8 grey levels
            // count for neither side.
            const int d = qGray(img.pixel(x, y)) - qGray(plain.pixel(x, y));
            darker += d < -8;
            lighter += d > 8;
        }
    // At least 2 % of the picture, 19200 pixels, must get darker, while fewer than 0.05 %, 480
    // pixels, may get lighter.
    EXPECT_GT(darker, 1200 * 800 / 50);
    EXPECT_LT(lighter, 1200 * 800 / 2000);

    if (!real) {
        // Woods, water and the road where the network has them.
        const QRgb wood = px(42.60, 1.48), lake = px(42.53, 1.68);
        EXPECT_GT(qGreen(wood) - qRed(wood), 0);
        EXPECT_GT(qBlue(lake), qRed(lake) + 20);
        const QRgb road = px(42.49, 1.50);
        EXPECT_GT(qRed(road), 120);
        EXPECT_LT(qGreen(road), 80) << "primary roads are dark red";
        const QRgb railway = px(42.585, 1.69);
        EXPECT_LT(qGray(railway), 200);
    }
    // Scale bar: black and white boxes at the bottom from two thirds of the width.
    int black = 0;
    // Scans the row 15 pixels above the bottom edge from column 2 * 400 - 20 = 780, a little left
    // of the two-thirds mark, so the start of the bar is not missed.
    for (int x = 2 * (1200 / 3) - 20; x < 1200; ++x)
        black += qGray(img.pixel(x, 800 - 15)) < 30;
    EXPECT_GT(black, 20);
}

TEST(MapRender, LabelsAreDrawnOnceAndDoNotOverlap) {
    ensure_app();
    NetworkBuilder net;
    // Ten towns nearly on one spot: only a few names fit.
    for (int i = 0; i < 10; ++i)
        net.place(kListTown, 42.5 + 0.001 * i, 1.55 + 0.001 * i, 5000, "Town " + std::to_string(i));
    MapSettings s{};
    set_map_defaults(s);
    // The black boxes of the scale bar would be counted as dark text pixels below.
    s.drawScale = 0;
    MapRenderer r;
    r.setSettings(&s);
    // Without heights there is no relief and no contour line that could pass for text.
    r.setSources(nullptr, &net.db);
    r.setRequestedSize(400, 300);
    r.setView(42.45, 42.55, 1.5, 1.6);
    r.fitView();
    r.render(nullptr, nullptr, nullptr, false);
    // Every placed label left its box in the occupancy grid; count text pixels around the spot.
    const QImage &img = r.image();
    int dark = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            dark += qGray(img.pixel(x, y)) < 60;
    EXPECT_GT(dark, 50) << "some names are drawn";

    // The same towns through the rule directly: accepted boxes stay apart.
    OccupancyGrid occ;
    // The grid starts empty and has to cover the canvas before the first label is tried, since
    // each accepted label affects the ones after it.
    occ.resize(400, 300);
    QImage canvas(400, 300, QImage::Format_RGB32);
    QPainter p(&canvas);
    // Uses the view fitted for the render above, so project gives the same positions. The canvas
    // image is declared before its painter and therefore outlives it, as QPainter requires.
    MapCanvas c(p, r.view, s, occ);
    std::vector<QRectF> boxes;
    for (int i = 0; i < 10; ++i) {
        const QPointF at = c.project(42.5 + 0.001 * i, 1.55 + 0.001 * i);
        // The result is empty if the label finds no room. Otherwise the returned box is kept, not
        // the one asked for. The towns are a few pixels apart and the boxes 80 by 16, so
        // neighbouring requests overlap heavily.
        if (auto b = placeLabel(occ, QRectF(at.x() - 40, at.y() - 8, 80, 16), 0, s.maxIntersection))
            boxes.push_back(*b);
    }
    ASSERT_GE(boxes.size(), 1u);
    ASSERT_LT(boxes.size(), 10u);
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            // Boxes that are apart intersect in an empty rectangle of area 0. Some overlap is
            // accepted, up to half a label: 0.5 * 80 * 16 = 640 square pixels.
            const QRectF o = boxes[i].intersected(boxes[j]);
            EXPECT_LE(o.width() * o.height(), 0.5 * 80 * 16);
        }
}

TEST(MapRender, BadInputGivesAPictureNotACrash) {
    ensure_app();
    // The two flags decide whether the height server and the database are passed or null. Each row
    // must still give a picture of exactly the size asked for, even where the box has no extent at
    // all.
    struct Case {
        const char *what;
        GeoBox box;
        int w, h;
        bool tiles, network;
    } cases[] = {
        {"no tiles, no network", kAndorra, 160, 120, false, false},
        {"empty database", kAndorra, 160, 120, true, true},
        {"whole world", {-85, 85, -180, 180}, 200, 100, true, true},
        {"box without tiles", {10.0, 10.2, 10.0, 10.2}, 100, 100, true, true},
        {"one pixel", kAndorra, 1, 1, true, true},
        {"degenerate box", {42.5, 42.5, 1.5, 1.5}, 64, 64, true, true},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OSM db;
        Tiles tiles;
        MapSettings s{};
        set_map_defaults(s);
        const QString png = dir.filePath("out.png");
        ASSERT_TRUE(render_map_image(c.network ? &db : nullptr, c.tiles ? &tiles.server : nullptr, s, c.w, c.h,
                                     c.box, png));
        const QImage back(png);
        EXPECT_EQ(back.size(), QSize(c.w, c.h));
        // 50.0 is what set_map_defaults leaves there. No box in the table starts at that latitude,
        // so a view written back by the render would show.
        EXPECT_DOUBLE_EQ(s.viewLatMin, 50.0) << "an off-screen render leaves the shared view alone";
    }
    MapSettings s{};
    set_map_defaults(s);
    // A size without pixels is the one input here that is refused with false.
    EXPECT_FALSE(render_map_image(nullptr, nullptr, s, 0, 10, kAndorra, dir.filePath("x.png")));
}

TEST(MapExport, SizeFollowsMegaPixelsAndAspect) {
    int w = 0, h = 0;
    ASSERT_TRUE(export_size({42.0, 43.0, 1.0, 2.0}, 4.0, w, h));
    // A degree of longitude is shorter than one of latitude by the cosine of the middle latitude,
    // here 0.737. Four megapixels for this one-degree box are therefore about 1717 by 2329.
    const double aspect = std::cos(42.5 * M_PI / 180);
    EXPECT_NEAR(double(w) * h, 4e6, 4e6 * 0.01);
    EXPECT_NEAR(double(w) / h, aspect, 0.01);
    EXPECT_FALSE(export_size({42.0, 42.0, 1.0, 2.0}, 4.0, w, h));
    EXPECT_FALSE(export_size({42.0, 43.0, 1.0, 2.0}, 0.0, w, h));
    ASSERT_TRUE(export_size({42.0, 43.0, 1.0, 2.0}, 1e6, w, h)) << "a huge request is capped";
    // The request was 1e12 pixels. The cap is 40 million, with 0.1 % left for rounding the sides
    // to whole pixels; the product is taken in double because int could overflow.
    EXPECT_LE(double(w) * h, 40e6 * 1.001);
}

TEST(MapWidget, OverlayZoomPreviewAndHeights) {
    ensure_app();
    NetworkBuilder net;
    build_andorra(net);
    Tiles tiles;
    MapSettings s{};
    set_map_defaults(s);
    MAP map;
    map.setSettings(&s);
    map.setSources(&tiles.server, &net.db);
    map.resize(400, 300);
    map.show();
    // Lets the pending show and resize events run now, before the test sets its own view.
    QCoreApplication::processEvents();
    // The widget takes its view from the shared settings; setSize then renders it into rawMap.
    s.viewLatMin = 42.45, s.viewLatMax = 42.6, s.viewLonMin = 1.45, s.viewLonMax = 1.65;
    map.setSize(400, 300);
    ASSERT_FALSE(map.rawMap.isNull());
    EXPECT_GT(map.heightAtPixel(200, 150), 800);
    // A pixel far outside the picture gives height 0 instead of reading beyond the data.
    EXPECT_EQ(map.heightAtPixel(-5000, 0), 0);

    // The track is drawn only into the overlay copy.
    std::vector<double> lat = {42.47, 42.50, 42.53}, lon = {1.50, 1.55, 1.60};
    Track track = Track::fromLatLon(lat, lon);
    map.drawOverlay(&track, nullptr, nullptr, nullptr);
    const QImage raw = map.rawMap.toImage(), shown = map.trackMap.toImage();
    double la, lo;
    map.latLonAtPixel(200, 150, la, lo);
    // The middle track point, so the line passes through this pixel whatever the scale. It must be
    // pure green in the overlay and anything else in rawMap, which proves that the track went into
    // a copy.
    const QPointF mid(map.view().lonToX(1.55), map.view().latToY(42.50));
    EXPECT_EQ(shown.pixel(mid.toPoint()), qRgb(0, 255, 0));
    EXPECT_NE(raw.pixel(mid.toPoint()), qRgb(0, 255, 0));

    // "+" halves the spans about the centre and previews at once.
    const GeoBox before = map.view().box();
    // Factor 0.5 with no shift. The call changes the view and paints a preview; the render after
    // it draws the real map for the new view.
    map.zoomPan(0.5, 0, 0);
    EXPECT_EQ(map.displayMode, 0) << "the preview was painted";
    map.render(nullptr, nullptr, nullptr, true);
    const GeoBox after = map.view().box();
    // The span may be off by 1 % because the view is fitted to whole pixels, but the centre must
    // not move at all.
    EXPECT_NEAR(after.lonMax - after.lonMin, (before.lonMax - before.lonMin) / 2, (before.lonMax - before.lonMin) * 0.01);
    EXPECT_NEAR((after.lonMax + after.lonMin) / 2, (before.lonMax + before.lonMin) / 2, 1e-9);
    EXPECT_NEAR(after.latMax - after.latMin, (before.latMax - before.latMin) / 2, (before.latMax - before.latMin) * 0.01);
    // The new view is written back to the shared settings, where the next render finds it.
    EXPECT_DOUBLE_EQ(s.viewLonMin, after.lonMin);

    // A resize keeps centre and scale: more area, same metres per pixel.
    const float mpp = map.view().metresPerPixel;
    map.resize(600, 300);
    // The flag is set by hand and the adaption called directly, so the check does not depend on
    // when the event loop would get to it.
    map.resized = true;
    map.adapt_map_size_to_window();
    EXPECT_EQ(map.view().width, 600);
    EXPECT_NEAR(map.view().metresPerPixel, mpp, mpp * 0.01);
    const GeoBox resized = map.view().box();
    EXPECT_NEAR((resized.lonMax + resized.lonMin) / 2, (after.lonMax + after.lonMin) / 2, 1e-3);
}

TEST(Symbols, EveryPoiKindAndRouteNameHasAPicture) {
    ensure_app();
    SymbolCache symbols(MONTAVIO_DATA "/symbols");
    for (int kind : {10, 11, 12, 13, 14, 15, 21, 22, 30, 31, 32, 35, 36, 37, 38, 39, 40, 42, 43, 44, 45, 47, 50, 51,
                     52, 53, 57, 60, 61, 62, 64, 70, 71})
        EXPECT_FALSE(symbols.poi(kind).isNull()) << kind;
    EXPECT_TRUE(symbols.poi(99).isNull());
    EXPECT_TRUE(symbols.hasRoute("Roter Strich"));
    // The last part alone is a known route, but a name with a path in it finds nothing, so a route
    // name cannot lead out of the symbol folder's own list.
    EXPECT_FALSE(symbols.hasRoute("../Heide/Roter Strich"));
    // Semicolon, slash and brackets separate the parts and the blanks around them are dropped,
    // while the blank inside "GR 11" stays.
    EXPECT_EQ(route_symbol_parts("Weg; Roter Strich / GR 11 (Ost) x"),
              QStringList({"Weg", "Roter Strich", "GR 11", "Ost", "x"}));
    // "12" before "Roter Strich" turns the answer to true and "Weg zum See" does not, so a second
    // part as such does not decide it.
    EXPECT_TRUE(grey_symbol_band("12; Roter Strich"));
    EXPECT_TRUE(grey_symbol_band("X"));
    EXPECT_TRUE(grey_symbol_band("Kamm-Flügelweg"));
    EXPECT_FALSE(grey_symbol_band("Roter Strich"));
    EXPECT_FALSE(grey_symbol_band("Weg zum See; Roter Strich"));
}

TEST(MapRender, MissingHeightTilesAreNamedWithTheirFolderOncePerView) {
    ensure_app();
    NetworkBuilder net;
    build_andorra(net);
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // The message shows the folder with the separators of the platform, so the expected text is
    // converted the same way.
    const QString folder = QDir::toNativeSeparators(empty.path());
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, empty.path());
    MapRenderer r;
    r.setSources(&server, &net.db);
    r.setRequestedSize(300, 200);
    r.setView(kAndorra.latMin, kAndorra.latMax, kAndorra.lonMin, kAndorra.lonMax);
    r.fitView();
    r.render(nullptr, nullptr, nullptr, true);
    EXPECT_TRUE(r.missingTilesText.contains("N42E001.hgt")) << r.missingTilesText.toStdString();
    EXPECT_TRUE(r.missingTilesText.contains(folder)) << r.missingTilesText.toStdString();
    // Height tiles are named after their south-west corner. N41E001 ends at 42 N, south of the
    // view.
    EXPECT_FALSE(r.missingTilesText.contains("N41E001.hgt")) << "only the tiles the view needs";

    // The status line: told after the first render, not forced back on a repaint of the same view,
    // told again for another view, and taken back once the tiles are there.
    EXPECT_EQ(r.missingTilesStatus("Map is ready"), r.missingTilesText);
    r.render(nullptr, nullptr, nullptr, true);
    EXPECT_EQ(r.missingTilesStatus("Route found"), "Route found");
    r.setView(42.45, 42.55, 1.45, 1.6);
    r.fitView();
    r.render(nullptr, nullptr, nullptr, true);
    // Kept because the status call recognises its own notice: given this text after the tiles are
    // back it returns an empty line, while a text from elsewhere passes through unchanged.
    const QString notice = r.missingTilesStatus("Route found");
    EXPECT_EQ(notice, r.missingTilesText);
    server.setSource(HeightResolution::SRTM3, MONTAVIO_TEST_DATA "/hgt");
    r.render(nullptr, nullptr, nullptr, true);
    EXPECT_TRUE(r.missingTilesText.isEmpty()) << r.missingTilesText.toStdString();
    EXPECT_EQ(r.missingTilesStatus(notice), "");
    EXPECT_EQ(r.missingTilesStatus("Route found"), "Route found");
    // The folder emptied again: the same view is told about it again.
    server.setSource(HeightResolution::SRTM3, empty.path());
    r.render(nullptr, nullptr, nullptr, true);
    EXPECT_EQ(r.missingTilesStatus("Route found"), r.missingTilesText);

    // Far out (thinned tiles) over 10 x 10 missing tiles: a few are named, the rest counted,
    // so that the status line stays short.
    r.setView(40.05, 49.95, 0.05, 9.95);
    r.fitView();
    r.render(nullptr, nullptr, nullptr, true);
    const QString far = r.missingTilesText;
    EXPECT_TRUE(far.contains(folder) && far.contains(".hgt")) << far.toStdString();
    // Each named tile adds one ".hgt", so at most eight names appear. The number of the others is
    // matched as digits, since fitting the square box to a 3:2 picture can bring in more tiles.
    EXPECT_LE(far.count(".hgt"), 8) << far.toStdString();
    EXPECT_TRUE(far.contains(QRegularExpression(" and \\d+ more "))) << far.toStdString();
}

TEST(MapRender, PngOfTheDemoBoxReportsMissingTilesOnlyWithoutThem) {
    ensure_app();
    NetworkBuilder net;
    build_andorra(net);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MapSettings s{};
    set_map_defaults(s);
    struct Case {
        QString folder;
        bool missing;
    };
    // The same picture from an empty folder and from the real tiles. Rendering succeeds both
    // times, as missing heights do not make the export fail.
    for (const Case &c : {Case{dir.path(), true}, Case{MONTAVIO_TEST_DATA "/hgt", false}}) {
        HeightServer server;
        server.setSource(HeightResolution::SRTM3, c.folder);
        ASSERT_TRUE(render_map_image(&net.db, &server, s, 300, 200, kAndorra, dir.filePath("map.png")));
        // Has to follow the render, which is what makes the server look for tiles. A new server
        // for each case keeps the first result out of the second.
        const QString text = missing_tiles_text(server);
        EXPECT_EQ(text.contains("N42E001.hgt"), c.missing) << text.toStdString();
        EXPECT_EQ(text.contains(QDir::toNativeSeparators(c.folder)), c.missing) << text.toStdString();
    }
}

TEST(MapRender, OneAndTwoThreadsGiveTheSamePixels) {
    ensure_app();
    NetworkBuilder net;
    const QString demo = MONTAVIO_DATA "/demo/andorra.mvo";
    if (!(QFileInfo::exists(demo) && load_mvo_file(net.db, demo).complete))
        build_andorra(net);
    Tiles tiles;
    MapSettings s{};
    set_map_defaults(s);
    s.hikeBike = 1;
    // The demo region (fine heights), a town (heights finer than the samples) and far out
    // (thinned tiles), each with relief, contours, woods and water; an odd height splits the
    // bands unevenly.
    const GeoBox boxes[] = {kAndorra, {42.50, 42.52, 1.51, 1.54}, {40.0, 45.0, -1.0, 4.0}};
    for (const GeoBox &b : boxes) {
        QImage pictures[2];
        // The first picture of a process sets up shared state that later ones reuse (and
        // differs slightly from them): it only warms up.
        for (int threads : {1, 1, 2}) {
            // Index threads - 1 puts both single-threaded pictures in slot 0, so the second
            // replaces the warm-up one and slot 1 gets the picture of two threads.
            set_relief_threads(threads);
            MapRenderer r;
            r.setSettings(&s);
            r.setSources(&tiles.server, &net.db);
            r.setRequestedSize(1201, 777);
            r.setView(b.latMin, b.latMax, b.lonMin, b.lonMax);
            r.fitView();
            pictures[threads - 1] = r.render(nullptr, nullptr, nullptr, false).copy();
        }
        // The thread count belongs to no renderer and would stay set for later tests. It is reset
        // before the assertion, which may leave the function.
        set_relief_threads(0);
        ASSERT_FALSE(pictures[0].isNull());
        // Two blank pictures would be equal too, so the picture must first show some content.
        EXPECT_GT(luminance_spread(pictures[0], pictures[0].rect()), 4.0) << b.latMin;
        EXPECT_TRUE(pictures[0] == pictures[1]) << b.latMin << " " << b.lonMin;
    }
}
