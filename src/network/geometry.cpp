/*
 * Turns positions in degrees into distances, overlap tests, a turning measure and sortable area
 * keys. The functions share no state, so they can be called in any order. Longitude differences
 * are not wrapped at 180 degrees, except inside the cosine of the great-circle formula.
 */
#include "network/geometry.h"

#include "network/records.h"

#include <cmath>

float great_circle_km(double lat1, double lon1, double lat2, double lon2) {
    if (lat1 == lat2 && lon1 == lon2)
        return 0.0f;
    const double r = kPi / 180.0;
    const double c = std::cos((lon2 - lon1) * r) * std::cos(lat2 * r) * std::cos(lat1 * r) +
                     std::sin(lat2 * r) * std::sin(lat1 * r);
    // Rounding can lift c just above 1 for nearly equal points, where acos would return NaN.
    if (c >= 1.0)
        return 0.0f;
    return float(6371.0 * std::acos(std::max(-1.0, c)));
}

float flat_distance_km(double lat1, double lon1, double lat2, double lon2) {
    if (lat1 == lat2 && lon1 == lon2)
        return 0.0f;
    // Longitude shrinks by the cosine of the first point's latitude, so swapping the points can
    // change the result slightly.
    const double cl = std::cos(lat1 * kPi / 180.0);
    const double dlon = lon2 - lon1, dlat = lat2 - lat1;
    return float(111.13 * std::sqrt(cl * cl * dlon * dlon + dlat * dlat));
}

static bool ranges_overlap(double aMin, double aMax, double bMin, double bMax) {
    // an end of a inside b, or b inside a
    return (aMin >= bMin && aMin <= bMax) || (aMax >= bMin && aMax <= bMax) || (bMin >= aMin && bMax <= aMax);
}

bool box_touches_window(float boxLatMin, float boxLatMax, float boxLonMin, float boxLonMax, double latMin,
                        double latMax, double lonMin, double lonMax) {
    return ranges_overlap(boxLatMin, boxLatMax, latMin, latMax) &&
           ranges_overlap(boxLonMin, boxLonMax, lonMin, lonMax);
}

double bend_measure(KOO *const *p, int n) {
    if (n < 3)
        return 0.0;
    const double scale = std::cos(p[0]->lat * kPi / 180.0);
    auto heading = [scale](const KOO *a, const KOO *b) {
        return std::atan2(b->lat - a->lat, (b->lon - a->lon) * scale);
    };
    const double pi2 = kPi * kPi;
    double b = 0, c = 0;
    for (int i = 0; i + 2 < n; ++i) {
        double h = heading(p[i + 1], p[i + 2]) - heading(p[i], p[i + 1]);
        while (h > kPi)
            h -= 2 * kPi;
        while (h < -kPi)
            h += 2 * kPi;
        // A turn the other way closes the run: +90 then -90 degrees gives 0.25 + 0.25 = 0.5, while
        // +90 twice gives 1.
        if ((h > 0 && b < 0) || (h < 0 && b > 0)) {
            c = b * b / pi2 + c;
            b = h;
        } else {
            b += h;
        }
    }
    return b * b / pi2 + c;
}

long long area_of(double lat, double lon) {
    // Written negated so that NaN also returns 0 before the integer casts.
    if (!(std::fabs(lat) <= 90) || !(std::fabs(lon) <= 360))
        return 0;
    const long long row = (long long)std::floor(lat * 2), col = (long long)std::floor(lon * 2);
    // Columns stay within -720..720, so rows never mix: 49.3, 8.6 gives 98 * 4096 + 17 = 401425.
    return row * 4096 + col;
}
