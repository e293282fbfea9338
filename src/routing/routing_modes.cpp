/*
 * Runs the label-setting search for the three segment modes, prices the turns at a crossroad and
 * builds the tracks shown or committed from the search labels. Turn costs come in two forms: a
 * whole vector for one arrival, or single moves priced from a prepared list of the crossroad's
 * links. A segment search appends its result to the session, while the open-end and anchor-drag
 * searches leave trees in the labels that the preview functions read later. A preview therefore
 * needs its matching search to have run last on the same RouteSearch. Previews are built on
 * copies, so the committed track stays as it was.
 */
#include "routing/routing_modes.h"

#include "network/osm.h"

#include <algorithm>
#include <cmath>

namespace {

// Cost selector, penalty row and status text of each segment mode.
constexpr ModeProfile kModes[] = {
    {CostSelector::Length, TrafficPenalties::Short, "Shortest track is routing ..."},
    {CostSelector::Ascent, TrafficPenalties::Flat, "Least vertical meter track is routing ..."},
    {CostSelector::Weight, TrafficPenalties::Fast, "routing for least time ..."},
};

// Link flag -> penalty column, each set bit charged once per travelled link.
constexpr struct {
    uint8_t bit;
    int column;
} kSignColumns[] = {
    {kGiveWayAtEnd, TrafficPenalties::GiveWay},        {kStopAtEnd, TrafficPenalties::Stop},
    {kSignalsAtEnd, TrafficPenalties::TrafficLights},  {kAccessForbidden, TrafficPenalties::Forbidden},
    {kBicycleForbidden, TrafficPenalties::BicycleNo},  {kOneWayAgainst, TrafficPenalties::OneWay},
};

// A null link costs nothing; this covers a link without a reverse when the backward tree asks for
// the direction really travelled.
float sign_penalty(const Neighbour *travelled, const float *row) {
    return travelled ? ::sign_penalty(travelled->flags, row) : 0.0f;
}

// A value in [0, 4) that grows with the angle of (dot, cross) from 0 to 360 degrees like
// atan2 wrapped to 0..360: the rule only compares angles, so no trigonometry is needed.
double pseudo_angle(double cross, double dot) {
    const double s = std::fabs(cross) + std::fabs(dot);
    // Both inputs are zero when a link had no usable direction; such a road gets angle 0 and sorts
    // before the others.
    if (s == 0)
        return 0;
    // Going round the circle, (cross, dot) = (1, 0) gives t = 0 and the value 1, (0, -1) gives t =
    // -1 and 2, and (-1, 0) gives 3+0 = 3. The two branches meet at 2, so the order holds across
    // 180 degrees.
    const double t = dot / s; // 1 at 0 degrees, -1 at 180
    return cross >= 0 ? 1 - t : 3 + t;
}

// Unit vector from the link's first point away from x towards x, longitude scaled by c
// (the cosine of x's latitude: the links of a crossroad start within metres of each other).
void direction(const Neighbour *l, double c, double &x, double &y) {
    // The result stays the zero vector when the link has no way, fewer than two points, or a point
    // range that does not fit inside the way.
    x = y = 0;
    if (!l->way || l->pointCount < 2 || l->firstIndex < 0 || l->firstIndex + l->pointCount > l->way->pointCount())
        return;
    const auto &pts = l->way->points;
    const size_t lo = size_t(l->firstIndex), hi = lo + size_t(l->pointCount) - 1;
    // A backward link runs against the stored point order, so its first point is the last of its
    // range and the next one lies before it.
    const KOO *at = l->backward ? pts[hi] : pts[lo];
    const KOO *away = l->backward ? pts[hi - 1] : pts[lo + 1];
    x = (at->lon - away->lon) * c;
    y = at->lat - away->lat;
    // The lower bound keeps two coinciding points from causing a division by zero; they yield a
    // zero vector.
    const double len = std::max(std::sqrt(x * x + y * y), 0.00001);
    x /= len;
    y /= len;
}

// A link without a way gets 127, so it can never lower the main typ, whose search starts from at
// most 10.
int typ_of(const Neighbour *l) { return l->way ? l->way->typ : 127; }

} // namespace

