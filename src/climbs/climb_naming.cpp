/*
 * Builds a climb's name from two sources: the way names that cover most of its length and the
 * places around its track. A PlaceIndex is filled from the map database and then queried by box.
 * It holds pointers to the database's nodes and names, so the database must outlive it. For each
 * climb, name_climb scores the nearby places with place_weights and then puts the top, bottom,
 * street and nearby names together.
 */
#include "climbs/climb_naming.h"

#include "climbs/climb_analysis.h"
#include "elevation/height_server.h"
#include "network/geometry.h"
#include "network/osm.h"

#include <algorithm>
#include <cmath>
#include <map>

PlaceIndex::PlaceIndex(const OSM &db) {
    for (int list = kListTown; list <= kListPeak; ++list)
        for (const auto &[value, e] : db.poiList(list)) {
            if (!e.node || !e.node->positionKnown())
                continue;
            // A peak's weight climbs towards 1.1 with its value: 800 gives (1 - 1/e) * 1.1, about
            // 0.70. A value of 0 or less gives weight 0, which keeps w1 at 0 and so below every
            // naming threshold.
            double m = 1.0;
            if (list == kListSaddle)
                m = 1.2;
            else if (list == kListPeak)
                m = (1 - std::exp(-std::sqrt(std::max(0.0, double(e.value)) / 800))) * 1.1;
            places_.push_back({e.node, &e.name, m, list == kListPeak});
        }
    // inBox searches this order by bisection, so places_ must stay sorted by latitude.
    std::sort(places_.begin(), places_.end(),
              [](const Place &a, const Place &b) { return a.node->lat < b.node->lat; });
}

std::vector<const PlaceIndex::Place *> PlaceIndex::inBox(double latMin, double latMax, double lonMin,
                                                         double lonMax) const {
    std::vector<const Place *> out;
    // Jumps to the first place at or above latMin, and the loop ends at the first one past latMax;
    // longitude has no order here and is tested place by place. The pointers returned lead into
    // places_ and live only as long as the index.
    auto it = std::lower_bound(places_.begin(), places_.end(), latMin,
                               [](const Place &p, double lat) { return p.node->lat < lat; });
    for (; it != places_.end() && it->node->lat <= latMax; ++it)
        if (it->node->lon >= lonMin && it->node->lon <= lonMax)
            out.push_back(&*it);
    return out;
}

PlaceWeights place_weights(double t, double d, double toTop, double toBottom, double hb, double ht, double hp,
                           double weight, bool peak) {
    PlaceWeights w;
    // Written as a negation so that NaN is caught too. A climb that ends where it began has d = 0
    // and keeps all weights at 0.
    if (!(d > 0))
        return w;
    // With t = 1, d = 4 and weight 1.2 this is 0.75 * 1.2 = 0.9. It turns negative for t > d, a
    // case name_climb filters out beforehand.
    w.w1 = (1 - t / d) * weight;
    const double rise = ht - hb;
    if (!(rise > 0)) // no height difference to compare with (e.g. no height data)
        return w;
    // Each factor on its own is clipped at 0: a place both far from the top and far from its
    // height must not gain weight from the product of two negative factors.
    w.w2 = std::max(0.0, 1 - toTop / d) * std::max(0.0, 1 - std::fabs(hp - ht) / rise);
    // A peak keeps w3 = 0, so it can never be chosen as the foot of a climb.
    if (!peak)
        w.w3 = std::max(0.0, 1 - toBottom / d) * std::max(0.0, 1 - std::fabs(hb - hp) / rise);
    return w;
}

