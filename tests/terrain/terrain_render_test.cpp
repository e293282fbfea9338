// The ray-marching renderer on the demo region's real height tiles.
#include "terrain_fixtures.h"

#include "elevation/height_server.h"
#include "map/map_settings.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "terrain/terrain_render.h"
#include "terrain/terrain_texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace terrain;

namespace {

// The demo region's data box.
const GeoBox kBox{42.4285, 42.6559, 1.4135, 1.7866};

// The valid starting point that the tests change field by field. With 240 columns and a zoom of
// 240 the outer columns lie at a slope of 120 / 240 = 0.5 to the side, about 27 degrees from the
// middle.
TerrainParams demo_params() {
    TerrainParams p;
    p.lat = 42.5458;
    p.lon = 1.5786;
    p.cameraHeight = 2500;
    p.width = 240;
    p.height = 150;
    p.zoom = 240;
    p.textureBox = kBox;
    p.resolution = HeightResolution::SRTM3;
    p.folder = demo_hgt();
    return p;
}

// One texture of a single colour over the whole texture box.
TerrainTextures plain_textures(QRgb colour, const GeoBox &box) {
    // Only quarter 0 gets an image; the others stay empty, so a position outside the box finds no
    // colour.
    TerrainTextures t;
    t[0].image = QImage(64, 64, QImage::Format_RGB32);
    t[0].image.fill(colour);
    t[0].view.setRequestedSize(64, 64);
    t[0].view.setView(box.latMin, box.latMax, box.lonMin, box.lonMax);
    t[0].view.fitView();
    return t;
}

// The march as the view defines it: steps of 1 m from the camera, heights tested only from
// the hit distance of the row below on, at most 300 km. Distances of one column, 0 = none.
std::vector<double> reference_column(const HeightServer &heights, const TerrainParams &p, int a) {
    // Slow but simple reference for one column. It works from the bottom row up and hands each hit
    // distance to the row above as its starting point, the same rule the renderer has to follow.
    const Camera cam = make_camera(p.lat, p.lon, p.cameraHeight, p.azimuth, p.elevation, p.zoom);
    const double b = p.width / 2.0f;
    // The row the forward axis passes through is a tenth of the way down, not the middle: 150 / 10
    // = row 15.
    const int c = p.height / 10;
    std::vector<double> out(size_t(p.height), 0.0);
    double o = 0;
    for (int n = p.height - 1; n >= 0; --n) {
        // One pixel is 1 / zoom to the side or down for each unit forward. The bottom row 149
        // gives (149 - 15) / 240 = 0.56 downwards. Normalising makes u a distance in metres along
        // the ray.
        const Vec3 r = (cam.F + cam.X * ((a - b) / p.zoom) + cam.V * ((n - c) / p.zoom)).normalised();
        bool hit = false;
        // Starts at the hit of the row below, or at 1 m for the bottom row, so distances cannot
        // shrink on the way up.
        double u = std::max(1.0, o);
        for (; u <= kTerrainMaxDistance; u += 1) {
            const Geodetic g = geodetic(cam.position + r * u);
            // heightInside takes the longitude first. The superelevation is an upper limit on the
            // height, not a factor.
            const double A = std::min(heights.heightInside(g.lon, g.lat), p.superelevation);
            if (A >= g.height) {
                hit = true;
                break;
            }
        }
        // A row that meets nothing ends the column; the rows above it keep the 0 that stands for
        // sky.
        if (!hit)
            break;
        out[size_t(n)] = o = u;
    }
    return out;
}

// Loads the box plus one box size on each side, the area the reference heights have to cover. For
// latitudes 42.4285 to 42.6559 that is 42.2011 to 42.8833, since 2 * latMin - latMax is latMin
// less the box's height.
std::unique_ptr<HeightServer> tripled_box_heights(const TerrainParams &p) {
    auto h = std::make_unique<HeightServer>();
    h->setSource(p.resolution, p.folder);
    const GeoBox &t = p.textureBox;
    h->loadArea(2 * t.latMin - t.latMax, 2 * t.latMax - t.latMin, 2 * t.lonMin - t.lonMax, 2 * t.lonMax - t.lonMin);
    return h;
}

TEST(TerrainRender, DrapedOnTheSphereTheHorizonLiesWhereItsDipPutsIt) {
    ensure_app();
    TerrainParams p = demo_params(); // superelevation 1: every sample counts as 1 m
    TerrainRenderer r;
    ASSERT_TRUE(r.render(p, plain_textures(qRgb(200, 30, 30), kBox)));
    const QImage &img = r.picture();
    ASSERT_EQ(img.size(), QSize(p.width, p.height));
    // The sphere's horizon is beyond the tripled box, where the surface is at 0 m.
    const double dip = std::acos(kEarthRadius / (kEarthRadius + p.cameraHeight));
    int sky = 0, ground = 0;
    for (int a = 0; a < p.width; ++a) {
        const double dx = (a - p.width / 2.0) / p.zoom;
        // In the middle column the horizon lies 240 * tan(dip), about 6.7 rows, below row 15.
        // Towards the sides the ray covers more ground per unit forward, so the same dip needs
        // more rows: at dx = -0.5 the factor is sqrt(1.25) = 1.12. This holds only for a level
        // view.
        const double expected = p.height / 10 + p.zoom * std::tan(dip) * std::sqrt(1 + dx * dx);
        int firstGround = -1;
        for (int n = 0; n < p.height; ++n)
            if (img.pixel(a, n) != qRgb(0, 0, 0)) {
                firstGround = n;
                break;
            }
        ASSERT_GE(firstGround, 0) << "column " << a;
        EXPECT_NEAR(firstGround, expected, 1.0) << "column " << a;
        for (int n = 0; n < p.height; ++n)
            (n < firstGround ? sky : ground) += 1;
        // Below the horizon the ground has to be closed, without black gaps.
        for (int n = firstGround; n < p.height; ++n)
            ASSERT_NE(img.pixel(a, n), qRgb(0, 0, 0)) << a << "," << n;
    }
    EXPECT_GT(sky, 0);
    EXPECT_GT(ground, sky);
}

TEST(TerrainRender, MarchFindsTheSameHitsAsTheMetreByMetreMarch) {
    ensure_app();
    TerrainParams p = demo_params();
    // High enough that the limit cuts off no real height here.
    p.superelevation = 10000;
    // Above Andorra la Vella, 1200 m above ground, looking north-east up the valley.
    p.lat = 42.507;
    p.lon = 1.522;
    const std::unique_ptr<HeightServer> hs = tripled_box_heights(p);
    const HeightServer &heights = *hs;
    // The camera height counts from 0 m, not from the ground, so the terrain's height is added.
    p.cameraHeight = heights.heightAt(p.lon, p.lat) + 1200;
    p.azimuth = -135;
    p.elevation = 2;
    TerrainRenderer r;
    ASSERT_TRUE(r.render(p, plain_textures(qRgb(10, 200, 10), kBox)));
    int compared = 0, far = 0, mismatches = 0;
    // Both edge columns and the middle are among them; six columns keep the metre-by-metre march
    // affordable.
    for (int a : {0, 37, 80, 120, 161, 239}) {
        const std::vector<double> ref = reference_column(heights, p, a);
        for (int n = 0; n < p.height; ++n) {
            const DepthEntry *d = r.depthAt(a, n);
            const double got = d ? d->distance : 0.0;
            // Rows that are sky in both are left out, so that they cannot dilute the share of
            // mismatches. A row that is sky in only one of them still counts, with 0 against the
            // other's distance.
            if (ref[size_t(n)] == 0 && got == 0)
                continue;
            ++compared;
            // Adds 1 for a hit beyond 10 km, where a march with growing steps would be most likely
            // to pass a ridge.
            far += ref[size_t(n)] > 10000;
            // A ridge thinner than half a pixel's footprint may be passed; never by more than a step.
            if (std::fabs(got - ref[size_t(n)]) > 1)
                ++mismatches;
        }
    }
    std::fprintf(stderr, "compared %d far %d mismatches %d\n", compared, far, mismatches);
    EXPECT_GT(compared, 300);
    EXPECT_GT(far, 10);
    // At most one in fifty, rounded down: 301 compared rows allow 6 mismatches.
    EXPECT_LE(mismatches, compared / 50) << mismatches << " of " << compared;
}

TEST(TerrainRender, RealTerrainFillsTheViewBelowARidgeAndTheDepthBufferHoldsTheHits) {
    ensure_app();
    TerrainParams p = demo_params();
    p.superelevation = 10000;
    const std::unique_ptr<HeightServer> hs = tripled_box_heights(p);
    const HeightServer &heights = *hs;
    p.cameraHeight = heights.heightAt(p.lon, p.lat) + 500;
    OSM db;
    ASSERT_TRUE(load_mvo_file(db, demo_mvo()).complete);
    MapSettings s{};
    set_map_defaults(s);
    TerrainTextures tex;
    // 0.04 megapixels give quarters of 200 by 200 pixels, as sqrt(40000) = 200.
    ASSERT_TRUE(render_terrain_textures(&db, s, p.resolution, p.folder, kBox, 0.04, tex));
    TerrainRenderer r;
    ASSERT_TRUE(r.render(p, tex));
    const QImage &img = r.picture();
    int black = 0, grey = 0, coloured = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // Pure black is sky and the exact grey is ground without a texture colour; what
            // remains is ground coloured by the map.
            const QRgb c = img.pixel(x, y);
            if (c == qRgb(0, 0, 0))
                ++black;
            else if (c == qRgb(kTerrainGrey, kTerrainGrey, kTerrainGrey))
                ++grey;
            else
                ++coloured;
            const DepthEntry *d = r.depthAt(x, y);
            // Sky and missing depth entries have to agree pixel by pixel, since callers tell
            // ground from sky by the null pointer.
            ASSERT_EQ(d != nullptr, c != qRgb(0, 0, 0)) << x << "," << y;
            if (!d)
                continue;
            // The entry's position is on the ray's hit, at the terrain's height there.
            EXPECT_NEAR(d->height, std::min(heights.heightInside(d->lon, d->lat), p.superelevation), 30);
        }
    const int all = img.width() * img.height();
    EXPECT_GT(coloured, all / 2); // mountains in front, textured
    EXPECT_GT(black, 0);          // and sky above them
    EXPECT_LT(black, all / 3);
    // The row below the middle looks down at nearer ground than the row above it.
    const DepthEntry *low = r.depthAt(p.width / 2, p.height - 1), *high = r.depthAt(p.width / 2, p.height / 2);
    // Stops here if either pixel is sky, because both pointers are read next.
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->distance, high->distance);
}

