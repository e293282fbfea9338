#pragma once
// Climbs along one height profile (the current track segment) and the segment report.
// GUI-free.
#include "track/track.h"

#include <QString>

#include <functional>
#include <vector>

// P of a stretch of length L (m) with net height gain `net` and descent `down` (m): counted
// only above 70 m net gain, with less than a tenth of descent and a mean gradient over 5 %;
// values below 5 give 0.
double profileP(double lengthM, double net, double down);

struct ProfileClimb {
    double P = 0;
    double Hm = 0;       // ascent, sqrt(length x P)
    double gradient = 0; // %
    double lengthKm = 0;
    double startKm = 0;
};

// The climbs of a profile given as distances (km) and heights (m), in profile order.
std::vector<ProfileClimb> climbsAlongProfile(const double *distKm, const double *heights, int n);
std::vector<ProfileClimb> climbsAlongProfile(const std::vector<double> &distKm,
                                             const std::vector<double> &heights);

// What the power model says about a stretch of the track (km from the track start). Without
// a power model all three are 0.
struct StretchFigures {
    double meanPower = 0; // W
    double meanBpm = 0;
    double seconds = 0; // riding time
};
using StretchFiguresFn = std::function<StretchFigures(double fromKm, double toKm)>;

// The part of a track between xmin and xmax km (the range the profile shows) and the
// distance in the track at which it begins. A range that leaves less than a link gives an
// empty segment.
struct TrackSegment {
    Track track;
    double startKm = 0;
};
TrackSegment cut_segment(const Track &track, double xmin, double xmax);

// The "Segments Climb analysis" text for a segment whose distances start segmentStartKm
// into the full track; figures (may be empty) come from the power model of the full track.
QString segment_climb_report(const Track &segment, double segmentStartKm,
                             const StretchFiguresFn &figures = {});

// The report of the part xmin .. xmax km of the track, its distances counted from the track's
// start; figures (may be empty) come from the power model of the whole track.
QString current_segment_climb_report(const Track &track, double xmin, double xmax,
                                     const StretchFiguresFn &figures = {});