// The mode's number is used directly as the row index without a range check, so kModes must keep
// the order of RouteMode.
const ModeProfile &mode_profile(RouteMode mode) { return kModes[int(mode)]; }

// Penalties add up: flags with both kStopAtEnd and kOneWayAgainst set cost row[Stop] +
// row[OneWay].
float sign_penalty(uint8_t flags, const float *row) {
    float p = 0;
    for (const auto &s : kSignColumns)
        if (flags & s.bit)
            p += row[s.column];
    return p;
}

// Fills P with one penalty per link of x, in the order of its neighbour list, so P[j] belongs to
// the j-th link. Without a neighbour list P comes back empty. In the backward tree the roles swap:
// R is the road really left on and O[j] the road really arrived on, reached by its reverse.
void traffic_penalty_vector(const KOO *x, const Neighbour *arrival, const float *row, bool backward,
                            std::vector<float> &P) {
    P.clear();
    if (!x->neighbours)
        return;
    // One buffer per thread: its capacity is reused between calls, and searches on two threads do
    // not share it.
    thread_local std::vector<const Neighbour *> O;
    O.clear();
    for (const Neighbour *l = x->neighbours->head; l; l = l->next)
        O.push_back(l);
    const size_t n = O.size();
    P.assign(n, 0.0f);
    const Neighbour *R = arrival ? arrival->reverse : nullptr;
    // A root has no arrival: only the signs of the travelled links count.
    if (!R) {
        for (size_t j = 0; j < n; ++j)
            P[j] = sign_penalty(backward ? O[j]->reverse : O[j], row);
        return;
    }
    // The smallest typ at the crossroad marks the main roads, capped at 10: where every typ is
    // above 10, only kPriorityRoad makes a road main.
    int dmin = std::min(10, typ_of(R));
    for (const Neighbour *l : O)
        dmin = std::min(dmin, typ_of(l));
    auto isMain = [dmin](const Neighbour *l) { return typ_of(l) == dmin || (l->flags & kPriorityRoad); };

    thread_local std::vector<double> angle;
    thread_local std::vector<char> main;
    angle.assign(n, 0);
    main.assign(n, 0);
    const double c = std::cos(x->lat * kPi / 180.0);
    double ux, uy;
    direction(R, c, ux, uy);
    for (size_t k = 0; k < n; ++k) {
        main[k] = isMain(O[k]);
        if (O[k] == R) {
            angle[k] = 4; // the arrival road itself: after every other
            continue;
        }
        double wx, wy;
        direction(O[k], c, wx, wy);
        const double cross = ux * wy - uy * wx;
        // Arriving from the south, the road to the east gets 1, straight on 2 and the road to the
        // west 3, so smaller angles lie further to the right. The backward tree measures from the
        // exit road instead, and the negated cross turns the sense round so that the same roads
        // lie between the two.
        angle[k] = pseudo_angle(backward ? -cross : cross, ux * wx + uy * wy);
    }
    const bool rMain = isMain(R);
    for (size_t j = 0; j < n; ++j) {
        const Neighbour *exit = backward ? R : O[j];
        const bool arriveMain = backward ? bool(main[j]) : rMain;
        int count = 0;
        // The road arrived on and the road left on are never counted (the backward tree sees
        // the exit road as R); the typ compared is the exit road's in both trees, so both
        // trees charge a move alike.
        if (arriveMain) {
            // From a main road, only roads right of the exit with a typ no larger than the exit's
            // count, and none if the exit is a priority road.
            if (!(exit->flags & kPriorityRoad))
                for (size_t l = 0; l < n; ++l)
                    if (l != j && O[l] != R && angle[l] < angle[j] && typ_of(O[l]) <= typ_of(exit))
                        ++count;
        } else {
            // From a side road, each road right of the exit counts whatever its typ, and each main
            // road counts wherever it lies. Going straight on with one road on each side counts 1,
            // or 2 if the left one is main.
            for (size_t l = 0; l < n; ++l)
                if (l != j && O[l] != R && (angle[l] < angle[j] || main[l]))
                    ++count;
        }
        float p = float(count) * row[TrafficPenalties::GiveWay];
        p += sign_penalty(backward ? O[j]->reverse : O[j], row);
        // The ban is asked of the link travelled away from x and names the link travelled towards
        // it; in the backward tree those are R and O[j]->reverse.
        const bool banned = backward ? (O[j]->reverse && R->isBanned(O[j]->reverse)) : O[j]->isBanned(arrival);
        if (banned)
            p += row[TrafficPenalties::TurnForbidden];
        P[j] = p;
    }
}

