// Web-map tiles: the tiling, and levels rendered over their context and cut, on the demo region.
#include "map_fixtures.h"

#include "elevation/height_server.h"
#include "map/map_render.h"
#include "map/map_tiles.h"
#include "network/mvo_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// The common definition of the tiling (as in every slippy-map library).
double osm_lat(int z, int y) { return std::atan(std::sinh(M_PI * (1 - 2.0 * y / std::ldexp(1.0, z)))) * 180 / M_PI; }
// Left edge of column x: 258 of 512 columns at zoom 9 gives 258 / 512 * 360 - 180 = 1.40625. x may
// be 2^z, which gives 180, so x + 1 is the right edge even of the last column.
double osm_lon(int z, int x) { return x / std::ldexp(1.0, z) * 360 - 180; }

TEST(TileScheme, BoxesAreTheCommonXyzTiles) {
    // From the single world tile to zoom 14, with 5/0/31 as the corner case: first column and last
    // of the 32 rows.
    const TileId tiles[] = {{0, 0, 0}, {1, 1, 0}, {9, 258, 189}, {12, 2066, 1512}, {14, 8267, 6049}, {5, 0, 31}};
    for (const TileId &t : tiles) {
        const GeoBox b = tile_box(t.z, t.x, t.y);
        EXPECT_NEAR(b.lonMin, osm_lon(t.z, t.x), 1e-9);
        EXPECT_NEAR(b.lonMax, osm_lon(t.z, t.x + 1), 1e-9);
        // Rows count from north to south, so the upper edge belongs to y and the lower one to y +
        // 1.
        EXPECT_NEAR(b.latMax, osm_lat(t.z, t.y), 1e-9);
        EXPECT_NEAR(b.latMin, osm_lat(t.z, t.y + 1), 1e-9);
        // The way back from a point to its tile is tried in the middle, because a point on an edge
        // could fall to either neighbour through rounding.
        const double midLat = (b.latMin + b.latMax) / 2, midLon = (b.lonMin + b.lonMax) / 2;
        EXPECT_EQ(tile_column(midLon, t.z), t.x);
        EXPECT_EQ(tile_row(midLat, t.z), t.y);
    }
    EXPECT_NEAR(tile_box(0, 0, 0).latMax, 85.0511287798, 1e-9);
    // Andorra la Vella lies in zoom-9 tile 258/189.
    EXPECT_EQ(tile_column(1.5218, 9), 258);
    EXPECT_EQ(tile_row(42.5063, 9), 189);
    EXPECT_EQ(tile_path("/base", 14, 8267, 6049), QDir::toNativeSeparators("/base/14/8267/6049.png"));
}

TEST(TileScheme, TilesInABoxAreExactlyThoseThatShareAreaWithIt) {
    const GeoBox b9 = tile_box(9, 258, 189);
    // An ordinary region, a box that is exactly one zoom-9 tile, one across the equator and the
    // zero meridian, and a sliver 1e-9 degrees wide inside a tile.
    const GeoBox boxes[] = {{42.43, 42.66, 1.42, 1.79},
                            {b9.latMin, b9.latMax, b9.lonMin, b9.lonMax}, // edges on tile borders
                            {-10.5, 10.5, -0.01, 0.01},
                            {b9.latMin + 1e-9, b9.latMax - 1e-9, b9.lonMin + 1e-9, b9.lonMin + 2e-9}};
    for (const GeoBox &box : boxes)
        for (int z : {7, 9, 11, 12}) {
            // The expected set comes from testing the tiles of the level one by one, without the
            // index arithmetic that tiles_in_box needs.
            std::set<TileId> expected;
            const int n = 1 << z;
            for (int x = 0; x < n; ++x) {
                // Longitudes are the same in each row, so row 0 decides for the whole column. Zoom
                // 12 has 4096 columns, and skipping those outside the box saves about 16 million
                // tile boxes.
                const GeoBox t = tile_box(z, x, 0);
                if (!(t.lonMin < box.lonMax && t.lonMax > box.lonMin))
                    continue;
                for (int y = 0; y < n; ++y) {
                    const GeoBox u = tile_box(z, x, y);
                    // Strict comparisons: a tile that merely touches the box along an edge shares
                    // no area and does not count.
                    if (u.latMin < box.latMax && u.latMax > box.latMin)
                        expected.insert({z, x, y});
                }
            }
            const std::vector<TileId> got = tiles_in_box(box, z);
            EXPECT_EQ(std::set<TileId>(got.begin(), got.end()), expected) << "zoom " << z;
            // The set swallows duplicates; equal sizes show that no tile was returned twice.
            EXPECT_EQ(got.size(), expected.size());
        }
    EXPECT_EQ(tiles_in_box(b9, 9).size(), 1u);
    // Three levels deeper each side is divided by 8, which gives 8 * 8 tiles and no row or column
    // beyond the shared borders.
    EXPECT_EQ(tiles_in_box(b9, 12).size(), 64u);
    // A box without height has no area, so it shares none with a tile.
    EXPECT_TRUE(tiles_in_box(GeoBox{1, 1, 2, 3}, 9).empty());
}

