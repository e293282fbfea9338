/*
 * Sets a cleaned recording against map and height data and sums it up. snapped_crossroads turns
 * the samples into a sequence of nearby crossroads, route_through joins these into one track by
 * the cheapest chain of routes, and recorded_bridge fills in from the samples where no route is
 * found. Separately, summarise_recording builds a track from the recorded arrays, runs the power
 * model over it and collects the figures. Heights are looked up and crossroads placed by the
 * samples' distances, which must not decrease along the list.
 */
#include "formats/recording_analysis.h"

#include "network/geometry.h"
#include "network/link_building.h"
#include "network/osm.h"
#include "profile/power_model.h"

#include <algorithm>
#include <cmath>

void heights_from_height_data(HeightServer &heights, Recording &rec) {
    auto &s = rec.samples;
    if (s.size() < 2)
        return;
    std::vector<double> lat(s.size()), lon(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        lat[i] = s[i].lat;
        lon[i] = s[i].lon;
    }
    std::unique_ptr<PolylineProfile> line = profile_for_polyline(heights, lat.data(), lon.data(), int(s.size()));
    // Without a profile the recorded heights stay as they are.
    if (!line || !line->forward)
        return;
    const Track t = Track::fromLinks({line->forward});
    // Looked up by the distance the sample already has; where the profile gives no height, the
    // recorded one stays.
    for (RecordedSample &x : s)
        if (const std::optional<float> h = t.heightAt(x.distance))
            x.height = *h;
}

Track recording_track(const RecordedArrays &a) {
    std::vector<float> h(a.height.begin(), a.height.end()), d(a.km.begin(), a.km.end());
    return Track::fromCoordinates(a.lat, a.lon, h, d);
}

std::vector<SnappedCrossroad> snapped_crossroads(const OSM &db, const std::vector<RecordedSample> &samples,
                                                 int typMin, int typMax) {
    // Points of routes planned elsewhere lie hundreds of metres apart, at bends rather than at
    // crossroads: longer steps are probed every 25 m, so the crossroads they pass are seen.
    constexpr double kProbeKm = 0.025;
    std::vector<SnappedCrossroad> out;
    auto probe = [&](double lat, double lon, double km) {
        float bestKm = 0.1f;
        KOO *k = db.nearest_crossroad(lat, lon, typMin, typMax, bestKm);
        if (!k)
            return;
        // Neighbouring probes often find the same crossroad, which is kept once, at the probe that
        // came closest. Found 60, 35 and 50 m off at 1.000, 1.025 and 1.050 km, it is placed at
        // 1.025 km.
        if (!out.empty() && out.back().crossroad == k) {
            if (bestKm < out.back().offKm) {
                out.back().km = km;
                out.back().offKm = bestKm;
            }
            return;
        }
        out.push_back({k, km, bestKm});
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const RecordedSample &s = samples[i];
        if (i > 0) {
            const RecordedSample &a = samples[i - 1];
            const double step = great_circle_km(a.lat, a.lon, s.lat, s.lon);
            // A step of 120 m is cut into 5 parts, with probes at the 4 points between; its end is
            // probed below like that of a short step. The cap of 4000 is applied before the
            // conversion to int and widens the spacing on steps over 100 km.
            const int parts = step > 2 * kProbeKm ? int(std::min(std::ceil(step / kProbeKm), 4000.0)) : 1;
            for (int k = 1; k < parts; ++k) {
                const double f = double(k) / parts;
                probe(a.lat + f * (s.lat - a.lat), a.lon + f * (s.lon - a.lon),
                      a.distance + f * (s.distance - a.distance));
            }
        }
        probe(s.lat, s.lon, s.distance);
    }
    cut_loops(out, [](const SnappedCrossroad &c) { return c.crossroad; });
    return out;
}

namespace {

// The height of the recording at km x (the samples are in order of distance).
double recorded_height(const std::vector<RecordedSample> &s, double x) {
    if (s.empty())
        return 0;
    // Finds the first sample at or beyond x. Outside the recorded range the nearest end's height
    // holds. Past the two returns x lies strictly between a and b, so the divisor is above 0: 100
    // m at 2.0 km and 110 m at 2.1 km give 104 m at 2.04 km.
    auto it = std::lower_bound(s.begin(), s.end(), x,
                               [](const RecordedSample &a, double v) { return a.distance < v; });
    if (it == s.end())
        return s.back().height;
    if (it == s.begin() || it->distance == x)
        return it->height;
    const RecordedSample &a = *(it - 1), &b = *it;
    return a.height + (x - a.distance) / (b.distance - a.distance) * (b.height - a.height);
}

} // namespace

// The track's distances start at 0 and add up the great circles between its points. The recorded
// kilometres select the samples and, when no height function is given, find the heights.
Track recorded_bridge(KOO *from, KOO *to, double fromKm, double toKm,
                      const std::vector<RecordedSample> &samples, const HeightFunction &height) {
    Track t;
    auto add = [&](KOO *p, double sampleKm) {
        const float dist =
            t.nodes.empty()
                ? 0.0f
                : t.nodes.back().dist + float(great_circle_km(t.nodes.back().point->lat,
                                                              t.nodes.back().point->lon, p->lat, p->lon));
        const double h = height ? double(height(p->lon, p->lat)) : recorded_height(samples, sampleKm);
        // The profile count is taken before the push below, so the node refers to the profile
        // entry that belongs to it.
        t.nodes.push_back({p, dist, 0, t.profileCount()});
        t.profile.push_back({float(h), dist});
    };
    add(from, fromKm);
    // Both comparisons are strict, so a sample at the distance of either crossroad does not double
    // it.
    for (const RecordedSample &s : samples)
        if (s.distance > fromKm && s.distance < toKm) {
            // freePoints holds the new point and the node a bare pointer to it, so the two have to
            // stay together. The end crossroads are not put there.
            t.freePoints.push_back(make_free_point(s.lat, s.lon));
            add(t.freePoints.back().get(), s.distance);
        }
    add(to, toKm);
    t.nodes.front().anchor = t.nodes.back().anchor = 1;
    return t;
}

