// Building the climb layer from analysis results; the file format is in climb_layer_file.cpp.
#include "climbs/climb_layer.h"

#include "climbs/climb_analysis.h"
#include "network/geometry.h"

#include <cmath>

ClimbEntry climb_entry(const ClimbResult &r) {
    ClimbEntry e;
    const Track::Series xy = r.track.profileXY();
    const Track::Series ll = r.track.nodeLatLon();
    e.profileDist = xy.first;
    e.profileHeight = xy.second;
    e.pathLat = ll.first;
    e.pathLon = ll.second;
    e.name = r.name;
    e.P = r.P;
    e.lengthKm = r.length;
    e.bottomHeight = r.bottomHeight;
    e.topHeight = r.topHeight;
    e.descent = r.descent;
    e.ascent = r.ascent;
    // Metres per km divided by 10 give percent: 500 m over 10 km is 50 / 10 = 5 %. A zero length
    // gives 0 instead of a division by zero.
    e.gradient = r.length > 0 ? r.ascent / r.length / 10 : 0.0f;
    e.bendsPerKm = r.length > 0 ? float(r.track.bendMeasure() / r.length) : 0.0f;
    e.relativeP = 1;
    double lat = 0, lon = 0;
    // The midpoint lies halfway along the track, and compute_relative_P measures distances from
    // it. If no position is found there, the first point stands in; an empty track leaves 0, 0.
    if (r.track.positionAt(r.track.length() / 2, lat, lon)) {
        e.midLat = lat;
        e.midLon = lon;
    } else if (!r.track.empty()) {
        e.midLat = r.track.firstPoint()->lat;
        e.midLon = r.track.firstPoint()->lon;
    }
    return e;
}

// Each entry is also compared with itself at distance 0, so top is at least its own P and the
// result does not exceed 1. With P = 100 and P = 20 at 30 km, the stronger counts as 100 / e =
// 36.8 at the weaker, which gets 20 / 36.8 = 0.54.
void compute_relative_P(std::vector<ClimbEntry> &entries) {
    for (ClimbEntry &e : entries) {
        double top = 0;
        for (const ClimbEntry &o : entries) {
            const double d = great_circle_km(e.midLat, e.midLon, o.midLat, o.midLon);
            top = std::max(top, double(o.P) * std::exp(-d / 30));
        }
        e.relativeP = top > 0 ? float(e.P / top) : 1.0f;
    }
}

std::unique_ptr<Climblayer> buildLayer(const std::vector<ClimbResult> &results, double minDifficulty) {
    auto layer = std::make_unique<Climblayer>();
    for (const ClimbResult &r : results)
        if (r.P >= minDifficulty)
            layer->entries.push_back(climb_entry(r));
    if (layer->entries.empty())
        return nullptr;
    // Must wait until all entries are in, as each value depends on the whole set. Results below
    // minDifficulty have no influence.
    compute_relative_P(layer->entries);
    return layer;
}

