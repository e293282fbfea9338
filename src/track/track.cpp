/*
 * Builds, measures and cuts a route held as two lists, nodes and height samples, both counted in
 * kilometres from the start and tied together by a node's profileIndex, which is -1 where the node
 * has no sample of its own. The builders fill the lists and then mark the two ends as anchors.
 * Lookups by distance go through bracket, which finds the pair of entries around a distance. The
 * cuts by distance put a new point at the cut and hand over to the cuts by index, which bring the
 * profile indices back in line. Nodes hold raw pointers, so free points stay valid only through
 * freePoints.
 */
#include "track/track.h"

#include "network/geometry.h"
#include "network/osm.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<KOO> make_free_point(double lat, double lon) {
    auto p = std::make_shared<KOO>(-1);
    p->lat = lat;
    p->lon = lon;
    return p;
}

// The test for neighbours is part of the contract: links() and trimTail() read neighbours->head
// right after it without another check.
static bool is_crossroad(const KOO *k) { return k && k->state() == 2 && k->neighbours; }

// Assigning a fresh track also drops this track's share of its free points, so a raw point pointer
// taken earlier dangles unless a copy of the track still holds the point.
void Track::reset() {
    *this = Track();
}

// Takes shared ownership and returns the raw pointer for use in a node. The pointer is read first
// because the move leaves p empty.
KOO *Track::adopt(std::shared_ptr<KOO> p) {
    KOO *raw = p.get();
    freePoints.push_back(std::move(p));
    return raw;
}

// Overwrites whatever mark the ends had, so a course-point number there becomes a plain anchor.
void Track::markEnds() {
    if (nodes.empty())
        return;
    nodes.front().anchor = 1;
    nodes.back().anchor = 1;
}

void Track::append(const Track &other) {
    if (other.nodes.empty())
        return;
    // The copied nodes point into the other track's free points, so their ownership has to come
    // along, also when this track is still empty.
    freePoints.insert(freePoints.end(), other.freePoints.begin(), other.freePoints.end());
    routingHm += other.routingHm;
    if (nodes.empty()) {
        nodes = other.nodes;
        profile = other.profile;
        return;
    }
    const float nodeOffset = nodes.back().dist;
    // A track without a profile (positions only) continues the other's profile at its length.
    const bool haveProfile = !profile.empty();
    const float profileOffset = haveProfile ? profile.back().dist : nodeOffset;
    // The other's first sample coincides with this profile's last one and is not copied, hence the
    // -1. With 10 samples here, the other's index 4 becomes 13. Without a profile here all its
    // samples are copied and the indices stay as they are.
    const int32_t indexOffset = haveProfile ? profileCount() - 1 : 0;
    // Starts at 1 because the other's first node is this track's last one; the node already here
    // keeps its own anchor mark.
    for (size_t i = 1; i < other.nodes.size(); ++i) {
        TrackNode n = other.nodes[i];
        n.dist += nodeOffset;
        // -1 means no sample and must not be shifted into a valid-looking index.
        if (n.profileIndex >= 0)
            n.profileIndex += indexOffset;
        nodes.push_back(n);
    }
    for (size_t i = haveProfile ? 1 : 0; i < other.profile.size(); ++i) {
        ProfilePoint p = other.profile[i];
        p.dist += profileOffset;
        profile.push_back(p);
    }
}

