#pragma once
// The riding time of a planned track for the rider of the power settings, for the profile
// title while the power window is hidden. GUI-free: Qt Core.
#include "profile/power_parameters.h"

#include <QString>

#include <cstdint>

class Track;

// The model mode's total time of a track (the figure the power window shows for the same
// track and rider), kept for the last track and rider: the profile title asks on every
// redraw, and riding a long tour takes milliseconds.
class RidingTime {
public:
    double seconds(const Track &track, const PowerParameters &rider);

private:
    bool valid_ = false;
    std::uint64_t trackKey_ = 0;
    PowerParameters rider_{};
    double seconds_ = 0;
};

// Seconds as "hh:mm" (whole minutes, hours beyond 24 counted on: a tour is not a clock).
QString riding_time_text(double seconds);
