/*
 * Walks the whole network and describes the first broken rule it meets. One pass collects the
 * address of every live link, and a second checks each link against that set, so a pointer to a
 * freed link is recognised without being followed. Way lists and entries are looked at only once
 * all links hold.
 */
#pragma once
// Structural invariants of the network that any load, even of a broken file, must keep.
// Returns an empty string when they hold, else the first violation.
#include "network/osm.h"

#include <string>
#include <unordered_set>

inline std::string network_violation(const OSM &db) {
    std::unordered_set<const Neighbour *> live;
    db.forEachLink([&](KOO *, Neighbour *n) { live.insert(n); });
    std::string why;
    db.forEachLink([&](KOO *from, Neighbour *n) {
        // The walk runs on after a violation, so this return keeps the first message from being
        // overwritten.
        if (!why.empty())
            return;
        const auto at = " at link " + std::to_string(from->id()) + "->" + std::to_string(n->to ? n->to->id() : 0);
        if (!n->way || !n->to || !n->to->neighbours)
            why = "link without way or far crossroad" + at;
        else if (n->firstIndex < 0 || n->pointCount < 1 ||
                 int64_t(n->firstIndex) + n->pointCount > n->way->pointCount())
            why = "link anchored outside its way's points" + at;
        else if (n->sampleCount < 0 || (n->sampleCount > 0 && !n->samples))
            why = "samples missing" + at;
        else if (!n->reverse || !live.count(n->reverse) || n->reverse->reverse != n)
            why = "reverse copies not mutual" + at;
        else if (n->reverse != n && n->reverse->samples != n->samples)
            why = "copies do not share samples" + at;
        else {
            // firstIndex is the lower end in both directions: with firstIndex 2 and pointCount 3
            // the link joins points 2 and 4, and a backward copy starts at point 4. The range
            // check above must come first, as it keeps both indices inside the way.
            const KOO *lo = n->way->points[size_t(n->firstIndex)];
            const KOO *hi = n->way->points[size_t(n->firstIndex + n->pointCount - 1)];
            if ((n->backward ? hi : lo) != from || (n->backward ? lo : hi) != n->to)
                why = "link ends differ from its way's points" + at;
        }
        if (why.empty() && n->bans)
            for (const Neighbour *b : *n->bans)
                if (!live.count(b))
                    why = "ban refers to a freed link" + at;
    });
    if (!why.empty())
        return why;
    for (int typ = 0; typ < 16; ++typ)
        for (const WayEntry &e : const_cast<OSM &>(db).wayList(typ))
            if (!e.way || e.way->typ < 0)
                return "way list holds a half-built way";
    for (int list = 16; list < 24; ++list)
        for (const auto &kv : db.poiList(list))
            if (!kv.second.node)
                return "entry without a node";
    return {};
}
