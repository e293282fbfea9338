/*
 * Builds a small fixed road network in memory, so that ids can be looked up without a database
 * file. Nodes come first, then two ways, then two opposite links for each stretch between
 * neighbouring points. The ways share nodes 1 and 4.
 */
#pragma once
// A tiny network for the STRONG file readers: crossroads 1..6 on two ways, ids that the
// corpus files name.
#include "network/osm.h"

#include <memory>

inline std::unique_ptr<OSM> strong_fuzz_network() {
    auto db = std::make_unique<OSM>();
    auto node = [&](int64_t id, double lat, double lon) {
        KOO *k = db->find_or_add_node(id);
        k->lat = lat;
        k->lon = lon;
        k->setState(2);
        return k;
    };
    KOO *n[7] = {nullptr};
    for (int i = 1; i <= 6; ++i)
        n[i] = node(i, 47.0 + 0.001 * i, 11.0 + 0.002 * (i % 3));
    const int ways[2][4] = {{1, 4, 5, 6}, {2, 4, 3, 1}};
    for (int w = 0; w < 2; ++w) {
        Way *way = db->find_or_add_way(-2 - w);
        way->typ = 4;
        for (int i : ways[w])
            way->points.push_back(n[i]);
        way->computeBox();
        db->file_way(way);
        for (int i = 0; i < 3; ++i) {
            KOO *a = way->points[size_t(i)], *b = way->points[size_t(i + 1)];
            const float d = great_circle_km(a->lat, a->lon, b->lat, b->lon);
            // One array serves both directions. On the second way (w = 1) the middle stretch (i =
            // 1) runs from 100 at 0 to 170 at d.
            auto *s = new HeightSample[2]{{100.0f * i, 0.0f}, {100.0f * (i + 1) - 30.0f * w, d}};
            Neighbour *f = db->add_neighbour(a, i, b, way, d, 2, 0);
            Neighbour *r = db->add_neighbour(b, i, a, way, d, 2, 1);
            OSM::set_samples(f, s, 2);
            OSM::set_samples(r, s, 2);
            OSM::pair_links(f, r);
        }
    }
    return db;
}
