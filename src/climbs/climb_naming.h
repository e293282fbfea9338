#pragma once
// Names for climbs: the named ways a climb runs on and the places near its top and bottom.
#include <string>
#include <vector>

class HeightServer;
class OSM;
struct ClimbResult;
struct KOO;

// The places a climb can be named after (towns, villages, localities, cols and peaks), with
// their weight, sorted by latitude for box queries.
class PlaceIndex {
  public:
    struct Place {
        const KOO *node;
        const std::string *name;
        double weight; // 1, 1.2 for cols, by score for peaks
        bool peak;
    };
    explicit PlaceIndex(const OSM &network);
    // Places inside the box (inclusive).
    std::vector<const Place *> inBox(double latMin, double latMax, double lonMin, double lonMax) const;

  private:
    std::vector<Place> places_;
};

// The weights of one place for one climb; exposed for tests.
struct PlaceWeights {
    double w1 = 0; // near the track
    double w2 = 0; // near the top, at its height
    double w3 = 0; // near the bottom, at its height
};
// t: distance to the nearest track point; d: distance from the first to the last track point;
// toTop, toBottom: distances to the ends (all km); hb, ht, hp: heights of bottom, top, place.
PlaceWeights place_weights(double t, double d, double toTop, double toBottom, double hb, double ht, double hp,
                           double weight, bool peak);

std::string name_climb(const PlaceIndex &places, const ClimbResult &climb, HeightServer *heights);