namespace {
// A link's way points and height samples in its travel direction.
struct LinkWalk {
    const Neighbour *l;
    KOO *point(int32_t i) const {
        // A backward link is walked from its far end: with firstIndex 10 and 5 points, i = 0 gives
        // way point 14 and i = 4 gives way point 10.
        const int32_t k = l->backward ? l->pointCount - 1 - i : i;
        return l->way->points[size_t(l->firstIndex + k)];
    }
    // Fewer than two samples count as no profile. The result is then 2, matching the two end
    // points that sample() makes up.
    int32_t samples() const { return l->samples && l->sampleCount >= 2 ? l->sampleCount : 2; }
    float linkLength() const {
        return l->samples && l->sampleCount >= 2 ? l->samples[l->sampleCount - 1].dist : l->length;
    }
    // A link without a profile still gets both ends, at height 0.
    ProfilePoint sample(int32_t i) const {
        if (!(l->samples && l->sampleCount >= 2))
            return {0.0f, i == 0 ? 0.0f : l->length};
        const int32_t n = l->sampleCount;
        if (!l->backward)
            return {l->samples[i].height, l->samples[i].dist};
        const HeightSample &s = l->samples[n - 1 - i];
        // Distances are stored in the forward direction, so they are mirrored: in a 1.2 km link a
        // sample stored at 0.9 km lies 0.3 km from the start when walked backward.
        return {s.height, linkLength() - s.dist};
    }
};
} // namespace

Track Track::fromLinks(const std::vector<Neighbour *> &links) {
    Track t;
    for (const Neighbour *l : links) {
        // Links whose point range does not fit their way are skipped as well as null ones, since
        // LinkWalk indexes the way's points without checking.
        if (!l || !l->way || l->pointCount < 2 || l->firstIndex < 0 ||
            l->firstIndex + l->pointCount > l->way->pointCount())
            continue;
        const LinkWalk w{l};
        // Only the first usable link adds its starting point and sample. Later links begin at the
        // node already at the end of the track, so both loops below start at 1.
        if (t.nodes.empty()) {
            t.nodes.push_back({w.point(0), 0.0f, 0, 0});
            t.profile.push_back({w.sample(0).height, 0.0f});
        }
        const float startDist = t.nodes.back().dist;
        for (int32_t i = 1; i < l->pointCount; ++i) {
            KOO *a = t.nodes.back().point, *b = w.point(i);
            // These distances are provisional great-circle sums within the link. The -1 stays for
            // inner points; only link ends get a profile index, which removeLastLinks() relies on
            // to find where it may cut.
            t.nodes.push_back({b, t.nodes.back().dist + great_circle_km(a->lat, a->lon, b->lat, b->lon), 0, -1});
        }
        for (int32_t i = 1; i < w.samples(); ++i) {
            ProfilePoint p = w.sample(i);
            p.dist += startDist;
            t.profile.push_back(p);
        }
        t.routingHm += l->ascent;
        t.nodes.back().profileIndex = t.profileCount() - 1;
        // The link's end takes the distance of its last sample, so nodes and profile agree at
        // every link end and differences between the two measures do not add up over many links.
        t.nodes.back().dist = t.profile.back().dist;
    }
    t.markEnds();
    return t;
}

