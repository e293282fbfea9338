#pragma once
// Finds the notable climbs of a road network, scores them in difficulty points P = A^2 / L
// (ascent A in metres, length L in metres), gives each a track and a name. GUI-free.
//
// The search grows paths from every crossroad uphill, link by link, sharing the height
// profile of common beginnings. A path is extended while its end is the top of a qualifying
// climb; cheaper paths that reach the same crossroad from the same neighbour are pruned.
#include "climbs/climb_settings.h"
#include "track/track.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HeightServer;
class OSM;
struct KOO;
struct Neighbour;

struct ClimbResult {
    float P = 0;                   // difficulty points
    Track track;                   // from the bottom to the top
    std::string name;              // UTF-8; "none" when nothing named is near
    float length = 0;              // km, bottom to top
    float ascent = 0, descent = 0; // m within the climb
    float bottomHeight = 0, topHeight = 0;
    // The links the climb runs on, in travel order; the climb starts bottomOffset km into the
    // first one and ends topCut km before the end of the last one.
    std::vector<Neighbour *> links;
    float bottomOffset = 0, topCut = 0;
    KOO *from = nullptr; // the crossroad the first link starts at

    KOO *startCrossroad() const;
    KOO *endCrossroad() const;
    // The crossroads from the start of the first link to the end of the last, in order.
    std::vector<KOO *> crossroads() const;
};

// Progress of a run, e.g. for the status line: a phase text and a share 0..1.
using ClimbProgress = std::function<void(const char *phase, double share)>;

// Counters of a run, for benchmarks.
struct ClimbSearchStats {
    std::int64_t candidates = 0;     // made (roots included)
    std::int64_t peakCandidates = 0; // alive at once
    std::int64_t chainNodes = 0;     // allocated at the peak
    std::int64_t accepted = 0, rejected = 0;
};

// The climbs of the links whose way typ lies in typeMin..typeMax, sorted by ascending P.
// Results rejected as overlapping a better climb are left out. heights (may be null: no
// place heights) serves the naming; its loaded grid is replaced.
std::vector<ClimbResult> analyse(OSM &network, int typeMin, int typeMax, const ClimbSettings &settings,
                                 HeightServer *heights, const ClimbProgress &progress = {},
                                 ClimbSearchStats *stats = nullptr);

// The best climb on a height profile between two indices, as the search scores it:
// a stretch b..s qualifies when its ascent A and descent D satisfy A * maxDescentRatio > D and
// minGradient < A / L < 0.35; its P is A^2 / L. Exposed for tests.
struct StretchScore {
    float P = 0, lengthKm = 0, ascent = 0, descent = 0;
    int bottom = -1, top = -1; // indices into the profile
};
StretchScore best_stretch(const std::vector<float> &distKm, const std::vector<float> &heights,
                          const ClimbSettings &settings);

// Names a climb from the named ways it runs on and the places near it (lists 18 to 22).
std::string name_climb(const OSM &network, const ClimbResult &climb, HeightServer *heights);
