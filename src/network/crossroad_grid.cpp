/*
 * Sorts crossroad nodes into latitude/longitude cells, so that those around a place are found by
 * row and column. Alongside the cells it keeps the rectangle of rows and columns covered so far,
 * which grows with announced areas and added nodes.
 */
#include "network/crossroad_grid.h"

#include "network/geometry.h"
#include "network/records.h"

#include <algorithm>
#include <cmath>

CrossroadGrid::CrossroadGrid() : cellLon(0.05 / std::cos(49.0 * kPi / 180.0)) {}

// Floor keeps cells equally wide across zero: -0.3 cells gives row -1, where truncation would give
// 0.
int32_t CrossroadGrid::rowOf(double lat) const { return int32_t(std::floor(lat / cellLat)); }
int32_t CrossroadGrid::columnOf(double lon) const { return int32_t(std::floor(lon / cellLon)); }

void CrossroadGrid::cover(int32_t row, int32_t column) {
    if (rows == 0 || columns == 0) {
        firstRow = row;
        firstColumn = column;
        rows = columns = 1;
        return;
    }
    // The last row and column are taken before the first ones move: rows 10 to 12 with row 8 added
    // become first 8, count 5.
    const int32_t lastRow = std::max(firstRow + rows - 1, row);
    const int32_t lastColumn = std::max(firstColumn + columns - 1, column);
    firstRow = std::min(firstRow, row);
    firstColumn = std::min(firstColumn, column);
    rows = lastRow - firstRow + 1;
    columns = lastColumn - firstColumn + 1;
}

void CrossroadGrid::announce(double latMin, double latMax, double lonMin, double lonMax) {
    // The negated comparisons reject NaN as well as reversed bounds.
    if (!(latMin <= latMax) || !(lonMin <= lonMax))
        return;
    latMin = std::clamp(latMin, -90.0, 90.0);
    latMax = std::clamp(latMax, -90.0, 90.0);
    lonMin = std::clamp(lonMin, -180.0, 180.0);
    lonMax = std::clamp(lonMax, -180.0, 180.0);
    cover(rowOf(latMin), columnOf(lonMin));
    cover(rowOf(latMax), columnOf(lonMax));
}

void CrossroadGrid::add(KOO *k) {
    const int32_t r = rowOf(k->lat), c = columnOf(k->lon);
    cover(r, c);
    auto &list = cells_[key(r, c)];
    // Only the latest entry is compared, so just repeats in direct succession are dropped.
    if (list.empty() || list.back().node != k)
        list.push_back({float(k->lat), float(k->lon), k});
}

void CrossroadGrid::clear() {
    cells_.clear();
    rows = columns = 0;
}

// Gives nullptr for a cell without nodes, even inside the covered rectangle.
const std::vector<CrossroadGrid::Item> *CrossroadGrid::cell(int32_t row, int32_t column) const {
    auto it = cells_.find(key(row, column));
    return it == cells_.end() ? nullptr : &it->second;
}
