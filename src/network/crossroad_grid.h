#pragma once
// Spatial index of crossroads: cells of 0.05 degrees latitude by 0.05 / cos(49 degrees)
// longitude. Cells are kept sparse so that a window spanning the whole world costs nothing.
#include <cstdint>
#include <unordered_map>
#include <vector>

struct KOO;

class CrossroadGrid {
public:
    // A crossroad with its position kept beside the pointer, so scans stay in one block.
    struct Item {
        float lat, lon;
        KOO *node;
    };
    const double cellLat = 0.05;
    const double cellLon;
    int32_t firstRow = 0, firstColumn = 0, rows = 0, columns = 0;

    CrossroadGrid();
    bool empty() const { return cells_.empty(); }
    // Grows the covered range to include this box.
    void announce(double latMin, double latMax, double lonMin, double lonMax);
    void add(KOO *crossroad);
    void clear();
    int32_t rowOf(double lat) const;
    int32_t columnOf(double lon) const;
    const std::vector<Item> *cell(int32_t row, int32_t column) const;

private:
    static uint64_t key(int32_t row, int32_t column) {
        return (uint64_t(uint32_t(row)) << 32) | uint32_t(column);
    }
    void cover(int32_t row, int32_t column);
    std::unordered_map<uint64_t, std::vector<Item>> cells_;
};