std::string name_climb(const PlaceIndex &index, const ClimbResult &climb, HeightServer *heights) {
    const Track &track = climb.track;
    if (track.nodeCount() < 2 || !(climb.length > 0))
        return "none";

    // Street shares: the length each way name covers, as a share of the climb.
    std::map<std::string, double> covered;
    for (size_t i = 0; i < climb.links.size(); ++i) {
        const Neighbour *l = climb.links[i];
        // The climb may begin and end within a link. A single link loses both parts: length 2.0
        // with offset 0.5 and cut 0.3 counts as 1.2.
        double len = l->length;
        if (i == 0)
            len -= climb.bottomOffset;
        if (i + 1 == climb.links.size())
            len -= climb.topCut;
        // Unnamed stretches gather under the empty name, so they still take their share and a
        // short named street is not overrated.
        covered[l->way ? l->way->name : std::string()] += len;
    }
    std::vector<std::pair<std::string, double>> shares(covered.begin(), covered.end());
    for (auto &s : shares)
        s.second /= climb.length;
    // The map delivers names in sorted order and the stable sort keeps it for equal shares, so
    // ties always resolve the same way.
    std::stable_sort(shares.begin(), shares.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });

    // Places near the track.
    const KOO *first = track.firstPoint(), *last = track.lastPoint();
    const double d = great_circle_km(first->lat, first->lon, last->lat, last->lon);
    Track::Box box = track.boundingBox();
    // The box grows by its own diagonal, in degrees, on every side.
    const double diag = std::hypot(box.latMax - box.latMin, box.lonMax - box.lonMin);
    box.latMin -= diag;
    box.latMax += diag;
    box.lonMin -= diag;
    box.lonMax += diag;
    // Captures heights by reference: once the failed load below sets it to null, every height
    // reads 0, the rise is 0 and only w1 can still score.
    auto height = [&](double lon, double lat) { return heights ? heights->heightAt(lon, lat) : 0.0; };
    if (heights && !heights->loadArea(box.latMin, box.latMax, box.lonMin, box.lonMax))
        heights = nullptr;
    const double hb = height(first->lon, first->lat), ht = height(last->lon, last->lat);

    struct Scored {
        const std::string *name;
        PlaceWeights w;
    };
    std::vector<Scored> scored;
    for (const PlaceIndex::Place *p : index.inBox(box.latMin, box.latMax, box.lonMin, box.lonMax)) {
        double t = 1e30;
        for (const TrackNode &n : track.nodes)
            t = std::min(t, double(great_circle_km(p->node->lat, p->node->lon, n.point->lat, n.point->lon)));
        // A place must be nearer to the track than the climb's two ends are to each other.
        if (!(t < d))
            continue;
        const double toTop = great_circle_km(p->node->lat, p->node->lon, last->lat, last->lon);
        const double toBottom = great_circle_km(p->node->lat, p->node->lon, first->lat, first->lon);
        scored.push_back({p->name, place_weights(t, d, toTop, toBottom, hb, ht,
                                                 height(p->node->lon, p->node->lat), p->weight, p->peak)});
    }

    std::string text;
    bool firstPlace = false;
    // Returns the highest scorer and its score. The strict comparison keeps the first of equals,
    // and with no places the pointer is null.
    auto best = [&](auto value) {
        const Scored *top = nullptr;
        double v = -1e30;
        for (const Scored &s : scored)
            if (value(s.w) > v) {
                v = value(s.w);
                top = &s;
            }
        return std::make_pair(top, v);
    };
    // A weight 1 place exactly at the top has w1 = 1, w2 = 1 and w3 = 0, hence 1. If the best
    // place has no name, the runner-up is not tried.
    if (const auto [top, v] = best([](const PlaceWeights &w) { return (w.w2 - w.w3) * w.w1; });
        top && v > 0.125 && !top->name->empty()) {
        text = *top->name;
        firstPlace = true;
    }
    if (const auto [bottom, v] = best([](const PlaceWeights &w) { return (w.w3 - w.w2) * w.w1; });
        bottom && v > 0.125 && !bottom->name->empty())
        text += " (" + *bottom->name + ")";

    std::string street;
    if (!shares.empty() && !shares[0].first.empty()) {
        // One street needs over half the climb, otherwise the two longest need over 0.66 together:
        // 0.4 + 0.3 names both, 0.4 + 0.2 names neither.
        if (shares[0].second > 0.5)
            street = shares[0].first;
        else if (shares.size() > 1 && !shares[1].first.empty() && shares[0].second + shares[1].second > 0.66)
            street = shares[0].first + ", " + shares[1].first;
    }
    // Top A, bottom B and street S give "A (B), S". Without a top place the street replaces the
    // text, including a bottom name.
    if (!street.empty())
        text = firstPlace ? text + ", " + street : street;
    // Fallback when no top place was found: a place of weight 1 must lie closer than half of d.
    if (!firstPlace) {
        if (const auto [near, v] = best([](const PlaceWeights &w) { return w.w1; });
            near && !near->name->empty() && v > 0.5)
            text += " [" + *near->name + "]";
    }
    return text.empty() ? "none" : text;
}
