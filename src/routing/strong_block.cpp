/*
 * Makes one STRONG layer for a whole network without being given a start. Routable crossroads are
 * ranked by distance from the middle of their bounding box, and a fresh calculation runs from one
 * after another until a result step is found. That step and the calculation's trees give the
 * layer. A failed start leaves its error in the output while the next is tried, and a later
 * success clears it.
 */
#include "routing/strong_block.h"

#include "network/osm.h"
#include "routing/strong_calc.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>

namespace {

bool routable(const KOO *k, const StrongRequest &r) {
    if (!k->neighbours)
        return false;
    for (const Neighbour *l = k->neighbours->head; l; l = l->next)
        if (l->to && l->way && l->way->typ >= r.typeMin && l->way->typ <= r.typeMax)
            return true;
    return false;
}

// Crossroads with a link of the request's way types, nearest the middle of the box of all
// of them first (at most `count`).
std::vector<KOO *> middle_crossroads(const OSM &network, const StrongRequest &r, size_t count) {
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    std::vector<KOO *> all;
    network.forEachNode([&](KOO *k) {
        if (!routable(k, r))
            return;
        all.push_back(k);
        latMin = std::min(latMin, k->lat);
        latMax = std::max(latMax, k->lat);
        lonMin = std::min(lonMin, k->lon);
        lonMax = std::max(lonMax, k->lon);
    });
    const double lat = (latMin + latMax) / 2, lon = (lonMin + lonMax) / 2;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it counts half
    // as much as one of latitude.
    const double xScale = std::cos(lat * M_PI / 180);
    auto distance = [&](const KOO *k) {
        const double dx = (k->lon - lon) * xScale, dy = k->lat - lat;
        return dx * dx + dy * dy;
    };
    // Keeps the sort's middle iterator inside the vector: with 3 routable crossroads, 8 becomes 3.
    count = std::min(count, all.size());
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(count), all.end(),
                      [&](const KOO *a, const KOO *b) { return distance(a) < distance(b); });
    all.resize(count);
    return all;
}

} // namespace

NetworkStrongLayer strong_layer_of_network(OSM &network) {
    NetworkStrongLayer out;
    StrongRequest request;
    request.network = &network;
    request.settings = STRONGsettings::defaults(STRONGsettings::S);
    request.ascentAmounts = true;
    // The very middle may lie on a short dead end or a small island of the network: the next
    // few crossroads outwards are tried before the block is given up.
    const std::vector<KOO *> starts = middle_crossroads(network, request, 8);
    if (starts.empty()) {
        out.error = "the network has no crossroads";
        out.nothingToDo = true;
        return out;
    }
    for (KOO *start : starts) {
        request.start = start;
        StrongResults results;
        StrongCalculation calc(request, results);
        calc.run();
        if (!calc.error().isEmpty()) {
            out.error = calc.error();
            continue;
        }
        int32_t step = strong_steepest_result(results);
        // Without a steepest result, the highest index holding a result is taken; of five entries
        // with the last null, step becomes 3.
        for (int32_t i = results.count() - 1; step < 0 && i >= 0; --i)
            if (results.results[size_t(i)])
                step = i;
        if (step < 0)
            continue;
        out.startId = start->id();
        out.step = step;
        out.layer = create_STRONGlayer(network, results.trees, step);
        out.error.clear();
        return out;
    }
    // An error still set means some start failed, so nothingToDo stays false even if the other
    // starts merely found no route.
    if (out.error.isEmpty()) {
        out.error = QString("no STRONG route from the %1 crossroads nearest the middle").arg(starts.size());
        out.nothingToDo = true;
    }
    return out;
}
