/*
 * Converts between geographic degrees and metric grid coordinates with truncated Gauss-Krueger
 * series. Going forward, fromLatLon takes the meridian arc of the latitude and adds corrections in
 * powers of the longitude difference. Going back, toLatLon finds the latitude on the central
 * meridian with the same northing, then corrects it by powers of the distance from that meridian.
 * The functions share constants but no state. Angles are radians inside the series and degrees in
 * the two point conversions.
 */
#include "elevation/utm.h"

#include <cmath>
#include <numbers>

namespace utm {
namespace {

// kN and the mean axis 6367444.657 below are literals worked out from these two axes, so a change
// of ellipsoid has to update them as well.
constexpr double kA = kSemiMajor;
constexpr double kB = kSemiMinor;
// Third flattening (a - b) / (a + b).
constexpr double kN = 0.0016792204056685965;
constexpr double kN2 = kN * kN, kN3 = kN2 * kN, kN4 = kN3 * kN, kN5 = kN4 * kN;
// Rectifying radius: the mean of the semi-axes times the n-series.
constexpr double kRectifying = (1.0 + kN2 / 4.0 + kN4 / 64.0) * 6367444.657;
// Second eccentricity squared.
constexpr double kEp2 = (kA * kA - kB * kB) / (kB * kB);

double radians(double deg) { return deg / 180.0 * std::numbers::pi; }
double degrees(double rad) { return rad / std::numbers::pi * 180.0; }

} // namespace

// At a pole the sines vanish to rounding, leaving kRectifying * pi / 2, about 10001966 m.
double meridianArc(double phi)
{
    constexpr double beta = -3.0 * kN / 2.0 + 9.0 * kN3 / 16.0 - 3.0 * kN5 / 32.0;
    constexpr double gamma = 15.0 * kN2 / 16.0 - 15.0 * kN4 / 32.0;
    constexpr double delta = -35.0 * kN3 / 48.0 + 105.0 * kN5 / 256.0;
    constexpr double epsilon = 315.0 * kN4 / 512.0;
    return kRectifying * (phi + beta * std::sin(2.0 * phi) + gamma * std::sin(4.0 * phi) +
                          delta * std::sin(6.0 * phi) + epsilon * std::sin(8.0 * phi));
}

double footpointLatitude(double arc)
{
    constexpr double beta = 3.0 * kN / 2.0 - 27.0 * kN3 / 32.0 + 269.0 * kN5 / 512.0;
    constexpr double gamma = 21.0 * kN2 / 16.0 - 55.0 * kN4 / 32.0;
    constexpr double delta = 151.0 * kN3 / 96.0 - 417.0 * kN5 / 128.0;
    constexpr double epsilon = 1097.0 * kN4 / 512.0;
    // The arc as an angle on a sphere of the rectifying radius; the sine terms turn it back into
    // ellipsoidal latitude without iterating.
    const double y = arc / kRectifying;
    return y + beta * std::sin(2.0 * y) + gamma * std::sin(4.0 * y) + delta * std::sin(6.0 * y) +
           epsilon * std::sin(8.0 * y);
}

Point fromLatLon(double latDeg, double lonDeg)
{
    const double phi = radians(latDeg);
    // Signed offset from the meridian: longitude 14 gives -1 degree, hence an easting below
    // 500000.
    const double l = radians(lonDeg - kCentralMeridianDeg);
    const double c = std::cos(phi);
    const double t = std::tan(phi);
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double eta2 = kEp2 * c * c;
    // At the equator this reduces to the semi-major axis, 6378137 m.
    const double nu = kA * kA / (kB * std::sqrt(1.0 + eta2)); // radius of curvature in the prime vertical

    // Powers N cos^k(phi) l^k, built up term by term.
    const double p1 = nu * c * l;
    const double p2 = p1 * c * l;
    const double p3 = p2 * c * l;
    const double p4 = p3 * c * l;
    const double p5 = p4 * c * l;
    const double p6 = p5 * c * l;
    const double p7 = p6 * c * l;
    const double p8 = p7 * c * l;

    // Easting uses the odd powers, so points mirrored about the central meridian get mirrored
    // offsets.
    const double x = p1 + p3 / 6.0 * (1.0 - t2 + eta2) +
                     p5 / 120.0 * (5.0 - 18.0 * t2 + t4 + 14.0 * eta2 - 58.0 * t2 * eta2) +
                     p7 / 5040.0 * (61.0 - 479.0 * t2 + 179.0 * t4 - t6);
    const double y = meridianArc(phi) + t / 2.0 * p2 + t / 24.0 * p4 * (5.0 - t2 + 9.0 * eta2 + 4.0 * eta2 * eta2) +
                     t / 720.0 * p6 * (61.0 - 58.0 * t2 + t4 + 270.0 * eta2 - 330.0 * t2 * eta2) +
                     t / 40320.0 * p8 * (1385.0 - 3111.0 * t2 + 543.0 * t4 - t6);
    // No false northing is added, so southern latitudes give negative northings; toLatLon expects
    // the same convention.
    return {x * kScale + kFalseEasting, y * kScale};
}

LatLon toLatLon(double easting, double northing)
{
    // The false easting is removed before unscaling, the reverse of the order in fromLatLon.
    // Easting 500000 gives x = 0, so the result is the footpoint latitude at longitude 15.
    const double x = (easting - kFalseEasting) / kScale;
    const double phiF = footpointLatitude(northing / kScale);
    const double cf = std::cos(phiF);
    const double tf = std::tan(phiF);
    const double tf2 = tf * tf, tf4 = tf2 * tf2, tf6 = tf4 * tf2;
    const double etaf2 = kEp2 * cf * cf;
    const double nf = kA * kA / (kB * std::sqrt(1.0 + etaf2));

    // x^k / N^k, built up term by term.
    const double q1 = x / nf;
    const double q2 = q1 * q1;
    const double q3 = q2 * q1;
    const double q4 = q3 * q1;
    const double q5 = q4 * q1;
    const double q6 = q5 * q1;
    const double q7 = q6 * q1;
    const double q8 = q7 * q1;

    const double lat = phiF + tf / 2.0 * q2 * (-1.0 - etaf2) +
                       tf / 24.0 * q4 *
                           (5.0 + 3.0 * tf2 + 6.0 * etaf2 - 6.0 * tf2 * etaf2 - 3.0 * etaf2 * etaf2 -
                            9.0 * tf2 * etaf2 * etaf2) +
                       tf / 720.0 * q6 * (-61.0 - 90.0 * tf2 - 45.0 * tf4 - 107.0 * etaf2 + 162.0 * tf2 * etaf2) +
                       tf / 40320.0 * q8 * (1385.0 + 3633.0 * tf2 + 4095.0 * tf4 + 1575.0 * tf6);
    // The division by cf turns distance into longitude, so the result grows without bound as the
    // footpoint nears a pole.
    const double dl = (q1 + q3 / 6.0 * (-1.0 - 2.0 * tf2 - etaf2) +
                       q5 / 120.0 * (5.0 + 28.0 * tf2 + 24.0 * tf4 + 6.0 * etaf2 + 8.0 * tf2 * etaf2) +
                       q7 / 5040.0 * (-61.0 - 662.0 * tf2 - 1320.0 * tf4 - 720.0 * tf6)) /
                      cf;
    return {degrees(lat), kCentralMeridianDeg + degrees(dl)};
}

} // namespace utm