// Fraction of pixels whose channels differ by more than `tolerance`, and the largest difference.
struct Difference {
    // A fraction from 0 to 1, not a percentage.
    double share = 0;
    int largest = 0;
};
// A pixel counts by its largest channel difference, alpha included: (100, 100, 100) against (103,
// 99, 100) gives 3, which is over a tolerance of 2 but not over 3.
Difference compare(const QImage &a, const QImage &b, int tolerance) {
    Difference d;
    // Pictures of different size cannot be compared by pixel, so they get the worst result, which
    // fails the limits used below.
    if (a.size() != b.size())
        return {1, 255};
    int over = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int m = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.largest = std::max(d.largest, m);
            over += m > tolerance;
        }
    d.share = double(over) / (a.width() * a.height());
    return d;
}

// Shared ground of the render tests: the demo network, its heights, default settings and a
// temporary folder that is removed with the fixture. There is no built network to fall back on; if
// the demo file does not load, SetUp fails and the test body does not run.
class TileRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete);
        heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
        set_map_defaults(settings);
    }
    // Holds addresses of the fixture's members, so settings changed in a test body before the
    // render take effect.
    TileLayer layer() { return TileLayer{&db, &heights, &settings, nullptr}; }
    // A tile that was not written gives a null image.
    QImage tile(int z, int x, int y) const { return QImage(tile_path(dir.path(), z, x, y)); }
    // The whole context of a level, painted everywhere.
    QImage full_context(int b, int x, int y, int z) {
        MapRenderer r;
        r.defaults = settings;
        r.writeBack = false;
        r.setSources(&heights, &db);
        // The context is the base tile with one neighbour on each side, 3 by 3 base tiles, each
        // 2^(z - b) tiles wide at zoom z. For b = 12 and z = 13 that is 3 * 2 * 256 = 1536 pixels,
        // for z = 14 it is 3072.
        const int side = 3 * (1 << (z - b)) * kTileSize;
        r.setRequestedSize(side, side);
        const GeoBox c = tile_context_box(b, x, y);
        r.setView(c.latMin, c.latMax, c.lonMin, c.lonMax);
        r.fitView();
        // Labels keep to the base tiles, as in the level render.
        r.occupancy.tileSize = (1 << (z - b)) * kTileSize;
        return r.render(nullptr, nullptr, nullptr, true).copy();
    }

    OSM db;
    HeightServer heights;
    MapSettings settings{};
    QTemporaryDir dir;
};