Track Track::beeline(OSM &db, KOO *a, KOO *b, const HeightFunction &height) {
    Track t;
    if (!a || !b || a == b)
        return t;
    // The network keeps the way's points for its whole life, so they must be its own nodes.
    auto networkPoint = [&db](KOO *p) {
        // An id alone is not enough: the lookup must return this very object, otherwise a point
        // belonging elsewhere would end up in the network's way.
        if (p->id() != -1 && db.find_node(p->id()) == p)
            return p;
        return db.add_program_node(p->lat, p->lon);
    };
    a = networkPoint(a);
    b = networkPoint(b);
    const float d = great_circle_km(a->lat, a->lon, b->lat, b->lon);
    // Rounding down and adding 2 gives both ends and steps below 50 m: 0.12 km gives 2 + 2 = 4
    // points, so three steps of 0.04 km. Very short lines still get 2 points, which keeps count -
    // 1 above zero below.
    const int32_t count = int32_t(d / 0.05f) + 2;
    std::vector<KOO *> chain(static_cast<size_t>(count));
    std::vector<HeightSample> samples(static_cast<size_t>(count));
    chain.front() = a;
    chain.back() = b;
    for (int32_t j = 1; j + 1 < count; ++j) {
        const double f = double(j) / (count - 1);
        KOO *p = db.add_program_node(a->lat + f * (b->lat - a->lat), a->lon + f * (b->lon - a->lon));
        // State 1 keeps the inner points from counting as crossroads, for which is_crossroad()
        // wants state 2.
        p->setState(1);
        chain[size_t(j)] = p;
    }
    // The points are spread evenly in latitude and longitude, not along the great circle: over
    // long lines they lie farther apart than d / (count - 1), so each counts its own step.
    double dist = 0;
    for (int32_t j = 0; j < count; ++j) {
        KOO *p = chain[size_t(j)];
        if (j > 0)
            dist += great_circle_km(chain[size_t(j) - 1]->lat, chain[size_t(j) - 1]->lon, p->lat, p->lon);
        // Longitude goes first here, unlike in the other calls. Without a height function the
        // profile is flat at 0.
        const float h = height ? height(p->lon, p->lat) : 0.0f;
        samples[size_t(j)] = {h, float(dist)};
        t.nodes.push_back({p, float(dist), 0, -1});
        t.profile.push_back({h, float(dist)});
    }
    db.add_user_defined_way(chain, samples.data(), count);
    t.nodes.front().profileIndex = 0;
    t.nodes.back().profileIndex = count - 1;
    t.markEnds();
    return t;
}

// Node i and sample i belong together, so every node gets its own profile index. The shortest of
// the four lists sets the length and surplus entries in the others are ignored.
Track Track::fromCoordinates(const std::vector<double> &lat, const std::vector<double> &lon,
                             const std::vector<float> &height, const std::vector<float> &distance) {
    Track t;
    const size_t n = std::min({lat.size(), lon.size(), height.size(), distance.size()});
    for (size_t i = 0; i < n; ++i) {
        KOO *p = t.adopt(make_free_point(lat[i], lon[i]));
        t.nodes.push_back({p, distance[i], 0, int32_t(i)});
        t.profile.push_back({height[i], distance[i]});
    }
    t.markEnds();
    return t;
}

// The profile stays empty, so heightAt() finds nothing on such a track and the cuts by distance
// leave it unchanged.
Track Track::fromLatLon(const std::vector<double> &lat, const std::vector<double> &lon) {
    Track t;
    const size_t n = std::min(lat.size(), lon.size());
    for (size_t i = 0; i < n; ++i) {
        KOO *p = t.adopt(make_free_point(lat[i], lon[i]));
        float dist = 0;
        if (i > 0)
            dist = t.nodes.back().dist + great_circle_km(lat[i - 1], lon[i - 1], lat[i], lon[i]);
        t.nodes.push_back({p, dist, 0, -1});
    }
    t.markEnds();
    return t;
}

// ---------------------------------------------------------------- queries

Track::Box Track::boundingBox() const {
    // An empty track returns the inverted starting box, with latMin 90 above latMax -90, which
    // callers can use to tell that there is nothing to show.
    Box b;
    for (const TrackNode &n : nodes) {
        b.latMin = std::min(b.latMin, n.point->lat);
        b.latMax = std::max(b.latMax, n.point->lat);
        b.lonMin = std::min(b.lonMin, n.point->lon);
        b.lonMax = std::max(b.lonMax, n.point->lon);
    }
    return b;
}

// Binary search for the neighbouring entries around x. For distances 0, 1, 2, 3 and x = 1.5 it
// narrows 0..3 to 1..3 and then 1..2. An x outside the track yields the first or last pair. False
// means no entries, a single one, or a pair at equal distances that could not be divided by; lo
// and hi are set even then, unless the list is empty.
bool Track::bracket(double x, bool onProfile, int32_t &lo, int32_t &hi) const {
    const int32_t n = onProfile ? profileCount() : nodeCount();
    auto dist = [&](int32_t i) { return onProfile ? profile[size_t(i)].dist : nodes[size_t(i)].dist; };
    if (n == 0)
        return false;
    lo = 0;
    hi = n - 1;
    while (lo + 1 < hi) {
        if (dist(lo) == dist(hi))
            return false;
        const int32_t mid = (lo + hi) / 2;
        if (x < dist(mid))
            hi = mid;
        else
            lo = mid;
    }
    return dist(lo) != dist(hi);
}

