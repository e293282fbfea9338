#include "map/relief.h"

#include "elevation/height_server.h"
#include "map/map_settings.h"
#include "map/map_view.h"
#include "map_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {
MapSettings defaults() {
    MapSettings s{};
    set_map_defaults(s);
    return s;
}
ReliefRaster flat_raster(int w, int h, float height) {
    ReliefRaster r;
    r.resize(w, h);
    std::fill(r.heights.begin(), r.heights.end(), height);
    return r;
}
QRgb class_rgb(const MapSettings &s, int k) {
    const uint32_t c = s.heightColor[k];
    return qRgb(argb_red(c), argb_green(c), argb_blue(c));
}

// The contour lines written the plain way: every pixel, every neighbour, direct darkening.
void reference_contours(const ReliefRaster &relief, int step, int indexStep, QImage &image) {
    const int W = relief.W, H = relief.H, stride = W + 2;
    auto band = [](double h, int s) { return int32_t(std::clamp(std::floor(h / s), -1e9, 1e9)); };
    static const int off[4][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1}};
    static const float dark[4] = {-0.2f, -0.4f, -0.2f, -0.4f};
    auto darken = [&](int x, int y, float A) {
        if (A >= 0 || x < 0 || y < 0 || x >= W || y >= H)
            return;
        QRgb &px = reinterpret_cast<QRgb *>(image.scanLine(y))[x];
        const float f = 1.0f / (1 - A);
        px = qRgb(int(qRed(px) * f), int(qGreen(px) * f), int(qBlue(px) * f));
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y + 1) * size_t(stride) + size_t(x + 1);
            const double h = relief.heights[i];
            for (int n = 0; n < 4; ++n) {
                const int dx = off[n][0], dy = off[n][1];
                const double t = relief.heights[size_t(ptrdiff_t(i) + dy * stride + dx)];
                const int32_t d = band(h, step), dt = band(t, step);
                if (dt == d)
                    continue;
                const float A = dark[n];
                const int32_t mi = band(h, indexStep), mj = band(t, indexStep);
                if (mj != mi) {
                    const double L = double(indexStep) * std::max(mi, mj);
                    const double w = std::fabs(h - L) / std::fabs(t - h);
                    const double dist[4] = {w + 1, w, 1 - w, 2 - w};
                    for (int k = -1; k <= 2; ++k) {
                        const double ds = std::fabs(dist[k + 1]);
                        float a = 0;
                        if (ds < 0.5)
                            a = A;
                        else if (ds < 1.5)
                            a = float(A * (1.5 - ds));
                        darken(x + k * dx, y + k * dy, a);
                    }
                } else {
                    const double L = double(step) * std::max(d, dt);
                    darken(x, y, float(A * std::fabs(t - L) / std::fabs(t - h)));
                    darken(x + dx, y + dy, float(A * std::fabs(h - L) / std::fabs(t - h)));
                }
            }
        }
}
} // namespace

TEST(Relief, ClassHeightsGiveExactlyTheClassColours) {
    const MapSettings s = defaults();
    struct Case {
        double h;
        int k;
    } cases[] = {{0, 0}, {-50, 0}, {300, 1}, {600, 2}, {900, 3}, {1200, 4}, {3100, 4}};
    for (const Case &c : cases) {
        double rgb[3];
        height_colour(c.h, s, rgb);
        EXPECT_EQ(qRgb(int(rgb[0]), int(rgb[1]), int(rgb[2])), class_rgb(s, c.k)) << c.h;
    }
    // Half way between two classes is the mean colour.
    double mid[3];
    height_colour(450, s, mid);
    EXPECT_NEAR(mid[0], (argb_red(s.heightColor[1]) + argb_red(s.heightColor[2])) / 2.0, 1e-9);
}

TEST(Relief, LightOnFlatGroundAndSlopes) {
    MapSettings s = defaults();
    ReliefRaster r = flat_raster(4, 1, 300);
    // Pixels 1..3 slope east, south, west; pixel 0 is flat.
    const float slope = 400; // m per km
    r.slopeX[r.index(2, 1)] = slope;
    r.slopeY[r.index(3, 1)] = slope;
    r.slopeX[r.index(4, 1)] = -slope;
    QImage img(4, 1, QImage::Format_RGB32);

    colour_relief(r, s, img);
    EXPECT_EQ(img.pixel(0, 0), class_rgb(s, 1)) << "elevation 0 keeps the class colour on flat ground";
    // Light from the north-west (azimuth -135): the west-facing slope is lit, the east-facing one shaded.
    EXPECT_GT(qRed(img.pixel(3, 0)), qRed(img.pixel(1, 0)));

    s.lightElevation = 90;
    recompute_map_light(s);
    colour_relief(r, s, img);
    const int flat = qGray(img.pixel(0, 0));
    for (int x = 1; x < 4; ++x)
        EXPECT_LT(qGray(img.pixel(x, 0)), flat) << "overhead light darkens every slope, pixel " << x;
}

