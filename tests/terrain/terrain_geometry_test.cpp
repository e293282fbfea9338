/*
 * Checks the conversion between latitude, longitude and height and earth-centred vectors, and the
 * camera built on it. The local east, up and north vectors are computed here from the angles and
 * serve as the reference for the camera's axes. aim_at is tested as the inverse of make_camera: a
 * point placed along the forward axis has to give back the angles the camera was made with.
 */
#include "terrain/terrain_geometry.h"

#include <gtest/gtest.h>

using namespace terrain;

namespace {

// Needs no latitude: east is the same along a whole meridian, for example (0, 1, 0) at longitude
// 0.
Vec3 east(double lon) { return {-std::sin(lon * kDegToRad), std::cos(lon * kDegToRad), 0}; }
Vec3 up(double lat, double lon) { return geocentric(lat, lon, 0).normalised(); }

TEST(TerrainGeometry, GeodeticInvertsGeocentric) {
    for (auto [lat, lon, h] : {std::tuple{42.5, 1.6, 2500.0}, {-33.9, -71.2, 0.0}, {0.0, 179.9, -50.0},
                               {89.0, -179.0, 1e5}}) {
        const Geodetic g = geodetic(geocentric(lat, lon, h));
        EXPECT_NEAR(g.lat, lat, 1e-6);
        EXPECT_NEAR(g.lon, lon, 1e-6);
        EXPECT_NEAR(g.height, h, 1e-4);
    }
}

TEST(TerrainGeometry, AxesAreOrthonormalAndPointWhereTheAnglesSay) {
    const double lat = 42.5, lon = 1.6;
    const Vec3 U = up(lat, lon), E = east(lon);
    struct Case {
        double az, el;
        Vec3 expectedForward;
    };
    const Vec3 N{-std::sin(lat * kDegToRad) * std::cos(lon * kDegToRad),
                 -std::sin(lat * kDegToRad) * std::sin(lon * kDegToRad), std::cos(lat * kDegToRad)};
    // Azimuth 0 looks south, 90 west, 180 north and -90 east; elevation 90 looks straight down.
    const Case cases[] = {{0, 0, -N}, {180, 0, N}, {90, 0, -E}, {-90, 0, E}, {0, 90, -U}};
    for (const Case &c : cases) {
        const Camera cam = make_camera(lat, lon, 1000, c.az, c.el, 500);
        for (const Vec3 &v : {cam.F, cam.V, cam.X})
            EXPECT_NEAR(v.length(), 1, 1e-12);
        EXPECT_NEAR(cam.F.dot(cam.V), 0, 1e-12);
        EXPECT_NEAR(cam.F.dot(cam.X), 0, 1e-12);
        EXPECT_NEAR(cam.V.dot(cam.X), 0, 1e-12);
        // A dot product within 1e-7 of 1 keeps the two directions within about 0.03 degrees.
        EXPECT_NEAR(cam.F.dot(c.expectedForward), 1, 1e-7) << c.az << " " << c.el;
    }
    // Positive elevation tilts the view down; rows grow downwards.
    const Camera tilted = make_camera(lat, lon, 1000, 30, 10, 500);
    EXPECT_NEAR(tilted.F.dot(U), -std::sin(10 * kDegToRad), 1e-9);
    EXPECT_LT(tilted.V.dot(U), 0);
    // Looking south, the picture's right-hand side (growing X) is west.
    EXPECT_NEAR(make_camera(lat, lon, 1000, 0, 0, 500).X.dot(E), -1, 1e-12);
}

TEST(TerrainGeometry, AimingAtAPointRecoversTheAnglesThatLookAtIt) {
    for (auto [az, el] : {std::pair{37.0, 12.0}, {-150.0, -5.0}, {90.0, 0.0}, {0.0, 45.0}}) {
        const Camera cam = make_camera(46.1, 7.3, 3000, az, el, 800);
        const Vec3 target = cam.position + cam.F * 12000;
        double gotEl = 0, gotAz = 0;
        // The elevation comes out first here, while make_camera takes the azimuth first.
        aim_at(cam, target, gotEl, gotAz);
        EXPECT_NEAR(gotEl, el, 1e-3);
        EXPECT_NEAR(gotAz, az, 1e-3);
    }
}

} // namespace