// Appends to out without clearing it, and needs x to have a neighbour list. Directions and typs
// are worked out once here, so the turn functions below can price many moves without reading the
// way points again.
void turn_links(const KOO *x, std::vector<TurnLink> &out) {
    const double c = std::cos(x->lat * kPi / 180.0);
    for (const Neighbour *l = x->neighbours->head; l; l = l->next) {
        TurnLink t{l, 0, 0, typ_of(l), -1};
        direction(l, c, t.x, t.y);
        out.push_back(t);
    }
}

// Takes the same minimum, capped at 10, as traffic_penalty_vector; the arrival road takes part as
// one of the listed links.
int turn_main_typ(const TurnLink *O, size_t n) {
    int dmin = 10;
    for (size_t k = 0; k < n; ++k)
        dmin = std::min(dmin, int(O[k].typ));
    return dmin;
}

// The index r is the arrival link's reverse within O, and angle must have room for n values. The
// angles depend on r and on the tree's direction, so they must be computed anew when either
// changes.
void turn_angles(const TurnLink *O, size_t n, size_t r, bool backward, double *angle) {
    const double ux = O[r].x, uy = O[r].y;
    for (size_t k = 0; k < n; ++k) {
        if (k == r) {
            angle[k] = 4; // the arrival road itself: after every other
            continue;
        }
        const double wx = O[k].x, wy = O[k].y;
        const double cross = ux * wy - uy * wx;
        angle[k] = pseudo_angle(backward ? -cross : cross, ux * wx + uy * wy);
    }
}

// Counts the roads to give way to for the single move between r and j, by the same rule as
// traffic_penalty_vector. The angles must come from turn_angles with the same r and backward, and
// dmin from turn_main_typ over the same links.
int turn_give_ways(const TurnLink *O, size_t n, size_t r, size_t j, const double *angle, int dmin, bool backward) {
    auto isMain = [dmin](const TurnLink &t) { return t.typ == dmin || (t.link->flags & kPriorityRoad); };
    const TurnLink &exit = backward ? O[r] : O[j];
    const bool arriveMain = backward ? isMain(O[j]) : isMain(O[r]);
    int count = 0;
    if (arriveMain) {
        if (!(exit.link->flags & kPriorityRoad))
            for (size_t l = 0; l < n; ++l)
                if (l != j && l != r && angle[l] < angle[j] && O[l].typ <= exit.typ)
                    ++count;
    } else {
        for (size_t l = 0; l < n; ++l)
            if (l != j && l != r && (angle[l] < angle[j] || isMain(O[l])))
                ++count;
    }
    return count;
}

// Prices one move as P[j] is priced there: 2 counted roads cost 2 * row[GiveWay], then the signs
// of the travelled link and a banned turn are added. The arrival must be the link whose reverse is
// O[r].
float turn_penalty(const TurnLink *O, size_t n, size_t r, size_t j, const double *angle, int dmin,
                   const Neighbour *arrival, const float *row, bool backward) {
    const int count = turn_give_ways(O, n, r, j, angle, dmin, backward);
    const Neighbour *oj = O[j].link;
    float p = float(count) * row[TrafficPenalties::GiveWay];
    p += sign_penalty(backward ? oj->reverse : oj, row);
    const bool banned = backward ? (oj->reverse && O[r].link->isBanned(oj->reverse)) : oj->isBanned(arrival);
    if (banned)
        p += row[TrafficPenalties::TurnForbidden];
    return p;
}

