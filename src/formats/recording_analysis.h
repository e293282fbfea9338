#pragma once
// What the program makes of a recording: heights taken from the height data, the recording
// as a track of its own, the recording mapped onto the road network, and the figures of a
// ride (distance, times, ascent, power, heart rate) after the power model loaded it.
#include "formats/recording.h"
#include "profile/power_parameters.h"
#include "track/track.h"

#include <functional>
#include <optional>
#include <vector>

class HeightServer;
class OSM;
class PowerModel;

// Replaces every sample's height by the height-data profile of a way through the samples'
// positions (built like a network way), at the sample's distance.
void heights_from_height_data(HeightServer &heights, Recording &recording);

// The recording as a track of free points with its heights and distances.
Track recording_track(const RecordedArrays &arrays);

// A crossroad the recording passes, with the recorded distance (km) of the sample closest to it.
struct SnappedCrossroad {
    KOO *crossroad = nullptr;
    double km = 0;
    double offKm = 0; // how far that sample lay from the crossroad
};
// The crossroads nearest to the samples (within 0.1 km, way types typMin..typMax), each
// taken once when it differs from the one before, with loops cut. Steps between samples longer
// than 50 m are probed every 25 m as well.
std::vector<SnappedCrossroad> snapped_crossroads(const OSM &db, const std::vector<RecordedSample> &samples,
                                                 int typMin, int typMax);
// Loops of up to 24 entries: an entry met again within the next 24 removes what lies between.
template <class T, class Key> void cut_loops(std::vector<T> &entries, Key key) {
    constexpr std::size_t kReach = 24, kTail = 25;
    for (std::size_t i = 0; i + kTail < entries.size(); ++i) {
        std::size_t found = 0;
        for (std::size_t k = i + 1; k <= i + kReach && k < entries.size() && !found; ++k)
            if (key(entries[k]) == key(entries[i]))
                found = k;
        if (found)
            entries.erase(entries.begin() + std::ptrdiff_t(i + 1), entries.begin() + std::ptrdiff_t(found + 1));
    }
}
// Joins the routes between the crossroads in order (route returns none where no way exists).
// Crossroads beside the recording's path (a side road's end near the road ridden) are left
// out: of the ways through up to four following crossroads, the one whose routes match the
// recorded distances best is taken. A crossroad that no way reaches from those before it (a
// stretch linked to the rest only by roads outside the way-type window) is bridged by the
// recording itself, and the matching goes on from there.
using PairRoute = std::function<std::optional<Track>(KOO *from, KOO *to)>;
struct MatchedRecording {
    Track track;
    double unmatchedKm = 0; // recorded km the bridges cover
    double bridgeKm = 0;    // km of the track on the bridges
    int bridges = 0;
};
// The bridges follow the samples; their heights come from `height` when given, else from
// the samples.
MatchedRecording route_through(const std::vector<SnappedCrossroad> &crossroads, const PairRoute &route,
                               const std::vector<RecordedSample> &samples = {}, const HeightFunction &height = {});
// The recording between two crossroads (at recorded km fromKm and toKm) as a track of free
// points, starting and ending at the crossroads themselves.
Track recorded_bridge(KOO *from, KOO *to, double fromKm, double toKm, const std::vector<RecordedSample> &samples,
                      const HeightFunction &height);

// The power model loaded with the recorded data; run is for class 3.
void load_recorded(PowerModel &model, const Track &track, const RecordedArrays &arrays, bool run);

// Figures of a recording after cleaning; absent values are those the file lacks.
struct RecordingSummary {
    int points = 0;
    int droppedSamples = 0; // samples whose position was not used (none, or a bad fix)
    double distanceKm = 0;
    double durationS = 0; // first to last sample as recorded
    double movingS = 0;   // after the pauses were removed
    double ascentM = 0;
    int activityClass = 0;
    std::optional<double> meanPowerW, maxPowerW, npW, meanHr, trimp;
};
RecordingSummary summarise_recording(const Recording &recording, const PowerParameters &params);
