#pragma once
// The terrain view's Earth model and camera: a sphere of radius R, geocentric positions and
// the view vectors of a camera. Plain C++.
#include <cmath>

namespace terrain {

constexpr double kEarthRadius = 6371000.0;
constexpr double kDegToRad = 0.0174532925;
constexpr double kRadToDeg = 57.2957795131;

struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3 operator+(const Vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double f) const { return {x * f, y * f, z * f}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    double dot(const Vec3 &o) const { return x * o.x + y * o.y + z * o.z; }
    double length() const { return std::sqrt(dot(*this)); }
    // A zero vector stays zero.
    Vec3 normalised() const {
        const double l = length();
        return l > 0 ? Vec3{x / l, y / l, z / l} : *this;
    }
};

// ((R + h) cos lat cos lon, (R + h) cos lat sin lon, (R + h) sin lat), angles in degrees.
Vec3 geocentric(double lat, double lon, double height);

struct Geodetic {
    double lat = 0, lon = 0, height = 0;
};
Geodetic geodetic(const Vec3 &p);

// The camera at a position with its forward, vertical and horizontal axes (all unit length).
// Positive elevation tilts the view down; azimuth 0 looks south.
struct Camera {
    double lat = 0, lon = 0, height = 0, azimuth = 0, elevation = 0, zoom = 500;
    Vec3 position, F, V, X;
};
Camera make_camera(double lat, double lon, double height, double azimuth, double elevation, double zoom);

// Elevation and azimuth (degrees) that aim a camera at `target`: measured against the axes of
// the camera at azimuth 0 and elevation 0.
void aim_at(const Camera &camera, const Vec3 &target, double &elevation, double &azimuth);

} // namespace terrain
