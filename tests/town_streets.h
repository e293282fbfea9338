#pragma once
// Pieces of town streets on the demo region for salesman tests: for each spot, the street
// nearest to it that runs between two crossroads with further streets at both ends (so that
// connections have a way round it), each street once.
#include "network/osm.h"

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace town {

inline int degree(const KOO *k, int typeMax) {
    int d = 0;
    for (const Neighbour *l = k->neighbours->head; l; l = l->next)
        d += l->way && l->way->typ <= typeMax && l->to;
    return d;
}

struct Street {
    KOO *from = nullptr;
    Neighbour *link = nullptr; // from -> link->to; null where no street was found
};

// One two-way street per spot (lat, lon).
inline std::vector<Street> streets(const OSM &db, const std::vector<std::pair<double, double>> &spots,
                                        int typeMax = 4) {
    std::vector<Street> out;
    std::set<std::pair<const KOO *, const KOO *>> taken;
    for (const auto &[lat, lon] : spots) {
        Street street;
        double best = 1e9;
        db.forEachNode([&](KOO *c) {
            if (!c->neighbours || degree(c, typeMax) < 3)
                return;
            const double d = std::hypot(c->lat - lat, c->lon - lon);
            if (d >= best)
                return;
            for (Neighbour *l = c->neighbours->head; l; l = l->next)
                if (l->way && l->way->typ <= typeMax && l->to && l->to != c && l->to->neighbours && l->reverse &&
                    l->reverse != l &&
                    degree(l->to, typeMax) >= 3 && !taken.count(std::minmax<const KOO *>(c, l->to))) {
                    street = {c, l};
                    best = d;
                    return;
                }
        });
        if (street.link)
            taken.insert(std::minmax<const KOO *>(street.from, street.link->to));
        out.push_back(street);
    }
    return out;
}

inline const std::vector<std::pair<double, double>> kSpots = {
    {42.5078, 1.5211}, {42.5058, 1.5250}, {42.5045, 1.5200}, {42.5100, 1.5285}};

} // namespace town