MatchedRecording route_through(const std::vector<SnappedCrossroad> &c, const PairRoute &route,
                               const std::vector<RecordedSample> &samples, const HeightFunction &height) {
    // Each kept crossroad is reached from one of the few before it; the choice whose routes
    // match the recorded distances best wins (a side road's end near the road ridden makes a
    // detour that the recording does not show). Where no route reaches a crossroad, the
    // recording bridges to it from one of those few, at the cost of its recorded length and a
    // penalty, so a matched way is taken wherever there is one.
    constexpr std::size_t kWindow = 5;
    constexpr double kUnreached = 1e300;
    constexpr double kBridgePenaltyKm = 0.5;
    const std::size_t n = c.size();
    MatchedRecording out;
    if (n == 0)
        return out;
    // cost[j] is the smallest total mismatch in km of a chain from the first crossroad to j, and
    // from[j] the crossroad before it in that chain. legs[j] is the route between them, empty if
    // bridged.
    std::vector<double> cost(n, kUnreached);
    std::vector<std::size_t> from(n, 0);
    std::vector<bool> bridged(n, false);
    std::vector<std::optional<Track>> legs(n);
    cost[0] = 0;
    for (std::size_t j = 1; j < n; ++j) {
        const std::size_t first = j > kWindow ? j - kWindow : 0;
        // For j = 8 this tries 3 to 7, so a chain can leave out up to four crossroads in a row.
        for (std::size_t i = first; i < j; ++i) {
            std::optional<Track> leg = route(c[i].crossroad, c[j].crossroad);
            if (!leg || leg->empty())
                continue;
            // With 1.2 km recorded, a route of 1.25 km costs 0.05 and a detour of 2.0 km costs
            // 0.8.
            const double value = cost[i] + std::abs(double(leg->length()) - (c[j].km - c[i].km));
            if (value < cost[j]) {
                cost[j] = value;
                from[j] = i;
                legs[j] = std::move(leg);
            }
        }
        // Bridges are tried when no route arrived, so they do not compete with a poor route to the
        // same crossroad.
        if (cost[j] < kUnreached)
            continue;
        bridged[j] = true;
        for (std::size_t i = first; i < j; ++i) {
            // A bridge over 1.2 km costs 1.7. The penalty counts per bridge, so one long bridge
            // beats two short ones over the same way. Costs before j are finite, so each crossroad
            // gets a predecessor.
            const double value = cost[i] + std::max(0.0, c[j].km - c[i].km) + kBridgePenaltyKm;
            if (value < cost[j]) {
                cost[j] = value;
                from[j] = i;
            }
        }
    }
    std::vector<std::size_t> kept;
    // from[j] is below j, so the walk back ends at the first crossroad. It yields the legs last to
    // first, hence the reversed loop below.
    for (std::size_t j = n - 1; j > 0; j = from[j])
        kept.push_back(j);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const std::size_t j = *it, i = from[j];
        if (!bridged[j]) {
            out.track.append(*legs[j]);
            continue;
        }
        const Track bridge =
            recorded_bridge(c[i].crossroad, c[j].crossroad, c[i].km, c[j].km, samples, height);
        out.track.append(bridge);
        // bridgeKm is measured along the bridge's points, unmatchedKm by the recorded distances,
        // so the two can differ.
        out.bridgeKm += bridge.length();
        out.unmatchedKm += std::max(0.0, c[j].km - c[i].km);
        ++out.bridges;
    }
    return out;
}

// The four arrays have the same type, so swapping two of them here would still compile.
void load_recorded(PowerModel &model, const Track &track, const RecordedArrays &a, bool run) {
    model.loadRecorded(track, a.km, a.time, a.heartRate, a.power, run);
}

RecordingSummary summarise_recording(const Recording &rec, const PowerParameters &params) {
    RecordingSummary s;
    const auto &x = rec.samples;
    s.points = int(x.size());
    s.droppedSamples = rec.droppedSamples;
    s.activityClass = rec.activityClass;
    if (x.empty())
        return s;
    s.distanceKm = x.back().distance;
    s.durationS = double(rec.rawDuration);
    // Taken from the cleaned samples, so removed pauses are missing here while durationS still
    // holds them.
    s.movingS = double(int64_t(x.back().time) - x.front().time);
    // Counts the rises alone: 100, 103, 101 and 104 m give 6 m.
    for (std::size_t i = 1; i < x.size(); ++i)
        s.ascentM += std::max(0.0, x[i].height - x[i - 1].height);
    if (rec.hasPower) {
        double mx = 0;
        for (const RecordedSample &r : x)
            mx = std::max(mx, r.power);
        s.maxPowerW = mx;
    }
    const std::optional<RecordedArrays> a = recorded_arrays(rec);
    if (!a)
        return s;
    // The model takes a non-const pointer, so it gets a copy, declared first so that it outlives
    // the model.
    PowerParameters p = params;
    PowerModel model(&p);
    const Track t = recording_track(*a);
    load_recorded(model, t, *a, rec.activityClass == 3);
    if (rec.hasPower) {
        s.meanPowerW = model.totalMeanPower();
        s.npW = model.totalNP();
    }
    // limit_heart_rates turns missing rates into 75, so without this test a recording with no
    // heart rate would still show figures.
    if (rec.hasHeartRate) {
        s.meanHr = model.totalBpm();
        s.trimp = model.totalTRIMP();
    }
    return s;
}