TEST(Relief, ContoursDarkenOnlyWhereAHeightLineIsCrossed) {
    const int W = 40, H = 3;
    ReliefRaster r;
    r.resize(W, H);
    for (int row = 0; row < H + 2; ++row)
        for (int c = 0; c < W + 2; ++c)
            r.heights[r.index(c, row)] = 80.0f + 1.7f * c; // 50 m index line near column 12
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(qRgb(200, 200, 200));
    draw_contours(r, 20, 100, img);
    int darkened = 0;
    for (int x = 0; x < W; ++x) {
        const bool dark = qRed(img.pixel(x, 1)) < 200;
        const double h = 80.0 + 1.7 * (x + 1);
        // Darkening stays within two pixels of a 20 m line.
        const double toLine = std::min(std::fmod(h, 20.0), 20.0 - std::fmod(h, 20.0)) / 1.7;
        if (dark) {
            ++darkened;
            EXPECT_LT(toLine, 2.6) << x;
        }
        if (toLine > 3) {
            EXPECT_FALSE(dark) << x;
        }
    }
    EXPECT_GE(darkened, 3);
}

TEST(Relief, ContoursMatchThePlainPixelLoopOnRealTerrain) {
    ensure_app();
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, MONTAVIO_TEST_DATA "/hgt");
    const MapSettings s = defaults();
    // A small view (one thread) and a large one (two bands of rows meeting in the middle).
    for (QSize size : {QSize(300, 200), QSize(1280, 720)}) {
        MapView v;
        v.setRequestedSize(size.width(), size.height());
        v.setView(42.43, 42.66, 1.42, 1.78);
        v.fitView();
        ReliefRaster r;
        compute_relief(server, v, r);
        QImage fast(v.width, v.height, QImage::Format_RGB32);
        colour_relief(r, s, fast);
        const QImage bare = fast.copy();
        QImage plain = fast.copy();
        for (auto [step, indexStep] : {std::pair{v.contourStep, v.indexContourStep}, std::pair{5, 25}}) {
            draw_contours(r, step, indexStep, fast);
            reference_contours(r, step, indexStep, plain);
            int lined = 0; // not a vacuous comparison: many pixels carry a line
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x)
                    lined += fast.pixel(x, y) != bare.pixel(x, y);
            EXPECT_GT(lined, v.width * v.height / 50) << size.width() << " step " << step;
            EXPECT_TRUE(fast == plain) << size.width() << " step " << step;
        }
    }
}

TEST(Relief, NoiseSmoothingMovesNoSampleFarAndKeepsTheBorder) {
    const int rows = 30, cols = 34;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-20, 20);
    std::vector<float> grid(size_t(rows * cols));
    for (float &v : grid)
        v = 500 + noise(rng);
    const std::vector<float> before = grid;
    smooth_height_noise(grid.data(), rows, cols);
    bool moved = false;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const float d = std::abs(grid[size_t(y * cols + x)] - before[size_t(y * cols + x)]);
            EXPECT_LE(d, 0.875f + 1e-4f);
            if (y < 3 || x < 3 || y >= rows - 3 || x >= cols - 3) {
                EXPECT_EQ(d, 0.0f);
            }
            moved = moved || d > 0.5f;
        }
    EXPECT_TRUE(moved);
}

TEST(Relief, GridFiltersGiveTheSameSamplesOnOneAndTwoThreads) {
    // Large enough for two bands of rows, with an odd row count.
    const int rows = 501, cols = 433;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-30, 30);
    std::vector<float> start(size_t(rows * cols));
    for (float &v : start)
        v = 900 + noise(rng);
    std::vector<float> out[2];
    for (int threads : {1, 2}) {
        set_relief_threads(threads);
        out[threads - 1] = start;
        smooth_height_noise(out[threads - 1].data(), rows, cols);
        filter_stripes(out[threads - 1].data(), rows, cols);
    }
    set_relief_threads(0);
    EXPECT_NE(out[0], start);
    EXPECT_EQ(out[0], out[1]);
}