bool route_segment(RouteSearch &search, TrackSession &session, RouteMode mode, const RoutingSettings &settings,
                   const StatusFunction &status) {
    const ModeProfile &profile = mode_profile(mode);
    if (status)
        status(QString::fromLatin1(profile.routingText));
    KOO *start = session.segmentStart, *end = session.segmentEnd;
    // A missing start or end is handled like an unreachable one, without searching.
    const bool found = start && end &&
                       search.runSearch(start, end, settings.routeTypeMax, settings.routeTypeMin, 0,
                                        profile.selector, settings.markedOnly, settings.penaltyRow(mode), false);
    if (!found) {
        // The end falls back to the start, so the session does not keep an end that no route leads
        // to.
        session.segmentEnd = session.segmentStart;
        if (status)
            status(QString::fromLatin1(kFoundNoWay));
        return false;
    }
    const Track segment = Track::fromLinks(search.traceback(RouteSearch::label(start, 0), RouteSearch::label(end, 0)));
    session.appendSegment(segment);
    return true;
}

// With a null target runSearch always returns false, so its result says nothing here; what counts
// is the forward tree left in the labels from slot 0 on, which preview_tree reads.
void open_end_search(RouteSearch &search, KOO *from, RouteMode mode, const RoutingSettings &settings) {
    const ModeProfile &profile = mode_profile(mode);
    search.runSearch(from, nullptr, settings.routeTypeMax, settings.routeTypeMin, 0, profile.selector,
                     settings.markedOnly, settings.penaltyRow(mode), false);
}

// Returns false and leaves the old preview in place when there is nothing to show: no crossroad,
// the current segment end, or a label that is not settled.
bool preview_tree(const RouteSearch &search, TrackSession &session, KOO *k, int32_t selectedIndex) {
    if (!k || !k->neighbours || k == session.segmentEnd)
        return false;
    // With penalties a crossroad is settled once per arrival link; the best one is the path.
    const int32_t slot = selectedIndex == 0 ? k->neighbours->bestSlotFwd : selectedIndex;
    const Label *from = RouteSearch::label(k, slot);
    if (!from || !label_settled(*from))
        return false;
    const std::vector<Neighbour *> links = search.traceback(nullptr, from);
    Track shown = session.committed;
    // The walk runs back to the root, whose empty arrival is the first entry. A single entry thus
    // means k is the root itself, and the preview is just the committed track.
    if (links.size() > 1)
        shown.append(Track::fromLinks(links));
    session.preview = std::make_unique<Track>(std::move(shown));
    return true;
}

// Grows the trees once at the start of the drag, so each later preview only traces labels back. A
// negative anchor index means there is no anchor on that side and no tree is needed for it.
bool begin_anchor_drag(RouteSearch &search, TrackSession &session, RouteMode mode,
                       const RoutingSettings &settings, double lat, double lon, double radiusKm, AnchorDrag &drag) {
    drag = AnchorDrag{};
    if (!session.committed.pickAnchorForDrag(lat, lon, radiusKm, drag.prevAnchor, drag.nextAnchor))
        return false;
    const ModeProfile &profile = mode_profile(mode);
    const float *row = settings.penaltyRow(mode);
    if (drag.prevAnchor >= 0 && drag.nextAnchor >= 0) // both trees at once
        search.runSearchPair(session.committed.point(drag.prevAnchor), session.committed.point(drag.nextAnchor),
                             settings.routeTypeMax, settings.routeTypeMin, profile.selector, settings.markedOnly,
                             row);
    else if (drag.prevAnchor >= 0)
        search.runSearch(session.committed.point(drag.prevAnchor), nullptr, settings.routeTypeMax,
                         settings.routeTypeMin, 0, profile.selector, settings.markedOnly, row, false);
    else if (drag.nextAnchor >= 0)
        search.runSearch(session.committed.point(drag.nextAnchor), nullptr, settings.routeTypeMax,
                         settings.routeTypeMin, search.backwardBase(), profile.selector, settings.markedOnly, row,
                         true);
    drag.active = true;
    return true;
}