// An x beyond the ends is not clamped: f falls below 0 or rises above 1 and the position continues
// the line of the end pair. The outputs are untouched when the result is false.
bool Track::positionAt(double x, double &lat, double &lon) const {
    int32_t lo, hi;
    if (!bracket(x, false, lo, hi))
        return false;
    const TrackNode &a = nodes[size_t(lo)], &b = nodes[size_t(hi)];
    const double f = (x - a.dist) / (b.dist - a.dist);
    lat = a.point->lat + f * (b.point->lat - a.point->lat);
    lon = a.point->lon + f * (b.point->lon - a.point->lon);
    return true;
}

double Track::headingAt(double x) const {
    int32_t lo, hi;
    if (nodes.size() < 2)
        return 0;
    // The result can be ignored because with two or more nodes lo and hi are always filled in, and
    // no distance is divided by here.
    bracket(x, false, lo, hi);
    const KOO *a = nodes[size_t(lo)].point, *b = nodes[size_t(hi)].point;
    // A degree of longitude shrinks with the cosine of the latitude. Near 60 degrees north, one
    // degree east and one north give atan2(0.5, 1), about 0.46 rad, where unscaled degrees would
    // give 0.79.
    return std::atan2(std::cos((a->lat + b->lat) / 2 * kPi / 180.0) * (b->lon - a->lon), b->lat - a->lat);
}

std::optional<float> Track::heightAt(double x) const {
    int32_t lo, hi;
    if (!bracket(x, true, lo, hi))
        return std::nullopt;
    const ProfilePoint &a = profile[size_t(lo)], &b = profile[size_t(hi)];
    return float(a.height + (x - a.dist) / (b.dist - a.dist) * (b.height - a.height));
}

// Sums the climbs and ignores the descents: heights 100, 120, 110, 130 give 20 + 20 = 40.
float Track::totalAscent() const {
    float sum = 0;
    for (size_t i = 1; i < profile.size(); ++i)
        sum += std::max(0.0f, profile[i].height - profile[i - 1].height);
    return sum;
}

float Track::ascentBetween(double a, double b) const {
    if (profile.empty() || !(a < b))
        return 0;
    // heightAt() gives nothing for a single sample or for samples at equal distances; the nearer
    // end's height then stands in.
    auto at = [&](double x) {
        if (auto h = heightAt(x))
            return *h;
        return x <= profile.front().dist ? profile.front().height : profile.back().height;
    };
    float sum = 0, last = at(a);
    // Only samples strictly inside the range are visited, as the heights at a and b are
    // interpolated. With 100 m at 0 km and 200 m at 1 km, the range 0.2 to 0.7 gives 170 - 120 =
    // 50.
    for (const ProfilePoint &p : profile)
        if (p.dist > a && p.dist < b) {
            sum += std::max(0.0f, p.height - last);
            last = p.height;
        }
    return sum + std::max(0.0f, at(b) - last);
}

// Adds up turns in the same direction and squares each sum in units of half a turn, so one long
// bend weighs more than a wiggle. Two left turns of 90 degrees give 1; a left and a right one give
// 0.25 + 0.25 = 0.5.
double Track::bendMeasure() const {
    double result = 0, run = 0;
    for (size_t i = 1; i + 1 < nodes.size(); ++i) {
        const KOO *p = nodes[i - 1].point, *q = nodes[i].point, *r = nodes[i + 1].point;
        double g = std::atan2(r->lat - q->lat, r->lon - q->lon) - std::atan2(q->lat - p->lat, q->lon - p->lon);
        // The difference of two directions can leave the range -pi..pi: from 170 to -170 degrees
        // it is -340, which is really a turn of 20.
        while (g > kPi)
            g -= 2 * kPi;
        while (g < -kPi)
            g += 2 * kPi;
        if (g * run < 0) {
            result += (run / kPi) * (run / kPi);
            run = g;
        } else {
            run += g;
        }
    }
    // The last run has not been closed by a change of direction, so it is added here.
    return result + (run / kPi) * (run / kPi);
}