TEST(Relief, StripeFilterChangesOnlyEvenColumns) {
    const int rows = 12, cols = 15;
    std::vector<float> grid(size_t(rows * cols));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            grid[size_t(y * cols + x)] = 300 + ((x % 2) ? 3.0f : -3.0f) + 0.5f * y; // column stripes
    const std::vector<float> before = grid;
    filter_stripes(grid.data(), rows, cols);
    int changed = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (grid[size_t(y * cols + x)] != before[size_t(y * cols + x)]) {
                EXPECT_EQ(x % 2, 0) << x;
                ++changed;
            }
    EXPECT_GT(changed, 0);
}

TEST(Relief, AreaFillTakesClosedOutlinesWithHolesEvenOdd) {
    ensure_app();
    NetworkBuilder net;
    // A lake with an island, a forest, and an unclosed forest line; all in a 0.1 degree box.
    net.way(14, {{42.51, 1.51}, {42.51, 1.59}, {42.59, 1.59}, {42.59, 1.51}}, "Lake", true);
    net.way(14, {{42.54, 1.54}, {42.54, 1.56}, {42.56, 1.56}, {42.56, 1.54}}, {}, true);
    net.way(13, {{42.505, 1.505}, {42.505, 1.545}, {42.525, 1.545}, {42.525, 1.505}}, {}, true);
    net.way(13, {{42.57, 1.505}, {42.57, 1.58}, {42.6, 1.58}}, {}, false);
    MapView v;
    v.setRequestedSize(200, 200);
    v.setView(42.5, 42.6, 1.5, 1.6);
    v.fitView();
    MapSettings s = defaults();
    OccupancyGrid occ;
    occ.resize(v.width, v.height);
    QImage img(v.width, v.height, QImage::Format_RGB32);
    const QRgb ground = qRgb(200, 200, 200);
    img.fill(ground);
    fill_areas(net.db, v, s, occ, img);
    auto at = [&](double lat, double lon) { return img.pixel(int(v.lonToX(lon)), int(v.latToY(lat))); };
    const QRgb lake = at(42.58, 1.58), island = at(42.55, 1.55), forest = at(42.507, 1.507),
               overlap = at(42.52, 1.53), open = at(42.595, 1.595);
    EXPECT_GT(qBlue(lake), qRed(lake)) << "water tint";
    EXPECT_EQ(island, ground) << "island inside the lake stays unfilled";
    EXPECT_GT(qGreen(forest), qRed(forest)) << "forest tint";
    EXPECT_EQ(overlap, lake) << "water wins over forest";
    EXPECT_EQ(open, ground) << "outside every outline, and the unclosed forest is ignored";
    EXPECT_EQ(at(42.58, 1.55), lake);
}

namespace {
// A view of the box at W x H.
MapView view_of(double latMin, double latMax, double lonMin, double lonMax, int w, int h) {
    MapView v;
    v.setRequestedSize(w, h);
    v.setView(latMin, latMax, lonMin, lonMax);
    v.fitView();
    return v;
}
QImage coloured(const ReliefRaster &r, const MapSettings &s) {
    QImage img(r.W, r.H, QImage::Format_RGB32);
    colour_relief(r, s, img);
    return img;
}
} // namespace

