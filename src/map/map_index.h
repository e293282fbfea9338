#pragma once
// Prepared copies of the network's way lists for drawing, kept with the network and redone
// per list when the list changes (edits, loads, imports):
// - a spatial index of every list, so that a view visits only the ways near it, in list order;
// - per zoom band, simplified copies of the lines for scales where a pixel is larger than
//   most links: each way's points reduced (Douglas-Peucker at a fraction of the band's pixel),
//   and for the plain line layers the chains of ways that meet end to end joined into one line.
// A copy is made at the first render that needs it. Renders may run in several threads at once
// (tiles); the network must not change while they run.
#include "map/map_view.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class OSM;
struct Way;

struct BoxF {
    float latMin = 0, latMax = 0, lonMin = 0, lonMax = 0;
};

// Boxes in a uniform grid: which of them meet a query box, in ascending order.
class BoxGrid {
public:
    void build(std::vector<BoxF> boxes);
    // Indices of the boxes that overlap b (edges included), ascending and unique.
    void query(const GeoBox &b, std::vector<uint32_t> &out) const;
    size_t size() const { return boxes_.size(); }
    const BoxF &box(uint32_t i) const { return boxes_[i]; }

private:
    int cellX(double lon) const;
    int cellY(double lat) const;
    std::vector<BoxF> boxes_;
    double lat0_ = 0, lon0_ = 0, cellLat_ = 1, cellLon_ = 1;
    int nx_ = 0, ny_ = 0;
    std::vector<uint32_t> start_, ids_;
};

// Simplified lines: points as (longitude, Mercator ordinate) in degrees.
struct LineSet {
    std::vector<uint32_t> start{0}; // line i has points start[i] .. start[i+1]-1
    std::vector<float> x, y;
    std::vector<const Way *> way; // the way of each line (the first one of a joined chain)
    BoxGrid grid;
    size_t lineCount() const { return start.size() - 1; }
};

// The pseudo-list of ways with route markings or the bridge flag (typ 0..97), in the order
// in which the network keeps its ways.
constexpr int kMarkedWays = 16;

class MapIndex {
public:
    // Pixel size (degrees of longitude) from which on simplified copies are drawn, and the
    // band of a pixel size: band k covers kBandStart x 2^k up to twice that.
    static constexpr double kBandStart = 1e-3;
    static int bandOf(double degreesPerPixel);

    // The index that belongs to the network (made at the first call).
    static MapIndex &of(const OSM &db);

    // The ways of a list (0..15 or kMarkedWays) whose box meets the box, in list order.
    void waysIn(const OSM &db, int list, const GeoBox &box, std::vector<const Way *> &out);
    // The simplified copy of a list for a band; with joined set, chains of ways are joined
    // (for layers whose look does not depend on the single way).
    const LineSet &band(const OSM &db, int list, int band, bool joined);
    // Lines of a set whose box meets the box, ascending.
    static void linesIn(const LineSet &set, const GeoBox &box, std::vector<uint32_t> &out);

    // Seconds spent preparing copies so far (for benchmarks).
    double prepareSeconds() const { return prepareSeconds_; }

private:
    struct Original {
        uint64_t version = ~uint64_t(0);
        std::vector<const Way *> ways;
        BoxGrid grid;
    };
    struct Band {
        uint64_t version = ~uint64_t(0);
        LineSet lines;
    };
    uint64_t versionOf(const OSM &db, int list) const;
    Original &original(const OSM &db, int list);
    std::mutex mutex_;
    std::array<Original, 17> originals_;
    // [list][band][joined]
    std::array<std::vector<std::array<Band, 2>>, 17> bands_;
    double prepareSeconds_ = 0;
};

// Douglas-Peucker on points (x[i], y[i]) for i in [first, last]: the indices kept, ascending;
// the ends are always kept. A closed line (first point = last point) keeps its farthest point.
void simplify_line(const float *x, const float *y, size_t count, double tolerance, std::vector<uint32_t> &keep);
