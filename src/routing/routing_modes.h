#pragma once
// What the user asked for, tied to the route search: the routing settings, the segment
// driver of the modes short, flat and min. time, the open-end search, the anchor drag and
// tree previews, and the traffic-restriction penalty rule.
#include "routing/route_search.h"
#include "routing/traffic_penalties.h"
#include "track/track_session.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum class RouteMode { Short, Flat, MinTime };

// The modes the keys choose; stored in the settings record, where 8 is not used.
enum class RoutingMode : int32_t {
    Short = 0,
    Flat = 1,
    StrongM = 2,
    StrongC = 3,
    Saleman = 4,
    StrongS = 5,
    WayEditing = 6,
    StrongLayerView = 7,
    MinTime = 9,
};

// A stored value, or short for one that names no mode.
RoutingMode routing_mode_from(int value);
// The segment driver of a mode that routes by one search, if it has one.
std::optional<RouteMode> segment_mode(RoutingMode mode);

struct ModeProfile {
    CostSelector selector;
    int penaltyRow;
    const char *routingText;
};
const ModeProfile &mode_profile(RouteMode mode);

inline constexpr const char *kFoundNoWay = "Found no way!";

// The main window's routing settings in one place.
struct RoutingSettings {
    TrafficPenalties penalties;
    int8_t routeTypeMin = 0, routeTypeMax = 4;
    bool markedOnly = false;
    bool trafficHints = false;
    // The penalty row of a mode, or null while traffic hints are off.
    const float *penaltyRow(RouteMode mode) const {
        return trafficHints ? penalties.row(mode_profile(mode).penaltyRow) : nullptr;
    }
};

using StatusFunction = std::function<void(const QString &)>;

// Routes session.segmentStart -> session.segmentEnd and appends the segment to the committed
// track (pushed first). On failure the click is discarded (segmentEnd = segmentStart) and
// "Found no way!" is shown. The caller refreshes the views and the mode text.
bool route_segment(RouteSearch &search, TrackSession &session, RouteMode mode, const RoutingSettings &settings,
                   const StatusFunction &status);

// The whole tree from `from` (forward slots), previewed afterwards by preview_tree.
void open_end_search(RouteSearch &search, KOO *from, RouteMode mode, const RoutingSettings &settings);

// Shows committed track + path from the tree root to K (label slot selectedIndex; 0 means
// the best slot of an open-end tree). False when K was not reached.
bool preview_tree(const RouteSearch &search, TrackSession &session, KOO *k, int32_t selectedIndex = 0);

// Anchor drag: picks the anchor near the position and grows a forward tree from the previous
// anchor and a backward tree from the next one.
struct AnchorDrag {
    int32_t prevAnchor = -1, nextAnchor = -1;
    bool active = false;
};
bool begin_anchor_drag(RouteSearch &search, TrackSession &session, RouteMode mode,
                       const RoutingSettings &settings, double lat, double lon, double radiusKm, AnchorDrag &drag);
// Rebuilds the preview through crossroad K; false (preview unchanged) when K is unreachable.
bool preview_anchor_drag(const RouteSearch &search, TrackSession &session, const AnchorDrag &drag, KOO *k);

// Penalty of leaving crossroad x over each of its links (list order) after arriving over
// `arrival` (null at a tree root). A backward tree is grown against the direction of travel.
void traffic_penalty_vector(const KOO *x, const Neighbour *arrival, const float *row, bool backward,
                            std::vector<float> &out);

// What the penalty rule reads of one link leaving a crossroad; it does not depend on the
// arrival, so the search computes it once per crossroad instead of once per label.
struct TurnLink {
    const Neighbour *link;
    double x, y; // unit heading
    int32_t typ;
    int32_t arrivalSlot; // left to the search (-1: not known yet)
};
// Appends x's links in list order.
void turn_links(const KOO *x, std::vector<TurnLink> &out);
// traffic_penalty_vector[j] for an arrival whose reverse is O[r] (the same value), in parts:
// the main-road typ of the crossroad, the angles seen from O[r], then one exit link.
int turn_main_typ(const TurnLink *O, size_t n);
void turn_angles(const TurnLink *O, size_t n, size_t r, bool backward, double *angle);
float turn_penalty(const TurnLink *O, size_t n, size_t r, size_t j, const double *angle, int dmin,
                   const Neighbour *arrival, const float *row, bool backward);
// The parts of turn_penalty that do not depend on the arrival link itself: the number of
// give-way penalties of the turn O[r] -> O[j], and the sign and restriction penalties of a
// travelled link's flags (the search precomputes both).
int turn_give_ways(const TurnLink *O, size_t n, size_t r, size_t j, const double *angle, int dmin, bool backward);
float sign_penalty(uint8_t flags, const float *row);
