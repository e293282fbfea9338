/*
 * Converts between angles with height and Cartesian points on a spherical earth, and orients a
 * camera there. make_camera builds three perpendicular unit axes from the local east, north and up
 * directions; aim_at goes the other way, projecting a target onto the axes of a camera at zero
 * angles. The two depend on the same axis signs.
 */
#include "terrain/terrain_geometry.h"

#include <algorithm>

namespace terrain {

Vec3 geocentric(double lat, double lon, double height) {
    const double la = lat * kDegToRad, lo = lon * kDegToRad, r = kEarthRadius + height;
    return {r * std::cos(la) * std::cos(lo), r * std::cos(la) * std::sin(lo), r * std::sin(la)};
}

Geodetic geodetic(const Vec3 &p) {
    Geodetic g;
    // On the polar axis the quotient is infinite, which atan turns into 90 or -90 degrees.
    g.lat = std::atan(p.z / std::sqrt(p.x * p.x + p.y * p.y)) * kRadToDeg;
    g.lon = std::atan2(p.y, p.x) * kRadToDeg;
    g.height = p.length() - kEarthRadius;
    return g;
}

Camera make_camera(double lat, double lon, double height, double azimuth, double elevation, double zoom) {
    Camera c;
    c.lat = lat;
    c.lon = lon;
    c.height = height;
    c.azimuth = azimuth;
    c.elevation = elevation;
    c.zoom = zoom;
    c.position = geocentric(lat, lon, height);
    const double la = lat * kDegToRad, lo = lon * kDegToRad;
    const Vec3 E{-std::sin(lo), std::cos(lo), 0};
    const Vec3 N{-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
    const Vec3 U{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    const double az = azimuth * kDegToRad, el = elevation * kDegToRad;
    const Vec3 ahead = N * std::cos(az) + E * std::sin(az);
    // At azimuth 0 and elevation 0, F points south, V down and X west; azimuth 90 turns F west,
    // and positive elevation tilts it below the horizon.
    c.F = (-ahead * std::cos(el) - U * std::sin(el)).normalised();
    c.V = (ahead * std::sin(el) - U * std::cos(el)).normalised();
    c.X = (N * std::sin(az) - E * std::cos(az)).normalised();
    return c;
}

// Passing the results to make_camera at the same position points F at the target; one straight
// above gives elevation of about -90.
void aim_at(const Camera &camera, const Vec3 &target, double &elevation, double &azimuth) {
    const Camera level = make_camera(camera.lat, camera.lon, camera.height, 0, 0, camera.zoom);
    const Vec3 d = (target - level.position).normalised();
    // 3.14159 as the view's own degree conversion uses it
    elevation = std::asin(std::clamp(d.dot(level.V), -1.0, 1.0)) * 180 / 3.14159;
    azimuth = std::atan2(d.dot(level.X), d.dot(level.F)) * 180 / 3.14159;
}

} // namespace terrain
