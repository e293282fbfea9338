/*
 * Checks how a requested latitude and longitude box becomes a view with square Mercator pixels,
 * and how zoom, contour steps and the renderer's settings follow from it. Size and box go in
 * first, through setRequestedSize and setView; fitView then combines them, and the tests read the
 * scale, edges and coordinate conversions only after that call. The view keeps its requested size
 * between fits, so a new box needs only setView and fitView again.
 */
#include "map/map_render.h"
#include "map/map_view.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Mercator, KnownValuesAndInverse) {
    EXPECT_DOUBLE_EQ(mercator(0), 0);
    // Mercator values are in degrees, not radians: ln(tan(67.5°)) = 0.881374, times 180/pi, gives
    // 50.49899.
    EXPECT_NEAR(mercator(45), 50.49899, 1e-5);
    EXPECT_NEAR(mercator(-60), -75.45613, 1e-5);
    for (double lat : {-85.0, -42.5, 0.0, 12.25, 50.0, 85.0})
        EXPECT_NEAR(mercatorInverse(mercator(lat)), lat, 1e-10) << lat;
    // Far outside the usable range the inverse still gives a latitude, not NaN.
    EXPECT_DOUBLE_EQ(mercatorInverse(1e6), 90.0);
}

// Out-of-range values turn to 0 before the corners are ordered and an empty span is widened by
// 0.1. So 86..88 becomes 0..0, then 0..0.1, and longitudes 1..NaN become 1..0, then 0..1.
TEST(MapView, SetViewRepairsDegenerateBoxes) {
    struct Case {
        double la0, la1, lo0, lo1;
        double eLa0, eLa1, eLo0, eLo1;
    } cases[] = {
        {42, 43, 1, 2, 42, 43, 1, 2},              // untouched
        {42, 42, 1, 2, 42, 42.1, 1, 2},            // zero height
        {42, 43, 1.5, 1.5, 42, 43, 1.5, 1.6},      // zero width
        {86, 88, 1, 2, 0, 0.1, 1, 2},              // beyond 85: both pulled to 0
        {-90, 10, 1, 2, 0, 10, 1, 2},              // one end beyond -85
        {42, 43, 181, 200, 42, 43, 0, 0.1},        // longitudes beyond 180
        {43, 42, 2, 1, 42, 43, 1, 2},              // swapped corners
        {NAN, 43, 1, NAN, 0, 43, 0, 1},            // not a number counts as out of range
    };
    for (const Case &c : cases) {
        MapView v;
        v.setView(c.la0, c.la1, c.lo0, c.lo1);
        EXPECT_NEAR(v.reqLatMin, c.eLa0, 1e-12) << c.la0 << " " << c.la1;
        EXPECT_NEAR(v.reqLatMax, c.eLa1, 1e-12) << c.la0 << " " << c.la1;
        EXPECT_NEAR(v.reqLonMin, c.eLo0, 1e-12) << c.lo0 << " " << c.lo1;
        EXPECT_NEAR(v.reqLonMax, c.eLo1, 1e-12) << c.lo0 << " " << c.lo1;
    }
}

// The axis that grows depends on the Mercator shape, not on plain degrees. Latitudes 60..70 span
// about 24 Mercator degrees, so on a square raster 1 degree of longitude must widen to about 24.
TEST(MapView, FitKeepsTheConstrainingSpanAndMatchesTheRasterAspect) {
    struct Case {
        double la0, la1, lo0, lo1;
        int w, h;
        bool keepsLongitudes;
    } cases[] = {
        {42.4, 42.5, 1.0, 2.0, 800, 600, true},    // wide box gains latitude
        {42.0, 43.0, 1.5, 1.6, 800, 600, false},   // tall box gains longitude
        {-33.3, -33.0, -71.0, -70.0, 1920, 1080, true},
        {60.0, 70.0, 10.0, 11.0, 1000, 1000, false},
    };
    for (const Case &c : cases) {
        MapView v;
        v.setRequestedSize(c.w, c.h);
        v.setView(c.la0, c.la1, c.lo0, c.lo1);
        const GeoBox b = v.fitView();
        if (c.keepsLongitudes) {
            EXPECT_DOUBLE_EQ(b.lonMin, c.lo0);
            EXPECT_DOUBLE_EQ(b.lonMax, c.lo1);
            EXPECT_LT(b.latMin, c.la0);
            EXPECT_GT(b.latMax, c.la1);
        } else {
            EXPECT_DOUBLE_EQ(b.latMin, c.la0);
            EXPECT_DOUBLE_EQ(b.latMax, c.la1);
            EXPECT_LT(b.lonMin, c.lo0);
            EXPECT_GT(b.lonMax, c.lo1);
        }
        // Square pixels in Mercator, and the centre stays.
        EXPECT_NEAR((v.mercTop - v.mercBottom) / (b.lonMax - b.lonMin), double(c.h) / c.w, 1e-9);
        // Longitude is linear in Mercator, so its mean in degrees is the centre; the mean of two
        // latitudes is not the Mercator midpoint.
        EXPECT_NEAR((b.lonMin + b.lonMax) / 2, (c.lo0 + c.lo1) / 2, 1e-9);
        // Corners map to the raster edges and pixel centres map back.
        EXPECT_NEAR(v.lonToX(b.lonMin), 0, 1e-9);
        // Raster y grows downwards, so the southern edge lands on the full height.
        EXPECT_NEAR(v.latToY(b.latMin), c.h, 1e-6);
        EXPECT_NEAR(v.lonToX(v.columnLon(17)), 17.5, 1e-6);
        EXPECT_NEAR(v.latToY(v.rowLat(23)), 23.5, 1e-6);
        EXPECT_EQ(v.width, c.w);
        EXPECT_EQ(v.height, c.h);
    }
}