// Measures to the nodes, not to the lines between them, in degrees of latitude. Longitude
// differences are scaled with the cosine at the first node, one factor for the whole track.
bool Track::nearTrack(double lat, double lon, double radiusDeg) const {
    if (nodes.empty())
        return false;
    const double c = std::cos(nodes.front().point->lat * kPi / 180.0);
    for (const TrackNode &n : nodes) {
        const double dlat = n.point->lat - lat, dlon = (n.point->lon - lon) * c;
        if (dlat * dlat + dlon * dlon < radiusDeg * radiusDeg)
            return true;
    }
    return false;
}

int Track::nearestJunction(double lat, double lon, double radiusKm, KOO **point) const {
    const TrackNode *best = nullptr;
    double bestD = radiusKm;
    for (const TrackNode &n : nodes) {
        if (!is_crossroad(n.point))
            continue;
        const double d = great_circle_km(lat, lon, n.point->lat, n.point->lon);
        if (d < bestD) {
            bestD = d;
            best = &n;
        }
    }
    if (point)
        *point = best ? best->point : nullptr;
    if (!best)
        return 0;
    return best->anchor != 0 ? 2 : 1;
}

// The signed distance: its size is the distance to the closest point, its sign that of the
// cross product of the pair's direction and the position, negative beyond the track ends.
double Track::project(double lat, double lon, double *signedDistance) const {
    if (nodes.empty()) {
        if (signedDistance)
            *signedDistance = 0;
        return 0;
    }
    auto gc = [&](const KOO *k) { return double(great_circle_km(lat, lon, k->lat, k->lon)); };
    // Starts with the first node as the closest point, on the negative side. This is also the
    // whole answer for a track of one node.
    double best = gc(nodes.front().point), along = nodes.front().dist, side = -best;
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
        const TrackNode &A = nodes[i], &B = nodes[i + 1];
        const double dA = gc(A.point), dB = gc(B.point), L = B.dist - A.dist;
        double cand, pos;
        bool inner = false;
        // True when the angles at A and B are both acute, so the perpendicular from the position
        // meets the pair between its ends. L > 0 also keeps the division below away from
        // coincident nodes.
        if (L > 0 && L * L + dA * dA > dB * dB && dA * dA < dB * dB + L * L) {
            // The law of cosines gives the foot's distance from A. With dA = dB = 5 and L = 6, t =
            // 36 / 12 = 3 and the distance is sqrt(25 - 9) = 4. The max() guards the root against
            // a slightly negative rounding result.
            const double t = (dA * dA - dB * dB + L * L) / (2 * L);
            cand = std::sqrt(std::max(0.0, dA * dA - t * t));
            pos = A.dist + t;
            inner = true;
        } else if (dA <= dB) {
            cand = dA;
            pos = A.dist;
            // A corner inside the track still has a side; only the track's very first and last
            // points count as beyond the end.
            inner = i != 0;
        } else {
            cand = dB;
            pos = B.dist;
            inner = i + 2 != nodes.size();
        }
        if (cand < best) {
            best = cand;
            along = pos;
            if (inner) {
                const double cross = (B.point->lon - A.point->lon) * (lat - A.point->lat) -
                                     (B.point->lat - A.point->lat) * (lon - A.point->lon);
                // With longitude as x and latitude as y, the cross product is negative to the
                // right of the travel direction: on a northbound pair a position to the east gets
                // a negative distance.
                side = cross < 0 ? -cand : cand;
            } else {
                side = -cand;
            }
        }
    }
    if (signedDistance)
        *signedDistance = side;
    return along;
}

