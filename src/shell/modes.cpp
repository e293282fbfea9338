/*
 * Switches the routing mode and applies a type number, which either retypes the selected way or
 * sets the upper route type limit. The limit path ends in setMode(), so the status text is rebuilt
 * from the new settings.
 */
#include "shell/modes.h"

#include "map/map_widget.h"
#include "network/osm.h"
#include "shell/mainwindow.h"

// --- the main window's mode commands

void MainWindow::setMode(RoutingMode m) {
    acceptStrong();
    mode = m;
    settings.setRoutingMode(int(m));
    // With no way selected, the next number given to setTypeOrMax() sets the limit.
    selectedWay = nullptr;
    ModeTextState state;
    state.routeTypeMin = settings.routeTypeMin();
    state.routeTypeMax = settings.routeTypeMax();
    state.markedOnly = markedOnly;
    state.trafficHints = trafficHints;
    state.coursePointClick = coursePointClick;
    if (strongLayer)
        state.strongLayer = std::make_pair(int(layerIndex), int(STRONGcount));
    statusRight = mode_text(m, settings, state);
    show_status();
    update_map_track();
}

void MainWindow::setTypeOrMax(int n) {
    if (mode == RoutingMode::WayEditing && selectedWay) {
        if (strongBusy())
            return;
        network->change_way_type(selectedWay, int8_t(n));
        statusRight = QString("way %1 changed, \n new typ: %2 ").arg(selectedWay->id).arg(int(selectedWay->typ));
        selectedWay = nullptr;
        render_map();
        edited = true;
        return;
    }
    // Caps the limit at 10, so 12 is stored as 10.
    settings.setRouteTypeMax(std::min(n, 10));
    setMode(mode);
}
