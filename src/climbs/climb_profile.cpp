/*
 * Finds the climbs in a height profile and reports on those in a chosen part of a track.
 * climbsAlongProfile scores stretches with profileP, notes for the points of a stretch the climb
 * that covers them, and reads the climbs off where that score drops. For a report, cut_segment
 * trims a copy of the track and remembers where it began, so that segment_climb_report can give
 * kilometres of the whole track.
 */
#include "climbs/climb_profile.h"

#include <algorithm>
#include <cmath>

double profileP(double L, double net, double down) {
    // L is tested first since it is a divisor later on; the negated tests also turn NaN into 0.
    if (!(L > 0) || !(net > 70) || !(down / (net + down) < 0.1) || !(net / L > 0.05))
        return 0;
    // net + down is the total ascent. For L = 1000, net = 100 and down = 5 this is 105 * 105 /
    // 1000 = 11.025.
    const double P = (net + down) * (net + down) / L;
    return P >= 5 ? P : 0;
}

std::vector<ProfileClimb> climbsAlongProfile(const double *distKm, const double *heights, int n) {
    std::vector<ProfileClimb> out;
    if (n < 2)
        return out;
    const size_t count = static_cast<size_t>(n);
    std::vector<double> d(count), h(heights, heights + n), cumD(count, 0.0);
    for (int k = 0; k < n; ++k)
        d[size_t(k)] = distKm[k] * 1000;
    // cumD is the descent summed up from the first point, so the descent of any stretch is one
    // subtraction.
    for (int k = 1; k < n; ++k)
        cumD[size_t(k)] = cumD[size_t(k) - 1] + std::max(0.0, h[size_t(k) - 1] - h[size_t(k)]);
    // Per point: the best climb covering it.
    std::vector<double> best(size_t(n), 0.0), len(size_t(n), 0.0);
    std::vector<int> start(size_t(n), 0);
    int i = 0;
    for (int j = 1; j < n; ++j) {
        auto ascent = [&](int a) { return cumD[size_t(j)] - cumD[size_t(a)] + h[size_t(j)] - h[size_t(a)]; };
        // Moves i to the latest start worth trying. Net gain never exceeds ascent, so a start
        // after i gains at most 70 m and would score 0. As ascent from a fixed start never shrinks
        // while j advances, i need not go back.
        while (i + 1 < j && ascent(i) > 70)
            ++i;
        double carried = 0, carriedLen = 0;
        for (int m = i; m >= 0; --m) {
            // With a negative net the walk continues, because an earlier, lower start may still
            // give a gain.
            const double down = cumD[size_t(j)] - cumD[size_t(m)], net = h[size_t(j)] - h[size_t(m)];
            // The stretch ends once its descent reaches a tenth of its net gain (a stretch
            // without gain has reached it when it went down at all).
            if (net > 0 ? down >= 0.1 * net : (net == 0 && down > 0))
                break;
            const double P = profileP(d[size_t(j)] - d[size_t(m)], net, down);
            // A longer stretch replaces a shorter one only if it scores higher, so the flat run-up
            // to a climb is not added to it.
            if (!(P > carried))
                continue;
            carried = P;
            carriedLen = d[size_t(j)] - d[size_t(m)];
            // The climb covers its own points only: were it also stored on the road before
            // its start, a later climb as hard would swallow an earlier one across a flat.
            if (carried > best[size_t(m)])
                for (int k = m; k <= j; ++k) {
                    best[size_t(k)] = carried;
                    len[size_t(k)] = carriedLen;
                    start[size_t(k)] = m;
                }
        }
    }
    // A climb is read off at the last point of a run of equal scores: 0, 12, 12, 12, 0 gives one
    // climb, at the third 12. Beyond either end of the profile the score counts as 0.
    for (int k = 0; k < n; ++k) {
        const double prev = k > 0 ? best[size_t(k) - 1] : 0.0, next = k + 1 < n ? best[size_t(k) + 1] : 0.0;
        if (!(best[size_t(k)] > 0) || best[size_t(k)] < prev || !(best[size_t(k)] > next) ||
            !(len[size_t(k)] > 0))
            continue;
        ProfileClimb c;
        c.P = best[size_t(k)];
        // Undoes P = ascent² / length: 1000 m with P = 11.025 gives 105 m, hence a gradient of
        // 10.5 %.
        c.Hm = std::sqrt(len[size_t(k)] * c.P);
        c.lengthKm = len[size_t(k)] / 1000;
        c.gradient = c.Hm / len[size_t(k)] * 100;
        c.startKm = d[size_t(start[size_t(k)])] / 1000;
        out.push_back(c);
    }
    return out;
}

std::vector<ProfileClimb> climbsAlongProfile(const std::vector<double> &distKm,
                                             const std::vector<double> &heights) {
    // When the two lengths differ, the surplus values are ignored.
    return climbsAlongProfile(distKm.data(), heights.data(), int(std::min(distKm.size(), heights.size())));
}

QString segment_climb_report(const Track &segment, double segmentStartKm, const StretchFiguresFn &figures) {
    const Track::Series xy = segment.profileXY();
    const std::vector<ProfileClimb> climbs = climbsAlongProfile(xy.first, xy.second);
    QString lines;
    double total = 0;
    for (const ProfileClimb &c : climbs) {
        const double from = c.startKm + segmentStartKm, to = from + c.lengthKm;
        const StretchFigures f = figures ? figures(from, to) : StretchFigures{};
        // Arguments go by placeholder number, not by position, so the fifth one, from, opens the
        // line.
        lines += QString("km %5: %1 P %2 Hm %3 % %4 km %6 W %7 bpm %8 min\n")
                     .arg(c.P, 10, 'f', 1)
                     .arg(c.Hm, 10, 'f', 1)
                     .arg(c.gradient, 10, 'f', 1)
                     .arg(c.lengthKm, 10, 'f', 2)
                     .arg(from, 4, 'f', 0)
                     .arg(f.meanPower, 8, 'f', 0)
                     .arg(f.meanBpm, 8, 'f', 0)
                     .arg(f.seconds / 60, 8, 'f', 2);
        total += c.P;
    }
    return QString("%1 climbs found with %2 P total\n").arg(climbs.size()).arg(total, 0, 'f', 1) + lines;
}

TrackSegment cut_segment(const Track &track, double xmin, double xmax) {
    TrackSegment s{track, 0};
    // The far end is cut first, so that the later loss of length is due to the front cut alone.
    // For 10 to 30 km of a 50 km track the length goes from 30 to 20, and startKm becomes 10.
    s.track.cutAfterDistance(xmax);
    const double lengthBefore = s.track.length();
    // Cutting before x lowers every distance by the new first point's distance in the track.
    s.track.cutBeforeDistance(xmin);
    if (!s.track.empty())
        s.startKm = lengthBefore - s.track.length();
    return s;
}

QString current_segment_climb_report(const Track &track, double xmin, double xmax,
                                     const StretchFiguresFn &figures) {
    const TrackSegment segment = cut_segment(track, xmin, xmax);
    return segment_climb_report(segment.track, segment.startKm, figures);
}
