#pragma once
// The STRONG layer of a whole network without a user (the batch's STRONG tiles): an open-end
// s-mode calculation from the crossroad nearest the middle of the network, and the layer of
// its steepest result's step.
#include "routing/strong_layer.h"

#include <QString>

#include <memory>

class OSM;

struct NetworkStrongLayer {
    std::unique_ptr<STRONGlayer> layer; // null when nothing could be calculated
    int64_t startId = 0;                // the crossroad the routes start from
    int32_t step = -1;                  // the step the layer shows
    QString error;
    // No layer because there is nothing to calculate (no crossroads, or no route from any
    // start), not because a calculation failed.
    bool nothingToDo = false;
};

NetworkStrongLayer strong_layer_of_network(OSM &network);
