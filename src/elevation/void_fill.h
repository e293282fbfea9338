#pragma once

// Filling of void samples in a height grid from their valid neighbours.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

// Heights outside (-1000, 9000) m are voids: 0x8000 read unsigned, or negative heights read unsigned.
inline bool isValidHeight(float v) { return v > -1000.0f && v < 9000.0f; }

// Work lists of a fill, kept by callers that fill grid after grid: fresh memory is costly to touch.
struct VoidFillScratch {
    struct Cell {
        int r, c;
    };
    struct Fill {
        Cell cell;
        float value;
    };
    std::vector<Cell> pending, next, stranded;
    std::vector<Fill> filled;
    // Drops the lists when they grew beyond `cells` entries.
    void trim(std::size_t cells);
};

// Fills every void of a rows x columns grid (row-major) in passes: in each pass a void with valid
// cells in its 5 x 5 neighbourhood takes their mean weighted by distance, reading only values from
// before the pass, so regions close from the outside in. Voids with no valid cell anywhere in reach
// become `unreachable` (sea level unless the caller wants them kept as voids). Cells holding
// exactly `noData` (areas without data at all) are left as they are and lend no value. `candidates` may
// list the void cells (indices) to save a scan of the grid; an empty list means "scan". Returns the
// number of cells filled from neighbours.
std::int64_t fillVoids(std::span<float> grid, int rows, int columns, std::span<const std::int64_t> candidates = {},
                       VoidFillScratch *scratch = nullptr, float unreachable = 0.0f,
                       float noData = std::numeric_limits<float>::quiet_NaN());
