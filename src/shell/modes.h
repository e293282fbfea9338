#pragma once
// The routing modes the keys choose and the text the status line shows for each. GUI-free.
#include "routing/routing_modes.h"
#include "common/settings.h"

#include <QString>

#include <cstdint>
#include <optional>

// Stored in the settings record; 8 is not used.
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

struct ModeTextState {
    int routeTypeMin = 0, routeTypeMax = 4;
    bool markedOnly = false;
    bool trafficHints = false;
    bool coursePointClick = false;
    // STRONGlayer view: the shown step and the number of steps, when a layer is loaded.
    std::optional<std::pair<int, int>> strongLayer;
};

// The right status text of a mode with its prefixes and suffix; the STRONG modes take
// their numbers from the settings record.
QString mode_text(RoutingMode mode, const Settings &settings, const ModeTextState &state);