TEST(TerrainRender, FogFadesTowardsGreyBeyondItsOffset) {
    ensure_app();
    TerrainParams p = demo_params();
    p.fogOffset = 15000;
    p.fogDistance = 20000;
    TerrainRenderer r;
    const QRgb red = qRgb(250, 0, 0);
    // The texture covers far more than the box, so every hit up to the horizon is red.
    ASSERT_TRUE(r.render(p, plain_textures(red, GeoBox{38, 47, -4, 7})));
    int near = 0, fogged = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; x += 7) {
            const DepthEntry *d = r.depthAt(x, y);
            if (!d)
                continue;
            // Up to the offset k is 1 and the texture colour stays. At 35 km, 20 km beyond the
            // offset, k is exp(-1) = 0.37, which gives red 250 * 0.37 + 140 * 0.63, about 180, and
            // green about 88.
            const double k = std::exp(-std::max(0.0, d->distance - p.fogOffset) / p.fogDistance);
            const QRgb c = r.picture().pixel(x, y);
            EXPECT_NEAR(qRed(c), 250 * k + 140 * (1 - k), 1);
            EXPECT_NEAR(qGreen(c), 140 * (1 - k), 1);
            (d->distance <= p.fogOffset ? near : fogged) += 1;
        }
    // Both counts are needed: without hits on either side of the offset one half of the formula
    // would go unchecked.
    EXPECT_GT(near, 0);
    EXPECT_GT(fogged, 0);
}

