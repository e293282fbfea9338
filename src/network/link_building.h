#pragma once
// Splits the routable ways into links between crossroads and gives every link a height
// profile: dense samples with a measure of how valley-like the terrain is across the road,
// that measure smoothed over the network, crossroads on steep valley sides lowered, then the
// profile thinned to the points that matter. Bridges and tunnels get a straight profile
// between the heights of the roads they connect.
#include "network/osm.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class HeightServer;

struct LinkBuildParams {
    double stepKm = 0.01;    // sample spacing
    double tolerance = 0.15; // shortest span worth keeping points in
    int iterations = 180;    // smoothing passes of the cross values
    double crossZone = 0.5;  // least distance of a primary break point from a span end
    double crossLimit = 2.0; // cross value above which a point counts as valley-like
    double gradLimit = 50;   // largest squared gradient at a valley floor
};

// Parameters of a network run with resolution factor a (3 SRTM3, 2 SRTM1, 1 SRTM066, 0 SRTM018).
LinkBuildParams network_link_params(int a);
// Parameters for a single polyline on a grid of the given kind.
LinkBuildParams polyline_link_params(bool highResolution);

using LinkMessage = std::function<void(const QString &title, const QString &text)>;

// The network run. Links that already carry a profile (from a loaded database) are kept as
// they are. `message` receives "Neighbour add failure" (first ten only; unset: standard error).
// `threads` caps the threads of the smoothing (0: one per core); the result is the same for any.
void build_links_and_heights(OSM &db, HeightServer &heights, int a, const LinkMessage &message = {},
                             int threads = 0);

// Keeps the break points of a profile; `cross` holds the cross value of every sample.
std::vector<HeightSample> simplify(const std::vector<HeightSample> &samples, const std::vector<float> &cross,
                                   const LinkBuildParams &params);

// A polyline turned into one link pair with its final profile. Owns the points, the way and
// the links; `forward` runs from the first point to the last.
struct PolylineProfile {
    OSM db;
    Way *way = nullptr;
    Neighbour *forward = nullptr;
};

// Null for fewer than two points. Replaces the grid loaded in `heights`.
std::unique_ptr<PolylineProfile> profile_for_polyline(HeightServer &heights, const double *lat, const double *lon,
                                                      int count);