TEST_F(TileRenderTest, ALevelWritesTheMiddleTilesOfItsContextAndNothingElse) {
    // One zoom deeper the column and row double: 2066/1512 becomes columns 4132 and 4133 and rows
    // 3024 and 3025, hence four files.
    const TileReport r = render_tile_level(layer(), 12, 2066, 1512, 13, dir.path());
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    EXPECT_EQ(r.written, 4);
    QStringList files;
    for (QDirIterator it(dir.path(), {"*"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(dir.path()).relativeFilePath(it.next());
    // The iterator gives files in no fixed order.
    files.sort();
    EXPECT_EQ(files, QStringList({"13/4132/3024.png", "13/4132/3025.png", "13/4133/3024.png", "13/4133/3025.png"}));
    // No temporary files are left beside them.
    const QImage whole = full_context(12, 2066, 1512, 13);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
            // Two tiles of the left and upper neighbour come first in the context, so tile (k, j)
            // of the middle starts at pixel ((2 + k) * 256, (2 + j) * 256).
            const QImage t = tile(13, 4132 + k, 3024 + j);
            ASSERT_EQ(t.size(), QSize(256, 256));
            // Painting only the middle leaves what a render of the whole context shows there.
            const Difference d = compare(t, whole.copy((2 + k) * 256, (2 + j) * 256, 256, 256), 2);
            // Fewer than 0.2 % of 65536 pixels, about 131, may differ by more than 2 levels.
            EXPECT_LT(d.share, 0.002) << "largest " << d.largest;
        }
}

TEST_F(TileRenderTest, ATileShowsTheMapOfItsOwnBounds) {
    // Without labels, which depend on what is around: relief, contours, areas and lines.
    settings.drawPoints = settings.drawSummit = settings.drawStreetLabel = settings.drawScale = 0;
    settings.drawWater = 0;
    ASSERT_EQ(render_tile_level(layer(), 12, 2066, 1512, 14, dir.path()).written, 16);
    // Two zooms deeper the base tile gives columns 8264 to 8267 and rows 6048 to 6051. Two
    // opposite corners and one tile from inside are compared.
    for (const TileId &t : {TileId{14, 8264, 6048}, TileId{14, 8266, 6050}, TileId{14, 8267, 6051}}) {
        const GeoBox b = tile_box(t.z, t.x, t.y);
        MapRenderer own;
        own.defaults = settings;
        own.writeBack = false;
        own.setSources(&heights, &db);
        // Rendered at tile size for the tile's own box, with nothing around it. A shift or a wrong
        // scale when cutting the level would show as a large share of different pixels.
        own.setRequestedSize(256, 256);
        own.setView(b.latMin, b.latMax, b.lonMin, b.lonMax);
        own.fitView();
        const QImage alone = own.render(nullptr, nullptr, nullptr, true).copy();
        const Difference d = compare(tile(t.z, t.x, t.y), alone, 12);
        EXPECT_LT(d.share, 0.02) << t.x << "/" << t.y << " largest " << d.largest;
    }
}

TEST_F(TileRenderTest, NeighboursFromDifferentRendersJoinWithoutSeams) {
    // Zoom-14 tiles of two neighbouring zoom-12 tiles: 8267 is cut from the render of 2066,
    // 8268 from that of 2067. The render of 2066 also shows 8268 in its context.
    ASSERT_EQ(render_tile_level(layer(), 12, 2066, 1512, 14, dir.path()).written, 16);
    ASSERT_EQ(render_tile_level(layer(), 12, 2067, 1512, 14, dir.path()).written, 16);
    const QImage context = full_context(12, 2066, 1512, 14);
    double seam = 0, inside = 0;
    for (int y = 6048; y < 6052; ++y) {
        const QImage left = tile(14, 8267, y), right = tile(14, 8268, y);
        // In the context of 2066 the first four tile columns belong to 2065 and the next four to
        // 2066, so 8268 is column 8. The rows start at 4 for the same reason.
        const Difference d = compare(right, context.copy(8 * 256, (4 + y - 6048) * 256, 256, 256), 12);
        EXPECT_LT(d.share, 0.05) << "row " << y;
        // The columns on both sides of the border differ no more than neighbouring columns inside a tile.
        for (int r = 0; r < 256; ++r) {
            auto diff = [](QRgb p, QRgb q) {
                return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            };
            seam += diff(left.pixel(255, r), right.pixel(0, r));
            // Two pairs of neighbouring columns per row, one on each side, against the single pair
            // across the border. Half of this sum is therefore the value to compare the seam with.
            inside += diff(left.pixel(254, r), left.pixel(255, r)) + diff(right.pixel(0, r), right.pixel(1, r));
        }
    }
    // 0.75 * inside is one and a half times the average inner step. The 1000 on top is about one
    // level for each of the 1024 rows, so that flat areas do not fail on tiny differences.
    EXPECT_LT(seam, 0.75 * inside + 1000) << seam << " vs " << inside / 2;
}

// Pixels where a render with labels differs from one without: what the labels drew.
std::vector<bool> label_pixels(const QImage &with, const QImage &without) {
    // One flag per pixel, row after row. Both pictures must have the same size, which the caller
    // makes sure of; even the smallest difference counts, as the two renders differ in nothing but
    // their labels.
    std::vector<bool> mask(size_t(with.width()) * size_t(with.height()));
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            mask[size_t(y) * size_t(with.width()) + size_t(x)] = with.pixel(x, y) != without.pixel(x, y);
    return mask;
}

TEST_F(TileRenderTest, LabelsAreNotCutWhereNeighbouringTilesComeFromDifferentRenders) {
    // Over Andorra la Vella and Escaldes the zoom-13 tiles 4130/4131 are cut from the render of
    // zoom-12 tile 2065, 4129 from 2064 and 4132 from 2066; rows 3024/3025 from 1512 and
    // 3026 from 1513. A label drawn across one of those borders by one render would be missing
    // or different on the other side, so no label pixel may touch them. Tiles of one render
    // may share a label: "Andorra la Vella" is wider than a tile.
    const QString withDir = dir.filePath("with"), withoutDir = dir.filePath("without");
    // A separate copy without names, so that the normal layer keeps its labels. It has to outlive
    // the layer below, which points to it.
    MapSettings plain = settings;
    plain.drawPoints = plain.drawSummit = plain.drawStreetLabel = 0;
    const TileLayer bare{&db, &heights, &plain, nullptr};
    // The middle base tile and its left, right and lower neighbours, each with and without labels:
    // just the renders whose borders are examined.
    for (const auto &[x12, y12] : {std::pair{2064, 1512}, {2065, 1512}, {2066, 1512}, {2065, 1513}}) {
        ASSERT_EQ(render_tile_level(layer(), 12, x12, y12, 13, withDir).written, 4);
        ASSERT_EQ(render_tile_level(bare, 12, x12, y12, 13, withoutDir).written, 4);
    }
    auto labels = [&](int x, int y) {
        const QImage with(tile_path(withDir, 13, x, y)), without(tile_path(withoutDir, 13, x, y));
        EXPECT_EQ(with.size(), QSize(kTileSize, kTileSize));
        EXPECT_EQ(without.size(), with.size());
        // On a wrong size the failure is already recorded; an empty mask of full size lets the
        // loops go on without reading past its end.
        return with.size() == without.size() ? label_pixels(with, without) : std::vector<bool>(kTileSize * kTileSize);
    };
    auto at = [](const std::vector<bool> &m, int x, int y) { return bool(m[size_t(y) * kTileSize + size_t(x)]); };
    struct Border {
        int ax, ay, bx, by; // b lies right of or below a
    } borders[] = {{4129, 3024, 4130, 3024}, {4129, 3025, 4130, 3025}, {4131, 3024, 4132, 3024},
                   {4131, 3025, 4132, 3025}, {4130, 3025, 4130, 3026}, {4131, 3025, 4131, 3026}};
    long near = 0;
    for (const Border &b : borders) {
        const std::vector<bool> a = labels(b.ax, b.ay), n = labels(b.bx, b.by);
        // True if b lies to the right, so that columns are compared; otherwise b lies below and
        // rows are.
        const bool across = b.bx != b.ax;
        int touching = 0;
        for (int i = 0; i < kTileSize; ++i) {
            // The last line of pixels before the border and the first one after it. A label that
            // reaches either of them counts.
            touching += across ? at(a, kTileSize - 1, i) + at(n, 0, i) : at(a, i, kTileSize - 1) + at(n, i, 0);
            // Counts label pixels in the 23 lines next to the edge line on both sides. Without
            // labels there, finding none on the border would prove nothing.
            for (int d = 1; d < 24; ++d)
                near += across ? at(a, kTileSize - 1 - d, i) + at(n, d, i) : at(a, i, kTileSize - 1 - d) + at(n, i, d);
        }
        EXPECT_EQ(touching, 0) << "border of 13/" << b.ax << "/" << b.ay << " and 13/" << b.bx << "/" << b.by;
    }
    // The borders are crowded: labels come close to them.
    EXPECT_GT(near, 200);
    // Both tiles are cut from the render of 2065, so here the opposite is expected: rows with
    // label pixels on both sides of the border.
    const std::vector<bool> left = labels(4130, 3025), right = labels(4131, 3025);
    int shared = 0;
    for (int i = 0; i < kTileSize; ++i)
        shared += at(left, kTileSize - 1, i) && at(right, 0, i);
    EXPECT_GT(shared, 5) << "no label runs across the border of two tiles of one render";
}

TEST_F(TileRenderTest, ABlockWritesItsLevelsFromTheBlockAndItsZoom12TilesAndListsMissingNeighbours) {
    QTemporaryDir data;
    // The block looks for its database under a name made from its tile numbers, so the demo file
    // is copied to that name.
    ASSERT_TRUE(QFile::copy(MONTAVIO_DATA "/demo/andorra.mvo", block_database_path(data.path(), 258, 189)));
    TileBlock block;
    block.x = 258;
    block.y = 189;
    block.tileFolder = dir.path();
    block.dataFolder = data.path();
    block.srtm3Folder = MONTAVIO_DATA "/hgt";
    block.settings = settings;
    block.maxZoom = 12;
    const TileReport r = renderBaseTiles(block);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    // None of the eight tiles around the block has a database in this folder. They are listed
    // apart from the errors and do not stop the rendering.
    EXPECT_EQ(r.missingDatabases.size(), 8);
    // Zoom 9 to 12, four times as many tiles at each step, 85 in all.
    EXPECT_EQ(r.written, 1 + 4 + 16 + 64);
    std::set<TileId> files;
    for (QDirIterator it(dir.path(), {"*.png"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        // "9/258/189.png" without its last four characters splits into zoom, column and row.
        const QStringList p = QDir(dir.path()).relativeFilePath(it.next()).chopped(4).split('/');
        ASSERT_EQ(p.size(), 3);
        files.insert({p[0].toInt(), p[1].toInt(), p[2].toInt()});
    }
    std::set<TileId> expected;
    const GeoBox b = tile_box(9, 258, 189);
    for (int z = 9; z <= 12; ++z)
        for (const TileId &t : tiles_in_box(b, z))
            expected.insert(t);
    // The count alone would not notice a tile written to a wrong place; the names must match the
    // tiling as well.
    EXPECT_EQ(files, expected);
    // Roads where the data is, relief everywhere.
    EXPECT_FALSE(QImage(tile_path(dir.path(), 9, 258, 189)).isNull());
}

TEST_F(TileRenderTest, StrongTilesAreTransparentBesideTheLayersLines) {
    QTemporaryDir data;
    ASSERT_TRUE(QFile::copy(MONTAVIO_DATA "/demo/andorra.mvo", block_database_path(data.path(), 258, 189)));
    TileBlock block;
    block.x = 258;
    block.y = 189;
    block.tileFolder = dir.path();
    block.dataFolder = data.path();
    block.settings = settings;
    block.maxZoom = 10;
    // Without a maker for the layer the block must report a single error and write nothing.
    set_strong_layer_maker({});
    TileReport r = renderStrongTiles(block);
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].contains("not part of this build"));
    EXPECT_EQ(r.written, 0);

    QString askedFor;
    // Stands in for the real layer: puts each link of the network in with the value 1 and notes
    // the file name it was asked for. It does not open that file, which the data folder does not
    // contain.
    set_strong_layer_maker([&](OSM &network, const QString &mvs, std::vector<ValuedLink> &layer, QString *) {
        askedFor = mvs;
        network.forEachLink([&](KOO *, Neighbour *n) { layer.push_back({n, 1.0f}); });
        return !layer.empty();
    });
    r = renderStrongTiles(block);
    // The maker is kept outside the block and the lambda refers to a local variable, so it must be
    // removed before the test ends.
    set_strong_layer_maker({});
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    EXPECT_EQ(r.written, 5);
    EXPECT_EQ(askedFor, QDir::toNativeSeparators(data.filePath("9-258-189.mvs")));
    int clear = 0, drawn = 0, magenta = 0;
    // Twice 258 and 189 plus 0 or 1: the four zoom-10 tiles that, with the zoom-9 tile, make up
    // the five written.
    for (int x = 516; x <= 517; ++x)
        for (int y = 378; y <= 379; ++y) {
            const QImage t = tile(10, x, y);
            ASSERT_FALSE(t.isNull());
            ASSERT_TRUE(t.hasAlphaChannel());
            for (int py = 0; py < 256; ++py)
                for (int px = 0; px < 256; ++px) {
                    const QRgb p = qUnpremultiply(t.pixel(px, py));
                    clear += qAlpha(p) == 0;
                    drawn += qAlpha(p) > 0;
                    // Magenta here means mostly opaque, with red and blue each more than 60 above
                    // green; faint edge pixels of a line are left out.
                    magenta += qAlpha(p) > 128 && qRed(p) > qGreen(p) + 60 && qBlue(p) > qGreen(p) + 60;
                }
        }
    // Three quarters of the four tiles, 196608 of 262144 pixels, must be fully transparent, so a
    // painted background would fail even if the lines were right.
    EXPECT_GT(clear, 4 * 256 * 256 * 3 / 4);
    EXPECT_GT(drawn, 500);
    EXPECT_GT(magenta, 20);
}

TEST_F(TileRenderTest, TilesAtTheEdgeOfTheMapHaveNoContextAndAreRefused) {
    // Column 0 has no neighbour to the west and row 0 below has none to the north, so the 3 by 3
    // context would leave the map. Each call gives one error, and this one writes no file.
    const TileReport r = render_tile_level(layer(), 9, 0, 189, 9, dir.path());
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(render_tile_level(layer(), 9, 258, 0, 9, dir.path()).errors.size() == 1);
}

} // namespace