TEST(TerrainRender, TextureColourIsBilinearFromTheFirstQuarterThatIsNotBlack) {
    // Quarter 0 covers the point too but is black there, so the lookup has to go on to quarter 1.
    TerrainTextures t = plain_textures(qRgb(0, 0, 0), GeoBox{0, 1, 0, 1});
    t[1] = plain_textures(qRgb(0, 0, 0), GeoBox{0, 1, 0, 1})[0];
    QImage &img = t[1].image;
    img.fill(qRgb(0, 0, 0));
    img.setPixel(10, 20, qRgb(100, 0, 0));
    img.setPixel(11, 20, qRgb(200, 0, 0));
    const MapView &v = t[1].view;
    // Halfway between the centres of pixels 10 and 11 of row 20.
    const double lon = v.columnLon(10.5), lat = v.rowLat(20);
    // Half of 100 and half of 200; the latitude is exactly that of row 20, so rows 19 and 21 add
    // nothing.
    EXPECT_EQ(texture_colour(t, lon, lat), qRgb(150, 0, 0));
    // Outside every texture: black.
    EXPECT_EQ(texture_colour(t, 5, 5), qRgb(0, 0, 0));
    // Positions are clamped inside the image: the corner pixel's colour reaches the box edge.
    img.setPixel(0, 0, qRgb(0, 0, 90));
    // The expected value, 88.2, gives the corner pixel a weight of 0.99 in each direction; the
    // remaining hundredth falls on its black neighbours.
    EXPECT_NEAR(qBlue(texture_colour(t, v.lonMin, v.latMax)), 90 * 0.99 * 0.99, 1);
    // The first quarter wins once it is not black there.
    t[0].image.fill(qRgb(1, 2, 3));
    EXPECT_EQ(texture_colour(t, lon, lat), qRgb(1, 2, 3));
}

