/*
 * Turns the power model's travel times into link weights, for a whole network or one crossroad,
 * and sums them along a route.
 */
#include "profile/least_time.h"

#include "network/osm.h"

float link_travel_time(const Neighbour &link, const PowerPhysics &physics) {
    return physics.travelTime(link.samples, link.sampleCount, link.backward != 0);
}

std::int64_t set_travel_time_weights(OSM &db, const PowerPhysics &physics) {
    clear_upper_vector_state();
    std::int64_t count = 0;
    db.set_weights(
        [&](const Neighbour *n, void *) {
            // Counted in the callback, so the result is how often set_weights asked for a weight.
            ++count;
            return link_travel_time(*n, physics);
        },
        nullptr);
    return count;
}

void set_travel_time_weights_at(OSM &db, KOO *crossroad, const PowerPhysics &physics) {
    if (!crossroad || !crossroad->neighbours)
        return;
    for (Neighbour *n = crossroad->neighbours->head; n; n = n->next) {
        db.set_link_weight(n, link_travel_time(*n, physics));
        // The reverse link gets its own time, as climbs become descents; a link that is its own
        // reverse is already set.
        if (n->reverse && n->reverse != n)
            db.set_link_weight(n->reverse, link_travel_time(*n->reverse, physics));
    }
}

double route_travel_time(const std::vector<Neighbour *> &links, const PowerPhysics &physics) {
    double sum = 0;
    for (const Neighbour *l : links)
        if (l)
            sum += double(link_travel_time(*l, physics));
    return sum;
}
