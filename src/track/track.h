#pragma once
// The planned route: ordered points with their distance from the start, a height profile
// and the routing ascent of the links it was built from. GUI-free.
#include "network/records.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OSM;

struct ProfilePoint {
    float height = 0; // m
    float dist = 0;   // km from the track start
};

struct TrackNode {
    KOO *point = nullptr;  // network point or free point
    float dist = 0;        // km from the track start, non-decreasing
    uint16_t anchor = 0;   // 0 ordinary, 1 anchor, 11.. course-point number
    int32_t profileIndex = -1;
};

// Height of the terrain at a position; longitude first like the height server.
using HeightFunction = std::function<float(double lon, double lat)>;

// A point made by the track or the editor outside the network (id -1, state -1).
std::shared_ptr<KOO> make_free_point(double lat, double lon);

class Track {
public:
    int16_t startMark = 1, endMark = 1;
    float routingHm = 0;
    // Points this track made itself; copies share them, so they live while any copy does.
    std::vector<std::shared_ptr<KOO>> freePoints;
    std::vector<ProfilePoint> profile;
    std::vector<TrackNode> nodes;

    // --- construction
    void reset();
    // Appends a track whose first point is this track's last point.
    void append(const Track &other);
    // Links in travel order (null entries are skipped).
    static Track fromLinks(const std::vector<Neighbour *> &links);
    // Straight segment A -> B with points at most 50 m apart; it enters the network as a
    // user-defined way. Ends that are free points are replaced by network nodes.
    static Track beeline(OSM &db, KOO *a, KOO *b, const HeightFunction &height);
    // From imported coordinates with heights and distances.
    static Track fromCoordinates(const std::vector<double> &lat, const std::vector<double> &lon,
                                 const std::vector<float> &height, const std::vector<float> &distance);
    // From positions only: distances by great circle, no profile.
    static Track fromLatLon(const std::vector<double> &lat, const std::vector<double> &lon);

    // --- queries
    int32_t nodeCount() const { return int32_t(nodes.size()); }
    int32_t profileCount() const { return int32_t(profile.size()); }
    bool empty() const { return nodes.empty(); }
    KOO *point(int32_t i) const { return i >= 0 && i < nodeCount() ? nodes[size_t(i)].point : nullptr; }
    KOO *firstPoint() const { return point(0); }
    KOO *lastPoint() const { return point(nodeCount() - 1); }
    float length() const { return nodes.empty() ? 0.0f : nodes.back().dist; }
    struct Box {
        double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    };
    Box boundingBox() const;
    bool positionAt(double x, double &lat, double &lon) const;
    // Azimuth in radians, 0 north, east +pi/2.
    double headingAt(double x) const;
    std::optional<float> heightAt(double x) const;
    float totalAscent() const;
    float ascentBetween(double a, double b) const;
    double bendMeasure() const;
    bool nearTrack(double lat, double lon, double radiusDeg) const;
    // 2 nearest crossroad node is an anchor, 1 it is not, 0 none within radiusKm.
    int nearestJunction(double lat, double lon, double radiusKm, KOO **point) const;
    // Distance along the track of the closest polyline point; signedDistance as described
    // in track.cpp.
    double project(double lat, double lon, double *signedDistance = nullptr) const;
    // The link between each pair of consecutive crossroad nodes (null where none matches).
    std::vector<Neighbour *> links() const;
    QStringList coursePointNumbers() const;
    // Distance and height of every profile point; latitude and longitude of every node.
    struct Series {
        std::vector<double> first, second;
    };
    Series profileXY() const;
    Series nodeLatLon() const;

    // --- edits
    void cutBefore(int32_t a, int32_t b);
    void cutAfter(int32_t a, int32_t b);
    void cutBeforeDistance(double x);
    void cutAfterDistance(double x);
    void removeLastLinks(int n);
    bool trimTail(int typeMin, int typeMax, double x = 2.0);
    void reverse();
    // Result: 0 nothing, 1 toggled, >10 the new course-point number.
    int toggleAnchor(const KOO *p, bool coursePoint);
    // Picks the anchor nearest to the position for a drag; prev/next get the surrounding
    // anchors' node indices (-1 none).
    bool pickAnchorForDrag(double lat, double lon, double radiusKm, int32_t &prevAnchor, int32_t &nextAnchor);

private:
    void markEnds();
    bool bracket(double x, bool onProfile, int32_t &lo, int32_t &hi) const;
    KOO *adopt(std::shared_ptr<KOO> p);
};
