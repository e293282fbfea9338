/*
 * Wires one planner to a network, heights and router of its own, and tells it when an opened
 * database has changed the network.
 */
#include "planning/planning_session.h"

PlanningSession::PlanningSession(const Settings &s, const QString &heightFolder, HeightResolution resolution)
    : settings(s), router(&network), planner(settings) {
    heights.setSource(resolution, heightFolder);
    router.ensureSlots(false);
    planner.attach(&network, &heights, &router);
}

MvoLoadResult PlanningSession::load(const QString &mvoPath) {
    const MvoLoadResult r = load_mvo_file(network, mvoPath);
    if (r.opened)
        planner.networkReloaded();
    return r;
}
