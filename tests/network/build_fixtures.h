/*
 * Builds small networks by hand for the link tests: RawBuilder places nodes, strings them into
 * ways and attaches entries, and link_between then finds a link that link building has made.
 */
#pragma once
// Small networks built in code, as the OSM reader leaves them (raw ways and entries).
#include "network/osm.h"

#include <cmath>
#include <string>
#include <vector>

constexpr double kKmPerDegree = 6371.0 * 3.141592653589793 / 180.0;

struct RawBuilder {
    OSM &db;

    KOO *node(int64_t id, double lat, double lon) {
        KOO *k = db.find_or_add_node(id);
        k->lat = lat;
        k->lon = lon;
        return k;
    }
    // A node east of (lat, lon) by km along the parallel.
    KOO *nodeEast(int64_t id, double lat, double lon, double km) {
        // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it spans
        // about 55.6 km instead of 111.2.
        return node(id, lat, lon + km / (kKmPerDegree * std::cos(lat * 3.141592653589793 / 180)));
    }
    Way *way(int64_t id, int typ, const std::vector<int64_t> &ids, const std::string &name = "") {
        Way *w = db.find_or_add_way(id);
        w->typ = int8_t(typ);
        for (int64_t n : ids)
            w->points.push_back(db.find_or_add_node(n));
        w->name = name;
        w->computeBox();
        if (typ <= 15)
            db.file_way(w);
        return w;
    }
    // The node must already exist, because its pointer is stored in the entry and then used to set
    // the state.
    void poi(int list, int64_t nodeId, float value, const std::string &name = "") {
        KOO *k = db.find_node(nodeId);
        db.poiList(list).emplace(value, PoiEntry{k, value, name});
        k->setState(3);
    }
};

inline Neighbour *link_between(const KOO *from, const KOO *to) {
    if (!from->neighbours)
        return nullptr;
    for (Neighbour *n = from->neighbours->head; n; n = n->next)
        if (n->to == to)
            return n;
    return nullptr;
}
