#pragma once
// The Andorra demo network, loaded once per test program, and tracks routed on it.
#include "network/mvo_file.h"
#include "network/osm.h"
#include "routing/route_search.h"
#include "track/track.h"

#include <memory>
#include <optional>

namespace demo {

inline OSM &network() {
    static std::unique_ptr<OSM> db = [] {
        auto d = std::make_unique<OSM>();
        load_mvo_file(*d, QString(MONTAVIO_DATA) + "/demo/andorra.mvo");
        return d;
    }();
    return *db;
}

inline KOO *crossroad_near(double lat, double lon) {
    float km = 1e10f;
    return network().nearest_crossroad(lat, lon, 0, 4, km);
}

// The shortest route between two positions in the way-type window 0..4.
inline std::optional<Track> route(double latA, double lonA, double latB, double lonB) {
    RouteSearch search(&network());
    search.ensureSlots(false);
    search.resetLabels(); // labels of an earlier search object must not count
    return search.pairRoute(crossroad_near(latA, lonA), crossroad_near(latB, lonB), 4, 0);
}

// A climb of about 25 km from Andorra la Vella up the valley.
inline const Track &long_track() {
    static const Track t = route(42.5063, 1.5218, 42.567, 1.598).value_or(Track{});
    return t;
}

} // namespace demo