std::vector<Neighbour *> Track::links() const {
    std::vector<Neighbour *> out;
    int32_t prev = -1;
    for (int32_t j = 0; j < nodeCount(); ++j) {
        if (!is_crossroad(nodes[size_t(j)].point))
            continue;
        if (prev >= 0) {
            KOO *a = nodes[size_t(prev)].point, *b = nodes[size_t(j)].point;
            Neighbour *found = nullptr;
            for (Neighbour *l = a->neighbours->head; l && !found; l = l->next) {
                // Two crossroads can be joined by several links, so the number of points and the
                // first point after the start must match too. Between nodes 3 and 7 only a link
                // with 5 points qualifies.
                if (l->to != b || l->pointCount != j - prev + 1 || !l->way ||
                    l->firstIndex + l->pointCount > l->way->pointCount())
                    continue;
                if (LinkWalk{l}.point(1) == nodes[size_t(prev) + 1].point)
                    found = l;
            }
            // A null is stored as well, so that entry k always belongs to the k-th pair of
            // crossroads.
            out.push_back(found);
        }
        prev = j;
    }
    return out;
}

QStringList Track::coursePointNumbers() const {
    QStringList out;
    for (const TrackNode &n : nodes)
        if (n.anchor > 1)
            out << QString::number(n.anchor);
    return out;
}

Track::Series Track::profileXY() const {
    Series s;
    for (const ProfilePoint &p : profile) {
        s.first.push_back(p.dist);
        s.second.push_back(p.height);
    }
    return s;
}

Track::Series Track::nodeLatLon() const {
    Series s;
    for (const TrackNode &n : nodes) {
        s.first.push_back(n.point->lat);
        s.second.push_back(n.point->lon);
    }
    return s;
}

// ---------------------------------------------------------------- edits

void Track::cutBefore(int32_t a, int32_t b) {
    if (nodes.empty())
        return;
    // At least two nodes and two samples must remain, otherwise the whole track is emptied.
    if (a < 0 || b < 0 || a + 1 >= nodeCount() || b + 1 >= profileCount()) {
        reset();
        return;
    }
    nodes.erase(nodes.begin(), nodes.begin() + a);
    profile.erase(profile.begin(), profile.begin() + b);
    const float nd = nodes.front().dist, pd = profile.front().dist;
    for (TrackNode &n : nodes) {
        n.dist -= nd;
        // A node whose sample was cut away is moved to the new first sample; -1 stays -1.
        if (n.profileIndex >= 0)
            n.profileIndex = std::max(0, n.profileIndex - b);
    }
    for (ProfilePoint &p : profile)
        p.dist -= pd;
    TrackNode &first = nodes.front();
    // A course-point number at the new start becomes a plain anchor, and a crossroad becomes one
    // even if it was unmarked. Any other ordinary point stays unmarked.
    first.anchor = (is_crossroad(first.point) || first.anchor != 0) ? 1 : 0;
}

void Track::cutAfter(int32_t a, int32_t b) {
    if (nodes.empty())
        return;
    // a and b are the last entries kept. Index 0 would leave no stretch of track, so it empties
    // the track; removeLastLinks() uses this on purpose with (0, 0).
    if (a <= 0 || b <= 0 || a >= nodeCount() || b >= profileCount()) {
        reset();
        return;
    }
    nodes.resize(size_t(a) + 1);
    profile.resize(size_t(b) + 1);
    // Nodes that referred to removed samples now refer to the last one left, while -1 is smaller
    // than b and survives.
    for (TrackNode &n : nodes)
        n.profileIndex = std::min(n.profileIndex, b);
    TrackNode &last = nodes.back();
    last.profileIndex = b;
    last.anchor = (is_crossroad(last.point) || last.anchor != 0) ? 1 : 0;
}