namespace {
// Without an index of its own, a node gets the last profile entry not beyond its distance: with
// entries at 0, 1.2 and 3.5, a node at 2.0 gets index 1. This relies on profile distances that do
// not decrease; a node before the second entry gets 0.
int32_t profile_index_of(const Track &t, int32_t node) {
    const TrackNode &n = t.nodes[size_t(node)];
    if (n.profileIndex >= 0)
        return n.profileIndex;
    int32_t b = 0;
    while (b + 1 < t.profileCount() && t.profile[size_t(b) + 1].dist <= n.dist)
        ++b;
    return b;
}
} // namespace

// Joins up to four pieces: the track up to the previous anchor, the route to k, the route on to
// the next anchor, and the rest of the track. If k is not reached by a tree that is needed, it
// returns false and the old preview stays.
bool preview_anchor_drag(const RouteSearch &search, TrackSession &session, const AnchorDrag &drag, KOO *k) {
    const Track &base = session.committed;
    if (!drag.active || !k || !k->neighbours)
        return false;
    Track middle1, middle2;
    if (drag.prevAnchor >= 0) {
        KOO *prev = base.point(drag.prevAnchor);
        if (!prev || !prev->neighbours || !(k->neighbours->bestCostFwd < RouteSearch::kUnreached))
            return false;
        middle1 = Track::fromLinks(
            search.traceback(RouteSearch::label(prev, 0), RouteSearch::label(k, k->neighbours->bestSlotFwd)));
    }
    if (drag.nextAnchor >= 0) {
        KOO *next = base.point(drag.nextAnchor);
        if (!next || !next->neighbours || !(k->neighbours->bestCostBwd < RouteSearch::kUnreached))
            return false;
        middle2 = Track::fromLinks(search.traceback(RouteSearch::label(next, search.backwardBase()),
                                                    RouteSearch::label(k, k->neighbours->bestSlotBwd)));
        // The backward tree has its root at the next anchor, so the traced track runs from there
        // to k and must be turned round before it is joined.
        middle2.reverse();
    }
    Track shown;
    if (drag.prevAnchor >= 0) {
        shown = base;
        shown.cutAfter(drag.prevAnchor, profile_index_of(base, drag.prevAnchor));
    }
    shown.append(middle1);
    shown.append(middle2);
    if (drag.nextAnchor >= 0) {
        // Cut from a fresh copy, since the anchor and profile indices refer to the uncut track.
        Track back = base;
        back.cutBefore(drag.nextAnchor, profile_index_of(base, drag.nextAnchor));
        shown.append(back);
    }
    session.preview = std::make_unique<Track>(std::move(shown));
    return true;
}

// Accepts 0 to 9 except 8; other values, such as -1, 8 or 12, become Short, so a bad number never
// reaches the cast.
RoutingMode routing_mode_from(int value) {
    if (value < 0 || value > 9 || value == 8)
        return RoutingMode::Short;
    return RoutingMode(value);
}

// Only the three modes with a search profile map to a RouteMode; callers must check for the empty
// result before using it.
std::optional<RouteMode> segment_mode(RoutingMode mode) {
    switch (mode) {
    case RoutingMode::Short:
        return RouteMode::Short;
    case RoutingMode::Flat:
        return RouteMode::Flat;
    case RoutingMode::MinTime:
        return RouteMode::MinTime;
    default:
        return std::nullopt;
    }
}
