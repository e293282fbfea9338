#pragma once
// What the seeded monkeys check after every action, with the window or without: the track is
// whole (continuous, distances and profile consistent, each link's piece as long as the link),
// and a failing action list is cut down to the actions the failure needs.
#include "network/geometry.h"
#include "network/osm.h"
#include "track/track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace invariants {

inline bool is_crossroad(const KOO *k) {
    return k && k->state() == 2 && k->neighbours;
}
inline bool is_free(const KOO *k) {
    return k->id() == -1;
}

inline float link_length(const Neighbour *l) {
    return l->samples && l->sampleCount >= 2 ? l->samples[l->sampleCount - 1].dist : l->length;
}

// Float distances in km: a metre, and a little more far along a track (a float holds about
// seven digits).
inline float tolerance(float km) {
    return 1e-3f + 1e-4f * std::fabs(km);
}

inline std::string fmt(const char *format, double a, double b = 0, double c = 0, double d = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

// Empty when the track is whole, else the broken invariant with a category word first.
inline std::string check_track(const Track &t) {
    const auto &N = t.nodes;
    const auto &P = t.profile;
    if (N.empty())
        return P.empty() ? std::string() : fmt("profile: %g profile points without nodes", double(P.size()));
    for (size_t i = 0; i < N.size(); ++i) {
        const TrackNode &n = N[i];
        if (!n.point)
            return fmt("continuity: node %g has no point", double(i));
        if (!std::isfinite(n.dist) || !std::isfinite(n.point->lat) || !std::isfinite(n.point->lon))
            return fmt("distance: node %g is not finite", double(i));
        if (n.profileIndex < -1 || n.profileIndex >= int32_t(P.size()))
            return fmt("profile: node %g refers to profile point %g of %g", double(i), n.profileIndex,
                       double(P.size()));
    }
    if (std::fabs(N.front().dist) > tolerance(0))
        return fmt("distance: the first node is at %g km", N.front().dist);
    if (N.front().anchor == 0 || N.back().anchor == 0)
        return "anchor: the first or the last node is no anchor";
    for (size_t i = 1; i < N.size(); ++i) {
        const TrackNode &a = N[i - 1], &b = N[i];
        const float step = b.dist - a.dist;
        if (step < -tolerance(b.dist))
            return fmt("distance: node %g goes back from %.6f to %.6f km", double(i), a.dist, b.dist);
        // two recorded points may lie apart by more than the recording counted between them
        if (is_free(a.point) && is_free(b.point))
            continue;
        const float gap = great_circle_km(a.point->lat, a.point->lon, b.point->lat, b.point->lon);
        if (gap > step + tolerance(b.dist))
            return fmt("continuity: nodes %g and %g lie %.4f km apart, the track counts %.4f km",
                       double(i - 1), double(i), gap, step);
    }
    for (size_t i = 0; i < P.size(); ++i) {
        if (!std::isfinite(P[i].dist) || !std::isfinite(P[i].height))
            return fmt("profile: point %g is not finite", double(i));
        if (i > 0 && P[i].dist < P[i - 1].dist - tolerance(P[i].dist))
            return fmt("profile: point %g goes back from %.6f to %.6f km", double(i), P[i - 1].dist,
                       P[i].dist);
    }
    if (!P.empty() && std::fabs(P.front().dist) > tolerance(0))
        return fmt("profile: the first profile point is at %g km", P.front().dist);
    int32_t lastIndex = -1;
    for (size_t i = 0; i < N.size(); ++i) {
        const int32_t k = N[i].profileIndex;
        if (k < 0)
            continue;
        if (k < lastIndex)
            return fmt("profile: node %g refers to profile point %g after %g", double(i), k, lastIndex);
        lastIndex = k;
        if (std::fabs(P[size_t(k)].dist - N[i].dist) > tolerance(N[i].dist))
            return fmt("profile: node %g at %.6f km, its profile point %g at %.6f km", double(i), N[i].dist,
                       k, P[size_t(k)].dist);
    }
    if (N.back().profileIndex >= 0 && N.back().profileIndex != int32_t(P.size()) - 1)
        return fmt("profile: the last node ends at profile point %g of %g", N.back().profileIndex,
                   double(P.size()));

    // each piece between two crossroads that is a link of the network is as long as the link
    std::vector<size_t> ends;
    for (size_t i = 0; i < N.size(); ++i)
        if (is_crossroad(N[i].point))
            ends.push_back(i);
    const std::vector<Neighbour *> links = t.links();
    for (size_t k = 0; k + 1 < ends.size() && k < links.size(); ++k) {
        const Neighbour *l = links[k];
        if (!l)
            continue; // a recording, or a link the user has deleted or split since
        const float piece = N[ends[k + 1]].dist - N[ends[k]].dist;
        if (std::fabs(piece - link_length(l)) > tolerance(piece))
            return fmt("length: nodes %g..%g count %.5f km, their link is %.5f km", double(ends[k]),
                       double(ends[k + 1]), piece, link_length(l));
    }
    return {};
}

// Delta debugging: drops chunks of actions while the failure persists (`fails` gives the index
// of the failing action, -1 when the list passes), until no chunk can go or the time budget is
// spent.
template <class Event>
std::vector<Event> shrink(std::vector<Event> events,
                          const std::function<int(const std::vector<Event> &)> &fails,
                          std::chrono::seconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    size_t parts = 2;
    while (events.size() >= 2 && std::chrono::steady_clock::now() < deadline) {
        const size_t chunk = (events.size() + parts - 1) / parts;
        bool reduced = false;
        // chunks from the end first: the events just before the failure tend to matter
        for (size_t end = events.size(); end > 0 && std::chrono::steady_clock::now() < deadline;) {
            const size_t start = end > chunk ? end - chunk : 0;
            std::vector<Event> candidate(events.begin(), events.begin() + long(start));
            candidate.insert(candidate.end(), events.begin() + long(end), events.end());
            const int at = candidate.empty() ? -1 : fails(candidate);
            if (at >= 0) {
                // what follows the failure does not matter
                candidate.resize(std::min(candidate.size(), size_t(at) + 1));
                events = std::move(candidate);
                parts = std::max<size_t>(parts - 1, 2);
                reduced = true;
                break;
            }
            end = start;
        }
        if (!reduced) {
            if (parts >= events.size())
                break;
            parts = std::min(events.size(), parts * 2);
        }
    }
    return events;
}

} // namespace invariants
