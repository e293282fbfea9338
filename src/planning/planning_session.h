#pragma once
// A planner with a network, heights and a route search of its own: for runs without a window
// (the command-line tool, scripts, tests). The window owns these objects itself and attaches
// its planner to them. GUI-free.
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "planning/planner.h"
#include "routing/route_search.h"

#include <QString>

#include <memory>

class PlanningSession {
public:
    // The settings record to plan with (way-type window, mode, rider, STRONG and traffic
    // settings), and the height tiles of one resolution for beelines and recordings.
    PlanningSession(const Settings &settings, const QString &heightFolder,
                    HeightResolution resolution = HeightResolution::SRTM3);
    PlanningSession(const PlanningSession &) = delete;
    PlanningSession &operator=(const PlanningSession &) = delete;

    // Loads a database into the network, as the window's load does (several files add up).
    // The planner's links weigh lengths again afterwards.
    MvoLoadResult load(const QString &mvoPath);

    Settings settings;
    OSM network;
    HeightServer heights;
    RouteSearch router;
    Planner planner;
};
