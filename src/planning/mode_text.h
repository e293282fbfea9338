#pragma once
// The text the status line shows for each routing mode. GUI-free.
#include "routing/routing_modes.h"
#include "common/settings.h"

#include <QString>

#include <optional>
#include <utility>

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
