#pragma once
// Distances, box tests and the bend measure shared by the whole program.
#include <vector>

struct KOO;

constexpr double kPi = 3.141592653589793;

// Great-circle distance in km on a sphere of radius 6371 km.
float great_circle_km(double lat1, double lon1, double lat2, double lon2);
// Quick planar distance in km (local equirectangular approximation).
float flat_distance_km(double lat1, double lon1, double lat2, double lon2);

// Inclusive overlap of a box with a window (latitude range and longitude range each overlap).
bool box_touches_window(float boxLatMin, float boxLatMax, float boxLonMin, float boxLonMax, double latMin,
                        double latMax, double lonMin, double lonMax);
// Strictly inside a window.
inline bool point_inside_window(double lat, double lon, double latMin, double latMax, double lonMin,
                                double lonMax) {
    return latMin < lat && lat < latMax && lonMin < lon && lon < lonMax;
}

// A coarse area key (half-degree cells, row by row, south to north): height queries done in
// this order read a height cache area by area.
long long area_of(double lat, double lon);

// Sum of squared same-sense turning runs along a polyline, in units of pi^2.
double bend_measure(KOO *const *points, int count);
