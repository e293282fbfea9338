/*
 * Creates the application object on demand and assembles ways and places from plain coordinates,
 * numbering nodes and ways from 1 in a network that the builder owns.
 */
#pragma once
// Small networks built in code over real terrain, and the application object that fonts
// and pixmaps need.
#include "network/osm.h"

#include <QApplication>

#include <string>
#include <vector>

inline void ensure_app() {
    // These are static because QApplication keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "test_map";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

struct NetworkBuilder {
    OSM db;
    int64_t nextNode = 1, nextWay = 1;

    KOO *node(double lat, double lon) {
        KOO *k = db.find_or_add_node(nextNode++);
        k->lat = lat;
        k->lon = lon;
        k->setState(1);
        return k;
    }
    Way *way(int typ, const std::vector<std::pair<double, double>> &latLon, const std::string &name = {},
             bool closed = false) {
        Way *w = db.find_or_add_way(nextWay++);
        for (const auto &[lat, lon] : latLon)
            w->points.push_back(node(lat, lon));
        // Closing repeats the first node itself, not a new node at the same place, so the ring's
        // ends are identical.
        if (closed)
            w->points.push_back(w->points.front());
        w->typ = int8_t(typ);
        w->name = name;
        w->computeBox();
        db.file_way(w);
        return w;
    }
    void place(int list, double lat, double lon, float value, const std::string &name) {
        KOO *k = node(lat, lon);
        k->setState(3);
        db.poiList(list).emplace(value, PoiEntry{k, value, name});
    }
};