void Track::cutBeforeDistance(double x) {
    if (nodes.empty() || profile.empty() || !(x > nodes.front().dist) || !(x > profile.front().dist))
        return;
    double lat, lon;
    // Position and height are interpolated before anything changes, because the entries they are
    // read from are overwritten below.
    const bool placed = positionAt(x, lat, lon);
    const std::optional<float> h = heightAt(x);
    int32_t a = 0, b = 0;
    while (a + 1 < nodeCount() && nodes[size_t(a) + 1].dist < x)
        ++a;
    while (b + 1 < profileCount() && profile[size_t(b) + 1].dist < x)
        ++b;
    if (placed && a + 1 < nodeCount() && b + 1 < profileCount()) {
        // The last node before x is replaced by the new point at x, and cutBefore() then drops
        // everything ahead of it. With nodes at 0, 1, 2 and x = 1.4, node 1 moves to 1.4 and the
        // result has nodes at 0 and 0.6.
        nodes[size_t(a)] = {adopt(make_free_point(lat, lon)), float(x), 1, b};
        profile[size_t(b)] = {h.value_or(profile[size_t(b)].height), float(x)};
    }
    cutBefore(a, b);
}

void Track::cutAfterDistance(double x) {
    if (nodes.empty() || profile.empty() || !(x < nodes.back().dist) || !(x < profile.back().dist))
        return;
    double lat, lon;
    const bool placed = positionAt(x, lat, lon);
    const std::optional<float> h = heightAt(x);
    int32_t a = 0, b = 0;
    // Finds the first node beyond x. The check at the top guarantees that there is one, so a stays
    // in range, and likewise b.
    while (a < nodeCount() && !(nodes[size_t(a)].dist > x))
        ++a;
    while (b < profileCount() && !(profile[size_t(b)].dist > x))
        ++b;
    if (placed && a > 0 && b > 0) {
        // Mirror image of the cut at the start: with nodes at 0, 1, 2 and x = 1.4, node 2 is moved
        // back to 1.4 and becomes the new end.
        nodes[size_t(a)] = {adopt(make_free_point(lat, lon)), float(x), 1, b};
        profile[size_t(b)] = {h.value_or(profile[size_t(b)].height), float(x)};
    }
    cutAfter(a, b);
}

// Walks back over the crossroads that have a profile index and cuts at the one after n have been
// counted. On a track ending at a crossroad, n = 1 counts that end and cuts at the crossroad
// before it. If the track has too few, it is emptied.
void Track::removeLastLinks(int n) {
    if (nodes.empty())
        return;
    int counted = 0;
    for (int32_t i = nodeCount() - 1; i >= 0; --i) {
        const TrackNode &node = nodes[size_t(i)];
        if (!is_crossroad(node.point) || node.profileIndex < 0)
            continue;
        if (counted >= n) {
            cutAfter(i, node.profileIndex);
            return;
        }
        ++counted;
    }
    cutAfter(0, 0);
}

// Shortens the track to the last crossroad touching a way whose type lies in typeMin..typeMax,
// provided it is less than x km from the end. True means the track now ends at such a crossroad,
// also when nothing had to be cut. The first node is never considered.
bool Track::trimTail(int typeMin, int typeMax, double x) {
    if (nodes.empty())
        return false;
    auto inWindow = [&](const KOO *k) {
        if (!is_crossroad(k))
            return false;
        for (const Neighbour *l = k->neighbours->head; l; l = l->next)
            if (l->way && l->way->typ >= typeMin && l->way->typ <= typeMax)
                return true;
        return false;
    };
    const int32_t last = nodeCount() - 1;
    const float end = nodes.back().dist;
    for (int32_t i = last; i >= 1; --i) {
        const TrackNode &node = nodes[size_t(i)];
        const bool far = end - node.dist >= x;
        if (!far && !inWindow(node.point))
            continue;
        if (far)
            return false;
        if (i == last)
            return true;
        int32_t b = node.profileIndex;
        // Inner points of a link have no sample of their own, so the last sample at or before the
        // node's distance is used.
        if (b < 0) {
            b = 0;
            while (b + 1 < profileCount() && profile[size_t(b) + 1].dist <= node.dist)
                ++b;
        }
        cutAfter(i, b);
        return true;
    }
    return false;
}