// Each bound (3, 6, 16, 31, 51) already belongs to the coarser step. The index interval is five
// steps, except in the last row, where it is 10000.
TEST(MapView, ContourStepsFollowTheScaleTable) {
    struct Case {
        float mpp;
        int step, index;
    } cases[] = {{0.5f, 2, 10},  {2.9f, 2, 10},   {3, 4, 20},     {5.99f, 4, 20}, {6, 10, 50},
                 {15.5f, 10, 50}, {16, 20, 100},  {30.9f, 20, 100}, {31, 50, 250}, {50.5f, 50, 250},
                 {51, 100, 10000}, {5000, 100, 10000}};
    for (const Case &c : cases) {
        // No row expects 0, so an output left unset fails.
        int32_t s = 0, i = 0;
        contour_steps(c.mpp, s, i);
        EXPECT_EQ(s, c.step) << c.mpp;
        EXPECT_EQ(i, c.index) << c.mpp;
    }
}

// Pans are fractions of the box's own span: dx 0.5 on a width of 2 degrees moves it 1 degree east.
// Positive dy is north.
TEST(MapView, ZoomAndPanMoveTheBoxInPlainDegrees) {
    const GeoBox b{42.0, 43.0, 1.0, 3.0};
    struct Case {
        double factor, dx, dy;
        GeoBox e;
    } cases[] = {
        {0.5, 0, 0, {42.25, 42.75, 1.5, 2.5}}, // "+"
        {2, 0, 0, {41.5, 43.5, 0.0, 4.0}},     // "-"
        {1, -0.5, 0, {42.0, 43.0, 0.0, 2.0}},  // left
        {1, 0.5, 0, {42.0, 43.0, 2.0, 4.0}},   // right
        {1, 0, 0.5, {42.5, 43.5, 1.0, 3.0}},   // up
        {1, 0, -0.5, {41.5, 42.5, 1.0, 3.0}},  // down
    };
    for (const Case &c : cases) {
        const GeoBox r = zoom_pan_box(b, c.factor, c.dx, c.dy);
        EXPECT_NEAR(r.latMin, c.e.latMin, 1e-12);
        EXPECT_NEAR(r.latMax, c.e.latMax, 1e-12);
        EXPECT_NEAR(r.lonMin, c.e.lonMin, 1e-12);
        EXPECT_NEAR(r.lonMax, c.e.lonMax, 1e-12);
    }
}

TEST(MapView, ZoomingInHalvesTheGroundSizeOfAPixel) {
    MapView v;
    v.setRequestedSize(1000, 800);
    v.setView(42.4, 42.7, 1.4, 1.8);
    v.fitView();
    // Copied out because the second fitView replaces it.
    const float before = v.metresPerPixel;
    const GeoBox z = zoom_pan_box(v.box(), 0.5, 0, 0);
    v.setView(z.latMin, z.latMax, z.lonMin, z.lonMax);
    v.fitView();
    // The tolerance is needed because halving the degrees does not exactly halve the Mercator
    // height.
    EXPECT_NEAR(v.metresPerPixel, before / 2, before * 1e-3);
    EXPECT_NEAR(v.lineScale(), std::sqrt(40.0 / v.metresPerPixel), 1e-9);
}

TEST(MapRenderer, FitWritesTheFittedBoxIntoTheSettings) {
    MapSettings s{};
    set_map_defaults(s);
    MapRenderer r;
    // The renderer writes through this pointer, so the settings must outlive its use.
    r.setSettings(&s);
    r.setRequestedSize(800, 600);
    r.setView(42.4, 42.5, 1.0, 2.0);
    r.fitView();
    EXPECT_DOUBLE_EQ(s.viewLonMin, 1.0);
    EXPECT_DOUBLE_EQ(s.viewLonMax, 2.0);
    EXPECT_LT(s.viewLatMin, 42.4); // fitted, not requested
    EXPECT_GT(s.viewLatMax, 42.5);
    EXPECT_DOUBLE_EQ(s.viewLatMin, r.view.latMin);
}