TEST(TerrainRender, SkyAndRefusedParameters) {
    ensure_app();
    TerrainParams p = demo_params();
    // Positive elevation looks down, so -60 keeps even the bottom row, about 29 degrees lower,
    // above the horizon.
    p.elevation = -60; // looking up
    TerrainRenderer r;
    ASSERT_TRUE(r.render(p, TerrainTextures{}));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            ASSERT_EQ(r.picture().pixel(x, y), qRgb(0, 0, 0));
            ASSERT_EQ(r.depthAt(x, y), nullptr);
        }
    // Looking down without textures: every hit is grey.
    p.elevation = 60;
    ASSERT_TRUE(r.render(p, TerrainTextures{}));
    EXPECT_EQ(r.picture().pixel(p.width / 2, p.height / 2), qRgb(140, 140, 140));

    struct Bad {
        const char *what;
        TerrainParams p;
    };
    // Each entry changes the valid parameters in one respect only, so a refusal can be traced to
    // that one.
    std::vector<Bad> bad;
    bad.push_back({"zoom 0", demo_params()});
    bad.back().p.zoom = 0;
    bad.push_back({"no width", demo_params()});
    bad.back().p.width = 0;
    bad.push_back({"too many pixels", demo_params()});
    // 8000 by 8000 is 64 million pixels.
    bad.back().p.width = bad.back().p.height = 8000;
    bad.push_back({"camera not finite", demo_params()});
    bad.back().p.lat = std::nan("");
    for (const Bad &b : bad) {
        QString error;
        EXPECT_FALSE(r.render(b.p, TerrainTextures{}, &error)) << b.what;
        EXPECT_FALSE(error.isEmpty());
        // The render before these looked down and hit ground, so a refused render must also drop
        // the old depth entries.
        EXPECT_EQ(r.depthAt(0, 0), nullptr);
    }
}