void Track::reverse() {
    if (nodes.empty())
        return;
    const float nl = nodes.back().dist;
    const float pl = profile.empty() ? 0.0f : profile.back().dist;
    const int32_t pc = profileCount();
    std::reverse(nodes.begin(), nodes.end());
    for (TrackNode &n : nodes) {
        n.dist = nl - n.dist;
        // Follows the reversal of the profile below: with 10 samples, index 0 becomes 9 and index
        // 3 becomes 6.
        if (n.profileIndex >= 0)
            n.profileIndex = pc - 1 - n.profileIndex;
    }
    std::reverse(profile.begin(), profile.end());
    for (ProfilePoint &p : profile)
        p.dist = pl - p.dist;
}

int Track::toggleAnchor(const KOO *p, bool coursePoint) {
    int32_t i = 0;
    while (i < nodeCount() && nodes[size_t(i)].point != p)
        ++i;
    // The ends must stay anchors, so they cannot be toggled; an unknown point ends up here too.
    if (i == 0 || i >= nodeCount() - 1)
        return 0;
    uint16_t &mark = nodes[size_t(i)].anchor;
    if (mark == 0) {
        mark = 1;
        return 1;
    }
    if (mark == 1 && coursePoint) {
        uint16_t top = 0;
        for (const TrackNode &n : nodes)
            top = std::max(top, n.anchor);
        // Numbers continue from the highest mark on the track. If there are only plain anchors the
        // first number is 11; with 13 as the highest the next is 14. Numbers freed in between are
        // not reused.
        mark = top == 1 ? 11 : uint16_t(top + 1);
        return mark;
    }
    mark = 0;
    return 1;
}

// If no anchor lies within the radius, the result is false and prevAnchor and nextAnchor are left
// as they were, but startMark and endMark have already been set back to 1.
bool Track::pickAnchorForDrag(double lat, double lon, double radiusKm, int32_t &prevAnchor, int32_t &nextAnchor) {
    startMark = endMark = 1;
    int32_t picked = -1;
    double bestD = radiusKm;
    for (int32_t i = 0; i < nodeCount(); ++i) {
        const TrackNode &n = nodes[size_t(i)];
        if (n.anchor == 0)
            continue;
        const double d = great_circle_km(lat, lon, n.point->lat, n.point->lon);
        if (d < bestD) {
            bestD = d;
            picked = i;
        }
    }
    if (picked < 0)
        return false;
    const int32_t last = nodeCount() - 1;
    nextAnchor = -1;
    if (picked < last) {
        nextAnchor = last;
        for (int32_t i = picked + 1; i <= last; ++i)
            if (nodes[size_t(i)].anchor != 0) {
                nextAnchor = i;
                break;
            }
        // Keeps the mark of the anchor that bounds the dragged stretch, so its course-point number
        // is still known in endMark; startMark does the same for the previous anchor.
        endMark = int16_t(nodes[size_t(nextAnchor)].anchor);
    }
    prevAnchor = -1;
    if (picked > 0) {
        prevAnchor = 0;
        for (int32_t i = picked - 1; i >= 0; --i)
            if (nodes[size_t(i)].anchor != 0) {
                prevAnchor = i;
                break;
            }
        startMark = int16_t(nodes[size_t(prevAnchor)].anchor);
    }
    // The dragged anchor loses its course-point number and continues as a plain anchor.
    nodes[size_t(picked)].anchor = 1;
    return true;
}