// Far out, the relief from thinned tiles looks like the one from the whole grid: seen at the
// size of a few pixels, the same heights and the same colours and light. Single pixels may
// differ, since the whole grid takes each pixel's slope from two neighbouring samples and the
// thinned one over a pixel's width; so do the pixels on the edge of a missing tile (the sea
// west of longitude 1 here), where the two blend the 0 m beside it over different widths.
TEST(Relief, ThinnedReliefFarOutLooksLikeTheWholeGrid) {
    ensure_app();
    const MapSettings s = defaults();
    struct Case {
        double latMin, latMax, lonMin, lonMax;
        int w, h;
    } cases[] = {{41.0, 43.0, 0.5, 2.5, 600, 400}, {40.0, 45.0, -1.0, 4.0, 1201, 777}};
    for (const Case &c : cases) {
        const MapView v = view_of(c.latMin, c.latMax, c.lonMin, c.lonMax, c.w, c.h);
        HeightServer server;
        server.setSource(HeightResolution::SRTM3, MONTAVIO_TEST_DATA "/hgt");
        ReliefRaster full, thin;
        compute_relief(server, v, full, false);
        compute_relief(server, v, thin, true);
        ASSERT_FALSE(full.thinnedMissing.has_value());
        ASSERT_TRUE(thin.thinnedMissing.has_value()) << "the view must be one drawn from thinned tiles";
        const QImage a = coloured(full, s), b = coloured(thin, s);
        // Mean height and colour over blocks of 8 x 8 pixels.
        constexpr int kBlock = 8;
        double sumColour = 0, highest = 0;
        int blocks = 0, offHeight = 0, offColour = 0;
        for (int by = 0; by + kBlock <= v.height; by += kBlock)
            for (int bx = 0; bx + kBlock <= v.width; bx += kBlock) {
                double hd = 0, ha = 0, ch[2][3] = {};
                for (int y = by; y < by + kBlock; ++y)
                    for (int x = bx; x < bx + kBlock; ++x) {
                        hd += full.height(x + 1, y + 1) - thin.height(x + 1, y + 1);
                        ha += full.height(x + 1, y + 1);
                        const QRgb p[2] = {a.pixel(x, y), b.pixel(x, y)};
                        for (int k = 0; k < 2; ++k) {
                            ch[k][0] += qRed(p[k]);
                            ch[k][1] += qGreen(p[k]);
                            ch[k][2] += qBlue(p[k]);
                        }
                    }
                constexpr double n = kBlock * kBlock;
                highest = std::max(highest, ha / n);
                offHeight += std::fabs(hd) / n > 20;
                double worst = 0;
                for (int k = 0; k < 3; ++k) {
                    const double d = std::fabs(ch[0][k] - ch[1][k]) / n;
                    worst = std::max(worst, d);
                    sumColour += d / 3;
                }
                offColour += worst > 6;
                ++blocks;
            }
        const std::string where = std::to_string(c.w) + " px";
        EXPECT_GT(highest, 1500) << where << ": the view must show mountains";
        EXPECT_LT(offHeight, blocks / 50) << where;
        EXPECT_LT(offColour, blocks / 50) << where;
        EXPECT_LT(sumColour / blocks, 0.5) << where;
    }
}

// A tile read once for a view far out serves every coarser zoom step without its file: zooming
// out reads nothing again, and the coarser relief is the one a fresh read gives.
TEST(Relief, ThinnedTilesServeCoarserZoomStepsWithoutReadingAgain) {
    ensure_app();
    QTemporaryDir held, fresh;
    ASSERT_TRUE(held.isValid() && fresh.isValid());
    const QString tile = MONTAVIO_TEST_DATA "/hgt/N42E001.hgt";
    ASSERT_TRUE(QFile::copy(tile, held.filePath("N42E001.hgt")));
    ASSERT_TRUE(QFile::copy(tile, fresh.filePath("N42E001.hgt")));
    HeightServer server, reference;
    server.setSource(HeightResolution::SRTM3, held.path());
    reference.setSource(HeightResolution::SRTM3, fresh.path());
    // About 5, 10 and 20 samples per pixel around the tile's middle.
    const double spans[] = {0.5, 1.0, 2.0};
    ReliefRaster first;
    compute_relief(server, view_of(42.5 - spans[0] / 2, 42.5 + spans[0] / 2, 1.5 - spans[0] / 2,
                                   1.5 + spans[0] / 2, 120, 120),
                   first, true);
    ASSERT_TRUE(first.thinnedMissing.has_value());
    ASSERT_TRUE(first.thinnedMissing->isEmpty()) << first.thinnedMissing->join(",").toStdString();
    ASSERT_TRUE(QFile::remove(held.filePath("N42E001.hgt")));
    for (double span : {spans[1], spans[2]}) {
        const MapView v = view_of(42.5 - span / 2, 42.5 + span / 2, 1.5 - span / 2, 1.5 + span / 2, 120, 120);
        ReliefRaster out, expected;
        compute_relief(server, v, out, true);
        compute_relief(reference, v, expected, true);
        ASSERT_TRUE(out.thinnedMissing.has_value()) << span;
        EXPECT_FALSE(out.thinnedMissing->contains("N42E001.hgt")) << span << ": the held tile was read again";
        EXPECT_TRUE(out.heights == expected.heights) << span;
        EXPECT_TRUE(out.slopeX == expected.slopeX && out.slopeY == expected.slopeY) << span;
    }
}