TEST(TerrainTexture, QuartersCoverTheBoxWithAboutOnePixelToSpare) {
    ensure_app();
    // The side is the square root of the pixel count, cut to whole pixels: sqrt(2000000) = 1414.2.
    EXPECT_EQ(terrain_texture_side(2.0), 1414);
    EXPECT_EQ(terrain_texture_side(0), 0);
    EXPECT_EQ(terrain_texture_side(1e12), kTerrainMaxTextureSide);
    // Quarter 3 is the north-eastern one. At a side of 202 its margin is 1 / 200 of the half box,
    // about 0.0009 degrees of longitude.
    const GeoBox q3 = terrain_quarter_box(kBox, 3, 202);
    const double dLon = (kBox.lonMax - kBox.lonMin) / 2;
    EXPECT_NEAR(q3.lonMin, kBox.lonMin + dLon - dLon / 200, 1e-12);
    EXPECT_NEAR(q3.lonMax, kBox.lonMax + dLon / 200, 1e-12);
    EXPECT_GT(q3.latMin, (kBox.latMin + kBox.latMax) / 2 - 0.01);

    OSM db;
    ASSERT_TRUE(load_mvo_file(db, demo_mvo()).complete);
    MapSettings s{};
    set_map_defaults(s);
    TerrainTextures tex;
    ASSERT_TRUE(render_terrain_textures(&db, s, HeightResolution::SRTM3, demo_hgt(), kBox, 0.04, tex));
    for (const TerrainTexture &t : tex) {
        EXPECT_EQ(t.image.size(), QSize(200, 200));
        // The western quarters start at the box's edge and the eastern ones no later than its
        // middle, so no strip is left between them.
        EXPECT_LE(t.view.lonMin, kBox.lonMin + dLon);
    }
    // Every point of the box has a colour but where the map itself is black (text, scale bar).
    int points = 0, black = 0;
    for (double lat = kBox.latMin; lat <= kBox.latMax; lat += 0.005)
        for (double lon = kBox.lonMin; lon <= kBox.lonMax; lon += 0.005) {
            ++points;
            black += texture_colour(tex, lon, lat) == qRgb(0, 0, 0);
        }
    // The grid has about 3450 points, so about 69 of them may be black.
    EXPECT_LT(black, points / 50);
    EXPECT_EQ(texture_colour(tex, kBox.lonMin - 0.1, kBox.latMin), qRgb(0, 0, 0));
    QString error;
    EXPECT_FALSE(render_terrain_textures(&db, s, HeightResolution::SRTM3, demo_hgt(), kBox, 0, tex, &error));
    // A box whose edges coincide has no area to draw.
    EXPECT_FALSE(render_terrain_textures(&db, s, HeightResolution::SRTM3, demo_hgt(), GeoBox{1, 1, 2, 2}, 1, tex,
                                         &error));
}

} // namespace

TEST(TerrainRender, GroundHeightIsTheTerrainTheRenderMeets) {
    ensure_app();
    TerrainParams p = demo_params();
    p.superelevation = kTerrainFullRelief;
    // Loaded once, from the demo box. The cases move only the camera and the limit, so these
    // heights stay the right reference for them.
    const std::unique_ptr<HeightServer> hs = tripled_box_heights(p);
    // No render has run on it when the heights are asked for, so groundHeight has to get them from
    // the source named in the parameters.
    TerrainRenderer r;
    struct Case {
        double lat, lon, superelevation;
        const char *what;
    };
    const Case cases[] = {
        {42.5458, 1.5786, kTerrainFullRelief, "the centre of the demo region"},
        {42.603, 1.443, kTerrainFullRelief, "near Comapedrosa"},
        {42.507, 1.522, 1, "capped by the superelevation"},
        {kBox.latMax + 0.3, kBox.lonMin, kTerrainFullRelief, "beyond the tripled box: 0 m"},
    };
    for (const Case &c : cases) {
        p.lat = c.lat, p.lon = c.lon, p.superelevation = c.superelevation;
        const double expected = std::min(hs->heightInside(c.lon, c.lat), c.superelevation);
        EXPECT_NEAR(r.groundHeight(p), expected, 1e-9) << c.what;
    }
    p.lat = 42.603, p.lon = 1.443, p.superelevation = kTerrainFullRelief;
    // The comparison above would also hold if both sides read 0 m for want of height tiles; this
    // rules that out.
    EXPECT_GT(r.groundHeight(p), 2000) << "real heights, not 0 m";
    // The camera 500 m above it sees the ground below the horizon, not the inside of a mountain.
    p.cameraHeight = r.groundHeight(p) + 500;
    ASSERT_TRUE(r.render(p, plain_textures(qRgb(10, 200, 10), kBox)));
    for (int a = 0; a < p.width; a += 17) {
        // The bottom row looks down steepest. Over level ground 500 m below, its middle ray would
        // hit after about 1 km, whereas a camera inside the terrain would hit almost at once.
        const DepthEntry *d = r.depthAt(a, p.height - 1);
        ASSERT_NE(d, nullptr) << a;
        EXPECT_GT(d->distance, 100) << a;
    }
    // A position that is not a number has no ground; the answer is 0, not another NaN.
    p.lat = std::nan("");
    EXPECT_EQ(r.groundHeight(p), 0);
}
