#pragma once

// UTM coordinates of zone 33 (central meridian 15 degrees east, northern hemisphere) on the
// GRS80 ellipsoid, by the classic Gauss-Krueger series to the 8th power in the longitude
// difference. Terrain-model files of the region come in this grid; every point is projected
// into zone 33 whatever its longitude.

namespace utm {

// GRS80 semi-axes in metres.
constexpr double kSemiMajor = 6378137.0;
constexpr double kSemiMinor = 6356752.314;
constexpr double kScale = 0.9996;
constexpr double kFalseEasting = 500000.0;
constexpr double kCentralMeridianDeg = 15.0;

struct Point {
    double easting = 0.0;
    double northing = 0.0;
};

struct LatLon {
    double lat = 0.0; // degrees
    double lon = 0.0; // degrees
};

// Length of the meridian arc from the equator to the latitude (radians), in metres on the
// ellipsoid (unscaled).
double meridianArc(double latRad);
// The latitude (radians) whose meridian arc equals the given length: the footpoint of a
// grid point on the central meridian.
double footpointLatitude(double arc);

Point fromLatLon(double latDeg, double lonDeg);
LatLon toLatLon(double easting, double northing);

} // namespace utm
