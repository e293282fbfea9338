#pragma once

// Memory for large height grids.

#include <cstddef>
#include <memory>

namespace grid_memory {

// Uninitialised room for `cells` floats, or null when it cannot be had. Large grids are placed so
// that the system can back them with huge pages: touching a fresh 50 MB grid page by page costs
// more than reading the tiles, and random queries over it miss the TLB less.
float *allocate(std::size_t cells);
void release(float *cells);

struct Deleter {
    void operator()(float *cells) const { release(cells); }
};

} // namespace grid_memory

using GridCells = std::unique_ptr<float[], grid_memory::Deleter>;