// The colouring, written the plain way for one pixel (1 / (1 + l) taken once, as the pictures
// were made).
QRgb reference_colour(const MapSettings &s, float h, float sx, float sy) {
    double rgb[3];
    height_colour(h, s, rgb);
    const float lightX = s.sinMinusAz * s.cosElev, lightY = s.cosMinusAz * s.cosElev, lightZ = s.sinElev;
    const float a = sx / 1000, b = sy / 1000;
    const float l = s.lightIntensity * (lightZ - (a * lightX + b * lightY)) / std::sqrt(a * a + b * b + 1);
    int out[3];
    for (int ch = 0; ch < 3; ++ch) {
        const double f = 1.0 / (l > 0 ? 1 + l : 1 - l);
        const double v = l > 0 ? rgb[ch] * f + 255.0 * l / (1 + l) : rgb[ch] * f;
        out[ch] = int(std::min(255.0, v));
    }
    return qRgb(out[0], out[1], out[2]);
}

// Every pixel of a row, whatever its place in the row, gets the colour of the plain formula:
// heights on and between the class bounds, below and above them, two equal bounds, flat and
// steep ground lit from several directions.
TEST(Relief, ColouringMatchesThePlainFormulaAtEveryPixel) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> height(-200, 3500), slope(-3000, 3000);
    struct Light {
        double azimuth, elevation, intensity;
        bool equalBounds;
    } lights[] = {{-135, 0, 1, false}, {-135, 45, 1, false}, {30, 20, 2.5, true}, {170, 80, 0.5, false}};
    for (const Light &li : lights) {
        MapSettings s = defaults();
        s.lightAzimuth = li.azimuth;
        s.lightElevation = li.elevation;
        s.lightIntensity = li.intensity;
        if (li.equalBounds)
            s.heightClass[2] = s.heightClass[1];
        recompute_map_light(s);
        const int W = 37, H = 9; // rows not a multiple of the pixels done at once
        ReliefRaster r;
        r.resize(W, H);
        for (int y = 1; y <= H; ++y)
            for (int x = 1; x <= W; ++x) {
                const size_t i = r.index(x, y);
                const int pick = int(rng() % 4);
                // A class bound exactly, a bound's neighbour, anything, or flat ground.
                r.heights[i] = pick == 0   ? float(s.heightClass[rng() % 5])
                               : pick == 1 ? std::nextafter(float(s.heightClass[rng() % 5]), 1e9f)
                                           : height(rng);
                r.slopeX[i] = pick == 3 ? 0.0f : slope(rng);
                r.slopeY[i] = pick == 3 ? 0.0f : slope(rng);
            }
        QImage img(W, H, QImage::Format_RGB32);
        colour_relief(r, s, img);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = r.index(x + 1, y + 1);
                const QRgb want = reference_colour(s, r.heights[i], r.slopeX[i], r.slopeY[i]);
                if (img.pixel(x, y) != want && ++wrong <= 5)
                    ADD_FAILURE() << "light " << li.azimuth << " pixel " << x << "," << y << " height "
                                  << r.heights[i] << ": " << std::hex << img.pixel(x, y) << " not " << want;
            }
        EXPECT_EQ(wrong, 0) << "light " << li.azimuth;
    }
}

// Heights below sea level, on a contour exactly and beyond any band (a broken sample) give
// the lines of the plain loop, in rows of every length.
TEST(Relief, ContoursMatchThePlainPixelLoopOnOddHeights) {
    ensure_app();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> height(-300, 300);
    const float odd[] = {0, -10, 10, -25, 50, -0.0f, 1e12f, -1e12f, 49.999f, -50.001f};
    for (int W : {1, 3, 4, 5, 9, 33}) {
        ReliefRaster r;
        r.resize(W, 12);
        for (float &h : r.heights)
            h = rng() % 3 == 0 ? odd[rng() % std::size(odd)] : height(rng);
        QImage fast(W, 12, QImage::Format_RGB32);
        fast.fill(qRgb(200, 180, 160));
        QImage plain = fast.copy();
        draw_contours(r, 10, 50, fast);
        reference_contours(r, 10, 50, plain);
        EXPECT_TRUE(fast == plain) << "width " << W;
        int lined = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < W; ++x)
                lined += fast.pixel(x, y) != qRgb(200, 180, 160);
        EXPECT_GT(lined, 0) << "width " << W;
    }
}
