/*
 * Hands out float arrays for height grids and frees them, each release matching its allocate:
 * aligned C memory on Linux, nothrow new elsewhere.
 */
#include "elevation/grid_memory.h"

#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace grid_memory {

#ifdef __linux__
namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
}

float *allocate(std::size_t cells)
{
    // The bound leaves room for the rounding below, so neither product nor sum can wrap.
    if (cells == 0 || cells > (std::size_t(-1) - kHugePage) / sizeof(float))
        return nullptr;
    const std::size_t bytes = cells * sizeof(float);
    if (bytes < kHugePage)
        return static_cast<float *>(std::malloc(bytes));
    // Whole multiples of the alignment: 5 MiB becomes 6 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE); // a hint only; failure leaves normal pages
    return static_cast<float *>(p);
}

void release(float *cells) { std::free(cells); }
#else
float *allocate(std::size_t cells)
{
    if (cells == 0)
        return nullptr;
    return new (std::nothrow) float[cells];
}

void release(float *cells) { delete[] cells; }
#endif

} // namespace grid_memory
